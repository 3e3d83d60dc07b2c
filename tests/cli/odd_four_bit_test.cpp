// 4-bit images (i4, ia4, ci4) of an odd pixel count through the tool: their
// files hold one byte more than the truncated size, whose high half is the
// last pixel, so that no path loses it: translation, PNG export and import,
// and the files of the old, truncated length.
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

struct odd_case {
  const char *name;
  const char *fmt;  // -e / -f
  bool indexed;     // ci4: rgba at 16 bits with a palette of 16
  int32_t width, height;
};

const odd_case odd_cases[] = {
    {"I4_1x1", "i", false, 1, 1},      {"I4_3x3", "i", false, 3, 3},
    {"I4_33x17", "i", false, 33, 17},  {"IA4_1x1", "ia", false, 1, 1},
    {"IA4_3x3", "ia", false, 3, 3},    {"IA4_33x17", "ia", false, 33, 17},
    {"CI4_1x1", "rgba", true, 1, 1},   {"CI4_3x3", "rgba", true, 3, 3},
    {"CI4_33x17", "rgba", true, 33, 17},
};

void PrintTo(const odd_case &c, std::ostream *out) { *out << c.name; }

// 16 distinct RGBA5551 colours, half of them opaque, as a palette file.
bytes sixteen_colours() {
  bytes p;
  for (int k = 0; k < 16; ++k) {
    const int v = (k * 0x0843 + 0x0421 * (k % 3)) & 0xFFFE;
    const int colour = v | (k % 2);
    p.push_back(uint8_t(colour));
    p.push_back(uint8_t(colour >> 8));
  }
  return p;
}

// The file of n 4-bit pixels whose values run down from 15, so that the
// last one is never 0: ceil(n / 2) bytes, the low half of an odd last byte 0.
bytes odd_pixels(int32_t n) {
  bytes b(size_t((n + 1) / 2), 0);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t v = uint8_t(15 - i % 15);
    b[size_t(i / 2)] |= uint8_t(i % 2 == 0 ? v << 4 : v);
  }
  return b;
}

args form_args(const odd_case &c, bool input) {
  args a = {input ? "-e" : "-f", c.fmt, input ? "-d" : "-b", c.indexed ? "16" : "4"};
  if (c.indexed) a = a + args{input ? "-q" : "-p", "16", input ? "-g" : "-l", "in.pal"};
  return a;
}

args size_args(const odd_case &c) {
  return {"-w", std::to_string(c.width), "-h", std::to_string(c.height)};
}

class OddFourBit : public testing::TestWithParam<odd_case> {
 protected:
  void SetUp() override {
    const odd_case &c = GetParam();
    dir.write("in.raw", original);
    if (c.indexed) dir.write("in.pal", sixteen_colours());
  }

  cli_result run(const args &argv) {
    const cli_result r = run_zembrix(argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.messages, "");
    return r;
  }

  scratch_dir dir;
  const bytes original = odd_pixels(GetParam().width * GetParam().height);
};

// To rgba32 and back: every pixel, the last one too, comes back, and the
// file has the last pixel's byte.
TEST_P(OddFourBit, TranslatesBothWays) {
  const odd_case &c = GetParam();
  run(args{"-t", "-i", "in.raw"} + form_args(c, true) + size_args(c) +
      args{"-o", "wide.raw", "-f", "rgba", "-b", "32"});
  ASSERT_EQ(dir.read("wide.raw").size(), size_t(c.width) * size_t(c.height) * 4);
  // The last pixel is never 0, so a lost half byte shows. The indexed way
  // back maps to the same palette, so the indices return.
  args back = args{"-t", "-i", "wide.raw", "-e", "rgba", "-d", "32"} + size_args(c) +
              args{"-o", "back.raw"};
  if (c.indexed)
    back = back + args{"-f", "rgba", "-b", "16", "-p", "16", "-l", "back.pal",
                       "--use-palette", "in.pal"};
  else
    back = back + form_args(c, false);
  run(back);
  EXPECT_EQ(dir.read("back.raw"), original);
}

// Through a PNG file and back (an indexed PNG for ci4, which keeps the
// indices), and through the strip path of a translation into 8 bits.
TEST_P(OddFourBit, GoesThroughPngAndBack) {
  const odd_case &c = GetParam();
  const args indexed = c.indexed ? args{"--indexed-png"} : args{};
  run(args{"-c", "-i", "in.raw"} + form_args(c, true) + size_args(c) + indexed +
      args{"-o", "out.png"});
  args back = args{"-c", "-i", "out.png", "-o", "back.raw"} + form_args(c, false) + indexed;
  if (c.indexed) back = back + args{"-l", "back.pal"};
  run(back);
  EXPECT_EQ(dir.read("back.raw"), original);
}

INSTANTIATE_TEST_SUITE_P(Cli, OddFourBit, testing::ValuesIn(odd_cases),
                         [](const auto &c) { return std::string(c.param.name); });

// A file of the truncated length (as an earlier zembrix wrote it) still
// reads, its last pixel 0; a file one byte longer gives that pixel.
TEST(OddFourBitFiles, OldLengthReadsWithTheLastPixelZero) {
  scratch_dir dir;
  const args to_i8 = {"-t", "-i", "in.raw", "-e", "i", "-d", "4", "-w", "3", "-h", "3",
                      "-o", "out.raw", "-f", "i", "-b", "8"};
  dir.write("in.raw", bytes{0x12, 0x34, 0x56, 0x78});
  cli_result r = run_zembrix(to_i8, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.notes.size(), 1u) << r.err;
  EXPECT_NE(r.notes[0].find("last pixel is missing"), std::string::npos) << r.notes[0];
  EXPECT_EQ(dir.read("out.raw"), (bytes{17, 34, 51, 68, 85, 102, 119, 136, 0}));

  dir.write("in.raw", bytes{0x12, 0x34, 0x56, 0x78, 0x9F});
  r = run_zembrix(to_i8, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.notes.empty()) << r.err;
  EXPECT_EQ(dir.read("out.raw"), (bytes{17, 34, 51, 68, 85, 102, 119, 136, 153}));

  // Shorter than the truncated size fails as before.
  dir.write("in.raw", bytes{0x12, 0x34, 0x56});
  r = run_zembrix(to_i8, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not read in raw image 'in.raw':\nInvalid argument\n");
}

// The last pixel's byte is read like any other: a folder given as a 1 x 1
// image fails as a read of it does.
TEST(OddFourBitFiles, ReadingTheLastPixelsByteCanFail) {
  scratch_dir dir;
  fs::create_directory(dir / "folder");
  const cli_result r =
      run_zembrix({"-t", "-i", "folder", "-e", "i", "-d", "4", "-w", "1", "-h", "1", "-o",
                   "out.raw", "-f", "i", "-b", "8"},
                  dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not read in raw image 'folder':\nIs a directory\n");
  EXPECT_FALSE(dir.exists("out.raw"));
}

}  // namespace
