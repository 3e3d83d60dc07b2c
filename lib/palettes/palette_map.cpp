// Mapping pixels to a palette: exact nearest-entry search, plain mapping
// through a table of the RGBA16 values met, and error diffusion.
#include "palettes/palette_map.h"

#include "core/readwrite.h"
#include "codecs/rgba.h"
#include "codecs/rounding.h"

#include <algorithm>
#include <bit>
#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volkra {
namespace {

constexpr int cell_bits = 5;  // cells of 32 levels per side

// The distance of one channel's difference, as the metric counts it.
template <colour_metric metric>
constexpr int32_t channel_part(int32_t d) {
  if constexpr (metric == colour_metric::squared) return d * d;
  return d < 0 ? -d : d;
}

template <colour_metric metric>
constexpr int32_t combine(int32_t dr, int32_t dg, int32_t db) {
  return channel_part<metric>(dr) + channel_part<metric>(dg) + channel_part<metric>(db);
}

// An entry's distance from the farthest point of the box of points from
// low to high (each channel's bounds included), and from its nearest (0
// inside the box).
template <colour_metric metric, typename Entry>
int32_t farthest_in_box(const Entry &e, const int32_t (&low)[3], const int32_t (&high)[3]) {
  return combine<metric>(std::max(e.r - low[0], high[0] - e.r),
                         std::max(e.g - low[1], high[1] - e.g),
                         std::max(e.b - low[2], high[2] - e.b));
}

template <colour_metric metric, typename Entry>
int32_t nearest_in_box(const Entry &e, const int32_t (&low)[3], const int32_t (&high)[3]) {
  return combine<metric>(std::max({low[0] - e.r, e.r - high[0], 0}),
                         std::max({low[1] - e.g, e.g - high[1], 0}),
                         std::max({low[2] - e.b, e.b - high[2], 0}));
}

template <colour_metric metric, typename Entry>
int32_t distance_of(const Entry &e, int32_t r, int32_t g, int32_t b) {
  return combine<metric>(std::abs(e.r - r), std::abs(e.g - g), std::abs(e.b - b));
}

// The nearest of the entries of a cell's list, which is ordered by `near`.
template <colour_metric metric, typename Entry>
int32_t scan_nearest(std::span<const Entry> list, int32_t r, int32_t g, int32_t b) {
  int32_t best = INT_MAX, best_index = list.front().index;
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

// Appends to `pool` the list of the cell of `side` levels from `low`: the
// entries of `source` whose least distance from a point of the cell is at
// most the least distance within which one entry reaches every point of it,
// nearest first (of equal distances, the lowest index).
template <colour_metric metric, typename Entry>
void add_cell_list(std::span<const Entry> source, const int32_t (&low)[3], int32_t side,
                   std::vector<Entry> &pool) {
  const int32_t high[3] = {low[0] + side - 1, low[1] + side - 1, low[2] + side - 1};
  int32_t bound = INT_MAX;
  for (const Entry &e : source) bound = std::min(bound, farthest_in_box<metric>(e, low, high));
  const size_t first = pool.size();
  for (Entry e : source) {
    e.near = nearest_in_box<metric>(e, low, high);
    if (e.near <= bound) pool.push_back(e);
  }
  std::sort(pool.begin() + std::ptrdiff_t(first), pool.end(), [](const Entry &x, const Entry &y) {
    return x.near != y.near ? x.near < y.near : x.index < y.index;
  });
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
    alpha_class &c = classes_[entries[k] & 1];
    c.entries.push_back(e);
    c.rs.push_back(e.r);
    c.gs.push_back(e.g);
    c.bs.push_back(e.b);
  }
  for (alpha_class &c : classes_) {
    if (c.entries.empty()) continue;
    c.cells.reset(cell_bits);
    for (const entry &e : c.entries) {
      c.rs16.push_back(int16_t(e.r));
      c.gs16.push_back(int16_t(e.g));
      c.bs16.push_back(int16_t(e.b));
    }
    // Padding that is never the nearest: 3 x 8000 from every query.
    while (c.rs16.size() % 16 != 0) {
      c.rs16.push_back(8255);
      c.gs16.push_back(8255);
      c.bs16.push_back(8255);
    }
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

void palette_search::build_cell(cell_grid &grid, int32_t cell, std::span<const entry> source,
                                int32_t r, int32_t g, int32_t b) {
  const int32_t side = 1 << grid.bits;
  const int32_t low[3] = {r >> grid.bits << grid.bits, g >> grid.bits << grid.bits,
                          b >> grid.bits << grid.bits};
  const size_t first = grid.pool.size();
  if (metric_ == colour_metric::squared)
    add_cell_list<colour_metric::squared>(source, low, side, grid.pool);
  else
    add_cell_list<colour_metric::absolute>(source, low, side, grid.pool);
  grid.first[size_t(cell)] = int32_t(first);
  grid.count[size_t(cell)] = int32_t(grid.pool.size() - first);
}

int32_t palette_search::nearest(int32_t r, int32_t g, int32_t b, bool opaque) {
  alpha_class &c = classes_[class_of(opaque)];
  cell_grid &grid = c.cells;
  const int32_t cell = grid.cell_of(r, g, b);
  if (grid.first[size_t(cell)] < 0) build_cell(grid, cell, c.entries, r, g, b);
  const std::span<const entry> list(grid.pool.data() + grid.first[size_t(cell)],
                                    size_t(grid.count[size_t(cell)]));
  if (metric_ == colour_metric::squared)
    return scan_nearest<colour_metric::squared>(list, r, g, b);
  return scan_nearest<colour_metric::absolute>(list, r, g, b);
}

namespace {

// The nearest of the entries (at most 256, in index order) to each of the
// 64 points of the block, as the scan of every entry gives it. Only the
// entries that can be nearest to some point of the block's box are
// compared: those whose least distance from the box is at most the least
// distance within which one entry reaches all of it. Each comparison is of
// the distance and the index as one number, so that the least is the
// nearest and of equal distances the lowest index, whatever the order.
template <colour_metric metric, typename Entry>
void block_nearest(std::span<const Entry> entries, const int32_t *rs, const int32_t *gs,
                   const int32_t *bs, const std::array<int32_t, 4> &pr,
                   const std::array<int32_t, 4> &pg, const std::array<int32_t, 4> &pb,
                   std::array<uint8_t, 64> &at) {
  const int32_t low[3] = {pr[0], pg[0], pb[0]}, high[3] = {pr[3], pg[3], pb[3]};
  // Every entry's distances from the box, from the channels apart (rs, gs
  // and bs, in the entries' order), in a loop that vector units run several
  // entries at a time.
  const size_t n = std::min<size_t>(entries.size(), 256);
  int32_t nearest[256], farthest[256];
  for (size_t k = 0; k < n; ++k) {
    const struct {
      int32_t r, g, b;
    } e{rs[k], gs[k], bs[k]};
    farthest[k] = farthest_in_box<metric>(e, low, high);
    nearest[k] = nearest_in_box<metric>(e, low, high);
  }
  int32_t bound = INT_MAX;
  for (size_t k = 0; k < n; ++k) bound = std::min(bound, farthest[k]);
  std::array<uint32_t, 64> best;
  best.fill(UINT32_MAX);
  for (size_t k = 0; k < n; ++k) {
    if (nearest[k] > bound) continue;
    const Entry &e = entries[k];
    std::array<uint32_t, 4> dr, dg, db;
    for (size_t i = 0; i < 4; ++i) {
      dr[i] = uint32_t(channel_part<metric>(pr[i] - e.r)) << 8;
      dg[i] = uint32_t(channel_part<metric>(pg[i] - e.g)) << 8;
      db[i] = uint32_t(channel_part<metric>(pb[i] - e.b)) << 8 | uint32_t(e.index);
    }
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 4; ++j) {
        const uint32_t part = dr[i] + dg[j];
        for (size_t l = 0; l < 4; ++l)
          best[16 * i + 4 * j + l] = std::min(best[16 * i + 4 * j + l], part + db[l]);
      }
  }
  for (size_t s = 0; s < 64; ++s) at[s] = uint8_t(best[s]);
}

}  // namespace

void palette_search::nearest_of_block(const std::array<int32_t, 4> &rs,
                                      const std::array<int32_t, 4> &gs,
                                      const std::array<int32_t, 4> &bs, bool opaque,
                                      std::array<uint8_t, 64> &at) {
  const alpha_class &c = classes_[class_of(opaque)];
  const std::span<const entry> entries(c.entries);
  if (metric_ == colour_metric::squared)
    block_nearest<colour_metric::squared>(entries, c.rs.data(), c.gs.data(), c.bs.data(), rs, gs,
                                          bs, at);
  else
    block_nearest<colour_metric::absolute>(entries, c.rs.data(), c.gs.data(), c.bs.data(), rs,
                                           gs, bs, at);
}

namespace {

// The first of the entries of least distance from (r, g, b): the distances
// of all of them first, in a loop that vector units run several at a time,
// then their least, then where it first stands.
template <colour_metric metric>
size_t scan_least(const int32_t *rs, const int32_t *gs, const int32_t *bs, size_t n, int32_t r,
                  int32_t g, int32_t b) {
  int32_t distances[256];
  int32_t least = INT_MAX;
  for (size_t k = 0; k < n; ++k) {
    distances[k] = combine<metric>(std::abs(rs[k] - r), std::abs(gs[k] - g), std::abs(bs[k] - b));
    least = std::min(least, distances[k]);
  }
  size_t k = 0;
  while (distances[k] != least) ++k;
  return k;
}

// The same for the sum of absolute differences, which fits 16 bits (at most
// 765): twice the lanes of a vector unit. The channels are padded to a
// multiple of 16 entries with values that no query comes near.
size_t scan_least_absolute(const int16_t *rs, const int16_t *gs, const int16_t *bs,
                           size_t padded, int16_t r, int16_t g, int16_t b) {
#if defined(__SSE2__)
  alignas(16) int16_t distances[256];
  const __m128i qr = _mm_set1_epi16(r), qg = _mm_set1_epi16(g), qb = _mm_set1_epi16(b);
  const auto apart = [](__m128i x, __m128i y) {
    return _mm_max_epi16(_mm_sub_epi16(x, y), _mm_sub_epi16(y, x));
  };
  __m128i least = _mm_set1_epi16(INT16_MAX);
  for (size_t k = 0; k < padded; k += 8) {
    const auto at = [&](const int16_t *channel) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i *>(channel + k));
    };
    const __m128i d =
        _mm_add_epi16(_mm_add_epi16(apart(at(rs), qr), apart(at(gs), qg)), apart(at(bs), qb));
    _mm_store_si128(reinterpret_cast<__m128i *>(distances + k), d);
    least = _mm_min_epi16(least, d);
  }
  // The least of the eight lanes in every lane, then where it first stands.
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0x4E));
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0xB1));
  least = _mm_min_epi16(least, _mm_shufflelo_epi16(_mm_shufflehi_epi16(least, 0xB1), 0xB1));
  for (size_t k = 0;; k += 8) {
    const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i *>(distances + k));
    if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(at, least)); mask != 0)
      return k + size_t(std::countr_zero(unsigned(mask))) / 2;
  }
