// Image parameters carried in file names: parsing, generation, and -a.
#include "libvolkra.h"

#include "cli_harness.h"
#include "test_record.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace zembrix_test;

// Fields start at sentinels, so that a test sees which ones a name set.
constexpr raw_image sentinel = {7, 7, 7, 7, nullptr, 7, 7, nullptr};

// In the expected fields a 7 means "still the sentinel", so a row spells out just what its name
// should set: "fmt.iax" expects fmt 2 and 7 everywhere else. A refused row has 7 in all five. A
// name that really carried a 7 could not be told from an untouched field, so new rows should use
// other values.
struct name_case {
  const char *name;
  int error;  // 0 for success
  int32_t fmt, bpp, pal, width, height;
};

// A case shows as the name it parses.
void PrintTo(const name_case &c, std::ostream *out) { *out << '"' << c.name << '"'; }

// Holds no state; it exists to give TEST_P its parameter type. The plain TESTs of the same suite
// name below derive from testing::Test instead, and the instantiated cases are listed under
// Names/NameParsing, so the two do not clash.
class NameParsing : public testing::TestWithParam<name_case> {};

TEST_P(NameParsing, SetsWhatTheNameCarries) {
  const name_case &c = GetParam();
  raw_image img = sentinel;
  // A successful call need not reset errno, so a value left by an earlier case could otherwise
  // pass for the expected one.
  errno = 0;
  const int32_t result = name_gen_raw(c.name, &img);
  if (c.error == 0) {
    EXPECT_EQ(result, 0);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
  }
  // Checked after a refusal too: there the expected values are the sentinels, which proves that
  // nothing was written before the error was found.
  EXPECT_EQ(img.fmt, c.fmt);
  EXPECT_EQ(img.bpp, c.bpp);
  EXPECT_EQ(img.pal, c.pal);
  EXPECT_EQ(img.width, c.width);
  EXPECT_EQ(img.height, c.height);
  // No piece of a name carries the entry count, so it must keep its sentinel in every row.
  EXPECT_EQ(img.pal_entries, 7);
}

// Rows worth knowing before a change to the parser: "fmt.iax" gives 2, so "ia" has to be tried
// before "i", which is a prefix of it. 4294967312 is 2^32 + 16 and would pass as a depth of 16 if
// it were cut to 32 bits before the range check. "w.010" is 10, not octal 8. "dir/fmt.i_bpp.8"
// sets the depth alone, since pieces are split at underscores and the first one starts with
// "dir/". In "w.8_w.16" the later piece wins.
INSTANTIATE_TEST_SUITE_P(
    Names, NameParsing,
    testing::Values(
        // The help's examples.
        name_case{"fmt.ia_bpp.8_w.32_h.16_texture.raw", 0, 2, 8, 7, 32, 16},
        name_case{"fmt.rgba_bpp.16_pal.256_w.16_h.32_texture.bin", 0, 3, 16, 256, 16, 32},
        name_case{"fmt.i_bpp.4_w.16_h.16.raw", 0, 1, 4, 7, 16, 16},
        name_case{"fmt.rgba_bpp.16_pal.none_w.32_h.16", 0, 3, 16, 0, 32, 16},
        name_case{"texture_0x06001000_fmt.rgba_bpp.16_w.32_h.32.raw", 0, 3, 16, 7, 32, 32},
        // Values are compared as prefixes.
        name_case{"fmt.iax", 0, 2, 7, 7, 7, 7},
        name_case{"fmt.intensity", 0, 1, 7, 7, 7, 7},
        name_case{"fmt.rgbaa", 0, 3, 7, 7, 7, 7},
        name_case{"fmt.rgb", EINVAL, 7, 7, 7, 7, 7},
        name_case{"fmt.", EINVAL, 7, 7, 7, 7, 7},
        name_case{"x_fmt._w.3", EINVAL, 7, 7, 7, 7, 7},
        name_case{"FMT.rgba", 0, 7, 7, 7, 7, 7},
        name_case{"fmt", 0, 7, 7, 7, 7, 7},
        // Palette types.
        name_case{"pal.none", 0, 7, 7, 0, 7, 7},
        name_case{"pal.nonesuch", 0, 7, 7, 0, 7, 7},
        name_case{"pal.016", 0, 7, 7, 16, 7, 7},
        name_case{"pal.16", 0, 7, 7, 16, 7, 7},
        name_case{"pal.0", EINVAL, 7, 7, 7, 7, 7},
        name_case{"pal.32", EINVAL, 7, 7, 7, 7, 7},
        name_case{"pal.non", EINVAL, 7, 7, 7, 7, 7},
        name_case{"pal.99999999999", ERANGE, 7, 7, 7, 7, 7},
        // Depths: a decimal number as strtol reads it.
        name_case{"bpp.12", EINVAL, 7, 7, 7, 7, 7},
        name_case{"bpp.", EINVAL, 7, 7, 7, 7, 7},
        name_case{"bpp.+8", 0, 7, 8, 7, 7, 7},
        name_case{"bpp.16bit", 0, 7, 16, 7, 7, 7},
        name_case{"bpp. 32", 0, 7, 32, 7, 7, 7},
        name_case{"bpp.4294967312", ERANGE, 7, 7, 7, 7, 7},
        // Sizes.
        name_case{"w.0", EINVAL, 7, 7, 7, 7, 7},
        name_case{"w.-32", EINVAL, 7, 7, 7, 7, 7},
        name_case{"w.abc", EINVAL, 7, 7, 7, 7, 7},
        name_case{"w.99999999999", ERANGE, 7, 7, 7, 7, 7},
        name_case{"w.2147483647", 0, 7, 7, 7, 2147483647, 7},
        name_case{"w.2147483648", ERANGE, 7, 7, 7, 7, 7},
        name_case{"h.16.raw", 0, 7, 7, 7, 7, 16},
        name_case{"w.010", 0, 7, 7, 7, 10, 7},
        // Separators, order, repeats.
        name_case{"__fmt.i___bpp.8__", 0, 1, 8, 7, 7, 7},
        name_case{"dir/fmt.i_bpp.8", 0, 7, 8, 7, 7, 7},
        name_case{"dir/_fmt.i", 0, 1, 7, 7, 7, 7},
        name_case{"plain.raw", 0, 7, 7, 7, 7, 7},
        name_case{"", 0, 7, 7, 7, 7, 7},
        name_case{"w.8_w.16", 0, 7, 7, 7, 16, 7},
        // A refused name changes nothing, whatever came before the refused piece.
        name_case{"fmt.i_w.8_bpp.7_h.9", EINVAL, 7, 7, 7, 7, 7},
        name_case{"wall_fmt.ia_w.64_h.8_bpp.12.raw", EINVAL, 7, 7, 7, 7, 7},
        name_case{"fmt.rgba_bpp.16_pal.256_w.9_h.99999999999", ERANGE, 7, 7, 7, 7, 7}),
    [](const testing::TestParamInfo<name_case> &param) {
      // GoogleTest takes unique names of letters, digits and underscores, while the rows hold
      // dots, slashes, spaces and an empty string; hence the index goes along with the text.
      return zembrix_test::listing_name(param.index, param.param.name);
    });

