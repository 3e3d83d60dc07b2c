// The pixels of a record of any form as rgba32, a strip of whole rows at a
// time: what the conversions into colour-indexed forms read, so that they
// need no working copy of the whole image. An rgba32 record is read in
// place; any other is translated strip by strip into one buffer of about
// 64 KiB (or two rows, when a row is longer).
#pragma once

#include "codecs/translation.h"
#include "libvolkra.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace volkra {

class rgba32_strips {
 public:
  // Checks src as raw_to_rgba32 checks it, with its errno: 0, or nonzero
  // with errno set. src must outlive the strips. A record without a pixel
  // buffer reads as stored zeros, as the accessors read it.
  int prepare(const raw_image &src);

  const raw_image &source() const { return *src_; }
  int32_t width() const { return src_->width; }
  int32_t height() const { return src_->height; }

  // Calls visit(first_row, rows, pixels) for the strips in order, pixels
  // holding rows x width rgba32 pixels that stay valid until the next call
  // of visit. Throws std::bad_alloc when the buffer cannot be had.
  template <typename Visit>
  void each(Visit &&visit) {
    for (int32_t y = 0; y < height(); y += rows_per_strip_) {
      const int32_t rows = std::min(rows_per_strip_, height() - y);
      visit(y, rows, strip(y, rows));
    }
  }

 private:
  // The rgba32 pixels of `rows` rows from row y.
  const uint8_t *strip(int32_t y, int32_t rows);

  const raw_image *src_ = nullptr;
  translation translation_;
  bool in_place_ = false;        // an rgba32 record with its pixels
  int32_t rows_per_strip_ = 1;
  std::vector<uint8_t> buffer_;  // the translated strip
  std::vector<uint8_t> zeros_;   // the stored form of a strip, for a record without pixels
};

}  // namespace volkra
