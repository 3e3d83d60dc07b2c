// Guessing: the score of one interpretation of raw data.
//
// An interpretation is scored by how few bits a lossless image coder would
// need for it: each sampled pixel is predicted channel by channel from its
// left, upper and upper-left neighbours (the median edge detector), and the
// residuals, counted per channel in the channel's own levels, cost what an
// adaptive coder of their counts needs. At the right width a row predicts
// the row below it; at the right depth each channel lines up with its
// neighbours' and an alpha channel is mostly constant, while the same bytes
// read at a wrong width or depth give residuals that are large and varied.
// The score is the share of the data's bits that the coder saves, times the
// share of the data the image uses, times a factor for shapes that textures
// seldom have.
#include "guess/guess.h"
#include "core/record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <math.h>  // lgamma_r
#include <numbers>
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
  static void split(uint32_t v, const uint16_t *, channels &c) { c.v[0] = int(v); }
};
struct ia4 {
  static constexpr int count = 2;
  static constexpr int levels[4] = {8, 2};
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 1);
    c.v[1] = int(v & 1);
  }
};
struct ia8 {
  static constexpr int count = 2;
  static constexpr int levels[4] = {16, 16};
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 4);
    c.v[1] = int(v & 0x0F);
  }
};
struct ia16 {
  static constexpr int count = 2;
  static constexpr int levels[4] = {256, 256};
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 8);
    c.v[1] = int(v & 0xFF);
  }
};
struct rgba16 {
  static constexpr int count = 4;
  static constexpr int levels[4] = {32, 32, 32, 2};
  static void split(uint32_t v, const uint16_t *, channels &c) { split_rgba5551(v, c); }
};
struct rgba32 {
  static constexpr int count = 4;
  static constexpr int levels[4] = {256, 256, 256, 256};
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 24);
    c.v[1] = int(v >> 16 & 0xFF);
    c.v[2] = int(v >> 8 & 0xFF);
    c.v[3] = int(v & 0xFF);
  }
};
// Indices into the palette's colours, which every index of a scored
// interpretation has.
struct indexed {
  static constexpr int count = 4;
  static constexpr int levels[4] = {32, 32, 32, 2};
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

// ln Γ(x) for x > 0. std::lgamma stores the sign in the global signgam, a
// data race between threads; lgamma_r keeps it in the caller's variable.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

// ln Γ(c + a) − ln Γ(a) for a whole c ≥ 0, by a table for small counts:
// the score takes it for every level of every channel of every candidate.
class rising_log {
 public:
  explicit rising_log(double a) : a_(a) {
    for (size_t c = 0; c < table_.size(); ++c) table_[c] = log_gamma(double(c) + a) - log_gamma(a);
  }
  double a() const { return a_; }
  bool has(double c) const { return c < double(table_.size()); }
  double operator[](double c) const { return table_[size_t(c)]; }

