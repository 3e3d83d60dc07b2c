// --make-palette: one palette for PNG and raw images given after the
// options, written whole or not at all, which --use-palette then maps each
// of them to.
#include "cli_harness.h"

#include "libvolkra.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// A side x side rgba32 picture, a quarter of it transparent over colours.
bytes picture(int32_t side, uint32_t seed) {
  // Four bytes a pixel, row by row. Red rises with x plus a noise of 0 to 7, green rises with y,
  // blue is noise, and alpha is 0 in the left quarter. At side 16 the red of x = 15 is 239 plus at
  // most 7, so it does not overflow a byte.
  bytes out;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      // A linear congruential step whose unsigned overflow is well defined, so a seed gives the
      // same picture each time. The tests rely on that to rebuild the pixels behind a file. The
      // high bits are used because the low ones repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      out.insert(out.end(), {uint8_t(x * 255 / side + (seed >> 29)), uint8_t(y * 255 / side),
                             uint8_t(seed >> 24), uint8_t(x < side / 4 ? 0 : 255)});
    }
  return out;
}

// Three images of 16 x 16: a PNG, and two raw ones whose names say what
// they hold.
struct three_images {
  scratch_dir dir;
  // Runs the tool itself to make two of the images. The checks are EXPECT because the fatal ASSERT
  // macros cannot be used in a constructor.
  three_images() {
    dir.write("a.raw", picture(16, 1));
    const cli_result png = run_zembrix({"-c", "-i", "a.raw", "-e", "rgba", "-d", "32", "-w", "16",
                                        "-h", "16", "-o", "a.png"},
                                       dir.path());
    EXPECT_EQ(png.status, 0) << png.err;
    // The name carries format, depth and size, which -a reads, so no -e, -d, -w or -h is needed
    // for it.
    dir.write("b_fmt.rgba_bpp.32_w.16_h.16.raw", picture(16, 2));
    // Stays in the folder beside the translated file; the test of the last operation reads it
    // again.
    dir.write("c.raw", picture(16, 3));
    const cli_result rgba16 =
        run_zembrix({"-t", "-i", "c.raw", "-e", "rgba", "-d", "32", "-w", "16", "-h", "16", "-o",
                     "c_fmt.rgba_bpp.16_w.16_h.16.raw", "-f", "rgba", "-b", "16"},
                    dir.path());
    EXPECT_EQ(rgba16.status, 0) << rgba16.err;
  }
};

// The order counts: the library's maker below is fed in the same order, and the report's notes are
// matched to these names by index.
const args images = {"a.png", "b_fmt.rgba_bpp.32_w.16_h.16.raw", "c_fmt.rgba_bpp.16_w.16_h.16.raw"};

