// Intensity codecs: i at 4 and 8 bits per pixel <-> rgba32.
#pragma once

#include "codecs/codec.h"

#include <cstdint>

namespace volkra {

// R + G + B of a pixel: intensity is its unweighted mean.
constexpr uint32_t channel_sum(channels p) { return p.r + p.g + p.b; }
constexpr uint32_t channel_sum(uint32_t word) {
  return red_of(word) + green_of(word) + blue_of(word);
}

// An intensity c and alpha a as the grey pixel (c, c, c, a).
constexpr channels grey(uint32_t c, uint32_t a) { return {c, c, c, a}; }

}  // namespace volkra
