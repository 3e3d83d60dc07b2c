// Guessing what a raw file holds: the candidate interpretations of a length
// of bytes, and the score that ranks them.
#pragma once

#include "libvolkra.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace volkra::guess {

// A pixel form a raw file may hold, with the bits one stored pixel takes.
struct form {
  int32_t fmt;
  int32_t bpp;
  int32_t pal;
  int32_t bits;
};

// The forms the constraints leave open: the direct-colour ones, or with a
// palette the colour-indexed ones, in the order i4, i8, ia4, ia8, ia16,
// rgba16, rgba32 (ci4, ci8).
std::vector<form> open_forms(const raw_guess_constraints &known);

// The interpretations of `length` bytes in form f whose size is exactly
// length, with the width and height the constraints give (0: any).
std::vector<raw_guess> exact_fits(const form &f, int32_t length, int32_t width, int32_t height);

// Interpretations in form f that use a prefix of `length` bytes and leave
// at most `most_left` over: for each width up to 4096 (or the given one)
// the tallest image that fits.
std::vector<raw_guess> tail_fits(const form &f, int32_t length, int32_t width, int32_t height,
                                 int32_t most_left);

// Interpretations in form f that use a part of `length` bytes from the
// start: for power-of-two widths up to 4096 (or the given one) every
// power-of-two height that leaves some over.
std::vector<raw_guess> part_fits(const form &f, int32_t length, int32_t width, int32_t height);

// Whether a texture could have this shape: both sides at least 4 and at
// most 8192, neither more than 8 times the other.
bool plausible_shape(int32_t width, int32_t height);

// The palette of colour-indexed data as RGBA5551 values, read from entries
// stored as a record stores them, and where the data first uses each entry,
// found as the readings ask for it (so one palette_colours serves the
// readings of one data only), from whichever thread codes them.
struct palette_colours {
  std::vector<uint16_t> colours;
  struct first_uses {
    int32_t offset;
    int32_t bits;
    std::array<int64_t, 256> first;
  };
  mutable std::deque<first_uses> uses;  // a deque: what was found stays where it is
  mutable std::mutex uses_lock;
};

// How many pixels of the data, from the first, hold indices below the
// palette's size in form f (a colour-indexed one): the data's pixel count
// when every index is valid.
int64_t valid_index_run(std::span<const uint8_t> data, const form &f, int32_t entries);

// The length in bits of a code for the whole data under one interpretation
// whose image starts at byte `offset`: its pixels coded from their
// neighbours (estimated from at most `samples` of them), a share of what
// that saves for a shape that textures seldom have, 8 bits for every byte
// outside the image and 16 for every palette entry that a colour-indexed
// reading leaves unused. `colours` decodes colour-indexed forms; `thorough`
// also tries predicting pixels from where they repeat exactly, which costs
// more passes.
double code_length(std::span<const uint8_t> data, const raw_guess &candidate, int32_t offset,
                   const palette_colours &colours, int64_t samples, bool thorough);

// The most frames side by side that a row is tried as.
inline constexpr int32_t most_frames = 16;

// Whether the candidate's rows are strips of `frame`-wide near copies side
// by side (an animation's frames, a texture that tiles across), as far as
// `samples` of its pixels show: where so, a reading at the width of one
// frame has its rows in near-identical runs, which code well for reasons
// of the true reading's.
bool frames_side_by_side(std::span<const uint8_t> data, const raw_guess &candidate, int32_t offset,
                         const palette_colours &colours, int64_t frame, int64_t samples);

// The score of a code length for `length` bytes: the share of their bits
// that the code saves, as a percentage from 0 to 100 in three decimals.
double score_of(double bits, int64_t length);

// Pixels sampled per interpretation for its score.
inline constexpr int64_t score_samples = 4096;

// One ranked reading: the interpretation and the byte its image starts at.
struct reading {
  raw_guess guess;
  int32_t offset;
};

// The interpretations of the data, best first, at most max of them;
// readings whose image starts at bytes 1 to max_offset are among them only
// where they fit much better than any at 0. The arguments are checked by
// valid_request. May throw std::bad_alloc.
std::vector<reading> rank_readings(std::span<const uint8_t> data, const raw_guess_constraints &known,
                                   const raw_guess *named, int32_t max_offset, size_t max);

// Whether a ranking's arguments are as raw_guess_rank takes them.
bool valid_request(const uint8_t *data, int32_t size, const raw_guess_constraints *known,
                   const raw_guess *named, const void *out, int32_t max);

}  // namespace volkra::guess
