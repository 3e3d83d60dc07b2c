// The PNG exports' compression: the same image in every file, the default's
// bytes unchanged, small never larger than the default, and the failures of
// the plain exports.
#include "cli_harness.h"
#include "png_files.h"
#include "test_record.h"

#include "libvolkra.h"
#include "core/scoped_record.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace png_files;
using volkra::scoped_record;
using zembrix_test::bytes;
using zembrix_test::scratch_dir;

// Exports raw images to PNG with the three compression choices, through the library and through
// the command-line tool, and measures the results against an export that names no choice. A
// decoded file is reduced to a `content` by content_of and two of them go to expect_same, so files
// with different bytes still pass as the same image. What the compression did to the bytes is
// tested apart: equality with the plain file for default, file size for small, the zlib header for
// fast. Output goes to scratch folders, whose entries are checked after failures and refusals so
// that a leftover file is noticed.
constexpr int32_t compressions[] = {RAW_PNG_COMPRESSION_DEFAULT, RAW_PNG_COMPRESSION_FAST,
                                    RAW_PNG_COMPRESSION_SMALL};

// The header, the samples as stored and the palette of a PNG: what must not
// differ between compressions.
struct content {
  png_uint_32 width, height;
  int depth, colour_type;
  bytes samples;
  std::vector<png_color> palette;
  bytes palette_alpha;
};

// An unreadable file records a failure and yields an empty content with zero sizes. Two such
// results would compare equal, but the test has failed by then.
content content_of(const fs::path &png) {
  const std::optional<stored_png> s = read_stored(png);
  EXPECT_TRUE(s) << png << " is no PNG that libpng reads";
  if (!s) return {};
  content c{s->width, s->height, s->depth, s->colour_type, s->samples, s->palette,
            s->palette_alpha};
  // The bits that pad a row of small samples to a whole byte hold nothing.
  const size_t used_bits = size_t(s->width) * size_t(s->depth) % 8;
  // Samples narrower than a byte come one to a pixel, so width times depth is the row's bit count;
  // at depth 8 or 16 the remainder is 0 and nothing is masked. A row 41 wide at depth 4 has 164
  // bits, remainder 4, and 0xFF00 >> 4 cut to a byte is 0xF0, which keeps the last pixel and
  // clears the padding.
  if (used_bits != 0)
    for (size_t y = 0; y < s->height; ++y)
      c.samples[(y + 1) * s->row_bytes - 1] &= uint8_t(0xFF00 >> used_bits);
  return c;
}

// The samples are compared inside EXPECT_TRUE so that a mismatch prints one short message and not
// both pixel buffers.
void expect_same(const content &a, const content &b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.colour_type, b.colour_type);
  EXPECT_TRUE(a.samples == b.samples) << "the pixels differ";
  // This must be fatal: the loop below indexes both palettes with one counter. It leaves this
  // helper only, and the calling test goes on.
  ASSERT_EQ(a.palette.size(), b.palette.size());
  for (size_t k = 0; k < a.palette.size(); ++k) {
    EXPECT_EQ(a.palette[k].red, b.palette[k].red);
    EXPECT_EQ(a.palette[k].green, b.palette[k].green);
    EXPECT_EQ(a.palette[k].blue, b.palette[k].blue);
  }
  EXPECT_EQ(a.palette_alpha, b.palette_alpha);
}

// zlib's level class in the first IDAT (FLEVEL, the top two bits of the
// stream's second byte): 0 for level 1, 2 for the default level 6, 3 for 9.
int zlib_level_class(const bytes &png) {
  // Starts after the 8-byte signature and steps from chunk to chunk. The 12 bytes asked for are a
  // chunk's length, type and CRC, so the reads at offsets up to 9 stay inside the file.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                            uint32_t(png[at + 2]) << 8 | png[at + 3];
    // Chunk data starts at offset 8, so offset 9 is the second byte of the zlib stream. A stream
    // that starts 78 9C gives 0x9C >> 6 = 2, one that starts 78 01 gives 0.
    if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) == "IDAT")
      return png[at + 9] >> 6;
    at += 12 + length;
  }
  // No IDAT was found; -1 equals none of the level classes, so a comparison with it fails.
  return -1;
}

