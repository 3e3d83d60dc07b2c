// Guessing what a raw file holds: every form, width and height whose size
// is the data's length (or, failing a plausible one, a prefix of it), each
// scored by guess_score.cpp, ranked best first.
#include "guess/guess.h"

#include "core/record.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace volkra::guess {
namespace {

constexpr form direct_forms[] = {
    {RAW_FMT_I, 4, RAW_PAL_NONE, 4},     {RAW_FMT_I, 8, RAW_PAL_NONE, 8},
    {RAW_FMT_IA, 4, RAW_PAL_NONE, 4},    {RAW_FMT_IA, 8, RAW_PAL_NONE, 8},
    {RAW_FMT_IA, 16, RAW_PAL_NONE, 16},  {RAW_FMT_RGBA, 16, RAW_PAL_NONE, 16},
    {RAW_FMT_RGBA, 32, RAW_PAL_NONE, 32},
};
constexpr form indexed_forms[] = {
    {RAW_FMT_RGBA, 16, RAW_PAL_16, 4},
    {RAW_FMT_RGBA, 16, RAW_PAL_256, 8},
};

// The widest image a prefix interpretation tries.
constexpr int64_t widest_prefix = 4096;

raw_guess interpretation(const form &f, int64_t width, int64_t height, int32_t length) {
  raw_guess g{};
  g.fmt = f.fmt;
  g.bpp = f.bpp;
  g.pal = f.pal;
  g.width = int32_t(width);
  g.height = int32_t(height);
  g.bytes_left = length - stored_size_for_bits(width * height, f.bits);
  return g;
}

// The bytes a file of n pixels in form f holds, or -1 beyond the record's
// size model.
int32_t size_of(const form &f, int64_t n) { return stored_size_for_bits(n, f.bits); }

bool power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

std::vector<form> open_forms(const raw_guess_constraints &known) {
  std::vector<form> forms;
  const bool is_indexed = known.palette != nullptr;
  const std::span<const form> all = is_indexed ? std::span<const form>(indexed_forms)
                                               : std::span<const form>(direct_forms);
  for (const form &f : all) {
    if (known.fmt != 0 && known.fmt != f.fmt) continue;
    if (known.bpp != 0 && known.bpp != f.bpp) continue;
    if (known.pal != 0 && known.pal != f.pal) continue;
    forms.push_back(f);
  }
  return forms;
}

std::vector<raw_guess> exact_fits(const form &f, int32_t length, int32_t width, int32_t height) {
  std::vector<raw_guess> fits;
  // A 4-bit image of an odd pixel count stores its last pixel in a byte of
  // its own.
  const int64_t bits = int64_t(length) * 8;
  std::vector<int64_t> counts;
  if (bits % f.bits == 0) counts.push_back(bits / f.bits);
  if (f.bits == 4) counts.push_back(bits / f.bits - 1);

  for (const int64_t n : counts) {
    if (n < 1 || size_of(f, n) != length) continue;
    const auto add = [&](int64_t w, int64_t h) {
      if ((width == 0 || w == width) && (height == 0 || h == height))
        fits.push_back(interpretation(f, w, h, length));
    };
    if (width != 0) {
      if (n % width == 0) add(width, n / width);
    } else if (height != 0) {
      if (n % height == 0) add(n / height, height);
    } else {
      for (int64_t d = 1; d * d <= n; ++d) {
        if (n % d != 0) continue;
        add(d, n / d);
        if (d != n / d) add(n / d, d);
      }
    }
  }
  return fits;
}

std::vector<raw_guess> prefix_fits(const form &f, int32_t length, int32_t width, int32_t height) {
  std::vector<raw_guess> fits;
  // The most pixels whose stored size is at most the length.
  const int64_t most = int64_t(length) * 8 / f.bits;
  const auto add = [&](int64_t w, int64_t h) {
    if (w < 1 || h < 1 || w * h > most) return;
    const int32_t size = size_of(f, w * h);
    if (size >= 0 && size < length) fits.push_back(interpretation(f, w, h, length));
  };

  if (width != 0 && height != 0) {
    add(width, height);
    return fits;
  }
  if (height != 0) {
    for (int64_t w = 1; w <= std::min(most / height, widest_prefix); ++w) add(w, height);
    if (most / height > widest_prefix) add(most / height, height);
    return fits;
  }
  const int64_t first = width != 0 ? width : 1;
  const int64_t last = width != 0 ? width : std::min(most, widest_prefix);
  for (int64_t w = first; w <= last; ++w) {
    const int64_t tallest = most / w;
    add(w, tallest);
    if (!power_of_two(w)) continue;
    for (int64_t h = 1; h < tallest; h *= 2) add(w, h);
  }
  return fits;
}

}  // namespace volkra::guess

