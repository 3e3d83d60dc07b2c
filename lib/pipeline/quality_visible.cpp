// Quality figures of what is seen: the colour of each pixel weighted by
// the alpha that both images give it.
#include "core/c_boundary.h"
#include "core/record.h"
#include "core/readwrite.h"
#include "pipeline/quality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int measure(const raw_image *reference, const raw_image *test, raw_quality_visible *quality) {
  if (quality == nullptr || !volkra::comparable(reference, test)) return volkra::refuse();

  const int64_t n = volkra::pixel_count(*reference);
  // Weights in 255ths: the lesser alpha of the two, so that a colour that
  // either image hides counts for nothing. The sums stay below 2^63: at
  // most 255 x 3 x 255^2 for each of 2^31 pixels.
  int64_t colour_sum = 0, weight_sum = 0, alpha_sum = 0;
  int32_t largest = 0;
  volkra::each_part(*reference, *test, n, [&](const uint8_t *a, const uint8_t *b, int64_t length) {
    for (int64_t i = 0; i < length; i += 4) {
      const int32_t alpha = std::abs(int32_t{a[i + 3]} - int32_t{b[i + 3]});
      alpha_sum += alpha * alpha;
      largest = std::max(largest, alpha);
      const int32_t weight = std::min(a[i + 3], b[i + 3]);
      if (weight == 0) continue;
      int32_t squares = 0;
      for (int64_t c = 0; c < 3; ++c) {
        const int32_t d = std::abs(int32_t{a[i + c]} - int32_t{b[i + c]});
        largest = std::max(largest, d);
        squares += d * d;
      }
      colour_sum += int64_t{weight} * squares;
      weight_sum += weight;
    }
  });
  quality->psnr_rgb = volkra::psnr(double(colour_sum), 3.0 * double(weight_sum));
  quality->psnr_alpha = volkra::psnr(double(alpha_sum), double(n));
  quality->seen = double(weight_sum) / 255.0;
  quality->max_error = largest;
  return 0;
}

}  // namespace

extern "C" int rgba32_quality_visible(const raw_image *reference, const raw_image *test,
                                      raw_quality_visible *quality) {
  return volkra::guard(-1, [&] { return measure(reference, test, quality); });
}
