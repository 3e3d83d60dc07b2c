// The outputs of a run, checked before the first is written so that they
// cannot destroy each other or an input.
#pragma once

// The names a run reads and writes. A palette name is null when no palette
// is read, or none written.
struct run_files {
  const char *input_image = nullptr;
  const char *input_palette = nullptr;
  const char *output_image = nullptr;
  const char *output_palette = nullptr;
  // A conversion: its output image, a PNG or raw pixels, never replaces its
  // input image, which is of the other kind.
  bool converts = false;
  // The palette that --use-palette reads, or null.
  const char *given_palette = nullptr;
};

// Refuses, with its "Error: " message, an output image and output palette
// that are the same file, an output palette that is the input image, an
// output image that is the input palette, for a conversion an output image
// that is the input image, and an output image that is the given palette,
// in that order: 0, or -1. The output palette may be the given palette, as
// it may be the input palette. A line of a run of many that is being
// interrupted is refused first, without a message.
int check_outputs(const run_files &files);

// Whether two names are the same file: the same name, or one existing
// regular file under two names. A device is never the same file.
bool same_file(const char *a, const char *b);
