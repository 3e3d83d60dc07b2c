// Guessing: the code length of the whole data under one interpretation.
//
// Readings of the same bytes are compared by how many bits a lossless image
// coder needs for the whole file under each: the pixels of the image, each
// predicted channel by channel from its neighbours and its residual coded by
// an adaptive coder; the bytes before and after the image at 8 bits each;
// and the bits that name the reading itself (its shape, from how often
// textures have it). The reading with the shortest code is the likeliest.
#include "guess/guess.h"
#include "core/record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <math.h>  // lgamma_r
#include <numbers>
#include <optional>
#include <vector>

namespace volkra::guess {
namespace {

// The stored value of pixel i, read as the record's accessors read it; a
// pixel past the data (the odd last one of a 4-bit image) reads as 0.
template <int Bits>
uint32_t stored(const uint8_t *data, int64_t length, int64_t i) {
  if constexpr (Bits == 4) {
    if (i / 2 >= length) return 0;
    const uint8_t byte = data[i / 2];
    return i % 2 == 0 ? uint32_t(byte >> 4) : uint32_t(byte & 0x0F);
  } else if constexpr (Bits == 8) {
    return i < length ? data[i] : 0;
  } else if constexpr (Bits == 16) {
    if (2 * i + 1 >= length) return 0;
    const uint8_t *p = data + 2 * i;
    return uint32_t(p[0]) << 8 | p[1];
  } else {
    if (4 * i + 3 >= length) return 0;
    const uint8_t *p = data + 4 * i;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
}

// The channels of a stored value, each in its own levels.
struct channels {
  int v[4];
};

void split_rgba5551(uint32_t v, channels &c) {
  c.v[0] = int(v >> 11 & 0x1F);
  c.v[1] = int(v >> 6 & 0x1F);
  c.v[2] = int(v >> 1 & 0x1F);
  c.v[3] = int(v & 1);
}

// Each form: its channels' levels (a power of two each) and how a stored
// value splits into them.
template <int Levels>
struct intensity {
  static constexpr int count = 1;
  static constexpr int levels[4] = {Levels};
  static constexpr bool of_indices = false;
  static void split(uint32_t v, const uint16_t *, channels &c) { c.v[0] = int(v); }
};
struct ia4 {
  static constexpr int count = 2;
  static constexpr int levels[4] = {8, 2};
  static constexpr bool of_indices = false;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 1);
    c.v[1] = int(v & 1);
  }
};
struct ia8 {
  static constexpr int count = 2;
  static constexpr int levels[4] = {16, 16};
  static constexpr bool of_indices = false;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 4);
    c.v[1] = int(v & 0x0F);
  }
};
struct ia16 {
  static constexpr int count = 2;
  static constexpr int levels[4] = {256, 256};
  static constexpr bool of_indices = false;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 8);
    c.v[1] = int(v & 0xFF);
  }
};
struct rgba16 {
  static constexpr int count = 4;
  static constexpr int levels[4] = {32, 32, 32, 2};
  static constexpr bool of_indices = false;
  static void split(uint32_t v, const uint16_t *, channels &c) { split_rgba5551(v, c); }
};
struct rgba32 {
  static constexpr int count = 4;
  static constexpr int levels[4] = {256, 256, 256, 256};
  static constexpr bool of_indices = false;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 24);
    c.v[1] = int(v >> 16 & 0xFF);
    c.v[2] = int(v >> 8 & 0xFF);
    c.v[3] = int(v & 0xFF);
  }
};
// Indices into the palette's colours, which every index of a scored
// interpretation has: coded through the colours they stand for, or as
// indices.
struct indexed {
  static constexpr int count = 4;
  static constexpr int levels[4] = {32, 32, 32, 2};
  static constexpr bool of_indices = true;
  static void split(uint32_t v, const uint16_t *colours, channels &c) {
    split_rgba5551(colours[v], c);
  }
};

// The median edge detector: the left or upper neighbour across an edge, the
// plane through the three neighbours elsewhere.
int predict(int left, int up, int up_left) {
  const int lo = left < up ? left : up;
  const int hi = left < up ? up : left;
  if (up_left >= hi) return lo;
  if (up_left <= lo) return hi;
  return left + up - up_left;
}

// The sampled pixels from which the scores code residuals by context.
constexpr int64_t context_samples = 1024;

// Pixels visited together at each sampled place: neighbours in memory.
constexpr int64_t run_length = 4;

// A fixed, evenly spread offset in [0, 1) for the k-th run, so that runs do
// not fall into step with the rows.
double jitter(int64_t k) { return double(uint32_t(uint64_t(k) * 2654435769u)) / 4294967296.0; }

// Visits the pixels that a score samples, of n in rows of `width`: all of
// them when they are at most `samples`, else runs of neighbours at evenly
// spread places; new_run() before each run, visit(i, x, y) for each pixel.
template <typename NewRun, typename Visit>
void visit_samples(int64_t n, int64_t width, int64_t samples, NewRun new_run, Visit visit) {
  if (n <= samples) {
    for (int64_t i = 0, x = 0, y = 0; i < n; ++i) {
      visit(i, x, y);
      if (++x == width) x = 0, ++y;
    }
    return;
  }
  const int64_t runs = samples / run_length;
  for (int64_t k = 0; k < runs; ++k) {
    int64_t start = int64_t((double(k) + jitter(k)) * double(n) / double(runs));
    if (start > n - run_length) start = n - run_length;
    new_run();
    int64_t x = start % width, y = start / width;
    for (int64_t j = 0; j < run_length; ++j) {
      visit(start + j, x, y);
      if (++x == width) x = 0, ++y;
    }
  }
}

// ln Γ(x) for x > 0. std::lgamma stores the sign in the global signgam, a
// data race between threads; lgamma_r keeps it in the caller's variable.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

// ln Γ(c + a) − ln Γ(a) for a whole c ≥ 0, by a table for the counts of
// the screens' samples: the score takes it for every level of every channel
// of every candidate. Filled by Γ(x + 1) = x Γ(x), a logarithm per entry, as
// a process that guesses once pays for the tables in its start-up; the
// larger counts of a full pass are few.
class rising_log {
 public:
  explicit rising_log(double a) : a_(a) {
    for (size_t c = 1; c < table_.size(); ++c) table_[c] = table_[c - 1] + std::log(a + double(c - 1));
  }
  double a() const { return a_; }
  bool has(double c) const { return c < double(table_.size()); }
  double operator[](double c) const { return table_[size_t(c)]; }

 private:
  double a_;
  std::array<double, 513> table_{};
};

