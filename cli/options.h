// The command line's option values (fmt-spec, bpp-spec, pal-spec) and help.
#pragma once

#include <cstdint>
#include <cstdio>

// The short options as getopt reads them: a letter followed by ':' takes an
// argument.
inline constexpr char short_option_letters[] = "tcaw:h:o:f:b:p:l:i:e:d:q:g:";

// Format code for a fmt-spec; 0 when the text names no format.
int32_t get_fmt_mode(const char *text);
// Bits per pixel for a bpp-spec (digits or a name); -1 when it is neither.
int32_t get_bpp_mode(const char *text);
// Palette type for a pal-spec (digits or a name); -1 when it is neither.
int32_t get_pal_mode(const char *text);

// The help, naming the program as it was invoked.
void print_help(std::FILE *out, const char *argv0);
