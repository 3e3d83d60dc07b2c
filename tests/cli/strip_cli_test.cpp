// Images bigger than one strip, through the tool: translations read from the
// input file (colour-indexed ones too) and from a PNG file, all written strip
// by strip, and PNG exports of translated strips, must give the
// library's whole-image results byte for byte. Odd widths put half a byte of
// a 4-bit image at the end of rows that strips must not split.
#include "cli_harness.h"
#include "libvolkra.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;

// More than two strips of 1 MiB at 32 bits per pixel.
constexpr int32_t width = 1001;
constexpr int32_t height = 701;  // an odd pixel count: 4-bit files end on half a byte

struct form {
  const char *name, *fmt;
  int32_t fmt_code, bpp, pal;
};

constexpr form direct_forms[] = {
    {"i4", "i", RAW_FMT_I, 4, 0},         {"i8", "i", RAW_FMT_I, 8, 0},
    {"ia4", "ia", RAW_FMT_IA, 4, 0},      {"ia8", "ia", RAW_FMT_IA, 8, 0},
    {"ia16", "ia", RAW_FMT_IA, 16, 0},    {"rgba16", "rgba", RAW_FMT_RGBA, 16, 0},
    {"rgba32", "rgba", RAW_FMT_RGBA, 32, 0},
};
constexpr form ci4 = {"ci4", "rgba", RAW_FMT_RGBA, 16, RAW_PAL_16};

// An allocated record of the form holding noise (indices within 16 entries).
void fill(record &r) {
  uint32_t state = 88172645u;
  const int32_t size = raw_get_stored_size(&r.img);
  for (int32_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    r.img.data[i] = uint8_t(state >> 24);
  }
  if (r.img.pal == 0) return;
  for (int32_t k = 0; k < 16; ++k) write_pal(&r.img, k, uint16_t(k * 4099));
  r.img.pal_entries = 16;
}

bytes contents(const raw_image &img) {
  return bytes(img.data, img.data + raw_get_stored_size(&img));
}

// What raw_to_raw makes of the record in the form.
bytes library_translation(const raw_image &src, const form &to) {
  raw_image out = params(to.fmt_code, to.bpp, 0, 0, 0);
  EXPECT_EQ(raw_to_raw(&src, &out), 0);
  bytes b = contents(out);
  raw_clean(&out);
  return b;
}

std::vector<std::string> input_args(const form &f) {
  std::vector<std::string> args = {"-e", f.fmt, "-d", std::to_string(f.bpp),
                                   "-w", std::to_string(width), "-h", std::to_string(height)};
  if (f.pal != 0) args = args + std::vector<std::string>{"-q", "16", "-g", "in.pal"};
  return args;
}

std::vector<std::string> output_args(const form &f, const std::string &name = "out.raw") {
  return {"-o", name, "-f", f.fmt, "-b", std::to_string(f.bpp)};
}

