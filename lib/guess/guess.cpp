// Guessing what a raw file holds: every form, width and height whose size
// is the data's length, or that leaves a tail of it over, or (on request)
// that starts a few bytes in, each given the length of its code by
// guess_score.cpp, ranked shortest first.
#include "guess/guess.h"

#include "core/c_boundary.h"
#include "core/record.h"
#include "guess/parallel.h"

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

std::vector<raw_guess> tail_fits(const form &f, int32_t length, int32_t width, int32_t height,
                                 int32_t most_left) {
  std::vector<raw_guess> fits;
  // The most pixels whose stored size is at most the length.
  const int64_t most = int64_t(length) * 8 / f.bits;
  const auto add = [&](int64_t w, int64_t h) {
    if (w < 1 || h < 1 || w * h > most) return;
    const int32_t size = size_of(f, w * h);
    if (size >= 0 && size < length && length - size <= most_left)
      fits.push_back(interpretation(f, w, h, length));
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
  for (int64_t w = first; w <= last; ++w) add(w, most / w);
  return fits;
}

std::vector<raw_guess> part_fits(const form &f, int32_t length, int32_t width, int32_t height) {
  std::vector<raw_guess> fits;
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
  for (int64_t w = 1; w <= std::min(most, widest_prefix); w *= 2) {
    if (width != 0 && w != width) continue;
    for (int64_t h = 1; h < most / w; h *= 2)
      if (height == 0 || h == height) add(w, h);
  }
  if (width != 0 && !power_of_two(width))
    for (int64_t h = 1; h < most / width; h *= 2)
      if (height == 0 || h == height) add(width, h);
  return fits;
}

}  // namespace volkra::guess

using namespace volkra::guess;

namespace {

// Many candidates (the tails of a long file) are screened: coded from a
// few samples, and only the best kept for the next screen, then coded in
// full.
struct screen_step {
  int64_t samples;
  size_t kept;
};
constexpr screen_step screens[] = {{32, 48}, {512, 0}};
// The readings coded in full: the best of all that the screens kept.
constexpr size_t full_rows = 16;
// The best readings of the whole data from byte 0, coded in full whatever
// those of a part of it score in the screens.
constexpr size_t assured_rows = 4;
// The best rows, coded once more with more predictors.
constexpr size_t refined_rows = 8;
// The score of the best reading below which none is refined.
constexpr double worth_refining = 5;

// A reading may leave a tail of this many bytes over: a dump with a few
// bytes more than its image.
constexpr int32_t short_tail = 64;

// The score from which a reading looks like a texture, below which readings
// of a part of the data, with any tail, are ranked beside it.
constexpr double convincing_score = 20;

// What a reading that leaves a tail over, or that starts past a header,
// costs to say beyond the bytes it leaves out: most raw files hold just
// the image.
constexpr double tail_bits = 4;
constexpr double header_bits = 6;

// How much better than every reading at byte 0 one further in must fit to
// be shown: a point of the score, a hundredth of the file's bits.
constexpr double much_better = 1.0;
// The readings past a header that the screens keep: the best few, as one
// is shown only where it fits much better than any from byte 0.
constexpr size_t header_rows = 4;
// How much better than an exact fit that looks like a texture a reading
// with a short tail must fit to be shown beside it: two points of the score.
constexpr double tail_much_better = 2.0;

// Headers are a whole number of 16-bit words long.
constexpr int32_t header_step = 2;

// The usual sides of a texture: a power of two or a multiple of 8.
bool usual_side(int32_t side) { return side % 8 == 0 || (side > 0 && (side & (side - 1)) == 0); }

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

std::vector<uint16_t> colours_of(const raw_guess_constraints &known) {
  std::vector<uint16_t> colours;
  if (known.palette == nullptr) return colours;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(known.palette);
  for (int32_t k = 0; k < known.pal_entries; ++k)
    colours.push_back(uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8));
  return colours;
}

int32_t entries_for(const form &f, int32_t pal_entries) { return std::min(pal_entries, f.pal); }

// Index of a form in the table's order, for a stable ranking.
int form_rank(const raw_guess &g) {
  return g.pal != 0 ? 10 + (g.pal == RAW_PAL_16 ? 0 : 1) : g.fmt * 100 + g.bpp;
}

// A reading with the length of its code.
struct candidate {
  reading r;
  double bits;
};