#else
  int16_t distances[256];
  int16_t least = INT16_MAX;
  for (size_t k = 0; k < padded; ++k) {
    distances[k] = int16_t(std::abs(rs[k] - r) + std::abs(gs[k] - g) + std::abs(bs[k] - b));
    least = std::min(least, distances[k]);
  }
  size_t k = 0;
  while (distances[k] != least) ++k;
  return k;
#endif
}

#if defined(__SSE2__)
// The same for the sum of squared differences, from the channels padded as
// above: the differences of 16 bits, their squares summed in pairs into 32
// bits (the padding's at most 3 x 8255 squared).
size_t scan_least_squared(const int16_t *rs, const int16_t *gs, const int16_t *bs,
                          size_t padded, int16_t r, int16_t g, int16_t b) {
  alignas(16) int32_t distances[256];
  const __m128i qr = _mm_set1_epi16(r), qg = _mm_set1_epi16(g), qb = _mm_set1_epi16(b);
  const __m128i zero = _mm_setzero_si128();
  const auto least_of = [](__m128i x, __m128i y) {
    const __m128i x_above = _mm_cmpgt_epi32(x, y);
    return _mm_or_si128(_mm_and_si128(x_above, y), _mm_andnot_si128(x_above, x));
  };
  __m128i least = _mm_set1_epi32(INT32_MAX);
  for (size_t k = 0; k < padded; k += 8) {
    const auto apart = [&](const int16_t *channel, __m128i q) {
      return _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(channel + k)), q);
    };
    const __m128i dr = apart(rs, qr), dg = apart(gs, qg), db = apart(bs, qb);
    const auto squares = [](__m128i x) { return _mm_madd_epi16(x, x); };
    const __m128i low = _mm_add_epi32(squares(_mm_unpacklo_epi16(dr, dg)),
                                      squares(_mm_unpacklo_epi16(db, zero)));
    const __m128i high = _mm_add_epi32(squares(_mm_unpackhi_epi16(dr, dg)),
                                       squares(_mm_unpackhi_epi16(db, zero)));
    _mm_store_si128(reinterpret_cast<__m128i *>(distances + k), low);
    _mm_store_si128(reinterpret_cast<__m128i *>(distances + k + 4), high);
    least = least_of(least, least_of(low, high));
  }
  // The least of the four lanes in every lane, then where it first stands.
  least = least_of(least, _mm_shuffle_epi32(least, 0x4E));
  least = least_of(least, _mm_shuffle_epi32(least, 0xB1));
  for (size_t k = 0;; k += 4) {
    const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i *>(distances + k));
    if (const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(at, least)));
        mask != 0)
      return k + size_t(std::countr_zero(unsigned(mask)));
  }
}
#endif

}  // namespace