// ln Γ(c + a) − ln Γ(a) for one prior count a: from its table for the
// priors that the coders below use (1/2 spread over a channel's 2, 8, 16,
// 32 or 256 levels, and 1/2 for each of its size classes or symbols),
// computed for any other (a palette of another length).
class log_rising {
 public:
  explicit log_rising(double a) : a_(a) {
    static const std::array<rising_log, 12> tables = {
        rising_log(0.5 / 2),   rising_log(0.5 / 8), rising_log(0.5 / 16), rising_log(0.5 / 32),
        rising_log(0.5 / 256), rising_log(0.5),     rising_log(1.0),      rising_log(1.5),
        rising_log(2.0),       rising_log(2.5),     rising_log(3.0),      rising_log(4.5)};
    for (const rising_log &t : tables)
      if (t.a() == a) table_ = &t;
  }
  double operator()(double c) const {
    return table_ != nullptr && table_->has(c) ? (*table_)[c] : log_gamma(c + a_) - log_gamma(a_);
  }

 private:
  double a_;
  const rising_log *table_ = nullptr;
};

// Counts of the levels of one channel's residuals, with the list of levels
// seen, so that coding them and clearing them costs what was seen.
struct histogram {
  std::array<int32_t, 256> count{};
  std::array<uint8_t, 256> seen{};
  int32_t distinct = 0;
  int32_t total = 0;

  void add(int level) {
    if (count[size_t(level)]++ == 0) seen[size_t(distinct++)] = uint8_t(level);
    ++total;
  }
  void clear() {
    for (int32_t k = 0; k < distinct; ++k) count[seen[size_t(k)]] = 0;
    distinct = 0;
    total = 0;
  }
};

// Bits that an adaptive coder needs for symbols of `levels` kinds whose
// counts are h, starting from a count of `alpha` for each: log2 of the
// inverse Dirichlet-multinomial probability, which does not depend on the
// symbols' order.
double adaptive_bits(const histogram &h, int levels, double alpha) {
  const log_rising each(alpha);
  double nats = log_rising(alpha * levels)(h.total);
  for (int32_t k = 0; k < h.distinct; ++k) nats -= each(h.count[h.seen[size_t(k)]]);
  return nats / std::numbers::ln2;
}

double adaptive_bits(std::span<const int32_t> counts, double alpha) {
  const log_rising each(alpha);
  double n = 0, nats = 0;
  for (const int32_t c : counts) {
    if (c == 0) continue;
    n += c;
    nats -= each(c);
  }
  nats += log_rising(alpha * double(counts.size()))(n);
  return nats / std::numbers::ln2;
}

// Residual sizes: 0, then c for a magnitude in [2^(c-1), 2^c), which takes
// c more bits (the sign included), as in lossless JPEG.
constexpr size_t size_classes = 10;

// What the residuals of a sample cost, and what of it is learning, which
// grows with the logarithm of the count, not with the count: what learning
// the same symbols from the whole image would cost instead.
struct coded {
  double bits = 0;
  double learning = 0;        // within bits
  double whole_learning = 0;  // from the whole image
};

// The cost of learning k kinds of symbol from m of them.
double learning_bits(double kinds, double m) {
  return kinds <= 0 ? 0 : 0.5 * kinds * std::log2(1.0 + m / kinds);
}

// Bits for the residuals of one channel: the better of two coders, one that
// learns every level's frequency (best for few distinct residuals, as in
// flat art and text) and one that learns only their sizes and sends the
// bits below them as they are (best for noisy photographs).
coded channel_bits(const histogram &h, int levels, double scale) {
  if (h.total == 0) return {};
  const double by_level = adaptive_bits(h, levels, 0.5 / double(levels));
  std::array<int32_t, size_classes> by_size{};
  size_t classes = 1;
  while ((size_t(1) << (classes - 1)) < size_t(levels)) ++classes;
  double sent_bits = 0;
  for (int32_t k = 0; k < h.distinct; ++k) {
    const int r = h.seen[size_t(k)];
    const int magnitude = r < levels / 2 ? r : levels - r;
    const size_t c = size_t(std::bit_width(unsigned(magnitude)));
    by_size[c] += h.count[size_t(r)];
    sent_bits += double(h.count[size_t(r)]) * double(c);
  }
  const double size_bits =
      adaptive_bits(std::span<const int32_t>(by_size).first(classes), 0.5) + sent_bits;
  int kinds = h.distinct;
  double bits = by_level;
  if (size_bits < by_level) {
    bits = size_bits;
    kinds = 0;
    for (size_t c = 0; c < classes; ++c) kinds += by_size[c] != 0;
  }
  return {bits, learning_bits(kinds, h.total), learning_bits(kinds, h.total * scale)};
}

coded operator+(coded a, coded b) {
  return {a.bits + b.bits, a.learning + b.learning, a.whole_learning + b.whole_learning};
}
coded cheaper(coded a, coded b) { return a.bits <= b.bits ? a : b; }

// The class of a residual in `levels`: 0 none, 1 up, 2 down.
int residual_class(int residual, int levels) {
  const int r = residual & (levels - 1);
  return r == 0 ? 0 : r < levels / 2 ? 1 : 2;
}

// Where a pixel's prediction comes from: its left, upper and upper-left
// neighbours, or the pixel it repeats.
//
// A texture that repeats codes at its own width as cheaply as at a width
// that puts one repeat above the next: a texture that repeats every half
// row reads at half the width as rows in identical pairs, one that repeats
// every eight rows reads at eight times the width as rows that repeat the
// row above. So each width may also be coded with the pixel a given
// distance back as the prediction, where the data has it: a fraction of a
// row back, past that fraction of the row, or some rows up. Only where the
// pixels repeat exactly: a picture whose rows merely look alike (a gradient,
// a photo) is coded from its neighbours alone, at every width alike.
enum class predictor { neighbours, repeat, frames };

// A picture dithered in a checkerboard (skies, gradients) is like the pixel
// two rows up and unlike its neighbours: at twice its width, each row stands
// under the one two rows up, which predicts it better than the true width's
// neighbours do. So each width may also be coded from the neighbours two
// pixels and two rows away, which are in step with the dither; a picture's
// half width gains nothing by it, as its row above is half a true row away.
struct prediction {
  predictor from;
  int64_t distance;  // for repeat and frames: pixels back; for neighbours: their step (0 or 1 next to the pixel)
  bool across;       // for repeat: within the row (x at least distance); for frames: side by side
  // For a repeat down the image: a repeat within the row, `then` pixels
  // back, for the pixels above the first repeat's reach (a texture that
  // tiles both ways repeats across in its first rows too).
  int64_t then = 0;
};

// The histograms of one pass over the sampled pixels: per channel, its
// residuals (0-3), the second and third colour channels' residuals less
// the first's (4-5), and the residuals by the class of a neighbouring
// residual (6 on, four per channel: the first channel by the previous
// pixel's class, with a fourth for none, the others by this pixel's first),
// and the other channels also by their own previous residual's class (22
// on, four per channel from the second). For indexed forms also the
// indices coded as indices (see index_bits).
struct pass_counts {
  std::array<histogram, 4 + 2 + 16 + 12> h;
  std::array<std::array<int32_t, 3>, 3> index_moves{};  // [context][same as left, as up, other]
  histogram other_index;                                // the index, when neither neighbour's
  void clear() {
    for (histogram &x : h) x.clear();
    index_moves = {};
    other_index.clear();
  }
};

