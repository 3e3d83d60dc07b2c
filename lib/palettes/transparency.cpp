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

namespace {

// Flags of one row, padded by a seen pixel at each end: 1 where a pixel is
// seen (alpha 128 or more), 0 where it is transparent.
struct seen_row {
  std::vector<uint8_t> flags;
  bool any_clear = false;

  explicit seen_row(size_t width) : flags(width + 2, 1) {}
};

// Adds the colours of the pixels whose flag is 1 (`chosen` holds 0 or 1 for
// each), and their number. Sums run in 32 bits over pieces short enough
// not to overflow, so that they fill vector lanes.
void add_chosen(const uint8_t *row, const uint8_t *chosen, size_t width, int64_t (&sum)[3],
                int64_t &count) {
  constexpr size_t piece = 4096;  // 255 x 4096 fits 32 bits
  for (size_t from = 0; from < width; from += piece) {
    const size_t to = std::min(width, from + piece);
    uint32_t n = 0, r = 0, g = 0, b = 0;
    for (size_t x = from; x < to; ++x) {
      const uint32_t k = chosen[x];
      n += k;
      r += k * row[4 * x];
      g += k * row[4 * x + 1];
      b += k * row[4 * x + 2];
    }
    count += n;
    sum[0] += r, sum[1] += g, sum[2] += b;
  }
}

// Reads a row's flags, and adds its transparent pixels to the sums.
void read_row(const uint8_t *row, size_t width, seen_row &out, std::vector<uint8_t> &chosen,
              fringe_sums &sums) {
  uint8_t *seen = out.flags.data() + 1;
  uint8_t clear = 0;
  for (size_t x = 0; x < width; ++x) {
    seen[x] = uint8_t(row[4 * x + 3] >> 7);
    chosen[x] = seen[x] ^ 1;
    clear |= chosen[x];
  }
  out.any_clear = clear != 0;
  if (out.any_clear) add_chosen(row, chosen.data(), width, sums.clear_sum, sums.clear_count);
}

// Adds the row's visible pixels that have a transparent neighbour (left,
// right, above, below).
void add_edges(const uint8_t *row, size_t width, const seen_row &above, const seen_row &middle,
               const seen_row &below, std::vector<uint8_t> &chosen, fringe_sums &sums) {
  // Pixel x's flags stand at x + 1 of the padded rows.
  const uint8_t *up = above.flags.data(), *mid = middle.flags.data(), *down = below.flags.data();
  for (size_t x = 0; x < width; ++x)
    chosen[x] = mid[x + 1] & ((mid[x] & mid[x + 2] & up[x + 1] & down[x + 1]) ^ 1);
  add_chosen(row, chosen.data(), width, sums.sum, sums.count);
}

}  // namespace

void add_fringe(rgba32_strips &pixels, fringe_sums &sums) {
  const size_t width = size_t(std::max(pixels.width(), 0));
  if (width == 0) return;
  // Each row is settled once the row below it has been read: the row before
  // is kept (copied only when its strip is gone) with the flags of the rows
  // around it. Rows with no transparent pixel in or next to them add
  // nothing.
  std::vector<uint8_t> kept_copy(4 * width), chosen(width);
  // A row outside the image counts as seen.
  const seen_row outside(width);
  seen_row above(width), middle(width), below(width);
  const uint8_t *kept = nullptr;  // the row to settle, whose flags are `middle`
  bool kept_has_above = false;
  const auto settle = [&](const seen_row &next) {
    const seen_row &up = kept_has_above ? above : outside;
    if (up.any_clear || middle.any_clear || next.any_clear)
      add_edges(kept, width, up, middle, next, chosen, sums);
  };
  pixels.each([&](int32_t, int32_t rows, const uint8_t *strip) {
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t *row = strip + 4 * size_t(r) * width;
      read_row(row, width, below, chosen, sums);
      if (kept != nullptr) {
        settle(below);
        std::swap(above, middle);
        kept_has_above = true;
      }
      std::swap(middle, below);
      kept = row;
      if (r + 1 == rows) {  // the strip's buffer may not outlive it
        std::copy(row, row + 4 * width, kept_copy.begin());
        kept = kept_copy.data();
      }
    }
  });
  if (kept != nullptr) settle(outside);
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
