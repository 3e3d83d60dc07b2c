// --offset: a raw input's image starts at byte N of its file, for -t and -c
// (the guess has its own tests). The bytes before it are skipped, a file
// that ends before the image fails as a short file does, with a note, and a
// value that is no byte count is refused.
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// A 16 x 8 rgba32 image of distinct pixels, and the same behind a header.
bytes image() {
  bytes b;
  for (int k = 0; k < 16 * 8; ++k)
    for (int c = 0; c < 4; ++c) b.push_back(uint8_t(k * 7 + c * 61 + (c == 3 ? 255 : 0)));
  return b;
}

bytes with_header(size_t header) {
  bytes b(header, 0xA5);
  const bytes img = image();
  b.insert(b.end(), img.begin(), img.end());
  return b;
}

const args rgba32_16x8 = {"-e", "rgba", "-d", "32", "-w", "16", "-h", "8"};

args with(args a, const args &more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Each operation reads the image from the offset as it reads a file of the
// image alone: the outputs are the same bytes. A large file streamed strip by
// strip otherwise is read whole here.
TEST(Offset, TranslateAndConvertReadFromIt) {
  scratch_dir dir;
  dir.write("alone.raw", image());
  dir.write("dump.bin", with_header(37));
  const struct {
    const char *what;
    args operation;  // without -i and the output
    const char *output;
  } cases[] = {
      {"to rgba16", with({"-t"}, with(rgba32_16x8, {"-f", "rgba", "-b", "16"})), "out.rgba16"},
      {"to ci4", with({"-t"}, with(rgba32_16x8, {"-f", "rgba", "-b", "16", "-p", "16", "-l", "PAL"})),
       "out.ci4"},
      {"to PNG", with({"-c"}, rgba32_16x8), "out.png"},
  };
  for (const auto &c : cases) {
    for (const bool dumped : {false, true}) {
      args a = c.operation;
      for (std::string &word : a)
        if (word == "PAL") word = dumped ? "dump.pal" : "alone.pal";
      a = with(a, {"-i", dumped ? "dump.bin" : "alone.raw", "-o",
                   std::string(dumped ? "dump_" : "alone_") + c.output});
      if (dumped) a = with(a, {"--offset", "37"});
      const cli_result r = run_zembrix(a, dir.path());
      ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_TRUE(r.notes.empty()) << c.what << ": " << r.err;
    }
    EXPECT_EQ(dir.read(std::string("dump_") + c.output), dir.read(std::string("alone_") + c.output))
        << c.what;
  }
  EXPECT_EQ(dir.read("dump.pal"), dir.read("alone.pal"));
}

TEST(Offset, AFileThatEndsBeforeTheImageIsShort) {
  scratch_dir dir;
  dir.write("dump.bin", with_header(37));  // 37 + 512 bytes
  const cli_result r = run_zembrix(
      with({"-t", "--offset", "38", "-i", "dump.bin", "-o", "out.raw", "-f", "rgba", "-b", "16"},
           rgba32_16x8),
      dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not read in raw image 'dump.bin':\nInvalid argument\n");
  EXPECT_EQ(r.notes, std::vector<std::string>{"'dump.bin' holds 549 bytes: a 16 x 8 rgba32 image "
                                              "from byte 38 on needs 512, up to byte 550"});
  EXPECT_FALSE(dir.exists("out.raw"));
}

TEST(Offset, RefusesWhatIsNoByteCountAndPngInputs) {
  scratch_dir dir;
  dir.write("dump.bin", with_header(4));
  ASSERT_EQ(run_zembrix(with({"-c", "--offset", "4", "-i", "dump.bin", "-o", "a.png"}, rgba32_16x8),
                        dir.path())
                .status,
            0);
  const cli_result from_png =
      run_zembrix({"-c", "--offset", "4", "-i", "a.png", "-o", "b.raw", "-f", "rgba", "-b", "32"},
                  dir.path());
  EXPECT_EQ(from_png.status, 255);
  EXPECT_EQ(from_png.messages, "Error: --offset goes with a raw input\n");
  for (const char *bad : {"-1", "x10", "0x", "0x1G", "12k", "2147483648", ""}) {
    const cli_result r = run_zembrix(
        with({"-t", "--offset", bad, "-i", "dump.bin", "-o", "out.raw", "-f", "i", "-b", "8"}, rgba32_16x8),
        dir.path());
    EXPECT_EQ(r.status, 255) << bad;
    EXPECT_EQ(r.messages, std::string("Error: Invalid offset '") + bad + "'\n");
  }
}

}  // namespace
