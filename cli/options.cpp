// Option value tables, their parsers and the help text built from them.
#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

#ifndef ZEMBRIX_CONTACT
#error "ZEMBRIX_CONTACT (the address for bug reports) is set by the build"
#endif

namespace {

// A name as typed after an option and the value it stands for.
struct mode_name {
  const char *name;
  int32_t value;
};

// The empty name must stay the first row here and in bpp_modes, because print_help leaves out row
// 0 of both. In pal_modes the first row is a real name, "none", and is printed.
constexpr mode_name fmt_modes[] = {{"", 0}, {"i", 1}, {"ia", 2}, {"rgba", 3}};
constexpr mode_name bpp_modes[] = {{"", 0}, {"4bpp", 4}, {"8bpp", 8}, {"16bpp", 16}, {"32bpp", 32}};
constexpr mode_name pal_modes[] = {{"none", 0}, {"pal16", 16}, {"pal256", 256}};

// The comparison is exact, letter case included. Each caller chooses what an unknown name gives.
int32_t lookup(std::span<const mode_name> table, const char *text, int32_t missing) {
  for (const mode_name &row : table)
    if (std::strcmp(row.name, text) == 0) return row.value;
  return missing;
}

// A text of decimal digits only (the empty text included) is a number,
// capped at INT32_MAX; anything else is looked up by name.
int32_t number_or_name(std::span<const mode_name> table, const char *text) {
  // strspn gives the length of the leading digits, so the character there is the null only when
  // nothing else follows. "16bpp" stops at 'b' and is looked up, giving 16; "-4" stops at the
  // sign, matches no name and gives -1.
  if (text[std::strspn(text, "0123456789")] != '\0') return lookup(table, text, -1);
  // The digits carry no sign, so the result is never negative, and strtoll stops at its own
  // maximum on overflow. The cap then keeps 4294967300 from wrapping to 4: it gives 2147483647.
  // The empty text gives 0.
  const long long n = std::strtoll(text, nullptr, 10);
  return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

void print_names(std::FILE *out, std::span<const mode_name> rows) {
  for (const mode_name &row : rows) std::fprintf(out, " %s\n", row.name);
}

}  // namespace

// An unknown name gives 0, the same as the empty text, so a caller cannot tell the two apart here;
// the other two parsers give -1 for an unknown name.
int32_t get_fmt_mode(const char *text) { return lookup(fmt_modes, text, 0); }
// A number is not checked against the table: "7" comes back as 7, so the result may be a depth
// that no row lists.
int32_t get_bpp_mode(const char *text) { return number_or_name(bpp_modes, text); }
// "256" and "pal256" both give 256; "none", "0" and the empty text all give 0.
int32_t get_pal_mode(const char *text) { return number_or_name(pal_modes, text); }

void print_help(std::FILE *out, const char *argv0) {
  std::fprintf(out,
               "%s help\n"
               "Usage: %s [args]\n"
               "\n"
               "Option        Usage\n"
               " -t           Translate a raw image from one format to another\n"
               " -c           Convert to or from PNG\n"
               " -a           Auto detect raw type based off filename\n"
               " -w width     Width\n"
               " -h height    Height\n"
               "Output options\n"
               " -o file      Output file\n"
               " -f fmt-spec  Output format\n"
               " -b bpp-spec  Output bits per pixel\n"
               " -p pal-spec  Output palette type\n"
               " -l file      Output palette file\n"
               "Input options\n"
               " -i file      Input file\n"
               " -e fmt-spec  Input format\n"
               " -d bpp-spec  Input bits per pixel\n"
               " -q pal-spec  Input palette type\n"
               " -g file      Input palette file\n",
               argv0, argv0);
  std::fputs("Valid values for fmt-spec:\n", out);
  // Row 0 is the empty name, which would print as a blank line.
  print_names(out, std::span(fmt_modes).subspan(1));
  std::fputs("Valid values for bpp-spec: (if not '4', '8', '16' or '32')\n", out);
  print_names(out, std::span(bpp_modes).subspan(1));
  std::fputs("Valid values for pal-spec: (if not '16' or '256')\n", out);
  print_names(out, pal_modes);
  // fputs prints the text as it stands, so a percent sign in the contact address needs no escape.
  std::fputs("Format for auto detection raw filenames:\n"
             "   ...*_property1.value_property2.value..._propertyN.value*...\n"
             " Where properties are prefixed with a '_' charachter, and their value is predictable\n"
             " Properties, and their potential values are:\n"
             "   fmt.{rgba|ia|i}    To set the pixel format\n"
             "   bpp.{4|8|16|32}    To set the bits per pixel\n"
             "   pal.{none|16|256}  To set the palette length\n"
             "   w.{UNSIGNED}       To set the width of the image\n"
             "   h.{UNSIGNED}       To set the height of the image\n"
             " Unknown tokens are ignored. All of the following are valid names:\n"
             "   fmt.ia_bpp.8_w.32_h.16_texture.raw\n"
             "   fmt.rgba_bpp.16_pal.256_w.16_h.32_texture.bin\n"
             "   fmt.i_bpp.4_w.16_h.16.raw\n"
             "   fmt.rgba_bpp.16_pal.none_w.32_h.16\n"
             "   texture_0x06001000_fmt.rgba_bpp.16_w.32_h.32.raw\n"
             "\n"
             "Report bugs to " ZEMBRIX_CONTACT "\n",
             out);
}
