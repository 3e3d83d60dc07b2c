// RGBA codecs: RGBA5551 <-> rgba32, also the colour model of palettes.
#pragma once

#include "codec.h"

#include <array>
#include <cstdint>

namespace volkra {

// 5-bit channel widened to 8 bits: trunc(v * 8.226), which equals
// floor(v * 255 / 31) for every v.
inline constexpr std::array<uint8_t, 32> widen5 = [] {
  std::array<uint8_t, 32> t{};
  for (uint32_t v = 0; v < 32; ++v) t[v] = uint8_t(v * 255 / 31);
  return t;
}();

// RGBA5551 (red 15..11, green 10..6, blue 5..1, alpha 0) to 0xRRGGBBAA.
constexpr uint32_t rgba16_to_word(uint32_t v) {
  return rgba32_word(widen5[v >> 11 & 0x1F], widen5[v >> 6 & 0x1F], widen5[v >> 1 & 0x1F],
                     (v & 1) ? 255 : 0);
}

// 0xRRGGBBAA to RGBA5551: every channel keeps its top bits.
constexpr uint32_t word_to_rgba16(uint32_t p) {
  return (red_of(p) >> 3) << 11 | (green_of(p) >> 3) << 6 | (blue_of(p) >> 3) << 1 |
         alpha_of(p) >> 7;
}

}  // namespace volkra
