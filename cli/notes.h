// Notes: lines on standard error, after a run's "Error: " message or on
// success, that say what the tool knows of the cause ("note: " and one line
// of text). They never change the exit status or a file. Each note_* below
// looks at what it explains and prints nothing when its cause is not the one
// at hand.
#pragma once

#include "libvolkra.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Prints "note: " and the formatted text, then a newline, on standard error.
[[gnu::format(printf, 1, 2)]] void note(const char *format, ...);

// Prints as a note the text of a library explanation (raw_explain_*), which
// explain(buf, len) writes as snprintf does; nothing when it is empty.
void note_explained(const std::function<int32_t(char *, size_t)> &explain);

// The short name of a record's form ("rgba16", "ci4", ...), or a
// description of parameters that form none.
const char *form_name(const raw_image &img);

// A raw image file shorter than the image, or (on success) one that lacks
// the byte of an odd 4-bit image's last pixel or is longer than the image.
void note_short_input(const char *name, const raw_image &img);
void note_input_length(const char *name, const raw_image &img);
// A raw image file that holds fewer than offset + the image's bytes.
void note_short_input_at(const char *name, const raw_image &img, int64_t offset);
// The piece of a name that -a refused, and what it may hold.
void note_name_refused(const char *name);
// A refused combination of format, depth and palette type; `name` is the
// file name that -a read (null without -a).
void note_combination_refused(const raw_image &img, const char *name);
// A size that the record's 32-bit sizes cannot hold, or a negative one.
void note_beyond_model(const raw_image &img);
// A colour index at or beyond the palette's entries.
void note_index_beyond_palette(const raw_image &img, const char *palette_name);
// Why a PNG file was not read: by the plain import, and by the import that
// reads every PNG (--any-png), which refuses only damaged and huge files.
void note_png_import_refused(const char *name);
void note_any_png_import_refused(const char *name);
// Why a PNG file was not written: `system_error` is the errno of the write
// or close that failed (0: none did).
void note_png_export_refused(const raw_image &img, int system_error);
// A -w or -h value of which only a leading number was read ("1e3", "9px").
void note_number_read(int letter, const char *text, int32_t value);
// A width or height of 0 (`what`, its option letter, the option's text or
// null when it was not given).
void note_zero_side(const char *what, int letter, const char *text);
// A word that began with "--" but named no long option, with the nearest
// one that `nearest` finds.
void note_unknown_long_option(const char *word, const char *(*nearest)(const char *));
// A number after an option whose value is given only with "=".
void note_detached_value(std::string_view option, const char *word);
// The plain import of a PNG whose transparency key it ignored.
void note_png_key_ignored(const char *name);
// Names of a conversion that end in ".png" in other letter cases.
void note_png_name_case(const char *input, const char *output);
// An output name whose w. and h. are not the size of the image written.
void note_name_size(const char *name, const raw_image &written);
// Words of a single run that are neither options nor their values, which
// the run ignored: one run converts one input, --jobs runs many.
void note_ignored_words(const std::vector<const char *> &words);