TEST(MakePaletteCli, OnePaletteThatEveryImageThenShares) {
  three_images set;
  const cli_result made =
      run_zembrix(args{"--make-palette", "-a", "-p", "16", "-l", "level.pal"} + images,
                  set.dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const bytes level = set.dir.read("level.pal");
  ASSERT_FALSE(level.empty());
  // At most 16 colours of two bytes each; a palette with fewer colours gives a shorter file.
  EXPECT_LE(level.size(), 32u);

  // The library's maker over the same pixels gives the same palette.
  raw_palette_maker *maker = raw_palette_maker_new(0);
  ASSERT_NE(maker, nullptr);
  // The same seeds and depths as the files of three_images: a and b stay rgba32, while c goes
  // through rgba16 as its file did.
  for (const auto &[name, seed, bpp] :
       {std::tuple{"a", 1u, 32}, std::tuple{"b", 2u, 32}, std::tuple{"c", 3u, 16}}) {
    raw_image rgba32{RAW_FMT_RGBA, 32, 0, 0, nullptr, 16, 16, nullptr};
    ASSERT_EQ(raw_alloc_structures(&rgba32), 0);
    const bytes pixels = picture(16, seed);
    std::copy(pixels.begin(), pixels.end(), rgba32.data);
    // Starts without buffers; raw_to_raw fills it from rgba32, and raw_clean releases it below.
    raw_image form{RAW_FMT_RGBA, bpp, 0, 0, nullptr, 16, 16, nullptr};
    ASSERT_EQ(raw_to_raw(&rgba32, &form), 0) << name;
    EXPECT_EQ(raw_palette_maker_add(maker, &form), 0) << name;
    // Both images are released before the palette is made, so the maker must have taken what it
    // needs from them in the add call.
    raw_clean(&rgba32);
    raw_clean(&form);
  }
  // Room for the 16 colours asked for, at two bytes each; the resize below cuts it to the n
  // colours made, so that 9 would leave 18 bytes.
  bytes expected(32);
  const int32_t n = raw_palette_maker_make(maker, 16, expected.data());
  raw_palette_maker_free(maker);
  expected.resize(2 * size_t(n));
  EXPECT_EQ(level, expected);

  // Each image through the shared palette: the palette comes back unchanged.
  for (const std::string &image : images) {
    // A PNG is read by the conversion -c and a raw file by the translation -t; the rest of the
    // command is the same.
    const bool png = image.ends_with(".png");
    const cli_result used = run_zembrix(
        args{png ? "-c" : "-t", "-a", "-i", image, "-o", "out.ci4", "-f", "rgba", "-b", "16", "-p",
             "16", "-l", "out.pal", "--use-palette", "level.pal"},
        set.dir.path());
    ASSERT_EQ(used.status, 0) << image << used.err;
    EXPECT_EQ(set.dir.read("out.pal"), level) << image;
  }
}

TEST(MakePaletteCli, ReportGivesEachImagesFiguresThroughThePalette) {
  three_images set;
  const cli_result made = run_zembrix(
      args{"--make-palette", "--report", "-a", "-p", "256", "-l", "level.pal"} + images,
      set.dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.messages, "");
  // Stops the test on another count, since the loop indexes the notes up to 2.
  ASSERT_EQ(made.notes.size(), 3u) << made.err;
  for (size_t k = 0; k < 3; ++k) {
    // As --report on --use-palette gives it for the same image.
    const bool png = images[k].ends_with(".png");
    const cli_result used = run_zembrix(
        args{png ? "-c" : "-t", "-a", "-i", images[k], "-o", "out.ci8", "-f", "rgba", "-b", "16",
             "-p", "256", "-l", "out.pal", "--use-palette", "level.pal", "--report"},
        set.dir.path());
    ASSERT_EQ(used.notes.size(), 1u) << used.err;
    // "quality" has 7 letters, so substr(7) keeps what follows the word in the single image's
    // note. Putting the image's name between the two gives the line that --make-palette must
    // print.
    EXPECT_EQ(made.notes[k], "quality of '" + images[k] + "'" + used.notes[0].substr(7));
  }
}

TEST(MakePaletteCli, AFailedRunLeavesThePaletteFileAsItWas) {
  const struct {
    const char *why;
    std::string image;
    std::string message;
  } cases[] = {
      {"a missing image", "gone.png",
       "Error: Could not successfully read 'gone.png' as png image:\nNo such file or directory\n"},
      {"a raw image too short", "short_fmt.rgba_bpp.32_w.16_h.16.raw",
       "Error: could not read in raw image 'short_fmt.rgba_bpp.32_w.16_h.16.raw':\nInvalid "
       "argument\n"},
      {"a PNG that is none", "bad.png",
       "Error: Could not successfully read 'bad.png' as png image:\nInvalid argument\n"},
  };
  for (const auto &c : cases) {
    // A fresh folder for each case, so that nothing left by one run can hide a change made by the
    // next.
    three_images set;
    // 100 bytes where 16 x 16 pixels of four bytes need 1024.
    set.dir.write("short_fmt.rgba_bpp.32_w.16_h.16.raw", bytes(100, 7));
    set.dir.write("bad.png", std::string("not a PNG at all"));
    set.dir.write("level.pal", bytes{1, 2, 3, 4});
    // Comparing the listing as well as the palette's bytes also catches a partial or temporary
    // file left behind.
    const auto before = set.dir.entries();
    // The bad image comes last, so the run fails after three good ones have been named before it.
    const cli_result r = run_zembrix(
        args{"--make-palette", "-a", "-p", "16", "-l", "level.pal"} + images + args{c.image},
        set.dir.path());
    EXPECT_EQ(r.status, 255) << c.why;
    EXPECT_EQ(r.messages, c.message) << c.why;
    EXPECT_EQ(set.dir.read("level.pal"), (bytes{1, 2, 3, 4})) << c.why;
    EXPECT_EQ(set.dir.entries(), before) << c.why;
  }
}

TEST(MakePaletteCli, RefusalsNameTheirCause) {
  const struct {
    const char *why;
    args argv;
    std::string message;
  } cases[] = {
      {"no images", {"--make-palette", "-p", "16", "-l", "level.pal"},
       "Error: no images to make a palette for: name them after the options\n"},
      {"no size", {"--make-palette", "-l", "level.pal", "a.png"},
       "Error: --make-palette needs the size of the palette: -p 16 or -p 256\n"},
      {"no palette file", {"--make-palette", "-p", "16", "a.png"},
       "Error: no palette file given for output\n"},
      {"an output image", {"--make-palette", "-p", "16", "-l", "level.pal", "-o", "x.raw", "a.png"},
       "Error: --make-palette writes a palette (-l) and no image: -o has no place\n"},
      {"a given palette",
       {"--make-palette", "-p", "16", "-l", "level.pal", "--use-palette", "level.pal", "a.png"},
       "Error: --make-palette makes the palette: --use-palette does not go with it\n"},
      {"the palette over an image", {"--make-palette", "-p", "16", "-l", "a.png", "a.png"},
       "Error: output palette 'a.png' is one of the images read\n"},
  };
  for (const auto &c : cases) {
    three_images set;
    // Kept for the case whose palette would go over a.png: the refusal has to come before that
    // file is opened for writing.
    const bytes png = set.dir.read("a.png");
    const cli_result r = run_zembrix(c.argv, set.dir.path());
    EXPECT_EQ(r.status, 255) << c.why;
    EXPECT_EQ(r.messages, c.message) << c.why;
    EXPECT_EQ(set.dir.read("a.png"), png) << c.why;
    // No case creates level.pal beforehand, not even the one that names it for --use-palette, so
    // it must still be absent after the refusal.
    EXPECT_FALSE(set.dir.exists("level.pal")) << c.why;
  }
}

TEST(MakePaletteCli, TheLastOperationGivenWins) {
  three_images set;
  const args translate = {"-t", "-i", "c.raw", "-e", "rgba", "-d", "32", "-w", "16", "-h", "16",
                          "-o", "t.raw", "-f", "rgba", "-b", "16"};
  // --make-palette after -t: a palette of the image named after the options.
  cli_result r = run_zembrix(translate + args{"--make-palette", "-p", "16", "-l", "level.pal",
                                              "-a", "b_fmt.rgba_bpp.32_w.16_h.16.raw"},
                             set.dir.path());
  // The refusal of -o is --make-palette's own, which shows that it replaced the earlier -t;
  // translate still carries -o t.raw.
  EXPECT_EQ(r.messages, "Error: --make-palette writes a palette (-l) and no image: -o has no "
                        "place\n");
  // The same order without -o. The image now comes from -i, described by -e, -d, -w and -h, and no
  // name follows the options.
  r = run_zembrix(args{"-t", "-i", "c.raw", "-e", "rgba", "-d", "32", "-w", "16", "-h", "16",
                       "--make-palette", "-p", "16", "-l", "level.pal"},
                  set.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(set.dir.exists("level.pal"));
  EXPECT_FALSE(set.dir.exists("t.raw"));
  // -t after --make-palette: the translation.
  r = run_zembrix(args{"--make-palette"} + translate, set.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(set.dir.exists("t.raw"));
}

}  // namespace
