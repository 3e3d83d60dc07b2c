// Palette quantization carried out literally, for comparison with the
// library's fast quantizer: every pixel's bin is found by a scan of the bins,
// every partner by a scan of all bins, and every merge copies both position
// lists. Quadratic in the colours; for small test images only.
#pragma once

#include "palettes/pal.h"
#include "core/readwrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace quant_reference {

using volkra::pixel_bin;
using volkra::pixel_bin_list;
using volkra::pixel_color;

struct stats {
  int32_t pass_merges = 0;   // merges of the pass from the last bin down
  int32_t extra_merges = 0;  // merges of the least populated bin afterwards
};

// 5-bit channel to 8 bits: the product with 8.226, truncated.
inline uint8_t widen(uint32_t v) { return uint8_t(double(v) * 8.226); }

inline pixel_color widen_rgba16(uint16_t v) {
  return {widen(v >> 11 & 0x1F), widen(v >> 6 & 0x1F), widen(v >> 1 & 0x1F),
          uint8_t((v & 1) ? 255 : 0)};
}

inline uint16_t pack(pixel_color c) {
  return uint16_t((c[0] >> 3) << 11 | (c[1] >> 3) << 6 | (c[2] >> 3) << 1 | (c[3] >> 7));
}

// Merges the bin at c with its partner: of the other non-empty bins, the
// first in position order with the strictly lowest score.
inline bool merge_visit(pixel_bin_list &list, int32_t c) {
  double best = 256.0;
  int32_t partner = 0;
  for (int32_t k = 0; k < list.count(); ++k) {
    if (k == c || list.bins[size_t(k)].num == 0) continue;
    const double score = volkra::pixel_diff_score(list.bins[size_t(k)].color,
                                                  list.bins[size_t(c)].color);
    if (score < best) {
      best = score;
      partner = k;
    }
  }
  std::optional<pixel_bin> merged = volkra::pixel_average(list.bins[size_t(partner)],
                                                          list.bins[size_t(c)]);
  if (!merged) return false;
  list.bins[size_t(c)] = std::move(*merged);
  list.bins[size_t(partner)] = pixel_bin{};
  return true;
}

inline int32_t filled_bins(const pixel_bin_list &list) {
  return int32_t(std::count_if(list.bins.begin(), list.bins.end(),
                               [](const pixel_bin &b) { return b.num != 0; }));
}

// The non-empty bin with the fewest pixels; of equal ones the last.
inline int32_t least_populated(const pixel_bin_list &list) {
  int32_t taken = -1;
  for (int32_t k = 0; k < list.count(); ++k) {
    const int32_t num = list.bins[size_t(k)].num;
    if (num != 0 && (taken < 0 || num <= list.bins[size_t(taken)].num)) taken = k;
  }
  return taken;
}

inline int quantize(const raw_image *src, raw_image *dst, stats *counted = nullptr) {
  if (src == nullptr || src->fmt != 3 || dst == nullptr || src->bpp != 16 || dst->pal <= 0) {
    errno = EINVAL;
    return -1;
  }
  dst->fmt = 3;
  dst->bpp = 16;
  stats local;
  stats &s = counted != nullptr ? *counted : local;

  pixel_bin_list list;
  const int64_t n = int64_t{src->width} * src->height;
  for (int32_t i = 0; i < n; ++i)
    if (volkra::append_pixel(list, widen_rgba16(volkra::read_pixel_16(src, i)), i) < 0)
      return -1;

  std::stable_sort(list.bins.begin(), list.bins.end(), [](const pixel_bin &a, const pixel_bin &b) {
    return volkra::pixel_num_cmp(a, b) < 0;
  });

  const int32_t p = dst->pal == 16 ? 16 : std::min(dst->pal, 256);
  for (int32_t c = list.count() - 1; c >= p; --c) {
    if (list.bins[size_t(c)].num == 0) continue;
    if (!merge_visit(list, c)) return errno = ENOMEM, -1;
    ++s.pass_merges;
  }
  while (filled_bins(list) > p) {
    if (!merge_visit(list, least_populated(list))) return errno = ENOMEM, -1;
    ++s.extra_merges;
  }

  int32_t f = 0;
  for (const pixel_bin &bin : list.bins) {
    if (bin.num == 0) continue;
    volkra::write_pal(dst, f, pack(bin.color));
    for (int32_t position : bin.indices) {
      if (dst->pal == 16) volkra::write_pixel_4(dst, position, uint8_t(f));
      else volkra::write_pixel_8(dst, position, uint8_t(f));
    }
    ++f;
  }
  dst->pal_entries = f;
  return 0;
}

}  // namespace quant_reference
