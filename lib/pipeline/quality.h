// What the quality functions share.
#pragma once

#include "libvolkra.h"

#include <algorithm>
#include <cstdint>

namespace volkra {

inline constexpr uint8_t zero_pixels[4096] = {};

// Calls visit(a, b, length) for the bytes of two comparable records of n
// pixels, a part of at most 4096 bytes at a time; a record without pixels
// reads as zeros, as it does in a conversion.
template <typename Visit>
void each_part(const raw_image &reference, const raw_image &test, int64_t n, Visit visit) {
  for (int64_t start = 0; start < 4 * n; start += int64_t{sizeof zero_pixels}) {
    const int64_t length = std::min<int64_t>(int64_t{sizeof zero_pixels}, 4 * n - start);
    visit(reference.data != nullptr ? reference.data + start : zero_pixels,
          test.data != nullptr ? test.data + start : zero_pixels, length);
  }
}

// 10 log10(255^2 / mean) of a sum of squared differences over `samples`;
// INFINITY when the sum is 0.
double psnr(double squared_sum, double samples);

// Whether two records can be compared: both rgba32, consistent, of the
// same size and at least one pixel. A record without pixels reads as zeros.
bool comparable(const raw_image *reference, const raw_image *test);

}  // namespace volkra