using namespace volkra::guess;

namespace {

// Many candidates (the prefixes of a long file) are screened: scored from a
// few samples, and only the best kept for the next screen, then scored in
// full.
struct screen {
  int64_t samples;
  size_t kept;
};
constexpr screen screens[] = {{32, 512}, {512, 64}};

// The score below which an exact fit does not look like a texture, so that
// interpretations of a prefix are ranked beside it.
constexpr double convincing_score = 20;

bool valid_constraints(const raw_guess_constraints &known) {
  if (known.width < 0 || known.height < 0) return false;
  if (known.palette == nullptr) return known.pal == RAW_PAL_NONE;
  return (known.pal == RAW_PAL_NONE || known.pal == RAW_PAL_16 || known.pal == RAW_PAL_256) &&
         known.pal_entries >= 1 && known.pal_entries <= RAW_PAL_256;
}

// Only a form the conversions know: a palette type other than 16 or 256
// would be read as direct colour.
bool valid_named(const raw_guess &named, bool has_palette) {
  const bool known_pal =
      named.pal == RAW_PAL_NONE || named.pal == RAW_PAL_16 || named.pal == RAW_PAL_256;
  return known_pal && raw_valid_combo(named.fmt, named.bpp, named.pal) && named.width > 0 &&
         named.height > 0 && (named.pal == RAW_PAL_NONE || has_palette);
}

palette_colours colours_of(const raw_guess_constraints &known) {
  palette_colours p;
  if (known.palette == nullptr) return p;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(known.palette);
  for (int32_t k = 0; k < known.pal_entries; ++k)
    p.colours.push_back(uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8));
  return p;
}

int32_t entries_for(const form &f, int32_t pal_entries) { return std::min(pal_entries, f.pal); }

// Index of a form in the table's order, for a stable ranking.
int form_rank(const raw_guess &g) {
  return g.pal != 0 ? 10 + (g.pal == RAW_PAL_16 ? 0 : 1) : g.fmt * 100 + g.bpp;
}

// Best first; among equal scores a plausible shape, then the table's order
// of forms, then the squarer shape, then the narrower one.
bool better(const raw_guess &a, const raw_guess &b) {
  if (a.score != b.score) return a.score > b.score;
  const bool pa = plausible_shape(a.width, a.height), pb = plausible_shape(b.width, b.height);
  if (pa != pb) return pa;
  if (form_rank(a) != form_rank(b)) return form_rank(a) < form_rank(b);
  const auto skew = [](const raw_guess &g) {
    return std::max(g.width, g.height) / double(std::min(g.width, g.height));
  };
  if (skew(a) != skew(b)) return skew(a) < skew(b);
  return a.width < b.width;
}

// Scores the candidates and sorts them best first; of many, only those that
// pass the screens are kept, and never fewer than `wanted`.
void score_best(std::vector<raw_guess> &candidates, std::span<const uint8_t> bytes,
                const palette_colours &colours, size_t wanted) {
  for (const screen &s : screens) {
    const size_t kept = std::max(s.kept, wanted);
    if (candidates.size() <= kept) continue;
    for (raw_guess &g : candidates) g.score = score(bytes, g, colours, s.samples);
    std::sort(candidates.begin(), candidates.end(), better);
    candidates.resize(kept);
  }
  for (raw_guess &g : candidates) g.score = score(bytes, g, colours, score_samples);
  std::sort(candidates.begin(), candidates.end(), better);
}

// A 4-bit image of an odd pixel count is stored with the low half of its
// last byte zero: one whose last byte has it set is no such image.
bool padding_is_clear(std::span<const uint8_t> bytes, const form &f, const raw_guess &g) {
  const int64_t n = int64_t(g.width) * g.height;
  if (f.bits != 4 || n % 2 == 0) return true;
  return (bytes[size_t(n / 2)] & 0x0F) == 0;
}

