// Quality figures: how far one rgba32 image lies from another.
#include "codecs/codec.h"
#include "core/readwrite.h"
#include "core/record.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using volkra::refuse;

namespace {

double psnr(int64_t squared_sum, int64_t samples) {
  if (squared_sum == 0) return INFINITY;
  const double mean = double(squared_sum) / double(samples);
  return 10.0 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace

extern "C" int rgba32_quality(const raw_image *reference, const raw_image *test,
                              raw_quality *quality) {
  if (reference == nullptr || test == nullptr || quality == nullptr ||
      !volkra::consistent(*reference) || !volkra::consistent(*test) ||
      !volkra::is_rgba32(*reference) || !volkra::is_rgba32(*test) ||
      reference->width != test->width || reference->height != test->height ||
      volkra::pixel_count(*reference) <= 0 || volkra::pixel_count(*reference) > INT32_MAX)
    return refuse();

  // A record without pixels reads as zeros, as it does in a conversion.
  static constexpr uint8_t zeros[4096] = {};
  const int64_t n = volkra::pixel_count(*reference);
  int64_t colour_sum = 0, alpha_sum = 0;
  int32_t largest = 0;
  for (int64_t start = 0; start < 4 * n; start += int64_t{sizeof zeros}) {
    const int64_t length = std::min<int64_t>(int64_t{sizeof zeros}, 4 * n - start);
    const uint8_t *a = reference->data != nullptr ? reference->data + start : zeros;
    const uint8_t *b = test->data != nullptr ? test->data + start : zeros;
    for (int64_t i = 0; i < length; i += 4) {
      for (int64_t c = 0; c < 4; ++c) {
        const int32_t d = std::abs(int32_t{a[i + c]} - int32_t{b[i + c]});
        largest = std::max(largest, d);
        (c < 3 ? colour_sum : alpha_sum) += d * d;
      }
    }
  }
  quality->psnr_rgb = psnr(colour_sum, 3 * n);
  quality->psnr_alpha = psnr(alpha_sum, n);
  quality->max_error = largest;
  return 0;
}