// Bits for indices coded as indices: each the same as its left or upper
// neighbour's, by whether those two are the same, or else the index itself,
// whose frequencies are learnt: an index used once costs dearly.
coded index_bits(const pass_counts &c, int entries, double scale) {
  coded out;
  for (const auto &moves : c.index_moves) {
    const int32_t m = moves[0] + moves[1] + moves[2];
    if (m == 0) continue;
    out.bits += adaptive_bits(moves, 0.5);
    out.learning += learning_bits(3, m);
    out.whole_learning += learning_bits(3, m * scale);
  }
  const histogram &o = c.other_index;
  const coded others{adaptive_bits(o, entries, 0.5 / double(entries)),
                     learning_bits(o.distinct, o.total), learning_bits(o.distinct, o.total * scale)};
  return out + others;
}

// What one pass over the sampled pixels found.
struct pass_result {
  coded cost;           // all the sampled pixels
  int64_t used = 0;     // pixels coded
  // Per channel (the alpha last, in a form with one): the first pixel's
  // value, and whether another pixel's differs.
  std::array<int, 4> first_value{-1, -1, -1, -1};
  std::array<bool, 4> changes{};
  // Steps between the visited pixels and their left and upper neighbours:
  // those where the alpha, and those where the first channel, changes (both
  // ways, so that a picture that changes only down its rows is no colour
  // faded in and out).
  int64_t alpha_steps = 0, lead_steps = 0;
  // Of the visited pixels, those whose alpha is not zero, and those whose
  // alpha is full.
  int64_t visible = 0, opaque = 0;
  // Of the visited pixels whose alpha is zero, those whose first channel
  // is the first such pixel's.
  int first_hidden = -1;
  int64_t hidden_alike = 0;
  // The same of those whose alpha is not zero.
  int first_shown = -1;
  int64_t shown_alike = 0;
  // Of the visited pixels, those whose alpha could be compared with the
  // channel stored before it (one of the same levels), leaving out the
  // black hidden and the full white ones, and those where the two are
  // within a step of each other.
  int64_t compared = 0, alpha_copies = 0;
  // Of the visited pixels whose alpha is full, those whose other channels
  // are all full as well (white, shown in full).
  int64_t white = 0;
};

// What the counts of one pass cost, per channel the cheapest of its coders.
template <typename Kind>
coded counts_cost(const pass_counts &counts, bool contexts, int32_t entries, double scale) {
  coded total;
  bool any = false;
  for (int k = 0; k < Kind::count; ++k) {
    const int levels = Kind::levels[k];
    any = any || counts.h[size_t(k)].total > 0;
    coded own = channel_bits(counts.h[size_t(k)], levels, scale);
    if (Kind::count == 4 && (k == 1 || k == 2))
      own = cheaper(own, channel_bits(counts.h[4 + size_t(k - 1)], levels, scale));
    if (contexts) {
      coded split;
      for (size_t j = 0; j < 4; ++j)
        split = split + channel_bits(counts.h[6 + 4 * size_t(k) + j], levels, scale);
      own = cheaper(own, split);
      if (k > 0) {
        coded by_own;
        for (size_t j = 0; j < 4; ++j)
          by_own = by_own + channel_bits(counts.h[22 + 4 * size_t(k - 1) + j], levels, scale);
        own = cheaper(own, by_own);
      }
    }
    total = total + own;
  }
  if constexpr (Kind::of_indices)
    if (any) total = cheaper(total, index_bits(counts, entries, scale));
  return total;
}

