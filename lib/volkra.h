// Raw image core: what the library's areas share about records.
#pragma once

#include "libvolkra.h"

#include <cerrno>
#include <cstdint>

namespace volkra {

// Bytes taken by `count` items of `bits` bits each, truncated; -1 when the
// bit total is negative or does not fit a signed 32-bit size.
int32_t size_for_bits(int64_t count, int64_t bits);

// The result of a refused argument: -1 with errno EINVAL.
inline int refuse() {
  errno = EINVAL;
  return -1;
}

// A temporary record: zero-filled at birth, buffers released at scope exit.
struct scoped_record {
  raw_image img{};

  scoped_record() = default;
  scoped_record(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height) {
    img.fmt = fmt;
    img.bpp = bpp;
    img.pal = pal;
    img.width = width;
    img.height = height;
  }
  ~scoped_record() { raw_clean(&img); }
  scoped_record(const scoped_record &) = delete;
  scoped_record &operator=(const scoped_record &) = delete;

  raw_image *get() { return &img; }
};

}  // namespace volkra
