// PNG interchange with image editors: the PNG steps of the convert operation
// as --any-png and --indexed-png choose them.
//
// Without either option each step is the plain one (png_to_raw, the rgba32
// export). --any-png reads every PNG that libpng reads. --indexed-png writes
// a colour-indexed image as an indexed PNG, palette and indices unchanged,
// and, when the output is colour-indexed, reads an indexed PNG keeping its
// indices and palette; it implies --any-png for the import. A PNG that does
// not fit the output's palette takes the usual route, RGBA and then the
// quantizer, and a note says why.
#pragma once

#include "long_options.h"

#include "libvolkra.h"

#include <cstdint>

// Makes the output record from the input record in the output stage.
using output_maker = int (*)(const raw_image *in, raw_image *out);

// What the import of a PNG input made.
struct png_input {
  // raw_to_raw, or a copy of the record when it holds the file's indices
  // and palette in the output's form.
  output_maker make_output = raw_to_raw;
  // Why the indices were not kept (RAW_PNG_KEPT when they were, or when the
  // output is not colour-indexed).
  raw_png_fit fit{RAW_PNG_KEPT, 0, -1, -1};
  // With --indexed-png, the output's palette type; 0 otherwise.
  int32_t output_pal = 0;
};

// The raw output that a PNG input is read for: the record as the options
// set it and, with -a, the file name that the output stage reads it from.
struct png_input_target {
  const raw_image &output;
  const char *output_name;
  bool auto_detect;
};

// Reads the PNG file `name` into `img` as the options ask, for `target`: 0,
// or -1 with errno as the library set it.
int read_png_input(const char *name, raw_image &img, const long_option_values &options,
                   const png_input_target &target, png_input &made);

// The note on a refused PNG input, for the import the options chose.
void note_png_input_refused(const char *name, const long_option_values &options);

// After a successful run: why the indices of the PNG input were not kept,
// or that unused palette entries were dropped to keep them (not when
// `options_chose`: palette options made the output from the colours).
void note_png_input(const char *name, const raw_image &img, const png_input &made,
                    bool options_chose);

// Writes `img` as a PNG file as the options ask: 0, or non-zero with errno,
// and the errno of a failed write or close in *system_error (0: none).
int write_png_output(const raw_image &img, const char *name, const long_option_values &options,
                     int *system_error);