// Codes the sampled pixels of a width x height image: each channel's
// residual (in its levels, modulo them) from the predictor, counted per
// channel, costs what an adaptive coder of those counts needs, or, where
// cheaper, the coders of the residuals counted apart by whether a
// neighbouring residual was none, up or down, so that channels and
// neighbouring pixels that change together cost little more than one.
template <int Bits, typename Kind>
pass_result code_pass(std::span<const uint8_t> data, int64_t width, int64_t height,
                      const uint16_t *colours, int32_t entries, int64_t samples,
                      const prediction &how, std::array<pass_counts, 2> &sets) {
  const uint8_t *bytes = data.data();
  const int64_t length = int64_t(data.size());
  const int64_t n = width * height;
  // The pixels predicted by a repeat are counted apart from the others.
  sets[0].clear();
  sets[1].clear();
  const bool contexts = samples >= context_samples;
  constexpr int no_previous = 3;
  std::array<int, 4> previous_class{no_previous, no_previous, no_previous, no_previous};
  const predictor from = how.from;
  pass_result r;

  const auto visit = [&](int64_t i, int64_t x, int64_t y) {
    const uint32_t v = stored<Bits>(bytes, length, i);
    channels p{}, a{}, b{}, c{};
    Kind::split(v, colours, p);
    for (size_t k = 0; k < size_t(Kind::count); ++k) {
      if (r.first_value[k] < 0) r.first_value[k] = p.v[k];
      r.changes[k] = r.changes[k] || p.v[k] != r.first_value[k];
    }
    if constexpr (Kind::count > 1) {
      const int alpha = p.v[Kind::count - 1];
      r.visible += alpha != 0;
      if (alpha == 0) {
        if (r.first_hidden < 0) r.first_hidden = p.v[0];
        r.hidden_alike += p.v[0] == r.first_hidden;
      } else {
        if (r.first_shown < 0) r.first_shown = p.v[0];
        r.shown_alike += p.v[0] == r.first_shown;
      }
      r.opaque += alpha == Kind::levels[Kind::count - 1] - 1;
      if (alpha == Kind::levels[Kind::count - 1] - 1) {
        bool white = true;
        for (int k = 0; k + 1 < Kind::count; ++k) white = white && p.v[k] == Kind::levels[k] - 1;
        r.white += white;
      }
      if constexpr (Kind::levels[Kind::count - 2] == Kind::levels[Kind::count - 1]) {
        constexpr int full = Kind::levels[Kind::count - 1] - 1;
        const int before = p.v[Kind::count - 2];
        if (!(alpha == 0 && before == 0) && !(alpha == full && before == full)) {
          ++r.compared;
          r.alpha_copies += std::abs(alpha - before) <= (full + 1) / 64;
        }
      }
    }
    if (x == 0 && y == 0) return;
    int residual[4] = {};
    // The pixel that stands above this one for the predictor: the upper
    // neighbour, or the repeat's source.
    const bool first_repeat = from == predictor::repeat && (how.across ? x >= how.distance : i >= how.distance);
    const bool then_repeat = !first_repeat && from == predictor::repeat && how.then > 0 && x >= how.then;
    const bool repeated = first_repeat || then_repeat;
    // The neighbours a step apart, where there are such (see prediction).
    const int64_t step =
        from == predictor::neighbours && how.distance > 1 && x >= how.distance && y >= how.distance ? how.distance : 1;
    // A frame of a strip stands beside the one before it, a frame of a stack
    // under the one before it (from the second frame on). The first column
    // of a frame side by side has its upper neighbour (the first column of
    // the frame before) but no pixel before that one in the row: predicted
    // from it alone, as the first column of a row is from the row above.
    const bool framed = from == predictor::frames && (how.across ? x >= how.distance : i >= how.distance);
    const bool frame_starts = framed && how.across && x == how.distance;
    int64_t up = i - step * width;
    if (first_repeat || framed) up = i - how.distance;
    if (then_repeat) up = i - how.then;
    const bool over = framed || y > 0;
    const bool has_up = repeated || over;
    pass_counts &counts = sets[first_repeat && !how.across ? 1 : 0];
    if (repeated) {
      Kind::split(stored<Bits>(bytes, length, up), colours, a);
      for (int k = 0; k < Kind::count; ++k) residual[k] = p.v[k] - a.v[k];
    } else {
      if (x > 0) Kind::split(stored<Bits>(bytes, length, i - step), colours, a);
      if (over) Kind::split(stored<Bits>(bytes, length, up), colours, b);
      if (x > 0 && over && !frame_starts) Kind::split(stored<Bits>(bytes, length, up - step), colours, c);
      for (int k = 0; k < Kind::count; ++k) {
        const int guess = x == 0 || frame_starts ? b.v[k] : !over ? a.v[k] : predict(a.v[k], b.v[k], c.v[k]);
        residual[k] = p.v[k] - guess;
      }
    }
    for (int k = 0; k < Kind::count; ++k)
      counts.h[size_t(k)].add(residual[k] & (Kind::levels[k] - 1));
    if constexpr (Kind::count > 1)
      if (from == predictor::neighbours) {
        if (x > 0) {
          r.alpha_steps += p.v[Kind::count - 1] != a.v[Kind::count - 1];
          r.lead_steps += p.v[0] != a.v[0];
        }
        if (y > 0) {
          r.alpha_steps += p.v[Kind::count - 1] != b.v[Kind::count - 1];
          r.lead_steps += p.v[0] != b.v[0];
        }
      }
    if (contexts) {
      const int lead = residual_class(residual[0], Kind::levels[0]);
      counts.h[6 + size_t(previous_class[0])].add(residual[0] & (Kind::levels[0] - 1));
      previous_class[0] = lead;
      for (int k = 1; k < Kind::count; ++k) {
        const int level = residual[k] & (Kind::levels[k] - 1);
        counts.h[6 + size_t(4 * k + lead)].add(level);
        counts.h[22 + size_t(4 * (k - 1) + previous_class[size_t(k)])].add(level);
        previous_class[size_t(k)] = residual_class(residual[k], Kind::levels[k]);
      }
    }
    if constexpr (Kind::count == 4)
      for (int k = 1; k < 3; ++k)
        counts.h[4 + size_t(k - 1)].add((residual[k] - residual[0]) & (Kind::levels[k] - 1));
    if constexpr (Kind::of_indices) {
      const uint32_t left = x > 0 ? stored<Bits>(bytes, length, i - 1) : UINT32_MAX;
      const uint32_t above = has_up ? stored<Bits>(bytes, length, up) : UINT32_MAX;
      const size_t context = x == 0 || !has_up ? 2 : left == above ? 0 : 1;
      const size_t move = v == left ? 0 : v == above ? 1 : 2;
      ++counts.index_moves[context][move];
      if (move == 2) counts.other_index.add(int(v));
    }
    ++r.used;
  };

  visit_samples(n, width, samples, [&] { previous_class.fill(no_previous); }, visit);
  if (r.used == 0) return r;
  const double scale = double(n) / double(r.used);
  r.cost = counts_cost<Kind>(sets[0], contexts, entries, scale) +
           counts_cost<Kind>(sets[1], contexts, entries, scale);
  return r;
}

// The counts of a pass are large: one set per thread, reused by every score.
std::array<pass_counts, 2> &thread_counts() {
  thread_local std::array<pass_counts, 2> counts;
  return counts;
}

// Bits for all n pixels from what a pass over `used` of them cost: what
// they cost less their learning, scaled to n, and the learning from n.
double whole_image_bits(const coded &c, int64_t used, int64_t n) {
  if (used >= n) return c.bits;
  return std::max(0.0, c.bits - c.learning) * double(n) / double(used) + c.whole_learning;
}

// What an alpha part that never changes tells, as a share of the image's
// stored bits.
constexpr double constant_alpha_share = 0.01;
// What an alpha part that changes four times less often than the first
// channel tells (or four times more often), as a share of the same.
constexpr double outline_share = 0.01;
// What an alpha whose visible pixels are all opaque (or none) tells, as
// a share of the same: half of it for all, less half for none.
constexpr double opaque_share_weight = 0.01;
// What a colour channel that never changes while another does takes, as a
// share of the same.
constexpr double constant_colour_share = 0.03;
// What an alpha that is mostly the channel stored before it (see
// copies_neighbour) takes, as a share of the same.
constexpr double copied_alpha_share = 0.03;
// What a 1-bit alpha that hides pixels of one colour only (or of every
// colour alike) tells, as a share of the same.
constexpr double ground_share = 0.005;

// The share of sampled pixels that equal the pixel a distance back, from
// which a pass with that predictor is tried: a texture that tiles repeats
// all but its seams, while one whose rows are only alike would give a wrong
// width that pairs them what the true one cannot match.
constexpr double repeat_share = 0.95;

// Rows up that a repeat may come from, besides a half and a quarter of the
// image.
constexpr int64_t farthest_rows = 16;

