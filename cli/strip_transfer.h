// Translation into a raw image file in strips of whole rows, so that a big
// image never needs a whole-image buffer for its output (nor for its input,
// when that is read from its file as it goes).
#pragma once

#include "libvolkra.h"
#include "volkra_cxx.h"

#include <cstdio>

// Whether the open input file can feed a translation strip by strip: a
// regular file that holds at least the image's raw_get_size bytes.
bool can_stream_from(std::FILE *file, const raw_image &img);

// The largest index of the colour-indexed image in the open file, read from
// its start strip by strip: 0, or -1 with errno (EINVAL: the file is shorter
// than the image).
int largest_index_in(std::FILE *file, const raw_image &img, uint32_t &largest);

enum class strip_result { done, read_failed, write_failed };

// Writes the translation of `in` into the file `name` in the form of `out`
// (in's size), through `output`, which is opened here and closed when all is
// written; the caller commits it. The pixels are read from `input`, from its
// start, or without one taken from in.data. On failure errno says why.
strip_result write_translated_strips(const volkra::translation &translation, const raw_image &in,
                                     std::FILE *input, const raw_image &out, const char *name,
                                     volkra::output_file &output);
