// Mapping pixels to a palette: exact nearest-entry search, plain mapping
// through a table of the RGBA16 values met, and error diffusion.
#include "palette_map.h"

#include "readwrite.h"
#include "rgba.h"
#include "rounding.h"

#include <algorithm>
#include <climits>

namespace volkra {
namespace {

constexpr int cell_bits = 5;  // cells of 32 levels per side

template <colour_metric metric>
constexpr int32_t combine(int32_t dr, int32_t dg, int32_t db) {
  if constexpr (metric == colour_metric::squared) return dr * dr + dg * dg + db * db;
  return dr + dg + db;
}

template <colour_metric metric, typename Entry>
int32_t distance_of(const Entry &e, int32_t r, int32_t g, int32_t b) {
  return combine<metric>(std::abs(e.r - r), std::abs(e.g - g), std::abs(e.b - b));
}

// The nearest of the entries of a cell's list, which is ordered by `near`,
// given the best distance and index found so far.
template <colour_metric metric, typename Entry>
int32_t scan_nearest(std::span<const Entry> list, int32_t r, int32_t g, int32_t b, int32_t best,
                     int32_t best_index) {
  for (const Entry &e : list) {
    if (e.near > best) break;  // and so are all that follow
    const int32_t d = distance_of<metric>(e, r, g, b);
    if (d < best || (d == best && e.index < best_index)) {
      best = d;
      best_index = e.index;
    }
  }
  return best_index;
}

}  // namespace

void palette_search::cell_grid::reset(int side_bits) {
  bits = side_bits;
  per_side = 256 >> side_bits;
  const size_t cells = size_t(per_side) * per_side * per_side;
  first.assign(cells, -1);
  count.assign(cells, 0);
}

int32_t palette_search::cell_grid::cell_of(int32_t r, int32_t g, int32_t b) const {
  return ((r >> bits) * per_side + (g >> bits)) * per_side + (b >> bits);
}

palette_search::palette_search(std::span<const uint16_t> entries, colour_metric metric)
    : metric_(metric) {
  for (size_t k = 0; k < entries.size(); ++k) {
    const uint32_t word = rgba16_to_word(entries[k]);
    const entry e{int32_t(red_of(word)), int32_t(green_of(word)), int32_t(blue_of(word)),
                  int32_t(k), 0};
    all_.push_back(e);
    class_of_entry_.push_back(uint8_t(entries[k] & 1));
    classes_[entries[k] & 1].entries.push_back(e);
  }
  for (alpha_class &c : classes_) {
    if (c.entries.empty()) continue;
    c.cells.reset(cell_bits);
  }
}

size_t palette_search::class_of(bool opaque) const {
  const size_t own = opaque ? 1 : 0;
  return classes_[own].entries.empty() ? 1 - own : own;
}

int32_t palette_search::distance(const entry &e, int32_t r, int32_t g, int32_t b) const {
  return metric_ == colour_metric::squared ? distance_of<colour_metric::squared>(e, r, g, b)
                                           : distance_of<colour_metric::absolute>(e, r, g, b);
}

std::span<const palette_search::entry> palette_search::cell_list(cell_grid &grid,
                                                                 std::span<const entry> source,
                                                                 int32_t r, int32_t g,
                                                                 int32_t b) {
  const int32_t cell = grid.cell_of(r, g, b);
  if (grid.first[size_t(cell)] < 0) {
    const int32_t side = 1 << grid.bits;
    const int32_t lo[3] = {r >> grid.bits << grid.bits, g >> grid.bits << grid.bits,
                           b >> grid.bits << grid.bits};
    const bool squared = metric_ == colour_metric::squared;
    const auto sum = [squared](const int32_t (&d)[3]) {
      return squared ? combine<colour_metric::squared>(d[0], d[1], d[2])
                     : combine<colour_metric::absolute>(d[0], d[1], d[2]);
    };
    // Each entry's least and greatest distance from a point of the cell.
    const size_t first = grid.pool.size();
    int32_t bound = INT_MAX;  // one entry is this near to every point of the cell
    for (entry e : source) {
      const int32_t v[3] = {e.r, e.g, e.b};
      int32_t dn[3], df[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t low = lo[k], high = lo[k] + side - 1;
        dn[k] = v[k] < low ? low - v[k] : v[k] > high ? v[k] - high : 0;
        df[k] = std::max(std::abs(v[k] - low), std::abs(v[k] - high));
      }
      e.near = sum(dn);
      bound = std::min(bound, sum(df));
      if (e.near <= bound) grid.pool.push_back(e);
    }
    // Entries kept before the bound fell to its least may lie beyond it.
    const auto begin = grid.pool.begin() + std::ptrdiff_t(first);
    grid.pool.erase(
        std::remove_if(begin, grid.pool.end(), [bound](const entry &e) { return e.near > bound; }),
        grid.pool.end());
    std::sort(grid.pool.begin() + std::ptrdiff_t(first), grid.pool.end(),
              [](const entry &x, const entry &y) {
                return x.near != y.near ? x.near < y.near : x.index < y.index;
              });
    grid.first[size_t(cell)] = int32_t(first);
    grid.count[size_t(cell)] = int32_t(grid.pool.size() - first);
  }
  return {grid.pool.data() + grid.first[size_t(cell)], size_t(grid.count[size_t(cell)])};
}

int32_t palette_search::nearest(int32_t r, int32_t g, int32_t b, bool opaque, int32_t guess) {
  const size_t class_index = class_of(opaque);
  alpha_class &c = classes_[class_index];
  const std::span<const entry> list = cell_list(c.cells, c.entries, r, g, b);

  // A guess of the right alpha bit bounds the search from the start.
  int32_t best = INT_MAX, best_index = list.front().index;
  if (guess >= 0 && size_t(guess) < all_.size() && class_of_entry_[size_t(guess)] == class_index) {
    best = distance(all_[size_t(guess)], r, g, b);
    best_index = guess;
  }
  if (metric_ == colour_metric::squared)
    return scan_nearest<colour_metric::squared>(list, r, g, b, best, best_index);
  return scan_nearest<colour_metric::absolute>(list, r, g, b, best, best_index);
}

int32_t palette_search::nearest_by_scan(int32_t r, int32_t g, int32_t b, bool opaque) const {
  const alpha_class &c = classes_[class_of(opaque)];
  int32_t best = INT_MAX, best_index = c.entries.front().index;
  for (const entry &e : c.entries) {
    const int32_t d = distance(e, r, g, b);
    if (d < best) {
      best = d;
      best_index = e.index;
    }
  }
  return best_index;
}

namespace {

int32_t pixel_total(const raw_image &img) {
  return int32_t(std::min<int64_t>(pixel_count(img), INT32_MAX));
}

// Stores index `value` of pixel i in the index buffer of a 16- or 256-colour
// image; the caller keeps i within the image.
template <int32_t pal>
void store_index(uint8_t *data, int32_t i, int32_t value) {
  if constexpr (pal == RAW_PAL_16) {
    uint8_t &byte = data[i / 2];
    byte = (i % 2 == 0) ? uint8_t(value << 4 | (byte & 0x0F)) : uint8_t((byte & 0xF0) | value);
  } else {
    data[i] = uint8_t(value);
  }
}

// What the rows of one diffusion share: the narrowing, the entry of each
// RGBA16 value met (searched the first time; a bit of `searched` says
// which are), and each entry's widened colour packed as R << 16 | G << 8 |
// B. Small tables, so that the lookups of a row mostly stay in the cache.
struct diffusion {
  palette_search &search;
  const std::array<uint8_t, 256> &narrow;
  std::vector<uint32_t> colour_of_entry;
  std::vector<uint64_t> searched = std::vector<uint64_t>(65536 / 64, 0);
  std::vector<uint8_t> entry_of_value = std::vector<uint8_t>(65536, 0);