// The distances back that the pixels repeat from most often, at most two,
// each with at least the repeat share: fractions of a row (a half, a
// quarter, an eighth), whole rows up (1 to 16) and a half or a quarter of
// the image up, from the pixels that the passes visit.
template <int Bits>
std::vector<prediction> repeats(std::span<const uint8_t> data, int64_t width, int64_t height,
                                int64_t samples) {
  struct tried {
    prediction p;
    int64_t tries = 0, hits = 0;
  };
  std::vector<tried> all;
  for (int64_t part = 2; part <= 8; part *= 2)
    if (width % part == 0 && width / part >= 1) all.push_back({{predictor::repeat, width / part, true}});
  for (int64_t rows = 1; rows <= std::min(farthest_rows, height - 1); ++rows)
    all.push_back({{predictor::repeat, rows * width, false}});
  // A texture that tiles down its height, from a half or a quarter of the
  // image back: the same bytes back at every width that divides them.
  for (int64_t part = 2; part <= 4; part *= 2)
    if (height % part == 0 && height / part > farthest_rows)
      all.push_back({{predictor::repeat, height / part * width, false}});
  if (all.empty()) return {};
  const uint8_t *bytes = data.data();
  const int64_t length = int64_t(data.size());
  const int64_t n = width * height;
  const auto visit = [&](int64_t i, int64_t x, int64_t) {
    const uint32_t v = stored<Bits>(bytes, length, i);
    for (tried &t : all) {
      if (t.p.across ? x < t.p.distance : i < t.p.distance) continue;
      ++t.tries;
      t.hits += stored<Bits>(bytes, length, i - t.p.distance) == v;
    }
  };
  visit_samples(n, width, samples, [] {}, visit);
  std::erase_if(all, [](const tried &t) { return t.tries == 0 || double(t.hits) < repeat_share * double(t.tries); });
  std::sort(all.begin(), all.end(), [](const tried &a, const tried &b) {
    return a.hits * b.tries > b.hits * a.tries;
  });
  std::vector<prediction> out;
  for (size_t k = 0; k < std::min<size_t>(all.size(), 2); ++k) out.push_back(all[k].p);
  return out;
}

// An alpha that hides one colour and shows one other tells nothing that
// the first channel does not: a mask of two greys read with its low bit, or
// its low half, as alpha, hides its dark ground and shows its light shape,
// which a cut-out does as well, but a cut-out shows pixels of many colours.
// How far the alpha does so, from 0 (where either side is half of one
// colour or less) to 1 (where both are nine tenths of one colour or more).
double mirrors_lead(const pass_result &r) {
  const int64_t hidden = r.used - r.visible;
  if (hidden <= 0 || r.visible <= 0 || r.first_hidden == r.first_shown) return 0;
  const double alike = std::min(double(r.hidden_alike) / double(hidden),
                                double(r.shown_alike) / double(r.visible));
  return std::clamp((alike - 0.5) / 0.4, 0.0, 1.0);
}

// An alpha that is mostly the channel stored before it, to a step, tells
// nothing either: it is the next pixel of an image of one channel (or the
// next colour of a pixel) read as alpha, as neighbours are alike, while a
// real alpha follows the outline of what it covers, not its brightness
// (the black of what it hides and the white of what it shows in full left
// out, which a real one has). From 0 (half of such pixels or fewer) to 1
// (nine tenths or more).
double copies_neighbour(const pass_result &r) {
  if (r.compared == 0) return 0;
  return std::clamp((double(r.alpha_copies) / double(r.compared) - 0.5) / 0.4, 0.0, 1.0);
}

// Whether the pixels of a strip of square frames (side by side, or stacked
// down) equal the pixel a frame before more often than the one above, among
// the sampled pixels that have both: where not, the frame before predicts no
// better than the row above.
template <int Bits>
bool frame_before_fits(std::span<const uint8_t> data, int64_t width, int64_t height, int64_t samples,
                       bool across) {
  const uint8_t *bytes = data.data();
  const int64_t length = int64_t(data.size());
  const int64_t back = across ? height : width * width;
  int64_t as_before = 0, as_above = 0;
  visit_samples(width * height, width, samples, [] {}, [&](int64_t i, int64_t x, int64_t y) {
    if ((across ? x < height : i < back) || y == 0) return;
    const uint32_t v = stored<Bits>(bytes, length, i);
    as_before += stored<Bits>(bytes, length, i - back) == v;
    as_above += stored<Bits>(bytes, length, i - width) == v;
  });
  return as_before > as_above;
}

// How much nearer each pixel of a frame must be to the pixel a frame back
// than to those it is compared with (see frame_copy_fit) for the frame
// before to be tried as the row above.
constexpr double frame_copy_ratio = 0.75;
// The narrowest frame whose near copies side by side are taken for frames:
// what repeats in fewer pixels is a pattern of a short period (bricks,
// stripes), which a reading at a wrong width has in its rows as well.
constexpr int64_t narrowest_frame = 32;

// How far a row is a strip of `frame`-wide copies, exact or near: a
// texture that tiles across, if only nearly (its seams, the noise of a lossy
// source), or an animation's frames side by side, reads at the width of one frame as rows in near-identical runs,
// which predict each other better than the true rows do; from the frame
// before, the true width predicts as well. So the pixels from the second
// frame on must differ from those a frame back, channel by channel, much
// less than the first frame's pixels differ from theirs (the last frame
// of the row above), as at a multiple of a texture's width every frame
// differs from a frame back as a row from the one above does; and much
// less than from those half a frame back, as a pattern of a shorter period
// (bricks) repeats at every multiple of it, at a wrong width as well as at
// the true one. The fit is the first distance over the smaller of the
// others, per pixel: below 1 the frames are nearer copies than chance.
template <int Bits, typename Kind>
double frame_copy_fit(std::span<const uint8_t> data, int64_t width, int64_t height, const uint16_t *colours,
                      int64_t samples, int64_t frame) {
  const uint8_t *bytes = data.data();
  const int64_t length = int64_t(data.size());
  const auto distance = [&](const channels &p, int64_t j) {
    channels a{};
    Kind::split(stored<Bits>(bytes, length, j), colours, a);
    int64_t d = 0;
    for (int k = 0; k < Kind::count; ++k) d += std::abs(p.v[k] - a.v[k]);
    return d;
  };
  int64_t copy = 0, cross = 0, half = 0, first = 0, later = 0;
  visit_samples(width * height, width, samples, [] {}, [&](int64_t i, int64_t x, int64_t y) {
    if (y == 0) return;
    channels p{};
    Kind::split(stored<Bits>(bytes, length, i), colours, p);
    if (x < frame) {
      cross += distance(p, i - frame);
      ++first;
      return;
    }
    copy += distance(p, i - frame);
    half += distance(p, i - frame / 2);
    ++later;
  });
  if (first == 0 || later == 0) return 1;
  // Per pixel, as the first frame is a smaller part of the row than the others.
  const double nearest = std::min(double(cross) / double(first), double(half) / double(later));
  return nearest > 0 ? double(copy) / double(later) / nearest : 1.0;
}

// The frame widths, of those that divide the row into two to `most_frames`
// frames, whose near copies side by side fit (see frame_copy_fit): half
// the row, and the best fit of narrower frames. Both are tried, as the one
// that fits best need not code best: a pattern of a short period within a
// tile that repeats fits better at the period.
template <int Bits, typename Kind>
std::vector<int64_t> frames_across(std::span<const uint8_t> data, int64_t width, int64_t height,
                                   const uint16_t *colours, int64_t samples) {
  std::vector<int64_t> found;
  if (height < 2) return found;
  // The narrower frames are first compared from a quarter of the samples,
  // and the best of them checked from all.
  int64_t narrower = 0;
  double best_fit = frame_copy_ratio;
  for (int64_t count = 2; count <= most_frames && width / count >= narrowest_frame; ++count) {
    if (width % count != 0) continue;
    const double fit =
        frame_copy_fit<Bits, Kind>(data, width, height, colours, count == 2 ? samples : samples / 4, width / count);
    if (count == 2 && fit < frame_copy_ratio) found.push_back(width / 2);
    else if (count > 2 && fit < best_fit) best_fit = fit, narrower = width / count;
  }
  if (narrower > 0 && frame_copy_fit<Bits, Kind>(data, width, height, colours, samples, narrower) < frame_copy_ratio)
    found.push_back(narrower);
  return found;
}

