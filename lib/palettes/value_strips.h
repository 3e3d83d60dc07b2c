// The RGBA16 values of a record's pixels, a strip at a time, for the
// quantizers: an RGBA16 record's own values, any other record's pixels as
// rgba32 strips narrowed as the encoder narrows them. No working copy of
// the whole image is made.
#pragma once

#include "codecs/codec.h"
#include "codecs/pixel_strips.h"
#include "palettes/palette_map.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace volkra {

class rgba16_strips {
 public:
  // For src, narrowed by `narrow` (which must outlive the strips) unless it
  // is RGBA16 already: 0, or nonzero with errno as raw_to_rgba32 sets it.
  int prepare(const raw_image &src, const channel_narrowing &narrow) {
    narrow_ = &narrow;
    own_values_ = src.fmt == RAW_FMT_RGBA && src.bpp == 16 && src.pal == RAW_PAL_NONE;
    if (own_values_) {
      src_ = &src;
      return 0;
    }
    return rgba32_.prepare(src);
  }

  // Calls visit(first_pixel, values) for consecutive strips of values in
  // pixel order. Throws std::bad_alloc when a buffer cannot be had.
  template <typename Visit>
  void each(Visit &&visit) {
    if (own_values_) return each_own(visit);
    rgba32_.each([&](int32_t y, int32_t rows, const uint8_t *pixels) {
      const size_t n = size_t(rows) * size_t(rgba32_.width());
      values_.resize(n);
      for (size_t i = 0; i < n; ++i) values_[i] = uint16_t(rgba16_value(pixels + 4 * i, *narrow_));
      visit(y * rgba32_.width(), std::span<const uint16_t>(values_));
    });
  }

 private:
  template <typename Visit>
  void each_own(Visit &visit) {
    constexpr int32_t strip = 16384;
    const int32_t n = int32_t(std::min<int64_t>(pixel_count(*src_), INT32_MAX));
    for (int32_t first = 0; first < n; first += strip) {
      const int32_t count = std::min(strip, n - first);
      values_.assign(size_t(count), 0);
      if (src_->data != nullptr)
        for (int32_t i = 0; i < count; ++i)
          values_[size_t(i)] = uint16_t(load_pixel16(src_->data, size_t(first + i)));
      visit(first, std::span<const uint16_t>(values_));
    }
  }

  const channel_narrowing *narrow_ = nullptr;
  bool own_values_ = false;
  const raw_image *src_ = nullptr;  // an RGBA16 source
  rgba32_strips rgba32_;            // any other
  std::vector<uint16_t> values_;
};

}  // namespace volkra