// Pictures of every kind the exports meet: noise and gradients (filters
// pay), flat areas (no filter pays), odd sizes, colour-indexed ones.
struct picture {
  const char *name;
  // `pal` is 0 for a picture without a palette and otherwise also the number of entries that fill
  // writes.
  int32_t fmt, bpp, pal, width, height;
  // Selects which pair of exports the test calls, the indexed ones or the plain ones.
  bool indexed_png;
};

void fill(zembrix_test::record &r, const picture &p) {
  const bytes grain = noise(size_t(raw_get_stored_size(&r.img)), 7);
  for (int32_t i = 0; i < raw_get_stored_size(&r.img); ++i) {
    // Counts in bytes with four to a pixel. For the 197x61 picture of 32 bits a row is 788 bytes
    // and the bands start at y = 30: rows 30 to 34 get 240, rows 35 to 39 get 280, which is stored
    // as 24.
    const int32_t x = i % (p.width * 4), y = i / (p.width * 4);
    // Half the picture a gradient with grain, the other half flat bands.
    r.img.data[i] = y < p.height / 2 ? uint8_t(x + y + (grain[size_t(i)] & 7)) : uint8_t(y / 5 * 40);
  }
  if (p.pal != 0) {
    // The product is cut to 16 bits. Since 0x0843 is odd, no two of the up to 256 entries come out
    // equal, so different indices stay different colours.
    for (int32_t k = 0; k < p.pal; ++k) write_pal(&r.img, k, uint16_t(k * 0x0843u | (k & 1)));
    // With all 16 or 256 entries counted, no index that the noise above can form lies past the
    // palette, which the exports would refuse.
    r.img.pal_entries = p.pal;
  }
}

const picture pictures[] = {
    {"rgba32 197x61", RAW_FMT_RGBA, 32, 0, 197, 61, false},
    {"rgba16 64x64", RAW_FMT_RGBA, 16, 0, 64, 64, false},
    {"ia4 33x7, odd", RAW_FMT_IA, 4, 0, 33, 7, false},
    {"i8 128x96", RAW_FMT_I, 8, 0, 128, 96, false},
    {"ci4 as rgba", RAW_FMT_RGBA, 16, RAW_PAL_16, 40, 30, false},
    {"ci4 as indexed PNG", RAW_FMT_RGBA, 16, RAW_PAL_16, 41, 30, true},
    {"ci8 as indexed PNG", RAW_FMT_RGBA, 16, RAW_PAL_256, 100, 50, true},
    {"1x1", RAW_FMT_RGBA, 32, 0, 1, 1, false},
};

TEST(PngCompression, EveryChoiceWritesTheSameImageAndDefaultIsThePlainExport) {
  for (const picture &p : pictures) {
    SCOPED_TRACE(p.name);
    zembrix_test::record img(p.fmt, p.bpp, p.pal, p.width, p.height);
    fill(img, p);
    scratch_dir work;
    const fs::path plain = work / "plain.png";
    // Both sides of the comparison use the same kind of export, since an indexed PNG and an RGBA
    // one differ in their header.
    ASSERT_EQ((p.indexed_png ? raw_to_png_indexed : raw_to_png)(&img.img, plain.c_str()), 0);
    const bytes plain_bytes = read_file(plain);
    const content expected = content_of(plain);

    for (const int32_t c : compressions) {
      SCOPED_TRACE(testing::Message() << "compression " << c);
      // Named after the numeric choice, so the three files stand beside plain.png without
      // overwriting each other; the count of 4 at the end relies on that.
      const fs::path png = work / (std::to_string(c) + ".png");
      const auto export_png = p.indexed_png ? raw_to_png_indexed_compressed : raw_to_png_compressed;
      ASSERT_EQ(export_png(&img.img, png.c_str(), c), 0);
      const bytes written = read_file(png);
      expect_same(content_of(png), expected);
      switch (c) {
        case RAW_PNG_COMPRESSION_DEFAULT: EXPECT_TRUE(written == plain_bytes); break;
        case RAW_PNG_COMPRESSION_FAST: EXPECT_EQ(zlib_level_class(written), 0); break;
        case RAW_PNG_COMPRESSION_SMALL: EXPECT_LE(written.size(), plain_bytes.size()); break;
      }
    }
    EXPECT_EQ(work.entries().size(), 4u) << "a temporary was left";
  }
}