int32_t palette_search::nearest_by_scan(int32_t r, int32_t g, int32_t b, bool opaque) const {
  const alpha_class &c = classes_[class_of(opaque)];
  const size_t padded = c.rs16.size();
  const auto q = [](int32_t v) { return int16_t(v); };
  size_t k = 0;
  if (metric_ == colour_metric::absolute)
    k = scan_least_absolute(c.rs16.data(), c.gs16.data(), c.bs16.data(), padded, q(r), q(g), q(b));
  else
#if defined(__SSE2__)
    k = scan_least_squared(c.rs16.data(), c.gs16.data(), c.bs16.data(), padded, q(r), q(g), q(b));
#else
    k = scan_least<colour_metric::squared>(c.rs.data(), c.gs.data(), c.bs.data(),
                                           c.entries.size(), r, g, b);
#endif
  return c.entries[k].index;
}

namespace {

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

// The five bits of v three apart: bit k goes to bit 3 k.
constexpr uint32_t spread5(uint32_t v) {
  uint32_t out = 0;
  for (int k = 0; k < 5; ++k) out |= (v >> k & 1) << (3 * k);
  return out;
}

// Error diffusion works on red, green and blue at once, as 16-bit lanes of
// a 64-bit word: red in bits 0 to 15, green in 16 to 31, blue in 48 to 63.
// Every lane is kept from going negative or past 16 bits by biases, so that
// no lane carries or borrows into the next one: an error e (-255 to 255) is
// held as e + 256, and the errors that a row passes to the next, nine
// sixteenths of errors in all, as their sum plus 9 x 256. Bits 32 to 47 take
// the index that the table of entries puts there and nothing else, so they
// never carry into blue; what the arithmetic leaves in them is never read.
// So placed, each channel's target comes out of a word in one instruction:
// red by a mask, green by a shift of the low half, blue by a shift.
constexpr int lane_shift[3] = {0, 16, 48};
constexpr uint64_t in_lanes(uint64_t v) { return v | v << 16 | v << 48; }
constexpr uint64_t no_error = in_lanes(256);
constexpr uint64_t no_error_sum = in_lanes(9 * 256);

// For each channel, what the pixel plus its error (plus 256, so 1 to 766)
// gives: the clamped level in the channel's lane, and the channel's bits of
// the key. The key of an RGBA16 value interleaves the bits of its red, green
// and blue fields, so that values near in colour lie near in the table of
// entries, whose lookups then mostly stay in the cache. The tables depend
// on the narrowing alone, so each is made once. Red's level and key lie
// side by side, 16 bytes a target, so that its lane, masked, is their
// offset.
struct channel_tables {
  struct red_target {
    uint64_t level;
    uint64_t key;
  };
  std::array<red_target, 768> red;
  std::array<uint64_t, 768> green_level, blue_level;
  std::array<uint32_t, 768> green_key, blue_key;
};

channel_tables make_channel_tables(const channel_narrowing &narrow) {
  channel_tables tables{};
  for (size_t t = 0; t < 768; ++t) {
    const uint32_t level = uint32_t(std::clamp(int32_t(t) - 256, 0, 255));
    const auto key = [&](int c) { return spread5(narrow[level]) << (2 - c); };
    const auto lane = [&](int c) { return uint64_t{level} << lane_shift[c]; };
    tables.red[t] = {lane(0), key(0)};
    tables.green_level[t] = lane(1);
    tables.blue_level[t] = lane(2);
    tables.green_key[t] = key(1);
    tables.blue_key[t] = key(2);
  }
  return tables;
}

const channel_tables &channel_tables_for(const channel_narrowing &narrow) {
  static const channel_tables truncated = make_channel_tables(narrowing(false));
  static const channel_tables rounded = make_channel_tables(narrowing(true));
  return &narrow == &narrowing(true) ? rounded : truncated;
}

// The tables of entries by key (both alpha bits: 65536 keys), 0 in a slot
// not searched yet, made for one diffusion and sized to its image: a large
// image looks its keys up directly; a small one, which meets no more keys
// than it has pixels, in a hashed table of about twice that many slots, so
// that it pays neither for the allocation of the whole table nor for
// clearing it. A slot is asked for by the alpha bit, the blue target and
// the red and green bits of the key: the direct table keeps, for each blue
// target, where the keys of its blue bits begin, so that finding the slot
// adds nothing to the lookups of the key's parts.
class direct_slots {
 public:
  // Whether the slots of a block of keys lie together (diffusion::fill_block).
  static constexpr bool blocks = true;