// Shortest code first; among equal scores a plausible shape, then the
// table's order of forms, then the squarer shape, then the narrower one,
// then the nearer start.
bool better(const candidate &ca, const candidate &cb) {
  const raw_guess &a = ca.r.guess, &b = cb.r.guess;
  if (a.score != b.score) return a.score > b.score;
  if (ca.bits != cb.bits) return ca.bits < cb.bits;
  const bool pa = plausible_shape(a.width, a.height), pb = plausible_shape(b.width, b.height);
  if (pa != pb) return pa;
  if (form_rank(a) != form_rank(b)) return form_rank(a) < form_rank(b);
  const auto skew = [](const raw_guess &g) {
    return std::max(g.width, g.height) / double(std::min(g.width, g.height));
  };
  if (skew(a) != skew(b)) return skew(a) < skew(b);
  if (a.width != b.width) return a.width < b.width;
  return ca.r.offset < cb.r.offset;
}

double extra_bits(const reading &r) {
  return (r.guess.bytes_left > 0 ? tail_bits : 0) + (r.offset > 0 ? header_bits : 0);
}

void code(candidate &c, std::span<const uint8_t> bytes, const palette_colours &colours,
          int64_t samples, bool thorough = false) {
  c.bits = code_length(bytes, c.r.guess, c.r.offset, colours, samples, thorough) + extra_bits(c.r);
  c.r.guess.score = score_of(c.bits, int64_t(bytes.size()));
}

// Codes the candidates, on several threads where there are many.
void code_all(reading_pool &pool, std::span<candidate> candidates, std::span<const uint8_t> bytes,
              const palette_colours &colours, int64_t samples, bool thorough = false) {
  int64_t pixels = 0;
  for (const candidate &c : candidates)
    pixels += std::min(samples, int64_t(c.r.guess.width) * c.r.guess.height);
  const int64_t each = candidates.empty() ? 0 : pixels / int64_t(candidates.size());
  pool.for_each(candidates.size(), thorough ? 3 * each : each,
                [&](size_t k) { code(candidates[k], bytes, colours, samples, thorough); });
}

// Screens the candidates: when there are many, coded from a few samples
// and only the best kept; then all coded from more samples, best first,
// at most `kept` of them.
void screen(reading_pool &pool, std::vector<candidate> &candidates, std::span<const uint8_t> bytes,
            const palette_colours &colours, size_t kept) {
  const auto shorter = [](const candidate &a, const candidate &b) { return a.bits < b.bits; };
  const screen_step &first = screens[0], &second = screens[1];
  if (candidates.size() > first.kept) {
    code_all(pool, candidates, bytes, colours, first.samples);
    std::sort(candidates.begin(), candidates.end(), shorter);
    candidates.resize(first.kept);
  }
  code_all(pool, candidates, bytes, colours, second.samples);
  std::sort(candidates.begin(), candidates.end(), shorter);
  if (candidates.size() > kept) candidates.resize(kept);
}

bool same_interpretation(const reading &a, const reading &b) {
  const raw_guess &x = a.guess, &y = b.guess;
  return x.fmt == y.fmt && x.bpp == y.bpp && x.pal == y.pal && x.width == y.width &&
         x.height == y.height && a.offset == b.offset;
}

// Codes the best of the screened candidates in full, at least `wanted`,
// best first, and drops the others. The first `assured` candidates are
// coded in full whatever the others' screened bits: a screen's few samples
// of a large image cost more per pixel than all of them do (every colour
// is new there), which weighs against a reading of the whole data and
// for one of a small part of it, whose bytes left over cost their 8 bits
// exactly.
void code_best(reading_pool &pool, std::vector<candidate> &candidates,
               std::span<const uint8_t> bytes, const palette_colours &colours, size_t wanted,
               size_t assured = 0) {
  const std::vector<candidate> sure(candidates.begin(),
                                    candidates.begin() + std::ptrdiff_t(std::min(assured, candidates.size())));
  std::sort(candidates.begin(), candidates.end(),
            [](const candidate &a, const candidate &b) { return a.bits < b.bits; });
  const size_t kept = std::max(full_rows, wanted);
  if (candidates.size() > kept) candidates.resize(kept);
  for (const candidate &c : sure)
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const candidate &d) { return same_interpretation(c.r, d.r); }))
      candidates.push_back(c);
  code_all(pool, candidates, bytes, colours, score_samples);
  std::sort(candidates.begin(), candidates.end(), better);
}

