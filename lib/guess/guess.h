// Guessing what a raw file holds: the candidate interpretations of a length
// of bytes, and the score that ranks them.
#pragma once

#include "libvolkra.h"

#include <cstdint>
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
// some over: for each width up to 4096 (or the given one) the tallest image
// that fits, and for power-of-two widths every power-of-two height below it.
std::vector<raw_guess> prefix_fits(const form &f, int32_t length, int32_t width, int32_t height);

// Whether a texture could have this shape: both sides at least 4 and at
// most 8192, neither more than 8 times the other.
bool plausible_shape(int32_t width, int32_t height);

// The palette of colour-indexed data as RGBA5551 values, read from entries
// stored as a record stores them.
struct palette_colours {
  std::vector<uint16_t> colours;
};

// How many pixels of the data, from the first, hold indices below the
// palette's size in form f (a colour-indexed one): the data's pixel count
// when every index is valid.
int64_t valid_index_run(std::span<const uint8_t> data, const form &f, int32_t entries);

// The score of one interpretation of the data, 0 to 100, from at most
// `samples` sampled pixels; `colours` decodes colour-indexed forms.
double score(std::span<const uint8_t> data, const raw_guess &candidate,
             const palette_colours &colours, int64_t samples);

// Pixels sampled per interpretation for its score.
inline constexpr int64_t score_samples = 8192;

}  // namespace volkra::guess
