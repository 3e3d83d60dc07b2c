// The palette and quality options on the command line: --use-palette,
// --best-palette, --dither, --round and --report, with their refusals.
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zembrix_test;

// A 4 x 2 rgba32 image: red, green, blue, white, black, grey, a clear pixel
// and a darker red.
const bytes picture = {0xFF, 0,    0,    0xFF, 0,    0xFF, 0,    0xFF, 0,    0,    0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0xFF, 0x80, 0x80,
                       0x80, 0xFF, 0x10, 0x20, 0x30, 0x00, 0xC0, 0,    0,    0xFF};

// Shared base command: the tests append their options to a copy. The 4 x 2 image with 4-bit
// indices makes an out.ci4 of 4 bytes, two pixels in each, the left one in the high half.
const std::vector<std::string> to_ci4 = {"-t", "-i", "in.raw", "-e", "rgba", "-d", "32",
                                         "-w", "4", "-h", "2", "-o", "out.ci4", "-f", "rgba",
                                         "-b", "16", "-p", "16", "-l", "out.pal"};

TEST(PaletteCli, GivenPaletteIsWrittenUnchangedAndUsed) {
  scratch_dir dir;
  dir.write("in.raw", picture);
  // Black opaque, white opaque, red opaque, clear black: RGBA5551, low byte first.
  const bytes given = {0x01, 0x00, 0xFF, 0xFF, 0x01, 0xF8, 0x00, 0x00};
  // Four entries are fewer than the 16 that -p 16 allows. The comparison of out.pal below
  // therefore also shows that a short palette is not padded.
  dir.write("shared.pal", given);
  const cli_result r = run_zembrix(to_ci4 + std::vector<std::string>{"--use-palette", "shared.pal"},
                                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // This palette has both opaque and clear entries, so no pixel has to change its alpha and not
  // even a note may appear.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out.pal"), given);
  // red->2, green->0 (black is nearer than white by the channel sums),
  // blue->0, white->1, black->0, grey 128->1, clear->3, dark red->2.
  EXPECT_EQ(dir.read("out.ci4"), (bytes{0x20, 0x01, 0x01, 0x32}));
}

// A palette that lacks one kind of alpha is accepted: the run succeeds and a note counts the
// pixels that changed. The lowest bit of an entry is its alpha, so 0xFFFF is opaque white and
// 0xFFFE is clear white.
TEST(PaletteCli, APaletteWithoutAnEntryOfTheirAlphaSaysHowManyPixelsChanged) {
  // The picture has one clear pixel and seven opaque ones.
  const struct {
    const char *why;
    bytes palette;
    // Left empty when the palette serves both kinds of pixel; the comparison then requires that
    // there is no note.
    std::vector<std::string> notes;
  } cases[] = {
      {"no transparent entry", {0x01, 0x00, 0xFF, 0xFF},
       {"1 transparent pixel became opaque: the palette 'given.pal' has no transparent entry"}},
      {"no opaque entry", {0x00, 0x00, 0xFE, 0xFF},
       {"7 opaque pixels became transparent: the palette 'given.pal' has no opaque entry"}},
      {"both", {0x00, 0x00, 0x01, 0x00}, {}},
  };
  for (const auto &c : cases) {
    // A fresh directory for each case keeps the outputs of one run from being taken for those of
    // the next.
    scratch_dir dir;
    dir.write("in.raw", picture);
    dir.write("given.pal", c.palette);
    const cli_result r =
        run_zembrix(to_ci4 + std::vector<std::string>{"--use-palette", "given.pal"}, dir.path());
    ASSERT_EQ(r.status, 0) << c.why << r.err;
    EXPECT_EQ(r.messages, "") << c.why;
    EXPECT_EQ(r.notes, c.notes) << c.why;
  }
}

// Here the option and its file are joined by "=", while other tests pass them as two words, so
// both spellings are exercised. The oversized palette is the smallest that exceeds the limit: 34
// bytes are 17 entries, one more than 16.
TEST(PaletteCli, RefusalsNameTheirCause) {
  const struct {
    const char *why;
    std::vector<std::string> args;
    // Contents of given.pal. An empty value still creates the file in the empty palette case, so
    // that the refusal is about its length and not about a file that can't be opened.
    bytes palette;
    std::string message;
  } cases[] = {
      {"empty palette file", to_ci4 + std::vector<std::string>{"--use-palette=given.pal"}, {},
       "Error: palette file 'given.pal' is empty\n"},
      {"odd length", to_ci4 + std::vector<std::string>{"--use-palette=given.pal"}, {1, 2, 3},
       "Error: palette file 'given.pal' has an odd length (3 bytes); each entry takes 2 bytes\n"},
      {"more entries than the output holds",
       to_ci4 + std::vector<std::string>{"--use-palette=given.pal"}, bytes(34, 0),
       "Error: palette file 'given.pal' holds more than 16 entries, the size of the output "
       "palette\n"},
      {"two palette sources",
       to_ci4 + std::vector<std::string>{"--use-palette=given.pal", "--best-palette"}, {1, 0},
       "Error: --use-palette and --best-palette both choose the palette: give one of them\n"},
      {"dither for a direct output",
       {"-t", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "4", "-h", "2", "-o", "out.raw",
        "-f", "rgba", "-b", "16", "--dither"},
       {},
       "Error: --dither needs a colour-indexed output (-p 16 or -p 256)\n"},
      {"best palette for a PNG",
       {"-c", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "4", "-h", "2", "-o", "out.png",
        "--best-palette"},
       {},
       "Error: --best-palette needs a colour-indexed output; a PNG output is direct colour\n"},
  };
  for (const auto &c : cases) {
    scratch_dir dir;
    dir.write("in.raw", picture);
    // The texts in why also decide whether given.pal is written, so renaming one of these two
    // cases means changing it here too. Making a std::string compares the characters rather than
    // the pointers.
    if (c.why != std::string("dither for a direct output") &&
        c.why != std::string("best palette for a PNG"))
      dir.write("given.pal", c.palette);
    const cli_result r = run_zembrix(c.args, dir.path());
    EXPECT_EQ(r.status, 255) << c.why;
    EXPECT_EQ(r.messages, c.message) << c.why;
    // The cases write to different names, so all three are checked: a refused command must leave
    // no image behind.
    EXPECT_FALSE(dir.exists("out.ci4") || dir.exists("out.raw") || dir.exists("out.png"))
        << c.why;
  }
}

// The figures follow from PSNR = 20 log10(255 / error) when all counted samples are off by the
// same amount: error 1 gives 48.13 dB, error 8 gives 30.07 dB, and no error gives inf.
TEST(PaletteCli, ReportGivesTheFiguresOfTheOutput) {
  const struct {
    const char *why;
    std::vector<std::string> args;
    std::string note;
  } cases[] = {
      {"lossless: rgba32 to rgba32",
       {"-t", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "4", "-h", "2", "-o", "out.raw",
        "-f", "rgba", "-b", "32", "--report"},
       "quality: PSNR inf dB visible colour (red, green, blue weighted by alpha), inf dB alpha; "
       "largest visible channel error 0"},
      {"lossless: PNG",
       {"-c", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "4", "-h", "2", "-o", "out.png",
        "--report"},
       "quality: PSNR inf dB visible colour (red, green, blue weighted by alpha), inf dB alpha; "
       "largest visible channel error 0"},
      // Every channel one level of 8 bits off a 5-bit one: error 1 on all 24
      // colour samples (PSNR 48.13), alpha 0xFF kept.
      {"off by one",
       {"-t", "-i", "one.raw", "-e", "rgba", "-d", "32", "-w", "4", "-h", "2", "-o", "out.raw",
        "-f", "rgba", "-b", "16", "--report"},
       "quality: PSNR 48.13 dB visible colour (red, green, blue weighted by alpha), inf dB "
       "alpha; largest visible channel error 1"},
      // Grey 128 becomes 136 in ia8 (error 8: 30.07 dB); the red under the
      // clear pixel becomes grey 85, which nobody sees.
      {"the colour under a clear pixel is not counted",
       {"-t", "-i", "cut.raw", "-e", "rgba", "-d", "32", "-w", "2", "-h", "1", "-o", "out.raw",
        "-f", "ia", "-b", "8", "--report"},
       "quality: PSNR 30.07 dB visible colour (red, green, blue weighted by alpha), inf dB "
       "alpha; largest visible channel error 8"},
  };
  for (const auto &c : cases) {
    scratch_dir dir;
    // All three inputs are written for each case; its -i option picks the one that is read.
    dir.write("in.raw", picture);
    bytes one;
    // 9 cut to 5 bits is 9 >> 3 = 1, which widens to (1 << 3) | (1 >> 2) = 8, one below the input.
    for (int i = 0; i < 8; ++i) one.insert(one.end(), {9, 9, 9, 0xFF});  // 8 widens to 1 level
    dir.write("one.raw", one);
    // Two pixels, an opaque grey and a clear red. With alpha 0 as its weight the red adds nothing,
    // so the largest error stays the grey's 8 instead of the red's 170.
    dir.write("cut.raw", bytes{128, 128, 128, 0xFF, 0xFF, 0, 0, 0});
    const cli_result r = run_zembrix(c.args, dir.path());
    ASSERT_EQ(r.status, 0) << c.why << r.err;
    EXPECT_EQ(r.messages, "") << c.why;
    // Comparing the whole list also requires that the report is the only note.
    EXPECT_EQ(r.notes, std::vector<std::string>{c.note}) << c.why;
  }
}

TEST(PaletteCli, RoundChangesOnlyWhenAsked) {
  scratch_dir dir;
  // Widened 5-bit levels 0, 1 and 2 are 0, 8 and 16. The value 4 lies halfway between the first
  // two, and 13 is nearer to 16 than to 8, so truncating and rounding differ for both pixels.
  dir.write("in.raw", bytes{4, 4, 4, 0xFF, 13, 13, 13, 0xFF});
  const std::vector<std::string> to_rgba16 = {"-t", "-i", "in.raw", "-e", "rgba", "-d", "32",
                                              "-w", "2", "-h", "1", "-o", "out.raw", "-f",
                                              "rgba", "-b", "16"};
  ASSERT_EQ(run_zembrix(to_rgba16, dir.path()).status, 0);
  // Levels 0 and 1 with the alpha bit set are 0x0001 and 0x0843. Image pixels are stored high byte
  // first, unlike the palette entries in these tests.
  EXPECT_EQ(dir.read("out.raw"), (bytes{0x00, 0x01, 0x08, 0x43}));  // truncated
  ASSERT_EQ(run_zembrix(to_rgba16 + std::vector<std::string>{"--round"}, dir.path()).status, 0);
  // The tie at 4 goes up to level 1, giving 0x0843, and 13 goes to level 2, giving 0x1085. This
  // run overwrites the out.raw of the one before.
  EXPECT_EQ(dir.read("out.raw"), (bytes{0x08, 0x43, 0x10, 0x85}));  // to the nearest
}

TEST(PaletteCli, PaletteOptionsTakeOverFromKeptIndices) {
  // A CI4 texture through an indexed PNG: kept as it is, or, with a given
  // palette, mapped to that palette.
  scratch_dir dir;
  dir.write("in.raw", picture);
  // The steps build on each other: this run makes out.ci4 and out.pal, the next packs them into
  // tex.png, and both later runs read that PNG.
  ASSERT_EQ(run_zembrix(to_ci4, dir.path()).status, 0);
  // The same texture described as an input: -q and -g take the palette size and file that -p and
  // -l gave for the output.
  const std::vector<std::string> ci4_in = {"-e", "rgba", "-d", "16", "-q", "16", "-w", "4",
                                           "-h", "2", "-g", "out.pal"};
  ASSERT_EQ(run_zembrix(std::vector<std::string>{"-c", "--indexed-png", "-i", "out.ci4", "-o",
                                                 "tex.png"} + ci4_in,
                        dir.path())
                .status,
            0);
  const bytes given = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00};  // black, white, clear black
  dir.write("given.pal", given);
  const std::vector<std::string> back = {"-c", "--indexed-png", "-i", "tex.png", "-o", "back.ci4",
                                         "-f", "rgba", "-b", "16", "-p", "16", "-l", "back.pal"};
  ASSERT_EQ(run_zembrix(back, dir.path()).status, 0);
  // Indices and palette are compared separately, because a reordered palette with matching indices
  // would show the same picture and yet not be the same files.
  EXPECT_EQ(dir.read("back.ci4"), dir.read("out.ci4"));
  EXPECT_EQ(dir.read("back.pal"), dir.read("out.pal"));
  // Only --use-palette is added, so the different indices below come from that option alone. The
  // run replaces back.ci4 and back.pal, which is why the first pair is checked before it.
  const cli_result r =
      run_zembrix(back + std::vector<std::string>{"--use-palette", "given.pal"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("back.pal"), given);
  // red, green, blue, white, black, grey, clear, dark red by channel sums.
  EXPECT_EQ(dir.read("back.ci4"), (bytes{0x00, 0x01, 0x01, 0x20}));
}

}  // namespace