// The best are coded once more with more predictors.
void refine_best(reading_pool &pool, std::vector<candidate> &candidates,
                 std::span<const uint8_t> bytes, const palette_colours &colours, const raw_guess_constraints &known) {
  // Where nothing saves much (noise, compressed data), no predictor would.
  if (candidates.empty() || candidates.front().r.guess.score < worth_refining) return;
  size_t refined = std::min(candidates.size(), refined_rows);
  // A reading of a part of the data is refined with the reading of all of
  // it at the same width, where there is one: what a predictor gains on
  // the part it gains on the whole.
  const size_t firsts = refined;
  for (size_t k = 0; k < firsts; ++k) {
    const raw_guess &g = candidates[k].r.guess;
    if (g.bytes_left == 0) continue;
    const auto whole = std::find_if(candidates.begin() + std::ptrdiff_t(refined), candidates.end(), [&](const candidate &c) {
      const raw_guess &w = c.r.guess;
      return w.bytes_left == 0 && w.fmt == g.fmt && w.bpp == g.bpp && w.pal == g.pal && w.width == g.width &&
             c.r.offset == candidates[k].r.offset;
    });
    if (whole != candidates.end()) std::iter_swap(whole, candidates.begin() + std::ptrdiff_t(refined++));
  }
  // A reading at the width of one frame of a strip (an animation's frames
  // side by side, a texture that tiles across) has its rows in
  // near-identical runs, and codes well: the strip's own reading, which
  // may rank far below it, is refined with it, as only its predictors
  // show the frames. Only a tall reading is one frame of a strip of frames
  // no flatter than 2:1. The frames are looked for in more pixels than a
  // score samples: the first frame is a small part of a long row, which a
  // few runs of samples would judge by chance.
  const candidate best = candidates.front();
  const raw_guess &g = best.r.guess;
  if (g.height > g.width)
    for (int32_t count = 2; count <= most_frames; ++count) {
      if (g.height % count != 0) continue;
      candidate strip = best;
      strip.r.guess.width = g.width * count;
      strip.r.guess.height = g.height / count;
      if ((known.width != 0 && known.width != strip.r.guess.width) ||
          (known.height != 0 && known.height != strip.r.guess.height) ||
          !frames_side_by_side(bytes, strip.r.guess, strip.r.offset, colours, g.width, 4 * score_samples))
        continue;
      auto there = std::find_if(candidates.begin(), candidates.end(),
                                [&](const candidate &c) { return same_interpretation(c.r, strip.r); });
      if (there == candidates.end()) there = candidates.insert(there, strip);
      else if (size_t(there - candidates.begin()) < refined) continue;
      std::iter_swap(there, candidates.begin() + std::ptrdiff_t(refined++));
    }
  code_all(pool, std::span(candidates).first(refined), bytes, colours, score_samples, true);
  std::sort(candidates.begin(), candidates.end(), better);
}

// A 4-bit image of an odd pixel count is stored with the low half of its
// last byte zero: one whose last byte has it set is no such image.
bool padding_is_clear(std::span<const uint8_t> bytes, const form &f, const raw_guess &g) {
  const int64_t n = int64_t(g.width) * g.height;
  if (f.bits != 4 || n % 2 == 0) return true;
  return (bytes[size_t(n / 2)] & 0x0F) == 0;
}

// The bits one stored pixel of a form takes.
int32_t bits_of(const raw_guess &g) { return g.pal != 0 ? (g.pal == RAW_PAL_16 ? 4 : 8) : g.bpp; }

// Where the indices of the data stop being ones the palette has, per form:
// the pixel count from each starting byte up to max_offset that holds only
// valid indices.
class index_runs {
 public:
  index_runs(std::span<const uint8_t> bytes, const form &f, int32_t entries, int32_t max_offset)
      : per_byte_(8 / f.bits), length_(int64_t(bytes.size()) * per_byte_) {
    // The invalid pixels up to the first one past the last start.
    const int64_t last_start = int64_t(max_offset) * per_byte_;
    for (int64_t i = 0; i < length_; ++i) {
      const uint8_t byte = bytes[size_t(i / per_byte_)];
      const int32_t index = f.bits == 8 ? byte : i % 2 == 0 ? byte >> 4 : byte & 0x0F;
      if (index < entries) continue;
      invalid_.push_back(i);
      if (i >= last_start) break;
    }
  }
  // Valid pixels from byte `offset` on.
  int64_t from(int32_t offset) const {
    const int64_t start = int64_t(offset) * per_byte_;
    for (const int64_t bad : invalid_)
      if (bad >= start) return bad - start;
    return length_ - start;
  }