  // With `halves` 1, the keys of both alpha bits share the slots of one:
  // for a palette whose entries all have one alpha bit, or a diffusion whose
  // transparent pixels take the clear entry, every lookup finds the same
  // entries whatever its alpha bit.
  direct_slots(const channel_tables &tables, size_t halves) : slots_(halves << 15, 0) {
    for (size_t alpha = 0; alpha < 2; ++alpha)
      for (size_t t = 0; t < 768; ++t)
        by_blue_[alpha][t] = slots_.data() + ((halves == 2 ? alpha : 0) << 15 | tables.blue_key[t]);
  }
  uint64_t &at(uint32_t opaque, size_t blue, uint64_t red_green) {
    return by_blue_[opaque][blue][red_green];
  }

 private:
  std::vector<uint64_t> slots_;
  std::array<std::array<uint64_t *, 768>, 2> by_blue_;
};

class hashed_slots {
 public:
  static constexpr bool blocks = false;

  hashed_slots(int64_t pixels, const channel_tables &tables) : blue_key_(tables.blue_key) {
    size_t capacity = 32;
    while (capacity < size_t(2 * pixels)) capacity *= 2;
    keys_.assign(capacity, empty);
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
  }
  uint64_t &at(uint32_t opaque, size_t blue, uint64_t red_green) {
    const uint32_t key = opaque << 15 | blue_key_[blue] | uint32_t(red_green);
    size_t k = (key * 0x9E3779B1u >> 12) & mask_;
    while (keys_[k] != key && keys_[k] != empty) k = (k + 1) & mask_;
    if (keys_[k] == empty) keys_[k] = key;
    return slots_[k];
  }