bool same_interpretation(const raw_guess &a, const raw_guess &b) {
  return a.fmt == b.fmt && a.bpp == b.bpp && a.pal == b.pal && a.width == b.width &&
         a.height == b.height;
}

// The ranking of checked arguments; it may throw std::bad_alloc, and
// writes to out only once every row is known.
int32_t rank(const uint8_t *data, int32_t size, const raw_guess_constraints *known,
             const raw_guess *named, raw_guess *out, int32_t max) {
  const bool has_palette = known->palette != nullptr;

  const std::span<const uint8_t> bytes(data, size_t(size));
  const palette_colours colours = colours_of(*known);
  const std::vector<form> forms = open_forms(*known);

  // Colour-indexed forms hold only indices that the palette has.
  std::vector<int64_t> valid_pixels;
  for (const form &f : forms)
    valid_pixels.push_back(has_palette ? valid_index_run(bytes, f, entries_for(f, known->pal_entries))
                                       : INT64_MAX);
  const auto keep_valid = [&](size_t k, std::vector<raw_guess> &into, std::vector<raw_guess> found) {
    for (const raw_guess &g : found)
      if (int64_t(g.width) * g.height <= valid_pixels[k] && padding_is_clear(bytes, forms[k], g))
        into.push_back(g);
  };

  std::vector<raw_guess> candidates;
  for (size_t k = 0; k < forms.size(); ++k)
    keep_valid(k, candidates, exact_fits(forms[k], size, known->width, known->height));
  score_best(candidates, bytes, colours, size_t(max));
  // A length may split into a texture's shape by chance (2799 x 2997 at 4
  // bits): only an exact fit that looks like a texture keeps the prefixes out.
  const bool convincing = std::any_of(candidates.begin(), candidates.end(), [](const raw_guess &g) {
    return plausible_shape(g.width, g.height) && g.score >= convincing_score;
  });
  if (!convincing) {
    std::vector<raw_guess> prefixes;
    for (size_t k = 0; k < forms.size(); ++k)
      keep_valid(k, prefixes, prefix_fits(forms[k], size, known->width, known->height));
    score_best(prefixes, bytes, colours, size_t(max));
    candidates.insert(candidates.end(), prefixes.begin(), prefixes.end());
    std::sort(candidates.begin(), candidates.end(), better);
  }

  // The named interpretation first, when the data holds it.
  std::vector<raw_guess> ranked;
  if (named != nullptr) {
    const int64_t bits = named->pal != 0 ? (named->pal == RAW_PAL_16 ? 4 : 8) : named->bpp;
    const int32_t needed =
        volkra::stored_size_for_bits(int64_t(named->width) * named->height, bits);
    const form f{named->fmt, named->bpp, named->pal, int32_t(bits)};
    const bool indices_valid =
        named->pal == 0 || int64_t(named->width) * named->height <=
                               valid_index_run(bytes, f, entries_for(f, known->pal_entries));
    if (needed >= 0 && needed <= size && indices_valid) {
      raw_guess first = *named;
      first.bytes_left = size - needed;
      first.named = 1;
      first.score = score(bytes, first, colours, score_samples);
      ranked.push_back(first);
    }
  }
  for (const raw_guess &g : candidates)
    if (ranked.empty() || !same_interpretation(g, ranked.front())) ranked.push_back(g);

  const size_t n = std::min(ranked.size(), size_t(max));
  std::copy_n(ranked.begin(), n, out);
  return int32_t(n);
}

}  // namespace

extern "C" int32_t raw_guess_rank(const uint8_t *data, int32_t size,
                                  const raw_guess_constraints *known, const raw_guess *named,
                                  raw_guess *out, int32_t max) {
  if ((data == nullptr && size > 0) || size < 0 || known == nullptr ||
      (out == nullptr && max > 0) || max < 0 || !valid_constraints(*known))
    return volkra::refuse();
  if (named != nullptr && !valid_named(*named, known->palette != nullptr)) return volkra::refuse();
  if (size == 0 || max == 0) return 0;
  try {
    return rank(data, size, known, named, out, max);
  } catch (...) {
    // Only an allocation can fail in there (std::bad_alloc, or a vector's
    // length_error): no exception crosses the C interface.
    errno = ENOMEM;
    return -1;
  }
}
