// Rounding narrowing: every 8-bit channel, and the intensity mean, becomes
// the narrower value whose widening is nearest to it, instead of keeping its
// top bits. Widening is unchanged, so a value narrowed here and widened back
// is the nearest one that the format can hold. Exact halves go up. Alpha
// bits keep their threshold (128 and above is set).
#pragma once

#include "codecs/ia.h"
#include "codecs/rgba.h"

#include <array>
#include <cstdint>

namespace volkra {

// The value v of a field whose widening `widen` is nearest to `target`
// (ties: the higher v); `scale` multiplies the widened values first, so that
// a target of thirds (an intensity sum) compares without division.
template <size_t N>
constexpr uint32_t nearest_level(const std::array<uint8_t, N> &widen, int32_t target,
                                 int32_t scale) {
  const auto gap = [&](uint32_t v) {
    const int32_t d = widen[v] * scale - target;
    return d < 0 ? -d : d;
  };
  uint32_t best = 0;
  for (uint32_t v = 1; v < N; ++v)
    if (gap(v) <= gap(best)) best = v;
  return best;
}

// 8-bit channel to the 5-bit value whose widening is nearest.
inline constexpr std::array<uint8_t, 256> round5 = [] {
  std::array<uint8_t, 256> t{};
  for (int32_t c = 0; c < 256; ++c) t[size_t(c)] = uint8_t(nearest_level(widen5, c, 1));
  return t;
}();

// 0xRRGGBBAA to RGBA5551 with every colour channel rounded.
constexpr uint32_t word_to_rgba16_rounded(uint32_t p) {
  return uint32_t{round5[red_of(p)]} << 11 | uint32_t{round5[green_of(p)]} << 6 |
         uint32_t{round5[blue_of(p)]} << 1 | alpha_of(p) >> 7;
}

// Encodes the rgba32 image src into dst, a direct-colour image (pal 0)
// whose buffers are allocated, rounding every narrowing. 0, or -1 with
// errno EINVAL when the records do not suit.
int rgba32_to_direct_rounded(const raw_image &src, raw_image &dst);

// Encodes the rgba32 image src into dst, an allocated RGBA16 image, rounding.
int rgba32_to_rgba16_rounded(const raw_image &src, raw_image &dst);

}  // namespace volkra
