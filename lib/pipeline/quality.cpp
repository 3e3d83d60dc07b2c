// Quality figures: how far one rgba32 image lies from another.
#include "codecs/codec.h"
#include "core/readwrite.h"
#include "core/record.h"
#include "pipeline/quality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using volkra::refuse;

namespace volkra {

double psnr(double squared_sum, double samples) {
  // Tested before the division, which also covers samples of 0: rgba32_quality_visible passes 0
  // for both when no pixel has weight, and 0 / 0 would give NaN.
  if (squared_sum == 0) return INFINITY;
  const double mean = squared_sum / samples;
  return 10.0 * std::log10(255.0 * 255.0 / mean);
}

bool comparable(const raw_image *reference, const raw_image *test) {
  // The null tests must come first, since the later ones dereference both records.
  return reference != nullptr && test != nullptr && consistent(*reference) &&
         consistent(*test) && is_rgba32(*reference) && is_rgba32(*test) &&
         reference->width == test->width && reference->height == test->height &&
         pixel_count(*reference) > 0 && pixel_count(*reference) <= INT32_MAX;
}

}  // namespace volkra

extern "C" int rgba32_quality(const raw_image *reference, const raw_image *test,
                              raw_quality *quality) {
  if (quality == nullptr || !volkra::comparable(reference, test)) return refuse();

  const int64_t n = volkra::pixel_count(*reference);
  // 64 bits are needed: a channel adds up to 255^2 = 65025, so 33026 such differences would
  // overflow an int32_t.
  int64_t colour_sum = 0, alpha_sum = 0;
  int32_t largest = 0;
  // Parts start at multiples of 4096 bytes, so no pixel is split and i + 3 is its alpha.
  volkra::each_part(*reference, *test, n, [&](const uint8_t *a, const uint8_t *b, int64_t length) {
    for (int64_t i = 0; i < length; i += 4) {
      for (int64_t c = 0; c < 4; ++c) {
        const int32_t d = std::abs(int32_t{a[i + c]} - int32_t{b[i + c]});
        largest = std::max(largest, d);
        (c < 3 ? colour_sum : alpha_sum) += d * d;
      }
    }
  });
  // One pixel off by 3 in red alone gives 9 / 3 = 3, about 43.4 dB.
  quality->psnr_rgb = volkra::psnr(double(colour_sum), double(3 * n));
  quality->psnr_alpha = volkra::psnr(double(alpha_sum), double(n));
  quality->max_error = largest;
  return 0;
}