// What the pixels of a reading cost: their code, what of it is learning
// (see coded), and what the reading's alpha and colour channels tell for or
// against it, in bits.
struct pixel_cost {
  double code = 0;
  double evidence = 0;
  double learning = 0;
};

template <int Bits, typename Kind>
pixel_cost pixel_bits(std::span<const uint8_t> data, int64_t width, int64_t height,
                      const uint16_t *colours, int32_t entries, int64_t samples, bool thorough) {
  std::array<pass_counts, 2> &counts = thread_counts();
  const int64_t n = width * height;
  const pass_result first = code_pass<Bits, Kind>(data, width, height, colours, entries, samples,
                                                  {predictor::neighbours, 0, false}, counts);
  if (first.used == 0) return {double(Bits) * double(n), 0};
  double best = first.cost.bits;
  coded best_cost = first.cost;
  // Which predictor costs a few bits to say.
  const auto consider = [&](const prediction &p) {
    const pass_result other = code_pass<Bits, Kind>(data, width, height, colours, entries, samples, p, counts);
    if (other.used > 0 && other.cost.bits + 3 < best) {
      best = other.cost.bits + 3;
      best_cost = other.cost;
    }
  };
  // Square frames side by side (an animation strip, bricks a row high),
  // each predicted from the one before: read as rows of fewer frames, the
  // frame above would predict it, which the true width must match.
  const bool strip = width % height == 0 && width >= 2 * height;
  if (thorough && strip && frame_before_fits<Bits>(data, width, height, samples, true))
    consider({predictor::frames, height, true});
  // And square frames stacked down (an animation as a game keeps it),
  // each under the one before: read as rows of whole frames, the frame
  // above would predict it. Five at least, as a texture that tiles down at
  // a half or a quarter of its height, read at a half or a quarter of its
  // width, stands as two or four such frames.
  const bool stack = height % width == 0 && height >= 5 * width;
  if (thorough && stack && frame_before_fits<Bits>(data, width, height, samples, false))
    consider({predictor::frames, width * width, false});
  // A texture that tiles across, if only nearly, or frames side by side
  // that are near copies: the frame before in place of the row above, from
  // the second frame of each row on.
  if (thorough)
    for (const int64_t frame : frames_across<Bits, Kind>(data, width, height, colours, samples))
      consider({predictor::frames, frame, true});
  if (thorough) {
    const std::vector<prediction> found = repeats<Bits>(data, width, height, samples);
    for (const prediction &p : found) consider(p);
    // A repeat down and one across together, as a texture that tiles both
    // ways has them (at half its width, both are repeats down).
    if (found.size() == 2 && found[0].across != found[1].across) {
      const prediction &down = found[0].across ? found[1] : found[0];
      const prediction &across = found[0].across ? found[0] : found[1];
      consider({predictor::repeat, down.distance, false, across.distance});
    }
    if (width > 2 && height > 2) consider({predictor::neighbours, 2, false});  // a checkerboard's dither
  }
  const double code = whole_image_bits(best_cost, first.used, n) + (best - best_cost.bits);
  double evidence = 0;
  // An alpha part that never changes: opaque throughout, it explains the
  // data better than a reading that takes those bits for intensity or
  // colour (an IA4 image of opaque pixels is an I4 image of odd values, at
  // the same cost); zero throughout, it makes the texture invisible (an I4
  // image of even values read as IA4).
  //
  // And an alpha part that changes: real ones are outlines, which change
  // between neighbours less often than what they cover, while the low bits
  // of intensity or colour read as alpha change more often than the bits
  // above them.
  const double stored_bits = double(Bits) * double(n);
  // A colour channel that never changes while another does: real colour
  // textures seldom hold one, but two pixels of an IA16 image read as one
  // RGBA32 pixel put a constant alpha into green.
  if constexpr (Kind::count == 4) {
    const bool some = first.changes[0] || first.changes[1] || first.changes[2];
    const bool all = first.changes[0] && first.changes[1] && first.changes[2];
    if (some && !all) evidence += constant_colour_share * stored_bits;
  }
  if constexpr (Kind::count > 1) {
    const int first_alpha = first.first_value[Kind::count - 1];
    const bool alpha_changes = first.changes[Kind::count - 1];
    if (!alpha_changes && first_alpha >= 0) {
      const int opaque = Kind::levels[Kind::count - 1] - 1;
      if (first_alpha == opaque) evidence -= constant_alpha_share * stored_bits;
      if (first_alpha == 0) evidence += constant_alpha_share * stored_bits;
    } else if (alpha_changes) {
      // What the alpha tells for a cut-out, less what it merely repeats of
      // the first channel; what it tells against one, in full.
      const double told = 1 - std::max(mirrors_lead(first), copies_neighbour(first));
      const auto tells = [told](double share) { return share > 0 ? told * share : share; };
      // One colour faded in and out (smoke, glow) is all outline; a 1-bit
      // alpha fades nothing, and over one colour tells nothing.
      const bool graded = Kind::levels[Kind::count - 1] >= 16;
      // Measured against what a bit below the first channel's would do,
      // which changes at one step in two where it has two levels.
      const double random_steps = 1.0 - 1.0 / Kind::levels[Kind::count - 1];
      const double ratio = double(first.alpha_steps + 1) / double(first.lead_steps + 1) / random_steps;
      const double outline = first.lead_steps == 0 ? (graded ? 1.0 : 0.0)
                                                   : std::clamp(-0.5 * std::log2(ratio), -1.0, 1.0);
      evidence -= tells(outline_share * outline) * stored_bits;
      // And an alpha that copies the channel before it tells against the
      // reading, as a constant colour channel does.
      evidence += copied_alpha_share * copies_neighbour(first) * stored_bits;
      // What a 1-bit alpha hides is a ground of one colour (what the art
      // was cut out of), while the low bit of intensity or colour read as
      // alpha hides pixels of every colour.
      if (Kind::levels[Kind::count - 1] == 2) {
        const int64_t hidden = first.used - first.visible;
        if (hidden > 0) {
          const double alike = double(first.hidden_alike) / double(hidden);
          evidence -= tells(ground_share * std::clamp(2 * alike - 1, -1.0, 1.0)) * stored_bits;
        }
      }
      // Most of what an alpha of 16 levels or more shows at all, it shows
      // in full (cut-outs, text), while the low bits of intensity read as
      // alpha take every value alike. White pixels left out: the low bits
      // of white are full too, so that a picture on a white ground (a
      // drawing, a page), read with its low bits as alpha, would show its
      // ground in full and nothing else.
      const int64_t shown = first.visible - first.white;
      if (Kind::levels[Kind::count - 1] >= 16 && shown > 0)
        evidence -= tells(opaque_share_weight * (double(first.opaque - first.white) / double(shown) - 0.5)) *
                stored_bits;
    }
  }
  return {code, evidence, first.used >= n ? best_cost.learning : best_cost.whole_learning};
}

