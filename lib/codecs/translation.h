// Translation into a direct-colour form, piece by piece: the conversion of
// raw_to_raw without whole-image working copies, for callers that hold or
// write an image in strips.
#pragma once

#include "codecs/codec.h"
#include "libvolkra.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace volkra {

// The largest index of n pixels of 4 or 8 bits.
uint32_t largest_index(const uint8_t *data, size_t n, int index_bits);

class translation {
 public:
  // Checks src -> dst in the order and with the errno of raw_to_raw before
  // it converts a pixel, src's consistency first: 0, or nonzero with errno
  // set. dst is a direct-colour form (pal 0) whose size is taken from src,
  // which has at least one pixel. A colour-indexed src holds its palette
  // and all its indices, which are checked against the palette here; any
  // other src need not hold its pixels yet.
  int prepare(const raw_image &src, const raw_image &dst);
  // The same for a colour-indexed src whose largest index is known (and
  // within its palette): its data need not hold the indices.
  int prepare(const raw_image &src, const raw_image &dst, uint32_t largest_index);

  // Translates n pixels: src in the source's stored form, dst in the
  // destination's. With a 4-bit side, both start at an even pixel.
  void run(const uint8_t *src, uint8_t *dst, size_t n) const;

 private:
  int prepare(const raw_image &src, const raw_image &dst, const uint32_t *largest_index);
  void to_rgba32(const uint8_t *src, uint8_t *dst, size_t n) const;

  pixel_run decode_ = nullptr;  // the source to rgba32; null: rgba32 or indexed
  pixel_run encode_ = nullptr;  // rgba32 to the destination; null: rgba32
  int src_bits_ = 32;
  int dst_bits_ = 32;
  int index_bits_ = 0;  // 4 or 8 for an indexed source
  std::array<uint32_t, 256> palette_words_{};  // stored rgba32 of each index used
};

}  // namespace volkra