void expect_silent_success(const cli_result &r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(StripCli, TranslationsFromFilesAndFromPngAsTheLibrary) {
  const form sources[] = {direct_forms[6], direct_forms[0], direct_forms[5], ci4};
  for (const form &from : sources) {
    record src(from.fmt_code, from.bpp, from.pal, width, height);
    fill(src);
    scratch_dir dir;
    dir.write("in.raw", contents(src.img));
    if (from.pal != 0)
      dir.write("in.pal", bytes(reinterpret_cast<const uint8_t *>(src.img.palette),
                                reinterpret_cast<const uint8_t *>(src.img.palette) + 32));
    for (const form &to : direct_forms) {
      SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
      expect_silent_success(
          run_zembrix(std::vector<std::string>{"-t", "-i", "in.raw"} + input_args(from) +
                          output_args(to),
                      dir.path()));
      EXPECT_EQ(dir.read("out.raw"), library_translation(src.img, to));
    }
  }

  // A PNG file's rgba32 pixels, held whole, written out in strips.
  record rgba32(RAW_FMT_RGBA, 32, 0, width, height);
  fill(rgba32);
  scratch_dir dir;
  ASSERT_EQ(raw_to_png(&rgba32.img, (dir / "in.png").c_str()), 0);
  for (const form &to : {direct_forms[3], direct_forms[6]}) {
    SCOPED_TRACE(std::string("png -> ") + to.name);
    expect_silent_success(run_zembrix({"-c", "-i", "in.png", "-o", "out.raw", "-f", to.fmt,
                                       "-b", std::to_string(to.bpp)},
                                      dir.path()));
    EXPECT_EQ(dir.read("out.raw"), library_translation(rgba32.img, to));
  }
}

// --round changes the conversion, so its run keeps the whole-image way.
TEST(StripCli, RoundingIsNotThePlainTranslation) {
  record src(RAW_FMT_RGBA, 32, 0, width, height);
  fill(src);
  scratch_dir dir;
  dir.write("in.raw", contents(src.img));
  expect_silent_success(run_zembrix(std::vector<std::string>{"-t", "-i", "in.raw", "--round"} +
                                        input_args(direct_forms[6]) + output_args(direct_forms[5]),
                                    dir.path()));
  raw_image rounded = params(RAW_FMT_RGBA, 16, 0, 0, 0);
  ASSERT_EQ(raw_to_raw_ex(&src.img, &rounded, RAW_ENCODE_ROUND, nullptr, 0), 0);
  EXPECT_EQ(dir.read("out.raw"), contents(rounded));
  EXPECT_NE(dir.read("out.raw"), library_translation(src.img, direct_forms[5]));
  raw_clean(&rounded);
}

// -i and -o naming one file: the input is read whole before the output
// replaces it (the note on the input's length then sees the output).
TEST(StripCli, TranslationInPlace) {
  record src(RAW_FMT_RGBA, 16, 0, width, height);
  fill(src);
  scratch_dir dir;
  dir.write("img.raw", contents(src.img));
  const cli_result r = run_zembrix(std::vector<std::string>{"-t", "-i", "img.raw"} +
                                       input_args(direct_forms[5]) +
                                       output_args(direct_forms[6], "img.raw"),
                                   dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(dir.read("img.raw"), library_translation(src.img, direct_forms[6]));
}

TEST(StripCli, PngExportOfTranslatedStrips) {
  for (const form &from : {direct_forms[0], direct_forms[5], ci4}) {
    SCOPED_TRACE(from.name);
    record src(from.fmt_code, from.bpp, from.pal, width, height);
    fill(src);
    scratch_dir dir;
    dir.write("in.raw", contents(src.img));
    if (from.pal != 0)
      dir.write("in.pal", bytes(reinterpret_cast<const uint8_t *>(src.img.palette),
                                reinterpret_cast<const uint8_t *>(src.img.palette) + 32));
    const std::vector<std::string> to_png = {"-o", "out.png"};
    expect_silent_success(run_zembrix(
        std::vector<std::string>{"-c", "-i", "in.raw"} + input_args(from) + to_png, dir.path()));
    raw_image back{};
    ASSERT_EQ(png_to_raw((dir / "out.png").c_str(), &back), 0);
    raw_image expected{};
    ASSERT_EQ(raw_to_rgba32(&src.img, &expected), 0);
    EXPECT_EQ(contents(back), contents(expected));
    raw_clean(&back);
    raw_clean(&expected);
  }
}

// A device that fills up after the first strip fails the run with the
// message of a whole-buffer write.
TEST(StripCli, FullDeviceFailsTheWrite) {
  record src(RAW_FMT_RGBA, 32, 0, width, height);
  fill(src);
  scratch_dir dir;
  dir.write("in.raw", contents(src.img));
  std::filesystem::create_symlink("/dev/full", dir / "out.raw");
  const cli_result r = run_zembrix(std::vector<std::string>{"-t", "-i", "in.raw"} +
                                       input_args(direct_forms[6]) + output_args(direct_forms[5]),
                                   dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages,
            "Error: could not write image to file 'out.raw':\nNo space left on device\n");
}

// An index beyond the palette in the last strip of a file read strip by
// strip fails before anything is written, with the note that names it.
TEST(StripCli, IndexBeyondThePaletteInALaterStrip) {
  constexpr form ci8 = {"ci8", "rgba", RAW_FMT_RGBA, 16, RAW_PAL_256};
  record src(ci8.fmt_code, ci8.bpp, ci8.pal, width, height);
  const int32_t last = width * height - 1;
  for (int32_t i = 0; i < last; ++i) src.img.data[i] = uint8_t(i % 3);
  src.img.data[last] = 3;
  scratch_dir dir;
  dir.write("in.raw", contents(src.img));
  dir.write("in.pal", bytes{0xFF, 0xFF, 0x01, 0x00, 0x3E, 0x00});
  const std::vector<std::string> args = {"-t", "-i", "in.raw", "-e", "rgba", "-d", "16",
                                         "-q", "256", "-g", "in.pal", "-w",
                                         std::to_string(width), "-h", std::to_string(height)};
  const cli_result r = run_zembrix(args + output_args(direct_forms[6]), dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not successfully translate:\nInvalid argument\n");
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "pixel 701700 (x 1000, y 700) holds index 3, but the palette 'in.pal' "
                         "holds 3 colours"}));
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "in.pal"}));
}

}  // namespace