TEST(PngCompression, SmallIsNeverLargerThanTheDefaultOnRealFiles) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  // Counts the files where small is strictly smaller. The final check needs more than half of
  // them, and with no files at all 0 > 0 fails, so an empty folder does not pass.
  int smaller = 0, files = 0;
  for (const fs::path &file : png_files_in(dir)) {
    if (file.filename().string()[0] == 'x') continue;  // the corrupt ones
    SCOPED_TRACE(file.filename().string());
    scoped_record img;
    ASSERT_EQ(png_to_raw_flags(file.c_str(), img.get(), RAW_PNG_ANY), 0);
    scratch_dir work;
    const fs::path plain = work / "default.png", small = work / "small.png";
    ASSERT_EQ(raw_to_png(img.get(), plain.c_str()), 0);
    ASSERT_EQ(raw_to_png_compressed(img.get(), small.c_str(), RAW_PNG_COMPRESSION_SMALL), 0);
    expect_same(content_of(small), content_of(plain));
    const uintmax_t small_size = fs::file_size(small), plain_size = fs::file_size(plain);
    EXPECT_LE(small_size, plain_size);
    smaller += small_size < plain_size;
    ++files;
  }
  // The search is not the default under another name.
  EXPECT_GT(smaller, files / 2);
}

TEST(PngCompression, FailuresAreThoseOfThePlainExports) {
  zembrix_test::record img(RAW_FMT_RGBA, 32, 0, 300, 300);
  fill(img, {"", RAW_FMT_RGBA, 32, 0, 300, 300, false});
  // Two pixels of four bits share the one byte 0x01: index 0, which is in the palette, and index
  // 1, which is not once pal_entries is 1.
  zembrix_test::record beyond(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 1);
  beyond.set_pixels({0x01});  // index 1 of a palette of one entry
  beyond.img.pal_entries = 1;
  const raw_image bad_form = zembrix_test::params(RAW_FMT_I, 32, 0, 4, 4);
  scratch_dir work;
  const std::string missing_folder = (work / "no" / "t.png").string();

  struct failure {
    const char *name;
    const raw_image *img;
    std::string path;
  };
  const failure failures[] = {
      {"a form that is none", &bad_form, (work / "t.png").string()},
      {"an index beyond the palette", &beyond.img, (work / "t.png").string()},
      {"a missing folder", &img.img, missing_folder},
      {"an empty path", &img.img, ""},
      {"a full disk", &img.img, "/dev/full"},
  };
  using export_fn = int (*)(const raw_image *, const char *);
  using compressed_fn = int (*)(const raw_image *, const char *, int32_t);
  const std::pair<export_fn, compressed_fn> exports[] = {
      {raw_to_png, raw_to_png_compressed}, {raw_to_png_indexed, raw_to_png_indexed_compressed}};
  for (const failure &f : failures) {
    for (const auto &[plain_export, compressed_export] : exports) {
      // The plain export's outcome is the expectation, so no error number is written down here.
      // The check for a nonzero result below keeps two successes from passing as equal failures.
      const outcome plain = outcome_of([&] { return plain_export(f.img, f.path.c_str()); });
      for (const int32_t c : compressions) {
        SCOPED_TRACE(testing::Message() << f.name << ", compression " << c);
        const outcome got = outcome_of([&] { return compressed_export(f.img, f.path.c_str(), c); });
        EXPECT_NE(got.result, 0);
        EXPECT_EQ(got.result, plain.result);
        EXPECT_EQ(got.error, plain.error);
      }
    }
  }
  EXPECT_TRUE(work.entries().empty()) << "a failed export left a file";

  // Image and path are sound here, so the refusal can come only from the compression value: one
  // negative, one small and one far larger.
  for (const int32_t c : {-1, 3, 1 << 20}) {
    const outcome got = outcome_of(
        [&] { return raw_to_png_compressed(&img.img, (work / "t.png").c_str(), c); });
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, EINVAL);
    const outcome indexed = outcome_of(
        [&] { return raw_to_png_indexed_compressed(&img.img, (work / "t.png").c_str(), c); });
    EXPECT_EQ(indexed.result, -1);
    EXPECT_EQ(indexed.error, EINVAL);
  }
  EXPECT_TRUE(work.entries().empty());
}

// ---- The command line ---------------------------------------------------------------

using zembrix_test::cli_result;
using zembrix_test::run_zembrix;

