// Pixels as rgba32 in strips of rows (see pixel_strips.h).
#include "codecs/pixel_strips.h"

#include "codecs/codec.h"

#include <algorithm>

namespace volkra {
namespace {

constexpr int64_t strip_pixels = 16384;  // 64 KiB of rgba32

}  // namespace

int rgba32_strips::prepare(const raw_image &src) {
  src_ = &src;
  const raw_image rgba32{RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, nullptr, src.width, src.height,
                         nullptr};
  // The translation into rgba32 checks as raw_to_rgba32 does.
  if (translation_.prepare(src, rgba32) != 0) return -1;
  in_place_ = is_rgba32(src) && src.data != nullptr;
  const int32_t width = std::max(src.width, 1);
  rows_per_strip_ = int32_t(std::max<int64_t>(1, strip_pixels / width));
  // A strip of a 4-bit form starts on a byte: an even number of rows when a
  // row holds an odd number of pixels.
  if (stored_pixel_bits(src) == 4 && width % 2 != 0 && rows_per_strip_ % 2 != 0)
    ++rows_per_strip_;
  return 0;
}

const uint8_t *rgba32_strips::strip(int32_t y, int32_t rows) {
  const size_t first = size_t(y) * size_t(width());
  const size_t n = size_t(rows) * size_t(width());
  if (in_place_) return src_->data + 4 * first;
  if (buffer_.empty()) buffer_.resize(4 * size_t(rows_per_strip_) * size_t(width()));
  const int64_t bits = stored_pixel_bits(*src_);
  const uint8_t *stored = nullptr;
  if (src_->data != nullptr) {
    stored = src_->data + size_t(int64_t(first) * bits / 8);
  } else {
    if (zeros_.empty()) zeros_.resize(size_t((int64_t(rows_per_strip_) * width() * bits + 7) / 8));
    stored = zeros_.data();
  }
  if (is_rgba32(*src_)) std::copy(stored, stored + 4 * n, buffer_.begin());
  else translation_.run(stored, buffer_.data(), n);
  return buffer_.data();
}

}  // namespace volkra
