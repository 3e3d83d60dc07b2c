// Intensity-alpha codecs: ia at 4, 8 and 16 bits per pixel <-> rgba32.
#pragma once

#include "i.h"

#include <cstdint>

namespace volkra {

// 3-bit intensity widened to 8 bits: trunc(v * 36.429), which equals
// floor(v * 255 / 7) for every v; as a multiply and a shift (see widen5).
constexpr uint32_t widen3(uint32_t v) { return v * 583 >> 4; }
static_assert([] {
  for (uint32_t v = 0; v < 8; ++v)
    if (widen3(v) != v * 255 / 7) return false;
  return true;
}());

}  // namespace volkra