TEST(NameParsing, LeavesTheCallersTextAlone) {
  // A writable array, so that a parser cutting the text at its separators in place would show up
  // in the comparison below.
  char name[] = "fmt.rgba_bpp.16_w.4_h.4";
  raw_image img{};
  ASSERT_EQ(name_gen_raw(name, &img), 0);
  EXPECT_STREQ(name, "fmt.rgba_bpp.16_w.4_h.4");
}

TEST(NameParsing, RefusesMissingArguments) {
  raw_image img{};
  errno = 0;
  EXPECT_EQ(name_gen_raw(nullptr, &img), -1);
  EXPECT_EQ(errno, EINVAL);
  // Cleared again, or the EINVAL of the first call would satisfy the second check.
  errno = 0;
  EXPECT_EQ(name_gen_raw("fmt.i", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

using zembrix_test::params;

TEST(NameGeneration, AppendsThePieces) {
  struct gen_case {
    raw_image img;
    const char *prefix;
    const char *name;
  };
  // A palette of 0 produces no "pal." piece, and every generated name ends in an underscore, ready
  // for a base name to follow. The lowest int32_t is written as -2147483647 - 1 because 2147483648
  // does not fit an int before the minus is applied.
  const gen_case cases[] = {
      {params(3, 16, 256, 32, 32), "", "fmt.rgba_bpp.16_pal.256_w.32_h.32_"},
      {params(3, 16, 0, 32, 32), "", "fmt.rgba_bpp.16_w.32_h.32_"},
      {params(1, 4, 0, 16, 16), "", "fmt.i_bpp.4_w.16_h.16_"},
      {params(2, 8, 16, 1, 2), "tex/wall_", "tex/wall_fmt.ia_bpp.8_pal.16_w.1_h.2_"},
      // Every piece whole, however long.
      {params(3, 16, 0, 12345, 12345), "", "fmt.rgba_bpp.16_w.12345_h.12345_"},
      {params(3, 16, 0, 100000, 100000), "", "fmt.rgba_bpp.16_w.100000_h.100000_"},
      {params(3, -2147483647 - 1, 256, -2147483647 - 1, -2147483647 - 1), "",
       "fmt.rgba_bpp.-2147483648_pal.256_w.-2147483648_h.-2147483648_"},
      {params(3, 32, 0, -1, 0), "", "fmt.rgba_bpp.32_w.-1_h.0_"},
  };
  for (const gen_case &c : cases) {
    char buf[80];
    // The buffer is input as well as output: the pieces go after the string it already holds, so
    // it must be terminated before the call.
    std::strcpy(buf, c.prefix);
    EXPECT_EQ(raw_gen_name(&c.img, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, c.name);
  }
  // The longest properties of an image in the model take 40 characters; a
  // buffer one byte short of them is refused, untouched.
  const raw_image longest = params(3, 16, 256, 16383, 16384);
  // The pieces take 9 + 7 + 8 + 8 + 8 = 40 characters, and the terminator makes 41. A length of 40
  // therefore fails by the terminator alone.
  char buf[41] = "";
  errno = 0;
  EXPECT_EQ(raw_gen_name(&longest, buf, 40), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(buf, "");
  // Reuses the same buffer, which works because the refusal above left it an empty string.
  ASSERT_EQ(raw_gen_name(&longest, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "fmt.rgba_bpp.16_pal.256_w.16383_h.16384_");
}

TEST(NameGeneration, RefusesWithoutTouchingTheBuffer) {
  struct refusal {
    const char *why;
    raw_image img;
    size_t len;
    const char *prefix;
  };
  // The name for "39 bytes" would need just 25 with its terminator, so that length is refused for
  // itself, not for lack of room. In the last row the prefix has 23 characters and the pieces 34:
  // 58 bytes with the terminator, which fit the real array of 64 but not the stated 40.
  const refusal cases[] = {
      {"39 bytes", params(3, 16, 0, 1, 1), 39, ""},
      {"no depth", params(3, 0, 0, 1, 1), 64, ""},
      {"no format", params(0, 16, 0, 1, 1), 64, ""},
      {"unknown format", params(4, 16, 0, 1, 1), 64, ""},
      {"prefix leaves no room", params(3, 16, 256, 32, 32), 40, "a_long_folder/and_base_"},
  };
  for (const refusal &c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    std::strcpy(buf, c.prefix);
    // Built with an explicit length, so the comparison covers the bytes after the terminator too
    // and catches a piece written and then cut off again.
    const std::string before(buf, sizeof buf);
    errno = 0;
    EXPECT_EQ(raw_gen_name(&c.img, buf, c.len), nullptr) << c.why;
    EXPECT_EQ(errno, EINVAL) << c.why;
    EXPECT_EQ(std::string(buf, sizeof buf), before) << c.why;
  }
  char buf[64] = "";
  errno = 0;
  EXPECT_EQ(raw_gen_name(nullptr, buf, sizeof buf), nullptr);
  EXPECT_EQ(errno, EINVAL);
  const raw_image img = params(3, 16, 0, 1, 1);
  EXPECT_EQ(raw_gen_name(&img, nullptr, 64), nullptr);
}

TEST(NameGeneration, UnterminatedBufferIsRefused) {
  char buf[48];
  // No terminator anywhere within the stated length, so there is no end to append after. The
  // pieces themselves, 24 characters, would have fitted, and the search for the end has to stop at
  // the length given.
  std::memset(buf, 'x', sizeof buf);
  const raw_image img = params(3, 16, 0, 1, 1);
  errno = 0;
  EXPECT_EQ(raw_gen_name(&img, buf, sizeof buf), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(NameGeneration, RoundTripsEveryValidForm) {
  const int32_t formats[][3] = {{1, 4, 0},  {1, 8, 0},  {2, 4, 0},   {2, 8, 0},  {2, 16, 0},
                                {3, 16, 0}, {3, 32, 0}, {3, 16, 16}, {3, 16, 256}};
  // The products go well past 32 bits (99999 * 99999 is about 10^10): names carry width and height
  // separately, with no limit on the area.
  const int32_t sizes[][2] = {{1, 1},         {32, 16},         {4096, 3},
                              {99999, 99999}, {16384, 16384},   {100000, 100000}};
  for (const auto &f : formats) {
    for (const auto &s : sizes) {
      const raw_image img = params(f[0], f[1], f[2], s[0], s[1]);
      // The trailing underscore matters: without it "fmt." would not start a piece and the format
      // would be lost on the way back. The longest name here, with ".raw", takes 52 bytes of the
      // 64.
      char buf[64] = "base_";
      ASSERT_NE(raw_gen_name(&img, buf, sizeof buf), nullptr);
      std::strcat(buf, ".raw");
      raw_image back{};
      back.pal = 16;  // a name without palette piece leaves pal as it was
      ASSERT_EQ(name_gen_raw(buf, &back), 0) << buf;
      EXPECT_EQ(back.fmt, img.fmt) << buf;
      EXPECT_EQ(back.bpp, img.bpp) << buf;
      EXPECT_EQ(back.pal, img.pal == 0 ? 16 : img.pal) << buf;
      EXPECT_EQ(back.width, img.width) << buf;
      EXPECT_EQ(back.height, img.height) << buf;
    }
  }
}

// ---- -a on the command line --------------------------------------------------

TEST(AutoDetect, NamesOverrideOptionsAndOptionsFillTheRest) {
  scratch_dir dir;
  // The input name says i8 and width 4; the options' -e ia -d 16 -w 9 lose,
  // -h 2 stays. The output name says rgba; -b 32 stays.
  dir.write("tex_fmt.i_bpp.8_w.4.raw", bytes{0, 17, 34, 51, 68, 85, 102, 255});
  // The 8 bytes written are exactly 4 x 2 pixels of i8. The losing options would ask for 9 x 2
  // pixels of 16 bits, 36 bytes.
  const cli_result r = run_zembrix({"-t", "-a", "-e", "ia", "-d", "16", "-w", "9", "-h", "2",
                                    "-i", "tex_fmt.i_bpp.8_w.4.raw", "-o", "out_fmt.rgba.bin",
                                    "-f", "i", "-b", "32"},
                                   dir.path());
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.status, 0);
  const bytes out = dir.read("out_fmt.rgba.bin");
  // 8 pixels of 4 bytes. An ASSERT, because the slice below would run past the end of a shorter
  // file.
  ASSERT_EQ(out.size(), 32u);
  // The second pixel: intensity 17 spread over red, green and blue, with full alpha.
  EXPECT_EQ((bytes(out.begin() + 4, out.begin() + 8)), (bytes{17, 17, 17, 255}));
}

TEST(AutoDetect, WithoutTheFlagNamesAreOnlyNames) {
  scratch_dir dir;
  dir.write("fmt.i_bpp.8_w.4_h.2.raw", bytes(8, 1));
  // The input name describes a complete i8 image and no option does, so the error can come only
  // from the name being left unread.
  const cli_result r = run_zembrix({"-t", "-i", "fmt.i_bpp.8_w.4_h.2.raw", "-o", "fmt.i.raw"},
                                   dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: invalid input format/bpp/palette combination\n");
}

TEST(AutoDetect, ABadPropertyIsReportedWithItsCause) {
  struct bad_name {
    std::vector<std::string> args;
    std::string err;
  };
  // The messages are matched byte for byte, spelling included, and their last line is the C
  // library's text for errno, here in glibc's wording. In the third case the options describe the
  // input fully, so the failure is down to the output name.
  const bad_name cases[] = {
      {{"-t", "-a", "-i", "x_bpp.12.raw", "-o", "o.raw"},
       "Error: problem generating paramaters from name 'x_bpp.12.raw':\nInvalid argument\n"},
      {{"-t", "-a", "-i", "x_w.99999999999.raw", "-o", "o.raw"},
       "Error: problem generating paramaters from name 'x_w.99999999999.raw':\n"
       "Numerical result out of range\n"},
      {{"-t", "-a", "-e", "i", "-d", "8", "-w", "1", "-h", "1", "-i", "in.raw", "-o",
        "o_pal.0.raw"},
       "Error: problem generating paramaters from name 'o_pal.0.raw':\nInvalid argument\n"},
  };
  for (const bad_name &c : cases) {
    scratch_dir dir;
    // The first two cases name inputs that do not exist, yet expect the error about the name:
    // names are parsed before the input file is opened.
    dir.write("in.raw", bytes{9});
    const cli_result r = run_zembrix(c.args, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.messages, c.err);
    // Comparing the whole listing shows that a refused run leaves no output file behind.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"in.raw"});
  }
}

TEST(AutoDetect, ConvertParsesOnlyTheRawSide) {
  // Raw to PNG: the output name is not parsed, so its bad property is no
  // failure; the input's own properties are what count.
  scratch_dir dir;
  dir.write("fmt.i_bpp.8_w.2_h.1.raw", bytes{10, 20});
  // No option gives the format, depth or size, so success also shows that the input name was
  // parsed.
  const cli_result r = run_zembrix(
      {"-c", "-a", "-i", "fmt.i_bpp.8_w.2_h.1.raw", "-o", "bad_bpp.12.png"}, dir.path());
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("bad_bpp.12.png"));
}

}  // namespace
