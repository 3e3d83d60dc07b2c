// The guess operation (--guess): ranks the formats and sizes that a raw file
// may hold and prints them as a table (or JSON lines), best first; with
// --guess-png it also writes each candidate shown as a PNG file.
#pragma once

#include "libvolkra.h"

#include <cstdint>

// What a guess run knows: the input's parameters from -e, -d, -q, -w and -h
// (0 when open), the file names, -a, and the options of --guess: the rows,
// the preview folder and scale (0: automatic), JSON lines for the table,
// and where the image starts (--offset; -1 when absent, when readings a
// few bytes in are looked at too).
struct guess_request {
  const raw_image *known = nullptr;
  const char *input_name = nullptr;
  const char *input_palette_name = nullptr;
  bool auto_detect = false;
  int32_t rows = 10;
  const char *png_dir = nullptr;
  int32_t png_compression = RAW_PNG_COMPRESSION_DEFAULT;  // of the previews
  bool json = false;
  int32_t scale = 0;
  int64_t offset = -1;
};

// Runs the guess: 0 when at least one interpretation fits, otherwise -1
// after its "Error: " message.
int guess(const guess_request &request);
