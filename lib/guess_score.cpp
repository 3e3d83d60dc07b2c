// Guessing: the score of one interpretation of raw data.
//
// An interpretation is scored by how well its pixels predict each other, as
// a lossless image coder would: each sampled pixel is predicted channel by
// channel from its left, upper and upper-left neighbours (the median edge
// detector), and a residual r, counted in the channel's own levels, costs
// log2(1 + |r|) bits. At the right width a row predicts the row below it;
// at the right depth each channel lines up with its neighbours', and the
// alpha bits or nibbles of a texture are mostly constant, so they cost
// almost nothing. The score is the share of the data's bits that the
// predictions save, times the share of the data the image uses, times a
// factor for shapes that textures seldom have.
#include "guess.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace volkra::guess {
namespace {

static double env(const char *n, double d) { const char *v = getenv(n); return v ? atof(v) : d; }
static const double tune_alpha = env("T_ALPHA", 1.0), tune_med = env("T_MED", 1.0), tune_side = env("T_SIDE", 0.0);

// log2(1 + k): the cost of a residual of magnitude k.
const std::array<double, 256> residual_bits = [] {
  std::array<double, 256> bits{};
  for (size_t k = 0; k < bits.size(); ++k) bits[k] = std::log2(1.0 + double(k));
  return bits;
}();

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

struct intensity {
  static constexpr int count = 1;
  static constexpr int alpha = -1;
  static void split(uint32_t v, const uint16_t *, channels &c) { c.v[0] = int(v); }
};
struct ia4 {
  static constexpr int count = 2;
  static constexpr int alpha = 1;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 1);
    c.v[1] = int(v & 1);
  }
};
struct ia8 {
  static constexpr int count = 2;
  static constexpr int alpha = 1;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 4);
    c.v[1] = int(v & 0x0F);
  }
};
struct ia16 {
  static constexpr int count = 2;
  static constexpr int alpha = 1;
  static void split(uint32_t v, const uint16_t *, channels &c) {
    c.v[0] = int(v >> 8);
    c.v[1] = int(v & 0xFF);
  }
};
struct rgba16 {
  static constexpr int count = 4;
  static constexpr int alpha = 3;
  static void split(uint32_t v, const uint16_t *, channels &c) { split_rgba5551(v, c); }
};
struct rgba32 {
  static constexpr int count = 4;
  static constexpr int alpha = 3;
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
  static constexpr int alpha = 3;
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

// Pixels visited together at each sampled place: neighbours in memory.
constexpr int64_t run_length = 4;

// A fixed, evenly spread offset in [0, 1) for the k-th run, so that runs do
// not fall into step with the rows.
double jitter(int64_t k) { return double(uint32_t(uint64_t(k) * 2654435769u)) / 4294967296.0; }

// Bits that the prediction of the sampled pixels costs, per pixel; the
// pixel's full width when no pixel has a neighbour.
template <int Bits, typename Kind>
double cost_per_pixel(std::span<const uint8_t> data, int64_t width, int64_t height,
                      const uint16_t *colours, int64_t samples) {
  const uint8_t *bytes = data.data();
  const int64_t length = int64_t(data.size());
  const int64_t n = width * height;
  double total = 0;
  int64_t used = 0;

  const auto visit = [&](int64_t i) {
    const int64_t x = i % width;
    const int64_t y = i / width;
    if (x == 0 && y == 0) return;
    channels p{}, a{}, b{}, c{};
    Kind::split(stored<Bits>(bytes, length, i), colours, p);
    if (x > 0) Kind::split(stored<Bits>(bytes, length, i - 1), colours, a);
    if (y > 0) Kind::split(stored<Bits>(bytes, length, i - width), colours, b);
    if (x > 0 && y > 0) Kind::split(stored<Bits>(bytes, length, i - width - 1), colours, c);
    for (int k = 0; k < Kind::count; ++k) {
      const double weight = k == Kind::alpha ? tune_alpha : 1.0;
      double bits;
      if (x == 0) bits = residual_bits[size_t(std::abs(p.v[k] - b.v[k]))];
      else if (y == 0) bits = residual_bits[size_t(std::abs(p.v[k] - a.v[k]))];
      else {
        const double med = residual_bits[size_t(std::abs(p.v[k] - predict(a.v[k], b.v[k], c.v[k])))];
        const double left = residual_bits[size_t(std::abs(p.v[k] - a.v[k]))];
        const double up = residual_bits[size_t(std::abs(p.v[k] - b.v[k]))];
        bits = (tune_med * med + tune_side * (left + up)) / (tune_med + 2 * tune_side);
      }
      total += weight * bits;
    }
    ++used;
  };

  if (n <= samples) {
    for (int64_t i = 0; i < n; ++i) visit(i);
  } else {
    const int64_t runs = samples / run_length;
    for (int64_t k = 0; k < runs; ++k) {
      int64_t start = int64_t((double(k) + jitter(k)) * double(n) / double(runs));
      if (start > n - run_length) start = n - run_length;
      for (int64_t j = 0; j < run_length; ++j) visit(start + j);
    }
  }
  return used > 0 ? total / double(used) : double(Bits);
}

using cost_fn = double (*)(std::span<const uint8_t>, int64_t, int64_t, const uint16_t *,
                           int64_t);

cost_fn cost_for(const raw_guess &c) {
  if (c.pal == RAW_PAL_16) return cost_per_pixel<4, indexed>;
  if (c.pal == RAW_PAL_256) return cost_per_pixel<8, indexed>;
  switch (c.fmt * 100 + c.bpp) {
    case RAW_FMT_I * 100 + 4: return cost_per_pixel<4, intensity>;
    case RAW_FMT_I * 100 + 8: return cost_per_pixel<8, intensity>;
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

// Textures are mostly powers of two from 4 to 1024 on a side, at most 8:1.
double shape_factor(int64_t width, int64_t height) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  if (power_of_two(width) && power_of_two(height) && small >= 4 && large <= 1024 &&
      large <= 8 * small)
    return 1.0;
  if (plausible_shape(int32_t(width), int32_t(height))) return 0.97;
  return 0.85;
}

}  // namespace

bool plausible_shape(int32_t width, int32_t height) {
  const int64_t small = width < height ? width : height;
  const int64_t large = width < height ? height : width;
  return small >= 4 && large <= 8192 && large <= 16 * small;
}

double score(std::span<const uint8_t> data, const raw_guess &candidate,
             const palette_colours &colours, int64_t samples) {
  const cost_fn cost = cost_for(candidate);
  if (cost == nullptr || candidate.width <= 0 || candidate.height <= 0 || data.empty()) return 0;
  const int64_t width = candidate.width;
  const int64_t height = candidate.height;
  const int32_t bits = stored_bits(candidate);
  const int64_t size = width * height * bits / 8;
  const std::span<const uint8_t> used = data.first(size_t(size));

  const double saved = 1.0 - cost(used, width, height, colours.colours.data(), samples) / bits;
  const double coverage = double(size) / double(data.size());
  const double raw_score = 100.0 * (saved > 0 ? saved : 0) * coverage * shape_factor(width, height);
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
  return 2 * length + 1;  // the odd last pixel past the data reads as index 0
}

}  // namespace volkra::guess
