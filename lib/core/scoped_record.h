// A record owned by a scope: the library's temporaries and the tool's two
// records.
#pragma once

#include "libvolkra.h"

namespace volkra {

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

  // Hands the image over to `owner`, whose buffers it replaces; owner's
  // pal_entries stays, as raw_alloc_structures would leave it.
  void move_into(raw_image &owner) {
    raw_clean(&owner);
    const int32_t entries = owner.pal_entries;
    owner = img;
    owner.pal_entries = entries;
    img.data = nullptr;
    img.palette = nullptr;
  }
};

}  // namespace volkra