 private:
  int64_t per_byte_;
  int64_t length_;
  std::vector<int64_t> invalid_;
};

}  // namespace

namespace volkra::guess {

bool valid_request(const uint8_t *data, int32_t size, const raw_guess_constraints *known,
                   const raw_guess *named, const void *out, int32_t max) {
  if ((data == nullptr && size > 0) || size < 0 || known == nullptr ||
      (out == nullptr && max > 0) || max < 0 || !valid_constraints(*known))
    return false;
  return named == nullptr || valid_named(*named, known->palette != nullptr);
}

std::vector<reading> rank_readings(std::span<const uint8_t> bytes, const raw_guess_constraints &known,
                                   const raw_guess *named, int32_t max_offset, size_t max) {
  const int32_t size = int32_t(bytes.size());
  const bool has_palette = known.palette != nullptr;
  palette_colours colours;
  colours.colours = colours_of(known);
  reading_pool pool;
  const std::vector<form> forms = open_forms(known);
  max_offset = std::clamp(max_offset, 0, std::max(size - 1, 0));

  std::vector<index_runs> valid;
  if (has_palette)
    for (const form &f : forms)
      valid.emplace_back(bytes, f, entries_for(f, known.pal_entries), max_offset);
  const auto fits = [&](size_t k, const raw_guess &g, int32_t offset) {
    const int64_t n = int64_t(g.width) * g.height;
    return (!has_palette || n <= valid[k].from(offset)) &&
           padding_is_clear(bytes.subspan(size_t(offset)), forms[k], g);
  };
  const auto add = [&](std::vector<candidate> &into, size_t k, const std::vector<raw_guess> &found,
                       int32_t offset, bool plausible_only) {
    for (const raw_guess &g : found)
      if ((!plausible_only || plausible_shape(g.width, g.height)) && fits(k, g, offset))
        into.push_back({{g, offset}, 0});
  };

  // The whole data from byte 0.
  std::vector<candidate> at_start;
  for (size_t k = 0; k < forms.size(); ++k)
    add(at_start, k, exact_fits(forms[k], size, known.width, known.height), 0, false);
  const size_t kept = std::max(full_rows, max);
  screen(pool, at_start, bytes, colours, kept);
  // The best readings of the whole data are coded in full beside any of a
  // part of it.
  const size_t whole_data = std::min(at_start.size(), assured_rows);

  // A length may split into a texture's shape by chance (2799 x 2997 at 4
  // bits): only an exact fit that looks like a texture keeps the others
  // out. Otherwise (a prime length, a dump with a tail) readings of a part
  // of the data from the start: all but a short tail, and texture shapes
  // that leave more, as long as the bytes they leave, at 8 bits each, cost
  // no more than the best reading so far.
  const bool convincing = std::any_of(at_start.begin(), at_start.end(), [](const candidate &c) {
    return plausible_shape(c.r.guess.width, c.r.guess.height) && c.r.guess.score >= convincing_score;
  });
  // An exact fit of a texture's usual sides, however little it saves (a
  // grainy photograph): a tail of thousands of odd shapes beside it would
  // come first by the luck of its samples alone.
  const bool textured_length = std::any_of(at_start.begin(), at_start.end(), [](const candidate &c) {
    const raw_guess &g = c.r.guess;
    return usual_side(g.width) && usual_side(g.height) && plausible_shape(g.width, g.height);
  });
  // A short tail behind a texture (a dump with a few bytes more), of a
  // texture's shape unless the caller gives a side, whatever the exact fits.
  const int32_t most_left = short_tail;
  std::vector<candidate> tails;
  const bool shape_open = known.width == 0 && known.height == 0;
  for (size_t k = 0; k < forms.size(); ++k) {
    std::vector<raw_guess> found = tail_fits(forms[k], size, known.width, known.height, most_left);
    // Beside an exact fit that looks like a texture, or has its sides,
    // only the usual sides.
    if ((convincing || textured_length) && shape_open)
      std::erase_if(found, [](const raw_guess &g) { return !usual_side(g.width) || !usual_side(g.height); });
    add(tails, k, found, 0, shape_open);
  }
  screen(pool, tails, bytes, colours, kept);
  if (!convincing) {
    std::vector<candidate> parts;
    double best = 8.0 * size;
    for (const std::vector<candidate> *found : {&at_start, &tails})
      if (!found->empty()) best = std::min(best, found->front().bits);
    for (size_t k = 0; k < forms.size(); ++k) {
      std::vector<raw_guess> found = part_fits(forms[k], size, known.width, known.height);
      // Those among the tails already, and those whose bytes left cost
      // more than the best reading.
      const int64_t most_pixels = int64_t(size) * 8 / forms[k].bits;
      std::erase_if(found, [&](const raw_guess &g) {
        const bool tail = g.bytes_left <= most_left && g.height == most_pixels / g.width;
        return tail || 8.0 * g.bytes_left > best;
      });
      add(parts, k, found, 0, false);
    }
    screen(pool, parts, bytes, colours, kept);
    at_start.insert(at_start.end(), parts.begin(), parts.end());
  }
  // Beside an exact fit that looks like a texture, a tail is kept only
  // where it fits much better, as a reading past a header is (its score
  // from a screen's samples, two points higher).
  if (convincing) {
    const double best_exact = at_start.empty() ? 0.0 : at_start.front().bits;
    const double margin = tail_much_better / 100.0 * 8.0 * size;
    std::erase_if(tails, [&](const candidate &c) { return c.bits > best_exact - margin; });
  }
  at_start.insert(at_start.end(), tails.begin(), tails.end());

  code_best(pool, at_start, bytes, colours, max, whole_data);
  refine_best(pool, at_start, bytes, colours, known);

  // Past a header: the rest of the data from each even byte up to
  // max_offset, as a texture's shape; kept only where it fits much better.
  // They are ranked apart, so that the readings from byte 0 are those that
  // raw_guess_rank gives.
  if (max_offset > 0) {
    std::vector<candidate> later;
    for (int32_t offset = header_step; offset <= max_offset; offset += header_step)
      for (size_t k = 0; k < forms.size(); ++k) {
        std::vector<raw_guess> found = exact_fits(forms[k], size - offset, known.width, known.height);
        std::erase_if(found, [](const raw_guess &g) { return !usual_side(g.width) || !usual_side(g.height); });
        add(later, k, found, offset, true);
      }
    screen(pool, later, bytes, colours, header_rows);
    code_best(pool, later, bytes, colours, 0);
    refine_best(pool, later, bytes, colours, known);
    const double best_at_start = at_start.empty() ? 0.0 : at_start.front().r.guess.score;
    std::erase_if(later, [&](const candidate &c) { return c.r.guess.score < best_at_start + much_better; });
    at_start.insert(at_start.end(), later.begin(), later.end());
    std::sort(at_start.begin(), at_start.end(), better);
  }

  // The named interpretation first, when the data holds it.
  std::vector<reading> ranked;
  if (named != nullptr) {
    const int64_t bits = bits_of(*named);
    const int32_t needed = stored_size_for_bits(int64_t(named->width) * named->height, bits);
    const form f{named->fmt, named->bpp, named->pal, int32_t(bits)};
    const bool indices_valid =
        named->pal == 0 || int64_t(named->width) * named->height <=
                               valid_index_run(bytes, f, entries_for(f, known.pal_entries));
    if (needed >= 0 && needed <= size && indices_valid) {
      candidate first{{*named, 0}, 0};
      first.r.guess.bytes_left = size - needed;
      first.r.guess.named = 1;
      code(first, bytes, colours, score_samples);
      ranked.push_back(first.r);
    }
  }
  for (const candidate &c : at_start) {
    if (ranked.size() >= max) break;
    if (ranked.empty() || !same_interpretation(c.r, ranked.front())) ranked.push_back(c.r);
  }
  return ranked;
}

}  // namespace volkra::guess

extern "C" int32_t raw_guess_rank(const uint8_t *data, int32_t size,
                                  const raw_guess_constraints *known, const raw_guess *named,
                                  raw_guess *out, int32_t max) {
  if (!valid_request(data, size, known, named, out, max)) return volkra::refuse();
  if (size == 0 || max == 0) return 0;
  return volkra::guard(int32_t{-1}, [&] {
    const std::vector<reading> ranked =
        rank_readings(std::span<const uint8_t>(data, size_t(size)), *known, named, 0, size_t(max));
    for (size_t k = 0; k < ranked.size(); ++k) out[k] = ranked[k].guess;
    return int32_t(ranked.size());
  });
}
