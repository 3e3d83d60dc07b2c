// Intensity codecs: i at 4 and 8 bits per pixel <-> rgba32.
#pragma once

#include "codec.h"

#include <cstdint>

namespace volkra {

// R + G + B of an rgba32 word: intensity is its unweighted mean.
constexpr uint32_t channel_sum(uint32_t p) { return red_of(p) + green_of(p) + blue_of(p); }

// An intensity c and alpha a as the grey rgba32 word (c, c, c, a).
constexpr uint32_t grey_word(uint32_t c, uint32_t a) { return rgba32_word(c, c, c, a); }

}  // namespace volkra