// Calls visit.template operator()<Bits, Kind>() for the candidate's form;
// false for a form the guess does not know.
template <typename Visit>
bool with_form(const raw_guess &c, Visit &&visit) {
  if (c.pal == RAW_PAL_16) return visit.template operator()<4, indexed>(), true;
  if (c.pal == RAW_PAL_256) return visit.template operator()<8, indexed>(), true;
  switch (c.fmt * 100 + c.bpp) {
    case RAW_FMT_I * 100 + 4: return visit.template operator()<4, intensity<16>>(), true;
    case RAW_FMT_I * 100 + 8: return visit.template operator()<8, intensity<256>>(), true;
    case RAW_FMT_IA * 100 + 4: return visit.template operator()<4, ia4>(), true;
    case RAW_FMT_IA * 100 + 8: return visit.template operator()<8, ia8>(), true;
    case RAW_FMT_IA * 100 + 16: return visit.template operator()<16, ia16>(), true;
    case RAW_FMT_RGBA * 100 + 16: return visit.template operator()<16, rgba16>(), true;
    case RAW_FMT_RGBA * 100 + 32: return visit.template operator()<32, rgba32>(), true;
    default: return false;
  }
}

// The same bits of a 4-bit pixel are an intensity of 16 levels, or one of
// 8 levels and a bit of alpha, and the two codes of a small image differ
// mostly by what their coders learn: a split coder learns fewer symbols per
// histogram, a joint one the links between the bits, and on a few hundred
// pixels either may win by chance what it learns. So where a reading of
// all the data is a small image and the two codes are within twice the
// larger learning of each other, the reading may code its pixels as the
// other split does, for the bits that say so: what then tells the two apart
// is what the alpha bit does (see pixel_bits), and the code by those bits
// at most. Beyond the learning, or on a larger image, the codes differ by
// what the pixels hold, and the shorter keeps all it saves.
constexpr double split_bits = 4;
constexpr double learning_chance = 2;
// The largest such image, 32 x 32: beyond it the learning is a small part
// of either code.
constexpr int64_t small_image = 1024;

// Calls visit.template operator()<Bits, Kind>() for the other split of the
// candidate's bits, where its form has one.
template <typename Visit>
void with_other_split(const raw_guess &c, Visit &&visit) {
  if (c.pal != 0 || c.bpp != 4) return;
  if (c.fmt == RAW_FMT_I) visit.template operator()<4, ia4>();
  else if (c.fmt == RAW_FMT_IA) visit.template operator()<4, intensity<16>>();
}

int32_t stored_bits(const raw_guess &c) {
  if (c.pal != 0) return c.pal == RAW_PAL_16 ? 4 : 8;
  return c.bpp;
}

bool power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// How likely a shape is, as the share of the bits its code saves that a
// reading of it keeps: 1 for powers of two from 4 to 1024 at most 8:1 (most
// textures), 0.97 for other shapes up to 8:1 and for longer strips at least
// 16 pixels across (animation strips, a font's letters side by side, long
// maps: see long_strip_bits), 0.7 for a thinner one; less 1% per
// doubling of the aspect beyond 2:1 (64 x 32 is as common a texture size as
// 32 x 32) up to 4 KiB of data and less beyond (by the square root of the
// size), where the rows themselves tell a long shape from a square one of
// the same bytes. As a share of the bits saved, it weighs where the pixels
// are alike enough to be read many ways (flat art, smooth gradients), and
// little on noise, which no reading saves much of.
double shape_share(int64_t width, int64_t height, int64_t size) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  const double weight = std::min(1.0, std::sqrt(4096.0 / double(size)));
  const double doublings = std::max(0.0, std::log2(double(large) / double(small) / 2.0));
  const double elongation = 1.0 - 0.01 * weight * doublings;
  if (power_of_two(width) && power_of_two(height) && small >= 4 && large <= 1024 && large <= 8 * small)
    return elongation;
  if (plausible_shape(int32_t(width), int32_t(height)) || (small >= 16 && large <= 8192))
    return 0.97 * elongation;
  return 0.7 * elongation;
}

// A strip longer than 8:1 and at least 16 pixels across is rarer than any
// texture shape, but where it is the true reading its rows say so: a font's
// letters side by side code far better at its own width than stacked into
// a squarer shape, and a share of what they save would take that from them.
// What it must outweigh is chance: a wrong reading's code estimated from
// `samples` of n pixels is off by some n / sqrt(samples) bits (sqrt(n) where
// every pixel is coded), as much as the true one's, so the strip costs
// that, once per doubling beyond 8:1.
double long_strip_bits(int64_t width, int64_t height, int64_t samples) {
  const int64_t small = std::min(width, height), large = std::max(width, height);
  if (small < 16 || large <= 8 * small || large > 8192) return 0;
  const int64_t n = width * height;
  return std::log2(double(large) / double(small) / 8.0) * double(n) / std::sqrt(double(std::min(samples, n)));
}

// The bits that name a shape among those of the same bytes: minus log2 of
// how often one shape of its kind is a texture's, against one square power
// of two, as counted over the pictures of game and desktop art (each
// package weighed alike, and each kind's share spread over the shapes of it
// seen there). Nearly three textures in four are square powers of two; any
// one other power-of-two shape forty to eighty times rarer, one of sides that
// are multiples of 8 forty to two hundred and fifty times, and one of other
// sides (15 x 17, which holds the bytes of a 16 x 16 at 4 bits) a hundred
// and fifty to six hundred times.
double shape_bits(int64_t width, int64_t height) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  const int64_t aspect = large / small;
  const bool square = large == small;
  const bool whole = large % small == 0 && aspect <= 8;
  const bool longer = large > 8 * small;
  if (power_of_two(width) && power_of_two(height))
    return square ? 0.0 : aspect == 2 ? 5.4 : aspect == 4 ? 5.6 : aspect == 8 ? 5.9 : 6.3;
  if (width % 8 == 0 && height % 8 == 0) return square ? 5.2 : whole ? 8.0 : longer ? 7.4 : 7.8;
  return square ? 7.2 : longer ? 9.3 : 9.1;
}

