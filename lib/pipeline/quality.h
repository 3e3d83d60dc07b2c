// What the quality functions share.
#pragma once

#include "libvolkra.h"

namespace volkra {

// 10 log10(255^2 / mean) of a sum of squared differences over `samples`;
// INFINITY when the sum is 0.
double psnr(double squared_sum, double samples);

// Whether two records can be compared: both rgba32, consistent, of the
// same size and at least one pixel. A record without pixels reads as zeros.
bool comparable(const raw_image *reference, const raw_image *test);

}  // namespace volkra
