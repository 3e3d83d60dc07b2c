// The shape shared by every direct-colour codec: a table of the depths a
// format has, each with a per-pixel conversion, and one loop that runs a
// conversion over all pixels through the accessors.
#pragma once

#include "readwrite.h"
#include "volkra.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

namespace volkra {

using codec_fn = int (*)(const raw_image *src, raw_image *dst);

// One depth of a format: its decoder to rgba32 and its encoder from rgba32,
// both already checked to have suitable records.
struct codec_row {
  int32_t bpp;
  void (*decode)(const raw_image &src, raw_image &dst);
  void (*encode)(const raw_image &src, raw_image &dst);
};

// dst pixel i = convert(src pixel i) for every pixel; the caller has checked
// that both hold the same number of pixels. The records are copied so that
// the compiler knows that pixel stores cannot change them, and dst's copy
// takes src's dimensions, so that one bound check serves both accessors.
template <auto Read, auto Write, auto Convert>
void convert_pixels(const raw_image &src_record, raw_image &dst_record) {
  const raw_image src = src_record;
  raw_image dst = dst_record;
  if (dst.data == nullptr) return;  // every store would be dropped
  dst.width = src.width;
  dst.height = src.height;
  // Pixel indices are signed 32-bit, so a count beyond their range (only a
  // record without a real buffer can claim one) stops at INT32_MAX.
  const int32_t n = int32_t(std::min<int64_t>(pixel_count(src), INT32_MAX));
  for (int32_t i = 0; i < n; ++i) Write(&dst, i, Convert(Read(&src, i)));
}

inline bool is_rgba32(const raw_image &img) {
  return img.fmt == RAW_FMT_RGBA && img.bpp == 32 && img.pal == RAW_PAL_NONE;
}

inline const codec_row *find_row(std::span<const codec_row> rows, int32_t fmt,
                                 const raw_image &img) {
  if (img.fmt != fmt || img.pal != RAW_PAL_NONE) return nullptr;
  for (const codec_row &row : rows)
    if (row.bpp == img.bpp) return &row;
  return nullptr;
}

// Decodes src, a `fmt` image of one of the rows' depths, into the rgba32 dst.
inline int run_decoder(std::span<const codec_row> rows, int32_t fmt, const raw_image *src,
                       raw_image *dst) {
  if (!usable_pair(src, dst, destination::written)) return refuse();
  const codec_row *row = find_row(rows, fmt, *src);
  if (row == nullptr || !is_rgba32(*dst) || pixel_count(*src) != pixel_count(*dst))
    return refuse();
  row->decode(*src, *dst);
  return 0;
}

// Encodes the rgba32 src into dst, a `fmt` image of one of the rows' depths.
inline int run_encoder(std::span<const codec_row> rows, int32_t fmt, const raw_image *src,
                       raw_image *dst) {
  if (!usable_pair(src, dst, destination::written)) return refuse();
  const codec_row *row = find_row(rows, fmt, *dst);
  if (row == nullptr || !is_rgba32(*src) || pixel_count(*src) != pixel_count(*dst))
    return refuse();
  row->encode(*src, *dst);
  return 0;
}

// The channels of an rgba32 word.
constexpr uint32_t red_of(uint32_t p) { return p >> 24; }
constexpr uint32_t green_of(uint32_t p) { return p >> 16 & 0xFF; }
constexpr uint32_t blue_of(uint32_t p) { return p >> 8 & 0xFF; }
constexpr uint32_t alpha_of(uint32_t p) { return p & 0xFF; }

constexpr uint32_t rgba32_word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r << 24 | g << 16 | b << 8 | a;
}

}  // namespace volkra
