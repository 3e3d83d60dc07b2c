// Records for tests: plain parameters, or allocated and released at scope exit.
#pragma once

#include "libvolkra.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zembrix_test {

// A record of these parameters without buffers.
inline raw_image params(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height,
                        int32_t pal_entries = 0) {
  raw_image img{};
  img.fmt = fmt;
  img.bpp = bpp;
  img.pal = pal;
  img.width = width;
  img.height = height;
  img.pal_entries = pal_entries;
  return img;
}

// A record allocated for its parameters and released at scope exit.
struct record {
  raw_image img;

  record(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height)
      : img(params(fmt, bpp, pal, width, height)) {
    EXPECT_EQ(raw_alloc_structures(&img), 0);
  }
  ~record() { raw_clean(&img); }
  record(const record &) = delete;
  record &operator=(const record &) = delete;

  void set_pixels(const std::vector<uint8_t> &b) { std::memcpy(img.data, b.data(), b.size()); }
  void set_palette(const std::vector<uint8_t> &b, int32_t entries) {
    std::memcpy(img.palette, b.data(), b.size());
    img.pal_entries = entries;
  }
  std::vector<uint8_t> pixels(size_t n) const { return {img.data, img.data + n}; }
};

// A test name from a case's description: its letters and digits.
inline std::string case_name(const char *what) {
  std::string name;
  for (const char *p = what; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

}  // namespace zembrix_test