 private:
  static constexpr uint32_t empty = 0x10000;  // above every key
  const std::array<uint32_t, 768> &blue_key_;
  std::vector<uint32_t> keys_;
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

// The images small enough for hashed slots.
constexpr int64_t hashed_pixels = 8192;

// What the rows of one diffusion share: the channel tables above, and the
// table of entries (the rows are given it), which gives each value met,
// searched the first time, as 7 x (256 minus the entry's widened colour) in
// the colour lanes and its index in bits 32 to 39: plus 7 x the levels, that
// is 7 x the error, which is what goes ahead to the next pixel. So the chain
// from one pixel to the next is two rounds of lookups and a few additions. A
// small image searches its few values by a scan of the entries, which costs
// less than the cells of the exact search that a large one fills.
class diffusion {
 public:
  diffusion(std::span<const uint16_t> entries, colour_metric metric,
            const channel_narrowing &narrow, int64_t pixels)
      : narrow_(narrow),
        channels_(channel_tables_for(narrow)),
        search_(entries, metric),
        by_scan_(metric == colour_metric::absolute || pixels <= 16 * int64_t(entries.size())) {
    for (uint16_t e : entries) {
      const uint32_t word = rgba16_to_word(e);
      entry_lanes_.push_back(uint64_t{256 - red_of(word)} << lane_shift[0] |
                             uint64_t{256 - green_of(word)} << lane_shift[1] |
                             uint64_t{256 - blue_of(word)} << lane_shift[2]);
    }
  }

