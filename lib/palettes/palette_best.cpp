// The better quantizer: Wu's split of the colour grid, then k-means rounds.
#include "palettes/palette_best.h"

#include "palettes/palette_map.h"
#include "palettes/transparency.h"
#include "core/readwrite.h"
#include "codecs/rgba.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

namespace volkra {
namespace {

// The 5-bit value whose widening is nearest to m, 0 to 255 (ties: the
// lower). The widening is within a level of m x 31 / 255, so the nearest is
// one of the four values around it.
uint32_t nearest5(double m) {
  const int32_t around = std::clamp(int32_t(m * 31.0 / 255.0), 1, 29);
  uint32_t best = uint32_t(around - 1);
  for (uint32_t v = best + 1; v <= uint32_t(around + 2); ++v)
    if (std::fabs(widen5[v] - m) < std::fabs(widen5[best] - m)) best = v;
  return best;
}

uint16_t entry_at(double r, double g, double b, uint32_t alpha_bit) {
  return uint16_t(nearest5(r) << 11 | nearest5(g) << 6 | nearest5(b) << 1 | alpha_bit);
}

// ---- Wu's split ------------------------------------------------------------------

// Sums over points: their weight, widened channels and squared channels.
struct moments {
  int64_t w = 0, r = 0, g = 0, b = 0, q = 0;
  moments &operator+=(const moments &o) {
    w += o.w, r += o.r, g += o.g, b += o.b, q += o.q;
    return *this;
  }
  moments &operator-=(const moments &o) {
    w -= o.w, r -= o.r, g -= o.g, b -= o.b, q -= o.q;
    return *this;
  }
  // Sum of squares of the mean's channels times the weight: what the
  // points' squared error falls short of q.
  double explained() const {
    const double dr = double(r), dg = double(g), db = double(b);
    return (dr * dr + dg * dg + db * db) / double(w);
  }
  double error() const { return w > 0 ? double(q) - explained() : 0.0; }
};

// A box of the 32 x 32 x 32 grid of one alpha bit: levels lo + 1 to hi on
// each channel (a point's level is its field plus 1), with its points, which
// are order[begin] to order[end - 1].
struct box {
  int32_t alpha_bit;
  std::array<int32_t, 3> lo, hi;
  size_t begin, end;
  int64_t volume() const {
    return int64_t{hi[0] - lo[0]} * (hi[1] - lo[1]) * (hi[2] - lo[2]);
  }
};

int32_t level_of(const colour_point &p, int32_t axis) {
  return int32_t(p.value >> (11 - 5 * axis) & 31) + 1;
}

// The boxes and the points in them. Each cut sorts a box's points into its
// two parts, so the moments of a box are the sums over its own points, and
// no table of the whole grid is needed.
class wu_split {
 public:
  explicit wu_split(const std::vector<colour_point> &points) : points_(points) {
    order_.resize(points.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    // The transparent points first.
    const auto opaque_from = std::stable_partition(order_.begin(), order_.end(), [&](size_t k) {
      return (points[k].value & 1) == 0;
    });
    const size_t split = size_t(opaque_from - order_.begin());
    if (split > 0) boxes_.push_back({0, {0, 0, 0}, {32, 32, 32}, 0, split});
    if (split < order_.size()) boxes_.push_back({1, {0, 0, 0}, {32, 32, 32}, split, order_.size()});
  }

  std::vector<box> &boxes() { return boxes_; }

  moments of(const box &x) const {
    moments m;
    for (size_t i = x.begin; i < x.end; ++i) m += moments_of(points_[order_[i]]);
    return m;
  }

  // Cuts `whole` in two along the channel and at the level that leave the
  // least squared error; false when no cut leaves points on both sides.
  bool cut(box &whole, box &upper) {
    const moments all = of(whole);
    double best = -1.0;
    int32_t best_axis = -1, best_level = 0;
    for (int32_t axis = 0; axis < 3; ++axis) {
      std::array<moments, 33> at_level{};
      for (size_t i = whole.begin; i < whole.end; ++i) {
        const colour_point &p = points_[order_[i]];
        at_level[size_t(level_of(p, axis))] += moments_of(p);
      }
      const size_t a = size_t(axis);
      moments below;
      for (int32_t level = whole.lo[a] + 1; level < whole.hi[a]; ++level) {
        below += at_level[size_t(level)];
        moments above = all;
        above -= below;
        if (below.w == 0 || above.w == 0) continue;
        const double kept = below.explained() + above.explained();
        if (kept > best) {
          best = kept;
          best_axis = axis;
          best_level = level;
        }
      }
    }
    if (best_axis < 0) return false;
    const auto lower_end = std::partition(
        order_.begin() + std::ptrdiff_t(whole.begin), order_.begin() + std::ptrdiff_t(whole.end),
        [&](size_t k) { return level_of(points_[k], best_axis) <= best_level; });
    upper = whole;
    upper.lo[size_t(best_axis)] = best_level;
    whole.hi[size_t(best_axis)] = best_level;
    whole.end = upper.begin = size_t(lower_end - order_.begin());
    return true;
  }

 private:
  static moments moments_of(const colour_point &p) {
    return {p.weight, p.sum[0], p.sum[1], p.sum[2], p.squares};
  }

  const std::vector<colour_point> &points_;
  std::vector<size_t> order_;
  std::vector<box> boxes_;
};

// The entries of Wu's split into `size` boxes; the box of the transparent
// points, which weigh nothing, stays whole and takes `clear`.
std::vector<uint16_t> wu_entries(const std::vector<colour_point> &points, int32_t size,
                                 uint16_t clear) {
  wu_split split(points);
  std::vector<box> &boxes = split.boxes();
  const auto spread = [&](const box &x) { return x.volume() > 1 ? split.of(x).error() : 0.0; };
  std::vector<double> error;
  for (const box &x : boxes) error.push_back(spread(x));
  while (int32_t(boxes.size()) < size) {
    const size_t next = size_t(std::max_element(error.begin(), error.end()) - error.begin());
    if (error[next] <= 0.0) break;
    box upper{};
    if (!split.cut(boxes[next], upper)) {
      error[next] = 0.0;
      continue;
    }
    boxes.push_back(upper);
    error[next] = spread(boxes[next]);
    error.push_back(spread(upper));
  }

  std::vector<uint16_t> entries;
  for (const box &x : boxes) {
    const moments m = split.of(x);
    const double w = double(m.w);
    entries.push_back(x.alpha_bit == 0 ? clear
                                       : entry_at(double(m.r) / w, double(m.g) / w,
                                                  double(m.b) / w, uint32_t(x.alpha_bit)));
  }
  return entries;
}

// ---- k-means rounds --------------------------------------------------------------

constexpr int32_t most_rounds = 64;

int64_t squared_distance(const colour_point &p, uint16_t entry) {
  const uint32_t word = rgba16_to_word(entry);
  const int64_t dr = p.r - int32_t(red_of(word)), dg = p.g - int32_t(green_of(word)),
                db = p.b - int32_t(blue_of(word));
  return dr * dr + dg * dg + db * db;
}

// Moves the entries to their points' means until no point changes its entry.
// Returns, for every point, the entry nearest to it.
std::vector<int32_t> refine(const std::vector<colour_point> &points,
                            std::vector<uint16_t> &entries) {
  std::vector<int32_t> owner(points.size(), -1);
  std::vector<int64_t> loss(points.size());
  std::vector<std::vector<uint16_t>> history;  // the entries of each round
  for (int32_t round = 0;; ++round) {
    palette_search search(entries, colour_metric::squared);
    // Few points are answered sooner by scans of the entries than by the
    // cells of the exact search, which they would each fill.
    const bool by_scan = points.size() <= 16 * entries.size();
    bool changed = false;
    std::vector<moments> sums(entries.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const colour_point &p = points[i];
      const int32_t k = by_scan ? search.nearest_by_scan(p.r, p.g, p.b, (p.value & 1) != 0)
                                : search.nearest(p.r, p.g, p.b, (p.value & 1) != 0);
      changed |= k != owner[i];
      owner[i] = k;
      loss[i] = p.weight * squared_distance(p, entries[size_t(k)]);
      moments &s = sums[size_t(k)];
      s.w += p.weight;
      s.r += p.sum[0];
      s.g += p.sum[1];
      s.b += p.sum[2];
    }
    // The transparent entry, whose points weigh nothing, stays as it is.
    const auto empty = [&](size_t k) { return sums[k].w == 0 && (entries[k] & 1) != 0; };
    size_t empties = 0;
    for (size_t k = 0; k < entries.size(); ++k) empties += empty(k) ? 1 : 0;
    if ((!changed && empties == 0) || round + 1 == most_rounds) return owner;
    // A round's entries decide all that follows. Entries met before (an
    // entry left empty that seeds fill and empty again in turn, say) make
    // the rounds a cycle that never ends early: the last round is the one
    // of the cycle that falls on it.
    if (const auto before = std::find(history.begin(), history.end(), entries);
        before != history.end()) {
      const int32_t period = round - int32_t(before - history.begin());
      if ((most_rounds - 1 - round) % period == 0) return owner;
    }
    history.push_back(entries);

    // Points by their loss, largest first (of equal losses the first point
    // first), for the entries left empty: sorted only as far as the seeds
    // reach, as a few seeds are taken from many points.
    std::vector<size_t> by_loss;
    size_t sorted = 0;
    if (empties > 0) {
      by_loss.resize(points.size());
      std::iota(by_loss.begin(), by_loss.end(), size_t{0});
    }
    const auto sort_further = [&] {
      const size_t upto = std::min(by_loss.size(), std::max(2 * sorted, 4 * empties + 64));
      std::partial_sort(by_loss.begin() + ptrdiff_t(sorted), by_loss.begin() + ptrdiff_t(upto),
                        by_loss.end(), [&](size_t a, size_t b) {
                          return loss[a] != loss[b] ? loss[a] > loss[b] : a < b;
                        });
      sorted = upto;
    };
    // A seed that is an entry already would stay empty: a tie goes to the
    // lower index.
    value_set taken;
    for (const uint16_t e : entries) taken.add(e);
    size_t next_seed = 0;
    const auto seed = [&]() -> int32_t {
      for (; next_seed < by_loss.size(); ++next_seed) {
        if (next_seed == sorted) sort_further();
        if (loss[by_loss[next_seed]] == 0) break;
        const uint16_t v = points[by_loss[next_seed]].value;
        if (!taken.has(v)) {
          taken.add(v);
          ++next_seed;
          return v;
        }
      }
      return -1;
    };
    for (size_t k = 0; k < entries.size(); ++k) {
      const moments &s = sums[k];
      if (s.w > 0) {
        const double w = double(s.w);
        entries[k] = entry_at(double(s.r) / w, double(s.g) / w, double(s.b) / w, entries[k] & 1u);
      } else if (empty(k)) {
        if (const int32_t v = seed(); v >= 0) entries[k] = uint16_t(v);
      }
    }
  }
}

}  // namespace

// ---- The census ------------------------------------------------------------------

colour_census::colour_census() : slot_(65536) {}

void colour_census::add(rgba32_strips &pixels, const channel_narrowing &narrow) {
  // Runs of one 8-bit colour are added at once; a value's slot is checked
  // against its point, so that slots need no mark for "none" and fit 16
  // bits. The channels are read into locals before the point is written,
  // as the compiler must assume that a store to the point may change the
  // pixels' bytes.
  bool full_alpha = full_alpha_;
  pixels.each([&](int32_t first_row, int32_t rows, const uint8_t *strip) {
    const int64_t offset = offset_ + int64_t{first_row} * pixels.width();
    const auto add_run = [&](int32_t first, int32_t run) {
      const uint8_t *p = strip + 4 * size_t(first);
      const int64_t r = p[0], g = p[1], b = p[2], a = p[3];
      const uint32_t v = rgba16_value(p, narrow);
      if (slot_[v] >= points_.size() || points_[slot_[v]].value != v) {
        slot_[v] = uint16_t(points_.size());
        points_.push_back({uint16_t(v), 0, 0, 0, 0, 0, {0, 0, 0}, 0, offset + first});
      }
      colour_point &point = points_[slot_[v]];
      point.count += run;
      // A visible pixel weighs its alpha; a transparent one nothing.
      const int64_t weight = (v & 1) != 0 ? run * a : 0;
      full_alpha &= (v & 1) == 0 || a == 255;
      point.weight += weight;
      point.sum[0] += weight * r;
      point.sum[1] += weight * g;
      point.sum[2] += weight * b;
      point.squares += weight * (r * r + g * g + b * b);
    };
    const int32_t n = rows * pixels.width();
    int32_t first = 0;
    for (int32_t i = 1; i <= n; ++i) {
      if (i < n && std::memcmp(strip + 4 * size_t(i), strip + 4 * size_t(first), 4) == 0) continue;
      add_run(first, i - first);
      first = i;
    }
  });
  full_alpha_ = full_alpha;
  offset_ += pixel_count(pixels.source());
}

void colour_census::merge(const colour_census &image) {
  // Room first, so that nothing changes when there is none.
  points_.reserve(points_.size() + image.points_.size());
  for (const colour_point &p : image.points_) {
    uint16_t &slot = slot_[p.value];
    if (slot < points_.size() && points_[slot].value == p.value) {
      colour_point &q = points_[slot];
      q.count += p.count;
      q.weight += p.weight;
      for (int c = 0; c < 3; ++c) q.sum[c] += p.sum[c];
      q.squares += p.squares;
      continue;
    }
    slot = uint16_t(points_.size());
    points_.push_back(p);
    points_.back().first += offset_;
  }
  offset_ += image.offset_;
  full_alpha_ = full_alpha_ && image.full_alpha_;
  fringe_ += image.fringe_;
}

bool colour_census::has_transparent() const {
  return std::any_of(points_.begin(), points_.end(),
                     [](const colour_point &p) { return (p.value & 1) == 0; });
}

void colour_census::add_fringe_of(rgba32_strips &pixels) { add_fringe(pixels, fringe_); }

best_palette_result colour_census::palette(int32_t size) const {
  // When every visible pixel is opaque, weights of 1: the same sums, so the
  // same decisions, as counting pixels.
  std::vector<colour_point> points = points_;
  for (colour_point &p : points) {
    if (full_alpha_) {
      p.weight /= 255;
      for (int64_t &v : p.sum) v /= 255;
      p.squares /= 255;
    }
    const int64_t w = std::max<int64_t>(p.weight, 1);
    p.r = int32_t((2 * p.sum[0] + w) / (2 * w));
    p.g = int32_t((2 * p.sum[1] + w) / (2 * w));
    p.b = int32_t((2 * p.sum[2] + w) / (2 * w));
  }

  std::vector<uint16_t> entries;
  std::vector<int32_t> owner(points.size());
  if (int32_t(points.size()) <= size) {
    for (size_t i = 0; i < points.size(); ++i) {
      entries.push_back(points[i].value);
      owner[i] = int32_t(i);
    }
  } else {
    const pixel_color clear = fringe_.colour();
    entries = wu_entries(points, size, entry_at(clear[0], clear[1], clear[2], 0));
    owner = refine(points, entries);
  }

  // Only the entries that points chose, most pixels first; of equal numbers
  // the one whose first pixel comes first.
  std::vector<int64_t> count(entries.size(), 0);
  std::vector<int64_t> earliest(entries.size(), INT64_MAX);
  for (size_t i = 0; i < points.size(); ++i) {
    const size_t k = size_t(owner[i]);
    count[k] += points[i].count;
    earliest[k] = std::min(earliest[k], points[i].first);
  }
  std::vector<size_t> order;
  for (size_t k = 0; k < entries.size(); ++k)
    if (count[k] > 0) order.push_back(k);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return count[a] != count[b] ? count[a] > count[b] : earliest[a] < earliest[b];
  });
  std::vector<int32_t> position(entries.size(), -1);
  best_palette_result result;
  for (size_t k : order) {
    position[k] = int32_t(result.entries.size());
    result.entries.push_back(entries[k]);
  }
  result.index_of_value.assign(65536, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    result.index_of_value[points[i].value] = uint8_t(position[size_t(owner[i])]);
    if (int32_t(points.size()) > size && (points[i].value & 1) == 0)
      result.clear = position[size_t(owner[i])];
  }
  return result;
}

best_palette_result best_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                                 int32_t size) {
  colour_census census;
  census.add(pixels, narrow);
  // The transparent entry's colour, when the colours do not all fit.
  if (census.distinct() > size && census.has_transparent()) census.add_fringe_of(pixels);
  return census.palette(size);
}

}  // namespace volkra
