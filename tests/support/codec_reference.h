// The pixel forms written out from their definitions, independently of the
// library: the widenings as the floating-point products they are defined by,
// the encodings as the integer formulas, and the byte packing of each width.
#pragma once

#include "libvolkra.h"

#include <cstdint>
#include <vector>

namespace codec_reference {

struct form {
  const char *name;  // also the name used in test names
  const char *fmt;   // the command line's format name
  int32_t fmt_code;
  int32_t bpp;
};

inline const form i4{"i4", "i", RAW_FMT_I, 4};
inline const form i8{"i8", "i", RAW_FMT_I, 8};
inline const form ia4{"ia4", "ia", RAW_FMT_IA, 4};
inline const form ia8{"ia8", "ia", RAW_FMT_IA, 8};
inline const form ia16{"ia16", "ia", RAW_FMT_IA, 16};
inline const form rgba16{"rgba16", "rgba", RAW_FMT_RGBA, 16};
inline const form rgba32{"rgba32", "rgba", RAW_FMT_RGBA, 32};
inline const form *const all_forms[] = {&i4, &i8, &ia4, &ia8, &ia16, &rgba16, &rgba32};

inline uint32_t word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r << 24 | g << 16 | b << 8 | a;
}
inline uint32_t grey(uint32_t c, uint32_t a) { return word(c, c, c, a); }

inline uint32_t widen5(uint32_t v) { return uint32_t(double(v) * 8.226); }
inline uint32_t widen3(uint32_t v) { return uint32_t(double(v) * 36.429); }

// The rgba32 word that a value of the form decodes to.
inline uint32_t decode(const form &f, uint32_t v) {
  if (&f == &i4) return grey(v * 17, 255);
  if (&f == &i8) return grey(v, 255);
  if (&f == &ia4) return grey(widen3(v >> 1), (v & 1) ? 255 : 0);
  if (&f == &ia8) return grey((v >> 4) * 17, (v & 0xF) * 17);
  if (&f == &ia16) return grey(v >> 8, v & 0xFF);
  if (&f == &rgba16)
    return word(widen5(v >> 11 & 31), widen5(v >> 6 & 31), widen5(v >> 1 & 31), (v & 1) ? 255 : 0);
  return v;
}

// The value of the form that an rgba32 word encodes to.
inline uint32_t encode(const form &f, uint32_t p) {
  const uint32_t r = p >> 24, g = p >> 16 & 0xFF, b = p >> 8 & 0xFF, a = p & 0xFF;
  const uint32_t s = r + g + b;
  if (&f == &i4) return s / 48;
  if (&f == &i8) return s / 3;
  if (&f == &ia4) return (s / 96) << 1 | a >> 7;
  if (&f == &ia8) return (s / 48) << 4 | a >> 4;
  if (&f == &ia16) return (s / 3) << 8 | a;
  if (&f == &rgba16) return (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a >> 7;
  return p;
}

// Pixel values packed as a raw image file holds them: 4-bit pairs with the
// even pixel high (an odd last pixel is not in the file), wider pixels most
// significant byte first.
inline std::vector<uint8_t> pack(int32_t bpp, const std::vector<uint32_t> &values) {
  std::vector<uint8_t> out;
  if (bpp == 4) {
    for (size_t i = 0; i + 1 < values.size(); i += 2)
      out.push_back(uint8_t((values[i] & 0xF) << 4 | (values[i + 1] & 0xF)));
    return out;
  }
  for (uint32_t v : values)
    for (int32_t shift = bpp - 8; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  return out;
}

}  // namespace codec_reference