  const channel_tables &channels() const { return channels_; }

  // The index in a slot of the table of entries.
  static uint64_t index_in(uint64_t found) { return found >> 32 & 0xFF; }

  // What the rows read for every pixel, as plain pointers: a row's loop
  // keeps them in registers, where its byte stores cannot reach them.
  struct tables {
    const channel_tables::red_target *red;
    const uint64_t *green_level, *blue_level;
    const uint32_t *green_key;
    // By index: 256 minus the entry's widened colour, in the colour lanes.
    const uint64_t *lanes;
  };
  tables view() const {
    return {channels_.red.data(), channels_.green_level.data(), channels_.blue_level.data(),
            channels_.green_key.data(), entry_lanes_.data()};
  }

  // The slot of a value not searched yet, filled.
  [[gnu::noinline]] uint64_t fill(uint64_t &slot, uint64_t levels, bool opaque) {
    return slot = search(levels, opaque);
  }

  // The same where the slot is one of the direct table: the block of 64
  // slots around it, the values whose fields differ from its own in their
  // two low bits only, is filled at once, by one look at the entries that
  // can be nearest to any of them. A large image meets most of the values
  // of each block it comes to, and they then cost no search of their own.
  [[gnu::noinline]] uint64_t fill_block(uint64_t &slot, uint64_t levels, bool opaque) {
    std::array<uint32_t, 3> field{};
    std::array<std::array<int32_t, 4>, 3> widened{};
    for (size_t c = 0; c < 3; ++c) {
      field[c] = narrow_[levels >> lane_shift[c] & 0xFF];
      for (uint32_t k = 0; k < 4; ++k) widened[c][k] = widen5[(field[c] & ~3u) + k];
    }
    std::array<uint8_t, 64> nearest{};
    search_.nearest_of_block(widened[0], widened[1], widened[2], opaque, nearest);
    // Within the block, the key's six low bits interleave the two low bits
    // of red, green and blue as they do in the whole key.
    const auto low_key = [](uint32_t r, uint32_t g, uint32_t b) {
      return spread5(r) << 2 | spread5(g) << 1 | spread5(b);
    };
    uint64_t *block = &slot - low_key(field[0] & 3, field[1] & 3, field[2] & 3);
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t g = 0; g < 4; ++g)
        for (uint32_t b = 0; b < 4; ++b)
          block[low_key(r, g, b)] = found_of(nearest[16 * r + 4 * g + b]);
    return slot;
  }

 private:
  // What a slot holds for the entry `index`.
  uint64_t found_of(int32_t index) const {
    return 7 * entry_lanes_[size_t(index)] | uint64_t(index) << 32;  // never 0
  }

  uint64_t search(uint64_t levels, bool opaque) {
    const auto widened = [&](int c) { return widen5[narrow_[levels >> lane_shift[c] & 0xFF]]; };
    const int32_t index = by_scan_
                              ? search_.nearest_by_scan(widened(0), widened(1), widened(2), opaque)
                              : search_.nearest(widened(0), widened(1), widened(2), opaque);
    return found_of(index);
  }