// The palette's entries that no pixel of a colour-indexed reading of
// `pixels` from byte `offset` uses. Where the data from there first uses
// each entry is found once per start and form and kept with the palette, so
// that the readings of any length count them without reading their pixels
// again.
int32_t unused_entries(std::span<const uint8_t> data, int32_t offset, int32_t bits,
                       const palette_colours &colours, int64_t pixels) {
  const int32_t entries = std::min(int32_t(colours.colours.size()), int32_t(1) << bits);
  const std::lock_guard<std::mutex> hold(colours.uses_lock);
  const auto known = std::find_if(colours.uses.begin(), colours.uses.end(), [&](const auto &f) {
    return f.offset == offset && f.bits == bits;
  });
  const palette_colours::first_uses &uses = known != colours.uses.end() ? *known : [&]() -> auto & {
    palette_colours::first_uses &f = colours.uses.emplace_back();
    f.offset = offset;
    f.bits = bits;
    f.first.fill(INT64_MAX);  // never
    const uint8_t *p = data.data() + offset;
    const int64_t bytes = int64_t(data.size()) - offset;
    int32_t seen = 0;
    const auto see = [&](uint32_t v, int64_t i) {
      if (f.first[v] != INT64_MAX) return;
      f.first[v] = i;
      seen += int32_t(v) < entries;
    };
    // Until every entry has been seen: most data uses its palette early.
    for (int64_t k = 0; k < bytes && seen < entries; ++k) {
      if (bits == 8) {
        see(p[k], k);
      } else {
        see(p[k] >> 4u, 2 * k);
        see(p[k] & 0x0Fu, 2 * k + 1);
      }
    }
    return f;
  }();
  int32_t unused = 0;
  for (int32_t v = 0; v < int32_t(colours.colours.size()); ++v)
    unused += v >= entries || uses.first[size_t(v)] >= pixels;
  return unused;
}

// The bytes of the candidate's image from byte `offset`; none where the
// candidate has no sides or the data holds no such image.
std::optional<std::span<const uint8_t>> image_bytes(std::span<const uint8_t> data, const raw_guess &candidate,
                                                    int32_t offset) {
  if (candidate.width <= 0 || candidate.height <= 0 || data.empty() || offset < 0 || size_t(offset) > data.size())
    return std::nullopt;
  const int64_t size = stored_size_for_bits(int64_t(candidate.width) * candidate.height, stored_bits(candidate));
  if (size < 0 || size > int64_t(data.size()) - offset) return std::nullopt;
  return data.subspan(size_t(offset), size_t(size));
}

}  // namespace

bool plausible_shape(int32_t width, int32_t height) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  return small >= 4 && large <= 8192 && large <= 8 * small;
}

bool frames_side_by_side(std::span<const uint8_t> data, const raw_guess &candidate, int32_t offset,
                         const palette_colours &colours, int64_t frame, int64_t samples) {
  const auto used = image_bytes(data, candidate, offset);
  if (!used || frame < 1 || candidate.width % frame != 0 || candidate.width / frame < 2) return false;
  double fit = 1;
  with_form(candidate, [&]<int Bits, typename Kind>() {
    fit = frame_copy_fit<Bits, Kind>(*used, candidate.width, candidate.height, colours.colours.data(), samples,
                                     frame);
  });
  return fit < frame_copy_ratio;
}

double code_length(std::span<const uint8_t> data, const raw_guess &candidate, int32_t offset,
                   const palette_colours &colours, int64_t samples, bool thorough) {
  const int64_t total_bits = 8 * int64_t(data.size());
  const auto used = image_bytes(data, candidate, offset);
  pixel_cost cost;
  if (!used || !with_form(candidate, [&]<int Bits, typename Kind>() {
        cost = pixel_bits<Bits, Kind>(*used, candidate.width, candidate.height, colours.colours.data(),
                                      int32_t(colours.colours.size()), samples, thorough);
      }))
    return double(total_bits) + 1e9;
  // The other split is coded from the neighbours alone (its other
  // predictors would seldom change what it learns), and only for a reading
  // of all the data, from the count of samples that ranks the rows.
  if (samples >= score_samples && int64_t(candidate.width) * candidate.height <= small_image &&
      used->size() == data.size())
    with_other_split(candidate, [&]<int Bits, typename Kind>() {
      const pixel_cost other =
          pixel_bits<Bits, Kind>(*used, candidate.width, candidate.height, nullptr, 0, samples, false);
      if (std::abs(cost.code - other.code) <= learning_chance * std::max(other.learning, cost.learning))
        cost.code = std::min(cost.code, other.code + split_bits);
    });
  const double pixels = cost.code + cost.evidence;
  const int64_t width = candidate.width;
  const int64_t height = candidate.height;
  const int64_t size = int64_t(used->size());
  const int64_t outside = int64_t(data.size()) - size;
  // The palette is data too: an entry that no pixel of the reading uses is
  // left unexplained, at its 16 bits, as a colour-indexed image comes with
  // the entries it uses (16 at most at 4 bits).
  const double palette_left =
      candidate.pal == 0 ? 0.0
                         : 16.0 * unused_entries(data, offset, stored_bits(candidate), colours,
                                                 width * height);
  // The shape takes a share of what the pixels' code saves on their stored
  // bits, as texture shapes are likely (shape_share), the bits of a long
  // strip (long_strip_bits), and the bits that name it among the shapes of
  // the same bytes (shape_bits).
  const double saved = std::max(0.0, 8.0 * double(size) - pixels);
  // A strip one to three pixels across is no texture, however well its
  // pixels predict each other: a share of its bits more per halving; nor is
  // a shape under 16 pixels across and longer than 32:1 (a thousand pixels
  // by a few), whose rows hold many of a texture's: a share of its bits per
  // doubling (a wider strip costs its long_strip_bits).
  const double small = double(std::min(width, height));
  const double doublings = std::log2(double(std::max(width, height)) / small);
  double unlike = small < 4 ? 0.03 * (2 - std::log2(small)) : 0.0;
  if (doublings > 5 && small < 16) unlike += 0.01 * (doublings - 5);
  return pixels + (1 - shape_share(width, height, size)) * saved + long_strip_bits(width, height, samples) +
         unlike * 8.0 * double(size) + 8.0 * double(outside) + palette_left + shape_bits(width, height);
}

double score_of(double bits, int64_t length) {
  if (length <= 0) return 0;
  const double saved = 1.0 - bits / (8.0 * double(length));
  // Three decimals, as the table shows them, so that what looks equal ties.
  return std::round(100.0 * std::clamp(saved, 0.0, 1.0) * 1000.0) / 1000.0;
}

int64_t valid_index_run(std::span<const uint8_t> data, const form &f, int32_t entries) {
  const int64_t length = int64_t(data.size());
  if (f.bits == 8) {
    for (int64_t i = 0; i < length; ++i)
      if (data[size_t(i)] >= entries) return i;
    return length;
  }
  for (int64_t i = 0; i < 2 * length; ++i)
    if (int32_t(stored<4>(data.data(), length, i)) >= entries) return i;
  return 2 * length;
}

}  // namespace volkra::guess