 private:
  double a_;
  std::array<double, 2048> table_{};
};

// The prior counts that the coders below use: 1/2 spread over a channel's
// levels (2, 8, 16, 32 or 256 of them), and 1/2 for each of its 2, 4, 5, 6
// or 9 size classes.
double log_rising(double a, double c) {
  static const std::array<rising_log, 11> tables = {
      rising_log(0.5 / 2),   rising_log(0.5 / 8), rising_log(0.5 / 16), rising_log(0.5 / 32),
      rising_log(0.5 / 256), rising_log(0.5),     rising_log(1.0),      rising_log(2.0),
      rising_log(2.5),       rising_log(3.0),     rising_log(4.5)};
  for (const rising_log &t : tables)
    if (t.a() == a && t.has(c)) return t[c];
  return log_gamma(c + a) - log_gamma(a);
}

// Bits that an adaptive coder needs for symbols whose counts are `counts`,
// starting from a count of `alpha` for each: log2 of the inverse
// Dirichlet-multinomial probability, which does not depend on the symbols'
// order. Few samples over many symbols cost dearly, so that a short
// interpretation gains nothing from having less to show.
double adaptive_bits(std::span<const int32_t> counts, double alpha) {
  double n = 0;
  double nats = 0;
  for (const int32_t c : counts) {
    if (c == 0) continue;
    n += c;
    nats -= log_rising(alpha, c);
  }
  nats += log_rising(alpha * double(counts.size()), n);
  return nats / std::numbers::ln2;
}

// Residual sizes: 0, then c for a magnitude in [2^(c-1), 2^c), which takes
// c more bits (the sign included), as in lossless JPEG.
constexpr size_t size_classes = 10;

// Bits for the residuals of one channel whose counts per level (residuals
// modulo the levels) are `counts`: the better of two coders, one that
// learns every level's frequency (best for few distinct residuals, as in
// flat art and text) and one that learns only the sizes and sends the bits
// below them as they are (best for noisy photographs).
double channel_bits(std::span<const int32_t> counts) {
  const size_t levels = counts.size();
  const double by_level = adaptive_bits(counts, 0.5 / double(levels));

  std::array<int32_t, size_classes> by_size{};
  size_t classes = 1;
  while ((size_t(1) << (classes - 1)) < levels) ++classes;
  double sent_bits = 0;
  for (size_t r = 0; r < levels; ++r) {
    if (counts[r] == 0) continue;
    const size_t magnitude = r < levels / 2 ? r : levels - r;
    const size_t c = size_t(std::bit_width(magnitude));
    by_size[c] += counts[r];
    sent_bits += double(counts[r]) * double(c);
  }
  const double by_size_bits =
      adaptive_bits(std::span<const int32_t>(by_size).first(classes), 0.5) + sent_bits;
  return std::min(by_level, by_size_bits);
}

// What an alpha channel that is opaque throughout adds to the share of bits
// saved, and one that is zero throughout takes from it: a form whose alpha
// part never changes explains the data better than one that reads those
// bits as intensity or colour (an IA4 image of opaque pixels is an I4 image
// of odd values, at the same cost), unless it makes the texture invisible
// (an I4 image of even values read as IA4).
constexpr double constant_alpha_weight = 0.01;
// What an alpha channel of 16 levels or more gains as the share of its
// visible pixels that are opaque rises above one half, or loses as it falls
// below: real alpha parts are cut-outs (sprites, text, grates), where most
// of what shows at all shows in full, while the low bits of intensity or
// colour read as alpha take every value alike. A 1-bit alpha is opaque
// wherever it is visible, and tells nothing here.
constexpr double opaque_share_weight = 0.01;
// What one colour faded in and out gains: a form with alpha whose colour
// never changes while its alpha does (smoke, glow, shadows) explains the
// data better than one that reads the same bytes as a picture confined to
// a sixteenth of its levels (an IA8 image of one intensity read as I8).
constexpr double faded_colour_bonus = 0.01;
// What a colour channel that never changes while another does takes from
// it: real colour textures seldom hold one, but two pixels of an IA16 image
// read as one RGBA32 pixel put a constant alpha into green.
constexpr double constant_colour_penalty = 0.03;

// The class of a residual in `levels`: 0 none, 1 up, 2 down.
int residual_class(int residual, int levels) {
  const int r = residual & (levels - 1);
  return r == 0 ? 0 : r < levels / 2 ? 1 : 2;
}

// Bits for residual counts kept apart by context: the sum of their coders.
double split_bits(std::span<const std::array<int32_t, 256>> counts, size_t levels) {
  double bits = 0;
  for (const auto &c : counts) bits += channel_bits(std::span<const int32_t>(c).first(levels));
  return bits;
}

// What the sampled pixels of an interpretation show.
struct sampled_cost {
  double bits_per_pixel;
  int constant_alpha;   // a form with alpha: 1 if always full, -1 if always zero, else 0
  bool constant_colour; // a colour form with a colour channel that never changed
  bool faded;           // a form with alpha whose colour never changed while its alpha did
  double opaque_share;  // of the pixels whose alpha (of 16 levels or more) is not
                        // zero, those whose alpha is full; -1 for other forms
};

// Bits that coding the sampled pixels from their neighbours costs, per
// pixel: each channel's residual (in its levels, modulo them) from the
// median edge detector, counted per channel, costs what an adaptive coder
// of those counts needs, or, where cheaper, the coders of the residuals
// counted apart by whether a neighbouring residual was none, up or down
// (the first channel by the previous pixel's first, the others by this
// pixel's first), so that channels, and neighbouring pixels, that change
// together cost little more than one. The pixel's full width when none has
// a neighbour.
template <int Bits, typename Kind>
sampled_cost cost_per_pixel(std::span<const uint8_t> data, int64_t width, int64_t height,
                      const uint16_t *colours, int64_t samples) {
  const uint8_t *bytes = data.data();
  const int64_t length = int64_t(data.size());
  const int64_t n = width * height;
  std::array<std::array<int32_t, 256>, Kind::count> counts{};
  // Colour channels 1 and 2 also as their residual less channel 0's: grey
  // and near-grey colours cost little once the channels are decorrelated.
  std::array<std::array<int32_t, 256>, 2> relative{};
  // By residual class, four per channel (the fourth for a first channel
  // whose pixel has no previous one in its run); only for the final
  // scores, as the screens' few samples cannot pay for what contexts learn.
  const bool contexts = samples >= context_samples;
  std::vector<std::array<int32_t, 256>> by_context(contexts ? 4 * Kind::count : 0);
  constexpr int no_previous = 3;
  int previous_class = no_previous;
  int64_t used = 0;
  constexpr int alpha = Kind::count - 1;  // the last channel, in forms with two or more
  std::array<int, 4> first_seen{-1, -1, -1, -1};
  std::array<bool, 4> changes{};
  constexpr bool graded_alpha = Kind::count > 1 && Kind::levels[alpha] >= 16;
  int64_t visible = 0;
  int64_t opaque = 0;

  const auto visit = [&](int64_t i) {
    const int64_t x = i % width;
    const int64_t y = i / width;
    if (x == 0 && y == 0) return;
    channels p{}, a{}, b{}, c{};
    Kind::split(stored<Bits>(bytes, length, i), colours, p);
    if constexpr (graded_alpha) {
      visible += p.v[alpha] != 0;
      opaque += p.v[alpha] == Kind::levels[alpha] - 1;
    }
    for (int k = 0; k < Kind::count; ++k) {
      if (first_seen[size_t(k)] < 0) first_seen[size_t(k)] = p.v[k];
      if (p.v[k] != first_seen[size_t(k)]) changes[size_t(k)] = true;
    }
    if (x > 0) Kind::split(stored<Bits>(bytes, length, i - 1), colours, a);
    if (y > 0) Kind::split(stored<Bits>(bytes, length, i - width), colours, b);
    if (x > 0 && y > 0) Kind::split(stored<Bits>(bytes, length, i - width - 1), colours, c);
    int residual[4] = {};
    for (int k = 0; k < Kind::count; ++k) {
      const int guess = x == 0 ? b.v[k] : y == 0 ? a.v[k] : predict(a.v[k], b.v[k], c.v[k]);
      residual[k] = p.v[k] - guess;
      ++counts[size_t(k)][size_t(residual[k] & (Kind::levels[k] - 1))];
    }
    if (contexts) {
      const int lead = residual_class(residual[0], Kind::levels[0]);
      ++by_context[size_t(previous_class)][size_t(residual[0] & (Kind::levels[0] - 1))];
      previous_class = lead;
      for (int k = 1; k < Kind::count; ++k)
        ++by_context[size_t(4 * k + lead)][size_t(residual[k] & (Kind::levels[k] - 1))];
    }
    if constexpr (Kind::count == 4)
      for (int k = 1; k < 3; ++k)
        ++relative[size_t(k - 1)][size_t((residual[k] - residual[0]) & (Kind::levels[k] - 1))];
    ++used;
  };

  if (n <= samples) {
    for (int64_t i = 0; i < n; ++i) visit(i);
  } else {
    const int64_t runs = samples / run_length;
    for (int64_t k = 0; k < runs; ++k) {
      int64_t start = int64_t((double(k) + jitter(k)) * double(n) / double(runs));
      if (start > n - run_length) start = n - run_length;
      previous_class = no_previous;
      for (int64_t j = 0; j < run_length; ++j) visit(start + j);
    }
  }
  if (used == 0) return {double(Bits), 0, false, false, -1};
  double bits = 0;
  for (int k = 0; k < Kind::count; ++k) {
    const size_t levels = size_t(Kind::levels[k]);
    double own = channel_bits(std::span<const int32_t>(counts[size_t(k)]).first(levels));
    if (Kind::count == 4 && (k == 1 || k == 2))
      own = std::min(own, channel_bits(std::span<const int32_t>(relative[size_t(k - 1)]).first(levels)));
    if (contexts)
      own = std::min(own, split_bits(std::span(by_context).subspan(size_t(4 * k), 4), levels));
    bits += own;
  }
  const bool colour_changes = changes[0] || (Kind::count == 4 && (changes[1] || changes[2]));
  const bool colour_constant = !changes[0] || !changes[1] || !changes[2];
  int constant_alpha = 0;
  if (Kind::count > 1 && !changes[size_t(alpha)]) {
    if (first_seen[size_t(alpha)] == Kind::levels[alpha] - 1) constant_alpha = 1;
    if (first_seen[size_t(alpha)] == 0) constant_alpha = -1;
  }
  double opaque_share = -1;
  if constexpr (graded_alpha) opaque_share = visible > 0 ? double(opaque) / double(visible) : 0.0;
  return {bits / double(used), constant_alpha,
          Kind::count == 4 && colour_changes && colour_constant,
          Kind::count > 1 && changes[size_t(alpha)] && !colour_changes, opaque_share};
}

// What the alpha part and the colour channels tell beyond the bits, as a
// share of the data's bits.
double structure_evidence(const sampled_cost &c) {
  double evidence = c.constant_alpha * constant_alpha_weight;
  if (c.opaque_share >= 0) evidence += opaque_share_weight * (c.opaque_share - 0.5);
  if (c.faded) evidence += faded_colour_bonus;
  if (c.constant_colour) evidence -= constant_colour_penalty;
  return evidence;
}

using cost_fn = sampled_cost (*)(std::span<const uint8_t>, int64_t, int64_t, const uint16_t *,
                           int64_t);

cost_fn cost_for(const raw_guess &c) {
  if (c.pal == RAW_PAL_16) return cost_per_pixel<4, indexed>;
  if (c.pal == RAW_PAL_256) return cost_per_pixel<8, indexed>;
  switch (c.fmt * 100 + c.bpp) {
    case RAW_FMT_I * 100 + 4: return cost_per_pixel<4, intensity<16>>;
    case RAW_FMT_I * 100 + 8: return cost_per_pixel<8, intensity<256>>;
    case RAW_FMT_IA * 100 + 4: return cost_per_pixel<4, ia4>;
    case RAW_FMT_IA * 100 + 8: return cost_per_pixel<8, ia8>;
    case RAW_FMT_IA * 100 + 16: return cost_per_pixel<16, ia16>;
    case RAW_FMT_RGBA * 100 + 16: return cost_per_pixel<16, rgba16>;
    case RAW_FMT_RGBA * 100 + 32: return cost_per_pixel<32, rgba32>;
    default: return nullptr;
  }
}

int32_t stored_bits(const raw_guess &c) {
  if (c.pal != 0) return c.pal == RAW_PAL_16 ? 4 : 8;
  return c.bpp;
}

bool power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The size in bytes up to which the aspect ratio weighs in full.
constexpr double elongation_size = 4096;

// The aspect up to which a shape is as common as a square one: 64 x 32 is
// as much a texture size as 32 x 32.
constexpr double common_aspect = 2;

// Textures are mostly powers of two from 4 to 1024 on a side, at most 8:1,
// and seldom longer than 2:1: 1% less for each doubling of the aspect
// beyond 2:1 up to 4 KiB of data, less beyond (by the square root of the
// size), where the rows themselves tell a long shape from a square one of
// the same bytes (a 256 x 128 I4 image from a 128 x 128 I8 one).
double shape_factor(int64_t width, int64_t height, int64_t size) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  const double weight = std::min(1.0, std::sqrt(elongation_size / double(size)));
  const double doublings = std::max(0.0, std::log2(double(large) / double(small) / common_aspect));
  const double elongation = 1.0 - 0.01 * weight * doublings;
  if (power_of_two(width) && power_of_two(height) && small >= 4 && large <= 1024 &&
      large <= 8 * small)
    return elongation;
  if (plausible_shape(int32_t(width), int32_t(height))) return 0.97 * elongation;
  return 0.7 * elongation;
}

}  // namespace

bool plausible_shape(int32_t width, int32_t height) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  return small >= 4 && large <= 8192 && large <= 8 * small;
}

double score(std::span<const uint8_t> data, const raw_guess &candidate,
             const palette_colours &colours, int64_t samples) {
  const cost_fn cost = cost_for(candidate);
  if (cost == nullptr || candidate.width <= 0 || candidate.height <= 0 || data.empty()) return 0;
  const int64_t width = candidate.width;
  const int64_t height = candidate.height;
  const int32_t bits = stored_bits(candidate);
  const int64_t size = stored_size_for_bits(width * height, bits);
  const std::span<const uint8_t> used = data.first(size_t(size));

  const sampled_cost c = cost(used, width, height, colours.colours.data(), samples);
  const double saved = 1.0 - c.bits_per_pixel / bits + structure_evidence(c);
  const double coverage = double(size) / double(data.size());
  const double raw_score =
      100.0 * std::clamp(saved, 0.0, 1.0) * coverage * shape_factor(width, height, size);
  // Three decimals, as the table shows them, so that what looks equal ties.
  return std::round(raw_score * 1000.0) / 1000.0;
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