  const channel_narrowing &narrow_;
  const channel_tables &channels_;
  palette_search search_;
  const bool by_scan_;
  std::vector<uint64_t> entry_lanes_;  // by index
};

// The red, green and blue of a pixel in their lanes.
inline uint64_t colour_lanes(const uint8_t *p) {
  return uint64_t{p[0]} << lane_shift[0] | uint64_t{p[1]} << lane_shift[1] |
         uint64_t{p[2]} << lane_shift[2];
}

// One row of diffusion: `above` holds the errors that the row above passed
// to this one, and `below` takes those for the next row, every pixel's once
// (both with a spare pixel on each side, so that the edges need no test).
// The errors still to come to the pixels below the last two stay in
// registers, as does the one passed ahead. Per lane, a pixel's target is
// the pixel plus (sum + 8) >> 4 of the errors in sixteenths that reach it.
// The slot found is added last, so that the next pixel waits for no more
// than that one addition after it.
template <int32_t pal, bool forward, bool collapse, typename Slots>
void dither_row(diffusion &d, Slots &slots, const uint8_t *row, int32_t width,
                int32_t first_index, const uint64_t *above, uint64_t *below, uint8_t *indices,
                int32_t clear) {
  constexpr int32_t step = forward ? 1 : -1;
  // With the biases, sum + 8 + 16 x 256 is above + 7 x error + `rounding`,
  // and the target plus 256 comes out of the shift.
  constexpr uint64_t rounding = in_lanes(8 + 16 * 256 - 9 * 256 - 7 * 256);
  const auto start = [&](int32_t x) {
    return above[x + 1] + rounding + (colour_lanes(row + 4 * size_t(x)) << 4);
  };
  const diffusion::tables t = d.view();
  uint64_t behind = 0;        // to the pixel below the one before: all but 3 x error
  uint64_t under = no_error;  // to the pixel below this one: so far the one before's
  uint64_t sum = start(forward ? 0 : width - 1) + 7 * no_error;
  for (int32_t k = 0;; ++k) {
    const int32_t x = forward ? k : width - 1 - k;
    const uint32_t opaque = uint32_t{row[4 * size_t(x) + 3]} >> 7;
    // The error, and 7 x the error for the next pixel as the part known
    // before the slot is read and the slot.
    uint64_t error, ahead, found;
    if (collapse && opaque == 0) {
      // A transparent pixel takes the one clear entry: what reached it is
      // dropped, and it passes nothing on.
      store_index<pal>(indices, first_index + x, clear);
      error = no_error;
      ahead = 7 * no_error;
      found = 0;
    } else {
      const channel_tables::red_target &red = t.red[sum >> 4 & 0xFFF];
      const size_t green = uint32_t(sum) >> 20;
      const size_t blue = size_t(sum >> 52);
      const uint64_t levels = red.level | t.green_level[green] | t.blue_level[blue];
      uint64_t &slot = slots.at(opaque, blue, red.key + t.green_key[green]);
      found = slot;
      if (found == 0) [[unlikely]]
        found = Slots::blocks ? d.fill_block(slot, levels, opaque != 0)
                              : d.fill(slot, levels, opaque != 0);
      const uint64_t index = diffusion::index_in(found);
      store_index<pal>(indices, first_index + x, int32_t(index));
      error = levels + t.lanes[index];
      ahead = 7 * levels;
    }
    below[x + 1 - step] = behind + 3 * error;
    behind = under + 5 * error;
    under = error;
    if (k + 1 == width) break;
    sum = (start(x + step) + ahead) + found;
  }
  below[(forward ? width - 1 : 0) + 1] = behind + 3 * no_error;
}

template <int32_t pal, bool collapse, typename Slots>
void dither_rows(rgba32_strips &pixels, diffusion &d, Slots &slots, raw_image &dst,
                 int32_t clear) {
  const int32_t width = pixels.width();
  const size_t row_size = size_t(width) + 2;
  std::vector<uint64_t> above(row_size, no_error_sum), below(row_size, no_error_sum);
  pixels.each([&](int32_t first_row, int32_t rows, const uint8_t *strip) {
    for (int32_t y = first_row; y < first_row + rows; ++y) {
      const uint8_t *row = strip + 4 * size_t(y - first_row) * size_t(width);
      if (y % 2 == 0)
        dither_row<pal, true, collapse>(d, slots, row, width, y * width, above.data(),
                                        below.data(), dst.data, clear);
      else
        dither_row<pal, false, collapse>(d, slots, row, width, y * width, above.data(),
                                         below.data(), dst.data, clear);
      above.swap(below);
    }
  });
}

// Stores, for each pixel of the strips, the index that `index_of` gives
// for its RGBA16 value narrowed by `narrow`; a 16-colour image takes two
// pixels into each byte at once. The buffer and `index_of` are copied into
// locals of the strip's loop, where the byte stores cannot reach them, so
// that they stay in registers.
template <typename IndexOf>
void store_indices(rgba32_strips &pixels, const channel_narrowing &narrow, const IndexOf &index_of,
                   raw_image &dst) {
  const bool nibbles = dst.pal == RAW_PAL_16;
  pixels.each([&, data = dst.data](int32_t first_row, int32_t rows, const uint8_t *strip) {
    uint8_t *const out = data;
    IndexOf lookup = index_of;
    const int32_t first = first_row * pixels.width();
    const int32_t n = rows * pixels.width();
    const auto at = [&](int32_t i) { return lookup(rgba16_value(strip + 4 * size_t(i), narrow)); };
    if (!nibbles) {
      for (int32_t i = 0; i < n; ++i) out[first + i] = uint8_t(at(i));
      return;
    }
    int32_t i = 0;
    if (first % 2 != 0 && n > 0) store_index<RAW_PAL_16>(out, first, at(i++));
    for (; i + 1 < n; i += 2) out[(first + i) / 2] = uint8_t(at(i) << 4 | at(i + 1));
    if (i < n) store_index<RAW_PAL_16>(out, first + i, at(i));
  });
}

}  // namespace

