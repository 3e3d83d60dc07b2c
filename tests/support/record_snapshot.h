// What a record holds, to compare before and after a call, and whether its
// buffers are as large as its parameters say.
#pragma once

#include "libvolkra.h"

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zembrix_test {

// Everything a record holds: its fields and the bytes its parameters give.
struct snapshot {
  raw_image fields;
  std::vector<uint8_t> pixels, palette;
  explicit snapshot(const raw_image &img) : fields(img) {
    const int32_t size = raw_get_size(&img);  // -1 for a size beyond the model
    if (img.data != nullptr && size > 0) pixels.assign(img.data, img.data + size);
    const auto *p = reinterpret_cast<const uint8_t *>(img.palette);
    if (p != nullptr) palette.assign(p, p + raw_get_palsize(&img));
  }
  bool operator==(const snapshot &o) const {
    return std::memcmp(&fields, &o.fields, sizeof fields) == 0 && pixels == o.pixels &&
           palette == o.palette;
  }
};

// The record's buffers, as the allocator made them, have room for every
// pixel its parameters give (the byte of an odd 4-bit image's last pixel
// included) and for every palette entry an access may touch.
inline bool holds_what_it_claims(const raw_image &img) {
  if (img.data != nullptr) {
    const int32_t stored = raw_get_stored_size(&img);
    if (stored < 0 || malloc_usable_size(img.data) < size_t(stored)) return false;
  }
  if (img.palette != nullptr && img.pal > 0) {
    const size_t room = 2 * size_t(img.pal < 256 ? img.pal : 256);
    if (malloc_usable_size(img.palette) < room) return false;
  }
  return true;
}

}  // namespace zembrix_test
