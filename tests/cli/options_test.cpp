// Option values: fmt-spec, bpp-spec and pal-spec texts to record values.
#include "options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// The value is what the parser returns for the text, refused texts included, so a table can mix
// good and bad spellings.
struct spec_case {
  const char *text;
  int32_t value;
};

TEST(OptionValues, FormatNames) {
  // Names match exactly and in lower case: a numeral, a prefix such as "rgb" or a trailing space
  // gives 0.
  const spec_case cases[] = {{"rgba", 3}, {"ia", 2}, {"i", 1},    {"RGBA", 0},
                             {"3", 0},    {"", 0},   {"rgb", 0},  {"rgba ", 0}};
  for (const spec_case &c : cases) EXPECT_EQ(get_fmt_mode(c.text), c.value) << '"' << c.text << '"';
}

TEST(OptionValues, BitsPerPixel) {
  // An unsupported depth such as 12 passes through, empty text gives 0, malformed text gives -1,
  // and overflow stops at INT_MAX.
  const spec_case cases[] = {
      {"16", 16},     {"16bpp", 16}, {"016", 16},  {"12", 12},    {"0", 0},
      {"", 0},        {"-16", -1},   {"16 ", -1},  {"16BPP", -1}, {"0x10", -1},
      {"4bpp", 4},    {"8bpp", 8},   {"32bpp", 32}, {"+8", -1},
      {"999999999999", INT_MAX},
  };
  for (const spec_case &c : cases) EXPECT_EQ(get_bpp_mode(c.text), c.value) << '"' << c.text << '"';
}

TEST(OptionValues, PaletteTypes) {
  // Digits may stand alone, but "pal" without them gives -1.
  const spec_case cases[] = {
      {"none", 0}, {"0", 0},    {"pal256", 256}, {"256", 256},   {"pal16", 16},
      {"16", 16},  {"0256", 256}, {"5", 5},      {"pal", -1},    {"None", -1},
      {"", 0},     {"-16", -1},  {"999999999999", INT_MAX},
  };
  for (const spec_case &c : cases) EXPECT_EQ(get_pal_mode(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
