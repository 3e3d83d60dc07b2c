// The better quantizer: Wu's split of the colour grid, then k-means rounds.
#include "palettes/palette_best.h"

#include "palettes/palette_map.h"
#include "core/readwrite.h"
#include "codecs/rgba.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

namespace volkra {
namespace {

// One distinct RGBA16 value of the image, with the 8-bit pixels that it
// stands for.
struct colour_point {
  uint16_t value;
  int32_t r, g, b;  // the mean of its pixels, rounded
  int64_t count;
  int64_t sum[3];   // of its pixels' channels
  int64_t squares;  // of its pixels' channels, squared and added
  int32_t first;    // its first pixel
};

// The points in the order of their first pixels. Runs of one 8-bit colour
// are added at once; a value's slot is checked against its point, so that
// slots need no mark for "none" and fit 16 bits.
std::vector<colour_point> gather(rgba32_strips &pixels, const channel_narrowing &narrow) {
  std::vector<uint16_t> slot(65536);
  std::vector<colour_point> points;
  pixels.each([&](int32_t first_row, int32_t rows, const uint8_t *strip) {
    const int32_t offset = first_row * pixels.width();
    const auto add = [&](int32_t first, int32_t run) {
      const uint8_t *p = strip + 4 * size_t(first);
      const uint32_t v = rgba16_value(p, narrow);
      if (slot[v] >= points.size() || points[slot[v]].value != v) {
        slot[v] = uint16_t(points.size());
        points.push_back({uint16_t(v), 0, 0, 0, 0, {0, 0, 0}, 0, offset + first});
      }
      colour_point &point = points[slot[v]];
      point.count += run;
      for (int c = 0; c < 3; ++c) {
        point.sum[c] += int64_t{run} * p[c];
        point.squares += int64_t{run} * (p[c] * p[c]);
      }
    };
    const int32_t n = rows * pixels.width();
    int32_t first = 0;
    for (int32_t i = 1; i <= n; ++i) {
      if (i < n && std::memcmp(strip + 4 * size_t(i), strip + 4 * size_t(first), 4) == 0) continue;
      add(first, i - first);
      first = i;
    }
  });
  for (colour_point &p : points) {
    p.r = int32_t((2 * p.sum[0] + p.count) / (2 * p.count));
    p.g = int32_t((2 * p.sum[1] + p.count) / (2 * p.count));
    p.b = int32_t((2 * p.sum[2] + p.count) / (2 * p.count));
  }
  return points;
}

// The 5-bit value whose widening is nearest to m (ties: the lower).
uint32_t nearest5(double m) {
  uint32_t best = 0;
  for (uint32_t v = 1; v < 32; ++v)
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
    return {p.count, p.sum[0], p.sum[1], p.sum[2], p.squares};
  }

  const std::vector<colour_point> &points_;
  std::vector<size_t> order_;
  std::vector<box> boxes_;
};

std::vector<uint16_t> wu_entries(const std::vector<colour_point> &points, int32_t size) {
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
    entries.push_back(entry_at(double(m.r) / w, double(m.g) / w, double(m.b) / w,
                               uint32_t(x.alpha_bit)));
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
  for (int32_t round = 0;; ++round) {
    palette_search search(entries, colour_metric::squared);
    bool changed = false;
    std::vector<moments> sums(entries.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const colour_point &p = points[i];
      const int32_t k = search.nearest(p.r, p.g, p.b, (p.value & 1) != 0);
      changed |= k != owner[i];
      owner[i] = k;
      loss[i] = p.count * squared_distance(p, entries[size_t(k)]);
      moments &s = sums[size_t(k)];
      s.w += p.count;
      s.r += p.sum[0];
      s.g += p.sum[1];
      s.b += p.sum[2];
    }
    const bool any_empty =
        std::any_of(sums.begin(), sums.end(), [](const moments &s) { return s.w == 0; });
    if ((!changed && !any_empty) || round + 1 == most_rounds) return owner;

    // Points by their loss, largest first, for the entries left empty.
    std::vector<size_t> by_loss;
    if (any_empty) {
      by_loss.resize(points.size());
      std::iota(by_loss.begin(), by_loss.end(), size_t{0});
      std::stable_sort(by_loss.begin(), by_loss.end(),
                       [&](size_t a, size_t b) { return loss[a] > loss[b]; });
    }
    size_t next_seed = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
      const moments &s = sums[k];
      if (s.w > 0) {
        const double w = double(s.w);
        entries[k] = entry_at(double(s.r) / w, double(s.g) / w, double(s.b) / w, entries[k] & 1u);
      } else if (next_seed < by_loss.size() && loss[by_loss[next_seed]] > 0) {
        entries[k] = points[by_loss[next_seed++]].value;
      }
    }
  }
}

}  // namespace

best_palette_result best_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                                 int32_t size) {
  const std::vector<colour_point> points = gather(pixels, narrow);
  std::vector<uint16_t> entries;
  std::vector<int32_t> owner(points.size());
  if (int32_t(points.size()) <= size) {
    for (size_t i = 0; i < points.size(); ++i) {
      entries.push_back(points[i].value);
      owner[i] = int32_t(i);
    }
  } else {
    entries = wu_entries(points, size);
    owner = refine(points, entries);
  }

  // Only the entries that points chose, most pixels first; of equal numbers
  // the one whose first pixel comes first.
  std::vector<int64_t> count(entries.size(), 0);
  std::vector<int32_t> earliest(entries.size(), INT32_MAX);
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
  for (size_t i = 0; i < points.size(); ++i)
    result.index_of_value[points[i].value] = uint8_t(position[size_t(owner[i])]);
  return result;
}

}  // namespace volkra
