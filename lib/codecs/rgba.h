// RGBA codecs: RGBA5551 <-> rgba32, also the colour model of palettes.
#pragma once

#include "codecs/codec.h"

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

// The same as a multiply and a shift in 16 bits, which vector units do many
// at a time where a table would not.
constexpr uint32_t widen5_of(uint32_t v) { return v * 2106 >> 8; }
static_assert([] {
  for (uint32_t v = 0; v < 32; ++v)
    if (widen5_of(v) != widen5[v]) return false;
  return true;
}());

// RGBA5551 (red 15..11, green 10..6, blue 5..1, alpha 0) to rgba32.
constexpr channels rgba16_to_channels(uint32_t v) {
  return {widen5_of(v >> 11 & 0x1F), widen5_of(v >> 6 & 0x1F), widen5_of(v >> 1 & 0x1F),
          (v & 1) ? 255u : 0u};
}

// rgba32 to RGBA5551: every channel keeps its top bits.
constexpr uint32_t channels_to_rgba16(channels p) {
  return (p.r >> 3) << 11 | (p.g >> 3) << 6 | (p.b >> 3) << 1 | p.a >> 7;
}

// The two as 0xRRGGBBAA words.
constexpr uint32_t rgba16_to_word(uint32_t v) {
  const channels c = rgba16_to_channels(v);
  return rgba32_word(c.r, c.g, c.b, c.a);
}
constexpr uint32_t word_to_rgba16(uint32_t p) {
  return channels_to_rgba16({red_of(p), green_of(p), blue_of(p), alpha_of(p)});
}

// RGBA5551 to rgba32 for n pixels: vector arithmetic where the machine has
// SSE2, else one pixel at a time.
void rgba16_decode_run(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t n);

}  // namespace volkra
