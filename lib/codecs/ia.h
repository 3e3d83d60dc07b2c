// Intensity-alpha codecs: ia at 4, 8 and 16 bits per pixel <-> rgba32.
#pragma once

#include "codecs/i.h"

#include <array>
#include <cstdint>

namespace volkra {

// 3-bit intensity widened to 8 bits: trunc(v * 36.429), which equals
// floor(v * 255 / 7) for every v.
inline constexpr std::array<uint8_t, 8> widen3 = [] {
  std::array<uint8_t, 8> t{};
  for (uint32_t v = 0; v < 8; ++v) t[v] = uint8_t(v * 255 / 7);
  return t;
}();

}  // namespace volkra
