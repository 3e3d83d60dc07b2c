// Palettes and quality on the command line: what --use-palette,
// --best-palette, --dither, --round and --report ask of a run, and the
// note that --report prints.
#pragma once

#include "long_options.h"

#include "libvolkra.h"

#include <cstdint>
#include <vector>

// The options of one encoding, in the form raw_to_raw_ex takes them.
struct encode_request {
  uint32_t flags = 0;
  std::vector<uint16_t> palette;  // a given palette as its file stores it, or none

  // Whether anything differs from the plain conversion.
  bool any() const { return flags != 0 || !palette.empty(); }
  const uint16_t *entries() const { return palette.empty() ? nullptr : palette.data(); }
  int32_t count() const { return int32_t(palette.size()); }
};

// The request for the raw output `out`, whose parameters are set: refuses
// the options that its form cannot take and reads the given palette file.
// Returns 0, or -1 after its "Error: " message.
int make_encode_request(const long_option_values &values, const raw_image &out,
                        encode_request &request);

// Refuses, for a PNG output, the options that need a colour-indexed one.
// Returns 0, or -1 after its "Error: " message.
int check_png_output_request(const long_option_values &values);

// After a conversion to the palette of --use-palette `palette_name`: how
// many pixels changed their alpha because it has no entry of theirs.
void note_palette_alpha(const encode_request &request, const raw_image &input,
                        const raw_image &output, const char *palette_name);

// The --report note: the output, decoded to rgba32 as the tool decodes it,
// against the input as read; with a name (one of many images), naming it.
void note_quality(const raw_image &input, const raw_image &output, const char *name = nullptr);
// The same for a PNG output: the file is read back when it is a regular
// file; any other file (a device, a pipe) holds the input's own rgba32 form.
void note_png_quality(const raw_image &input, const char *png_name);