  int32_t entry_of(const int32_t (&target)[3], bool opaque) {
    const uint32_t value = uint32_t{narrow[size_t(target[0])]} << 11 |
                           uint32_t{narrow[size_t(target[1])]} << 6 |
                           uint32_t{narrow[size_t(target[2])]} << 1 | uint32_t{opaque};
    uint64_t &word_of_bits = searched[value >> 6];
    const uint64_t bit = uint64_t{1} << (value & 63);
    if ((word_of_bits & bit) == 0) {
      word_of_bits |= bit;
      const uint32_t word = rgba16_to_word(value);
      entry_of_value[value] = uint8_t(search.nearest(int32_t(red_of(word)), int32_t(green_of(word)),
                                                     int32_t(blue_of(word)), opaque));
    }
    return entry_of_value[value];
  }
};

// One row of diffusion; `err` holds the errors that the row above passed
// to this one, `below` gathers those for the next row (both with one spare
// pixel on each side, so that the edges need no test). The error passed
// ahead, to the next pixel of the row, stays in `ahead`.
template <int32_t pal, bool forward>
void dither_row(diffusion &d, const uint8_t *row, int32_t width, int32_t first_index,
                const int32_t *err, int32_t *below, uint8_t *indices) {
  constexpr int32_t step = forward ? 3 : -3;
  int32_t ahead[3] = {0, 0, 0};
  for (int32_t k = 0; k < width; ++k) {
    const int32_t x = forward ? k : width - 1 - k;
    const uint8_t *p = row + 4 * size_t(x);
    const int32_t *here = err + (x + 1) * 3;
    int32_t *under = below + (x + 1) * 3;
    int32_t target[3];
    for (int c = 0; c < 3; ++c)
      target[c] = std::clamp(p[c] + ((here[c] + ahead[c] + 8) >> 4), 0, 255);
    const int32_t index = d.entry_of(target, p[3] >= 128);
    store_index<pal>(indices, first_index + x, index);
    const uint32_t packed = d.colour_of_entry[size_t(index)];
    for (int c = 0; c < 3; ++c) {
      const int32_t e = target[c] - int32_t(packed >> (16 - 8 * c) & 0xFF);
      ahead[c] = e * 7;
      under[c - step] += e * 3;
      under[c] += e * 5;
      under[c + step] += e;
    }
  }
}

template <int32_t pal>
void dither_rows(const raw_image &src, diffusion &d, raw_image &dst) {
  const int32_t width = src.width;
  // Errors in sixteenths, three channels per pixel.
  const size_t row_size = (size_t(width) + 2) * 3;
  std::vector<int32_t> this_row(row_size, 0), next_row(row_size, 0);
  for (int32_t y = 0; y < src.height; ++y) {
    const uint8_t *row = src.data + 4 * size_t(y) * size_t(width);
    if (y % 2 == 0)
      dither_row<pal, true>(d, row, width, y * width, this_row.data(), next_row.data(), dst.data);
    else
      dither_row<pal, false>(d, row, width, y * width, this_row.data(), next_row.data(), dst.data);
    this_row.swap(next_row);
    std::fill(next_row.begin(), next_row.end(), 0);
  }
}

}  // namespace

void write_indices(const raw_image &src, std::span<const uint8_t> index_of_value,
                   raw_image &dst) {
  const int32_t n = pixel_total(src);
  const uint8_t *value = src.data;  // 16-bit pixels, high byte first
  for (int32_t i = 0; i < n; ++i, value += 2) {
    const uint8_t index = index_of_value[size_t(value[0] << 8 | value[1])];
    if (dst.pal == RAW_PAL_16)
      store_index<RAW_PAL_16>(dst.data, i, index);
    else
      store_index<RAW_PAL_256>(dst.data, i, index);
  }
}

void map_to_palette(const raw_image &src, std::span<const uint16_t> entries, colour_metric metric,
                    raw_image &dst) {
  if (entries.empty()) return;
  palette_search search(entries, metric);
  // Each RGBA16 value has its own cell of 8 levels, so a scan costs what
  // building such a cell would: each value met is searched once.
  std::vector<uint8_t> index_of_value(65536, 0);
  std::vector<bool> seen(65536, false);
  const int32_t n = pixel_total(src);
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t v = volkra::read_pixel_16(&src, i);
    if (seen[v]) continue;
    seen[v] = true;
    const uint32_t word = rgba16_to_word(v);
    index_of_value[v] = uint8_t(search.nearest_by_scan(
        int32_t(red_of(word)), int32_t(green_of(word)), int32_t(blue_of(word)), (v & 1) != 0));
  }
  write_indices(src, index_of_value, dst);
}

void dither_to_palette(const raw_image &src, std::span<const uint16_t> entries,
                       colour_metric metric, bool round, raw_image &dst) {
  if (entries.empty() || src.width <= 0 || src.height <= 0 || src.data == nullptr ||
      dst.data == nullptr || pixel_count(src) != pixel_count(dst) || pixel_count(src) > INT32_MAX)
    return;
  palette_search search(entries, metric);
  static constexpr std::array<uint8_t, 256> truncate5 = [] {
    std::array<uint8_t, 256> t{};
    for (size_t c = 0; c < 256; ++c) t[c] = uint8_t(c >> 3);
    return t;
  }();
  diffusion d{search, round ? round5 : truncate5, {}};
  for (uint16_t e : entries) d.colour_of_entry.push_back(rgba16_to_word(e) >> 8);
  if (dst.pal == RAW_PAL_16)
    dither_rows<RAW_PAL_16>(src, d, dst);
  else
    dither_rows<RAW_PAL_256>(src, d, dst);
}

}  // namespace volkra