const channel_narrowing &narrowing(bool round) {
  static constexpr channel_narrowing top_bits = [] {
    channel_narrowing t{};
    for (size_t c = 0; c < 256; ++c) t[c] = uint8_t(c >> 3);
    return t;
  }();
  return round ? round5 : top_bits;
}

void write_indices(rgba32_strips &pixels, const channel_narrowing &narrow,
                   std::span<const uint8_t> index_of_value, raw_image &dst) {
  store_indices(pixels, narrow, [table = index_of_value.data()](uint32_t v) { return table[v]; }, dst);
}

void map_to_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                    std::span<const uint16_t> entries, colour_metric metric, int32_t clear,
                    raw_image &dst) {
  if (entries.empty()) return;
  palette_search search(entries, metric);
  // Each RGBA16 value has its own cell of 8 levels, so a scan costs what
  // building such a cell would: each value met is searched once.
  constexpr uint16_t unsearched = 0xFFFF;  // above every index
  std::vector<uint16_t> index_of_value(65536, unsearched);
  const auto index_of = [&](uint32_t v) {
    uint16_t &index = index_of_value[v];
    if (index == unsearched && clear >= 0 && (v & 1) == 0) index = uint16_t(clear);
    if (index == unsearched) {
      const uint32_t word = rgba16_to_word(v);
      index = uint16_t(search.nearest_by_scan(int32_t(red_of(word)), int32_t(green_of(word)),
                                              int32_t(blue_of(word)), (v & 1) != 0));
    }
    return index;
  };
  store_indices(pixels, narrow, index_of, dst);
}

void dither_to_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                       std::span<const uint16_t> entries, colour_metric metric, int32_t clear,
                       raw_image &dst) {
  if (entries.empty() || pixels.width() <= 0 || pixels.height() <= 0 || dst.data == nullptr ||
      pixel_count(pixels.source()) != pixel_count(dst) ||
      pixel_count(pixels.source()) > INT32_MAX)
    return;
  diffusion d(entries, metric, narrow, pixel_count(dst));
  const auto run = [&](auto &slots) {
    if (dst.pal == RAW_PAL_16) {
      if (clear >= 0) dither_rows<RAW_PAL_16, true>(pixels, d, slots, dst, clear);
      else dither_rows<RAW_PAL_16, false>(pixels, d, slots, dst, clear);
    } else {
      if (clear >= 0) dither_rows<RAW_PAL_256, true>(pixels, d, slots, dst, clear);
      else dither_rows<RAW_PAL_256, false>(pixels, d, slots, dst, clear);
    }
  };
  if (pixel_count(dst) <= hashed_pixels) {
    hashed_slots slots(pixel_count(dst), d.channels());
    run(slots);
  } else {
    // Transparent and opaque pixels find different entries only where both
    // kinds of entry exist and transparent pixels are mapped too.
    const auto has = [&](int alpha) {
      return std::any_of(entries.begin(), entries.end(),
                         [&](uint16_t e) { return (e & 1) == alpha; });
    };
    direct_slots slots(d.channels(), clear < 0 && has(0) && has(1) ? 2 : 1);
    run(slots);
  }
}

}  // namespace volkra
