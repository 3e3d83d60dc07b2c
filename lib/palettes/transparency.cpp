// Pixels that nobody sees (see transparency.h).
#include "palettes/transparency.h"

#include "codecs/rgba.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace volkra {

fringe_sums &fringe_sums::operator+=(const fringe_sums &o) {
  for (int c = 0; c < 3; ++c) {
    sum[c] += o.sum[c];
    clear_sum[c] += o.clear_sum[c];
  }
  count += o.count;
  clear_count += o.clear_count;
  return *this;
}

pixel_color fringe_sums::colour() const {
  const int64_t *s = count > 0 ? sum : clear_sum;
  const int64_t n = count > 0 ? count : clear_count;
  if (n == 0) return {0, 0, 0, 0};
  const auto mean = [&](int c) { return uint8_t((s[c] + n / 2) / n); };
  return {mean(0), mean(1), mean(2), 0};
}

void add_fringe(rgba32_strips &pixels, fringe_sums &sums) {
  const size_t width = size_t(std::max(pixels.width(), 0));
  if (width == 0) return;
  // Each row is settled once the row below it has been seen: the row above
  // is kept (copied only when its strip is gone), with the marks of its
  // visible pixels that have a transparent neighbour. Rows far from any
  // transparent pixel are only looked at for one.
  std::vector<uint8_t> above_copy(4 * width), above_marked(width), marked(width);
  const uint8_t *above = nullptr;
  bool above_clear = false, above_has_marks = false;
  // Adds the marked pixels of the row above and clears their marks.
  const auto settle_above = [&] {
    if (!above_has_marks) return;
    for (size_t x = 0; x < width; ++x) {
      if (above_marked[x] == 0) continue;
      for (int c = 0; c < 3; ++c) sums.sum[c] += above[4 * x + size_t(c)];
      ++sums.count;
    }
    std::fill(above_marked.begin(), above_marked.end(), uint8_t{0});
  };
  pixels.each([&](int32_t, int32_t rows, const uint8_t *strip) {
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t *row = strip + 4 * size_t(r) * width;
      bool clear = false;
      for (size_t x = 0; x < width; ++x) clear |= row[4 * x + 3] < 128;
      bool has_marks = false;
      if (clear || above_clear) {
        std::fill(marked.begin(), marked.end(), uint8_t{0});
        for (size_t x = 0; x < width; ++x) {
          const bool seen = row[4 * x + 3] >= 128;
          if (!seen) {
            for (int c = 0; c < 3; ++c) sums.clear_sum[c] += row[4 * x + size_t(c)];
            ++sums.clear_count;
          }
          if (x > 0 && seen != (row[4 * x - 1] >= 128)) {
            marked[seen ? x : x - 1] = 1;
            has_marks = true;
          }
          if (above != nullptr && seen != (above[4 * x + 3] >= 128)) {
            if (seen) {
              marked[x] = 1;
              has_marks = true;
            } else {
              above_marked[x] = 1;
              above_has_marks = true;
            }
          }
        }
      }
      settle_above();
      above = row;
      above_clear = clear;
      above_has_marks = has_marks;
      if (has_marks) above_marked.swap(marked);
      if (r + 1 == rows) {  // the strip's buffer may not outlive it
        std::copy(row, row + 4 * width, above_copy.begin());
        above = above_copy.data();
      }
    }
  });
  settle_above();
}

int32_t nearest_transparent_entry(std::span<const uint16_t> entries, pixel_color colour,
                                  colour_metric metric) {
  int32_t best = -1;
  int64_t best_distance = INT64_MAX;
  for (size_t k = 0; k < entries.size(); ++k) {
    if ((entries[k] & 1) != 0) continue;
    const uint32_t word = rgba16_to_word(entries[k]);
    const int64_t d[3] = {std::abs(int64_t(red_of(word)) - colour[0]),
                          std::abs(int64_t(green_of(word)) - colour[1]),
                          std::abs(int64_t(blue_of(word)) - colour[2])};
    const int64_t distance = metric == colour_metric::squared
                                 ? d[0] * d[0] + d[1] * d[1] + d[2] * d[2]
                                 : d[0] + d[1] + d[2];
    if (distance < best_distance) {
      best_distance = distance;
      best = int32_t(k);
    }
  }
  return best;
}

bool value_set::any_transparent() const {
  // The values of alpha bit 0 are the even ones.
  for (const uint64_t word : bits_)
    if ((word & 0x5555'5555'5555'5555) != 0) return true;
  return false;
}

bool value_set::within(std::span<const uint16_t> entries) const {
  value_set palette;
  for (const uint16_t e : entries) palette.add(e);
  for (size_t k = 0; k < bits_.size(); ++k)
    if ((bits_[k] & ~palette.bits_[k]) != 0) return false;
  return true;
}

value_set values_of(rgba32_strips &pixels, const channel_narrowing &narrow) {
  value_set values;
  pixels.each([&](int32_t, int32_t rows, const uint8_t *strip) {
    const size_t n = size_t(rows) * size_t(pixels.width());
    for (size_t i = 0; i < n; ++i) values.add(rgba16_value(strip + 4 * i, narrow));
  });
  return values;
}

int32_t transparent_entry_for(rgba32_strips &pixels, std::span<const uint16_t> entries,
                              colour_metric metric) {
  const auto clear = std::count_if(entries.begin(), entries.end(),
                                   [](uint16_t e) { return (e & 1) == 0; });
  // With one transparent entry or none, the fringe chooses nothing.
  if (clear <= 1) return nearest_transparent_entry(entries, {0, 0, 0, 0}, metric);
  fringe_sums sums;
  add_fringe(pixels, sums);
  return nearest_transparent_entry(entries, sums.colour(), metric);
}

int32_t collapsed_transparent_entry(rgba32_strips &pixels, const value_set &values,
                                    std::span<const uint16_t> entries, colour_metric metric) {
  if (!values.any_transparent() || values.within(entries)) return -1;
  return transparent_entry_for(pixels, entries, metric);
}

}  // namespace volkra