TEST(PngCompressionCli, EveryChoiceWritesTheSamePixelsWhereverAPngIsWritten) {
  scratch_dir dir;
  const std::string raw = "t_fmt.rgba_bpp.16_w.48_h.40.raw";
  dir.write(raw, noise(48 * 40 * 2, 3));
  bytes indices(48 * 40);
  // k / 48 is the row, so every row is one flat index: 0, 3, 6 and so on up to 117 in row 39.
  for (size_t k = 0; k < indices.size(); ++k) indices[k] = uint8_t(k / 48 * 3 % 200);
  dir.write("i_fmt.rgba_bpp.16_pal.256_w.48_h.40.raw", indices);
  // 256 palette entries of two bytes each.
  dir.write("i.pal", noise(512, 4));
  struct output {
    const char *name;
    std::vector<std::string> words;  // writing "OUT"
    std::string png;                 // the PNG to compare, under OUT
  };
  const output outputs[] = {
      {"raw to PNG", {"-c", "-a", "-i", raw, "-o", "OUT.png"}, ".png"},
      {"indexed PNG",
       {"-c", "-a", "--indexed-png", "-i", "i_fmt.rgba_bpp.16_pal.256_w.48_h.40.raw", "-g", "i.pal",
        "-o", "OUT.png"},
       ".png"},
      {"guess previews", {"--guess=2", "-a", "-i", raw, "--guess-png", "OUT"},
       "/t_fmt.rgba_bpp.16_w.48_h.40_01_fmt.rgba_bpp.16_w.48_h.40.png"},
  };
  for (const output &o : outputs) {
    SCOPED_TRACE(o.name);
    // Replaces the OUT words by a name of its own for each run, adds the option unless
    // `compression` is null, and returns the path of the PNG that the run should have written.
    // Only whole words are replaced: OUT.png becomes a file name, OUT the target of the previews.
    const auto run = [&](const std::string &out, const char *compression) {
      std::vector<std::string> words;
      for (const std::string &w : o.words)
        words.push_back(w == "OUT.png" ? out + ".png" : w == "OUT" ? out : w);
      if (compression != nullptr) words.push_back(std::string("--png-compression=") + compression);
      const cli_result r = run_zembrix(words, dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      return dir / (out + o.png);
    };
    const fs::path plain = run("plain", nullptr);
    const content expected = content_of(plain);
    for (const char *c : {"default", "fast", "small"}) {
      SCOPED_TRACE(c);
      const fs::path png = run(c, c);
      expect_same(content_of(png), expected);
      if (std::string(c) == "default") {
        EXPECT_TRUE(read_file(png) == read_file(plain));
      } else if (std::string(c) == "small") {
        EXPECT_LE(fs::file_size(png), fs::file_size(plain));
      } else {
        EXPECT_EQ(zlib_level_class(read_file(png)), 0) << "not compressed fast";
      }
    }
  }
}

TEST(PngCompressionCli, RefusedWithoutAPngToWriteOrAKnownValue) {
  scratch_dir dir;
  const std::string raw = "t_fmt.rgba_bpp.16_w.8_h.8.raw";
  dir.write(raw, noise(128, 5));
  const std::string no_png =
      "Error: --png-compression goes with a PNG output (-c to a name that ends in .png, or "
      "--guess-png)\n";
  struct refusal {
    std::vector<std::string> words;
    std::string err;
  };
  // The last three runs have a valid value but write no PNG. One of them reads x.png, which does
  // not exist, and still expects the option's message, so the option has to be judged before the
  // input is opened.
  const refusal refusals[] = {
      {{"-c", "-a", "-i", raw, "-o", "a.png", "--png-compression=tiny"},
       "Error: Invalid PNG compression 'tiny' (fast, default or small)\n"},
      {{"-c", "-a", "-i", raw, "-o", "a.png", "--png-compression"},
       "zembrix: option '--png-compression' requires an argument\n"},
      {{"-t", "-a", "-i", raw, "-o", "b_fmt.i_bpp.8.raw", "--png-compression=fast"}, no_png},
      {{"-c", "-a", "-i", "x.png", "-o", raw, "--png-compression=small"}, no_png},
      {{"--guess", "-i", raw, "--png-compression=fast"}, no_png},
  };
  for (const refusal &r : refusals) {
    SCOPED_TRACE(testing::PrintToString(r.words));
    const cli_result got = run_zembrix(r.words, dir.path());
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.messages, r.err);
  }
  // The raw input is all that may be left: no refused run created its output.
  EXPECT_EQ(dir.entries(), std::set<std::string>{raw});
}

}  // namespace
