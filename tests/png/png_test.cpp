// The PNG bridge, raw_to_png and png_to_raw: real files nobody here wrote
// (PngSuite, damaged files) checked against a second decode made with
// libpng's whole-image reader, round trips of every raw form, the exact
// chunks written, and the failures with what each leaves on disk and on
// standard error. Run under the sanitizers, these also show that no path
// leaks or overruns.
#include "cli_harness.h"
#include "png_bytes.h"
#include "png_files.h"
#include "libvolkra.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace png_bytes;
using namespace png_files;

namespace fs = std::filesystem;
using volkra::scoped_record;
using zembrix_test::bytes;
using zembrix_test::run_zembrix;
using zembrix_test::scratch_dir;

// Imports and exports PNG files through the library and checks the pixels, the errno, the printed
// text and the files left behind. import_png and export_png wrap the two calls in outcome_of,
// which hands back the result, the error and the output together. Imported pixels are compared
// with reference_decode, which takes the stored samples from libpng and turns them into RGBA bytes
// with rgba8_of, or with a fixture's own rows; importable states which headers the import should
// accept. Exported files are split into chunks by chunks_of, decoded again and imported back into
// the form they came from. Folders of real files are optional, and their tests skip without them.
outcome import_png(const fs::path &path, raw_image &img) {
  return outcome_of([&] { return png_to_raw(path.c_str(), &img); });
}

outcome export_png(const raw_image &img, const fs::path &path) {
  return outcome_of([&] { return raw_to_png(&img, path.c_str()); });
}

// Matches the library's own line by its shape, two fields without colons and then a number, so the
// text of those fields may change. It searches instead of matching the whole, because libpng may
// print lines around it.
bool has_interlace_diagnostic(const std::string &printed) {
  static const std::regex line(
      "(^|\n)libvolkra: [^:\n]+: [^:\n]+: [0-9]+: "
      "interlaced png not supported\n");
  return std::regex_search(printed, line);
}

// ---- PNG bytes, read and made here -----------------------------------------

// The chunks of a PNG file in order. A file that is not the signature and
// whole chunks with correct CRCs fails the test.
std::vector<chunk> chunks_of(const bytes &file) {
  std::vector<chunk> chunks;
  // The size is tested first because std::equal reads as many bytes of the file as the signature
  // has. A file of fewer than 8 bytes also never enters the loop and gives no chunks.
  EXPECT_TRUE(file.size() >= 8 &&
              std::equal(signature.begin(), signature.end(), file.begin()));
  for (size_t at = 8; at < file.size();) {
    // The loop condition keeps file.size() - at from wrapping, and this check does the same for
    // the - 12 below. Comparing what remains, not at + length, means that a huge length field
    // cannot overflow.
    if (file.size() - at < 12) {
      ADD_FAILURE() << "partial chunk at byte " << at;
      break;
    }
    const uint32_t length = be32(&file[at]);
    if (file.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk at byte " << at << " runs past the end";
      break;
    }
    const uint8_t *type = &file[at + 4];
    // The CRC covers the type and the data but not the length field, hence 4 + length bytes from
    // `type`; the stored value follows directly.
    EXPECT_EQ(crc32(type, 4 + size_t{length}), be32(type + 4 + length))
        << "CRC of the chunk at byte " << at;
    chunks.push_back({std::string(type, type + 4), bytes(type + 4, type + 4 + length)});
    at += 12 + size_t{length};
  }
  return chunks;
}


// R, G, B, A bytes of rows of RGB or RGBA samples at 8 or 16 bits: a 16-bit
// sample gives its high byte, an RGB pixel is opaque.
bytes rgba8_of(const uint8_t *const *rows, uint32_t width, uint32_t height, int colour_type,
               int depth) {
  // Any colour type but RGBA is taken as three channels, so callers must pass RGB or RGBA only.
  const size_t channels = colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const size_t sample = size_t(depth) / 8;
  bytes out;
  out.reserve(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t *p = rows[y] + x * channels * sample;
      // PNG stores 16-bit samples high byte first, so the first byte of a sample is the one to
      // keep. In a 16-bit RGBA row pixel 1 starts at byte 8; its colours come from bytes 8, 10 and
      // 12 and its alpha from byte 14.
      for (size_t c = 0; c < 3; ++c) out.push_back(p[c * sample]);
      out.push_back(channels == 4 ? p[3 * sample] : uint8_t{0xFF});
    }
  }
  return out;
}

struct decoded {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0;
  bytes rgba;  // for colour types 2 and 6 only
};

// The second decode: libpng's whole-image reader with no transformation, the
// samples as stored, turned into R, G, B, A bytes here.
std::optional<decoded> reference_decode(const fs::path &path) {
  const std::optional<stored_png> stored = read_stored(path);
  if (!stored) return std::nullopt;
  decoded d{stored->width,       stored->height,    stored->depth,
            stored->colour_type, stored->interlace, {}};
  if (d.colour_type == PNG_COLOR_TYPE_RGB || d.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
    // These point into `stored`, which outlives the call; rgba8_of copies the bytes, so the
    // returned value depends on neither.
    std::vector<const uint8_t *> rows;
    for (size_t y = 0; y < d.height; ++y) rows.push_back(stored->row(y));
    d.rgba = rgba8_of(rows.data(), d.width, d.height, d.colour_type, d.depth);
  }
  return d;
}

// The rule the import tests rely on: RGB or RGBA, not interlaced. Depth plays no part, because
// 16-bit samples are reduced to 8 bits, and neither does a tRNS chunk.
bool importable(const decoded &d) {
  return d.interlace == PNG_INTERLACE_NONE &&
         (d.colour_type == PNG_COLOR_TYPE_RGB || d.colour_type == PNG_COLOR_TYPE_RGB_ALPHA);
}

void expect_rgba32(const raw_image &img, uint32_t width, uint32_t height, const bytes &rgba) {
  EXPECT_EQ(img.fmt, RAW_FMT_RGBA);
  EXPECT_EQ(img.bpp, 32);
  EXPECT_EQ(img.pal, RAW_PAL_NONE);
  EXPECT_EQ(img.palette, nullptr);
  EXPECT_EQ(img.width, int32_t(width));
  EXPECT_EQ(img.height, int32_t(height));
  EXPECT_EQ(pixels_of(img), rgba);
}

// ---- Real files ---------------------------------------------------------------

TEST(PngSuite, EveryFileImportsOrIsRefusedAsItsHeaderSays) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  std::map<std::string, int> seen;
  for (const fs::path &file : png_files_in(dir)) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    scoped_record img;
    const outcome got = import_png(file, img.img);
    // The name alone marks these files, and they are settled before the reference decode, which is
    // required to succeed for the rest.
    if (name[0] == 'x') {  // deliberately corrupt
      EXPECT_EQ(got.result, -1);
      EXPECT_EQ(got.error, EINVAL);
      ++seen["corrupt"];
      continue;
    }
    const std::optional<decoded> ref = reference_decode(file);
    ASSERT_TRUE(ref) << "libpng's own reader refuses it";
    if (importable(*ref)) {
      EXPECT_EQ(got.result, 0) << got.printed;
      expect_rgba32(img.img, ref->width, ref->height, ref->rgba);
      ++seen[ref->depth == 16 ? "imported 16-bit" : "imported 8-bit"];
      continue;
    }
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, EINVAL);
    // Interlacing is asked about before the colour type: an interlaced grey file must give the
    // interlace line even though its colour type would be refused as well.
    if (ref->interlace != PNG_INTERLACE_NONE) {
      EXPECT_TRUE(has_interlace_diagnostic(got.printed)) << got.printed;
      ++seen["interlaced"];
    } else {
      // Only the library's own lines are ruled out here; text that libpng prints is allowed.
      EXPECT_EQ(got.printed.find("libvolkra:"), std::string::npos) << got.printed;
      ++seen["colour type " + std::to_string(ref->colour_type)];
    }
  }
  // Guards against a test that passes by seeing nothing: a kind that never came up reads as 0 from
  // the map and fails.
  for (const char *kind : {"corrupt", "imported 8-bit", "imported 16-bit", "interlaced",
                           "colour type 0", "colour type 3", "colour type 4"})
    EXPECT_GT(seen[kind], 0) << "no file of the kind '" << kind << "' was seen";
}

TEST(PngSuite, TheToolReportsCorruptFilesWithTheImportMessage) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  for (const fs::path &file : png_files_in(dir)) {
    if (file.filename().string()[0] != 'x') continue;
    SCOPED_TRACE(file.filename().string());
    scratch_dir work;
    const auto run = run_zembrix(
        {"-c", "-i", file.string(), "-o", "out.bin", "-f", "rgba", "-b", "32"}, work.path());
    EXPECT_EQ(run.status, 255);
    const std::string message = "Error: Could not successfully read '" + file.string() +
                                "' as png image:\n" + "Invalid argument\n";
    // Only the end is compared, since libpng may have printed its own lines before the tool's
    // message.
    EXPECT_TRUE(run.messages.ends_with(message)) << run.err;
    EXPECT_TRUE(work.entries().empty());
  }
}

TEST(PngCrashers, EveryFileIsACleanRefusalOrTheRightImage) {
  const fs::path dir = testdata / "png-crashers";
  SKIP_WITHOUT(dir);
  for (const fs::path &file : png_files_in(dir)) {
    SCOPED_TRACE(file.filename().string());
    scoped_record img;
    const outcome got = import_png(file, img.img);
    // Nothing in these files' names says what to expect, so the second decode decides, and it is
    // used both ways: a refusal is wrong if libpng reads the file as importable, and a success is
    // wrong if it does not.
    const std::optional<decoded> ref = reference_decode(file);
    if (got.result != 0) {
      EXPECT_EQ(got.result, -1);
      EXPECT_EQ(got.error, EINVAL);
      EXPECT_FALSE(ref && importable(*ref)) << "libpng reads it as RGB or RGBA";
      continue;
    }
    ASSERT_TRUE(ref && importable(*ref)) << "imported what libpng refuses or cannot give";
    expect_rgba32(img.img, ref->width, ref->height, ref->rgba);
  }
}

// ---- Import of files made here ----------------------------------------------

struct import_case {
  const char *name;
  png_fixture file;
  // `interlaced` is a refusal too, with the same result and errno, but one that must come with the
  // interlace diagnostic; `refused` must come without it.
  enum { imported, refused, interlaced } expect;
};

TEST(PngImport, ColourTypesDepthsAndInterlace) {
  // The two tRNS files are expected fully opaque, since rgba8_of gives RGB pixels an alpha of 0xFF
  // whatever the chunk says. The interlaced grey file is listed as interlaced, not refused, which
  // fixes the order of the two checks.
  const import_case cases[] = {
      {"rgb8 1x1", fixture(1, 1, 8, PNG_COLOR_TYPE_RGB), import_case::imported},
      {"rgb8 7x5", fixture(7, 5, 8, PNG_COLOR_TYPE_RGB), import_case::imported},
      {"rgba8 9x4", fixture(9, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA), import_case::imported},
      {"rgb16 3x6", fixture(3, 6, 16, PNG_COLOR_TYPE_RGB), import_case::imported},
      {"rgba16 5x2", fixture(5, 2, 16, PNG_COLOR_TYPE_RGB_ALPHA), import_case::imported},
      {"rgb8 with tRNS", fixture(4, 4, 8, PNG_COLOR_TYPE_RGB, 0, true), import_case::imported},
      {"rgb16 with tRNS", fixture(4, 4, 16, PNG_COLOR_TYPE_RGB, 0, true), import_case::imported},
      {"rgba8 interlaced", fixture(8, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7),
       import_case::interlaced},
      {"grey8 interlaced", fixture(8, 8, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7),
       import_case::interlaced},
      {"grey8", fixture(6, 3, 8, PNG_COLOR_TYPE_GRAY), import_case::refused},
      {"grey16", fixture(6, 3, 16, PNG_COLOR_TYPE_GRAY), import_case::refused},
      {"palette8", fixture(6, 3, 8, PNG_COLOR_TYPE_PALETTE), import_case::refused},
      {"grey-alpha8", fixture(6, 3, 8, PNG_COLOR_TYPE_GRAY_ALPHA), import_case::refused},
  };
  scratch_dir work;
  for (const import_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal failure inside the helper returns from the helper alone; this wrapper ends the test
    // as well, so no case runs on a file that was not written.
    ASSERT_NO_FATAL_FAILURE(write_fixture(work / "in.png", c.file));
    // A record that held a palette and buffers before: the import drops them.
    scoped_record img(RAW_FMT_RGBA, 16, RAW_PAL_256, 3, 3);
    ASSERT_EQ(raw_alloc_structures(img.get()), 0);
    img.img.pal_entries = 5;

    const outcome got = import_png(work / "in.png", img.img);
    if (c.expect == import_case::imported) {
      EXPECT_EQ(got.result, 0) << got.printed;
      EXPECT_EQ(got.printed, "");
      const std::vector<const uint8_t *> rows = c.file.rows();
      expect_rgba32(
          img.img, c.file.width, c.file.height,
          rgba8_of(rows.data(), c.file.width, c.file.height, c.file.colour_type, c.file.depth));
      continue;
    }
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, EINVAL);
    // Comparing the two booleans checks both directions: the line is there for interlaced files
    // and absent for the others.
    EXPECT_EQ(has_interlace_diagnostic(got.printed), c.expect == import_case::interlaced)
        << got.printed;
  }
}

// Compares against bytes written out by hand, so an error shared by the import and rgba8_of, such
// as swapped channels, would still show.
TEST(PngImport, KnownPixel) {
  scratch_dir work;
  png_fixture f{1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, false, {0x12, 0x34, 0x56}, {}, {}};
  ASSERT_NO_FATAL_FAILURE(write_fixture(work / "in.png", f));
  scoped_record img;
  ASSERT_EQ(import_png(work / "in.png", img.img).result, 0);
  EXPECT_EQ(pixels_of(img.img), (bytes{0x12, 0x34, 0x56, 0xFF}));
}

// Damaged and foreign files, each made from one sound PNG.
TEST(PngImport, DamagedFilesAreRefused) {
  scratch_dir work;
  ASSERT_NO_FATAL_FAILURE(
      write_fixture(work / "good.png", fixture(40, 30, 8, PNG_COLOR_TYPE_RGB_ALPHA)));
  const bytes good = read_file(work / "good.png");
  const std::vector<chunk> chunks = chunks_of(good);
  ASSERT_EQ(chunks.back().type, "IEND");
  const std::vector<chunk> no_iend(chunks.begin(), chunks.end() - 1);
  bytes bad_ihdr_crc = good;
  // The first byte of IHDR's CRC: 8 bytes of signature, 8 of length and type and 13 of data put it
  // at offset 29.
  bad_ihdr_crc[8 + 8 + 13] ^= 1;
  bytes bad_signature = good;
  // Only the last of the eight bytes changes, so a check of a shorter prefix would let the file
  // through.
  bad_signature[7] = '\r';

  struct {
    const char *name;
    bytes content;
    bool silent;  // neither the bridge nor libpng prints anything
  } const cases[] = {
      {"empty file", {}, true},
      {"fewer than 8 bytes", bytes(good.begin(), good.begin() + 7), true},
      {"text file", bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'p', 'n', 'g', '\n'}, true},
      {"last signature byte changed", bad_signature, true},
      {"signature only", signature, false},
      {"cut inside the image data", bytes(good.begin(), good.begin() + long(good.size() / 2)),
       false},
      {"no IEND", png_of(no_iend), false},
      {"bad CRC in IHDR", bad_ihdr_crc, false},
      {"zero width", png_of({{"IHDR", ihdr(0, 4, 8, 6, 0)}, chunks[1], {"IEND", {}}}), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    work.write("in.png", c.content);
    scoped_record img;
    const outcome got = import_png(work / "in.png", img.img);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, EINVAL);
    // For the cases not marked silent the output is not examined, apart from the interlace line
    // below, because libpng may report the damage itself.
    if (c.silent) {
      EXPECT_EQ(got.printed, "");
    }
    EXPECT_FALSE(has_interlace_diagnostic(got.printed));
  }

  scoped_record img;
  // A file that cannot be opened keeps the system's error and is not reported as EINVAL like the
  // damaged ones.
  const outcome missing = import_png(work / "missing.png", img.img);
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.error, ENOENT);
}

// An image of 2^26 pixels or more cannot be an rgba32 record: the header
// alone refuses it, after the interlace check and before any row is taken.
// However the import fails, the record keeps what it had.
TEST(PngImport, SizeLimitComesRightAfterTheInterlaceCheck) {
  scratch_dir work;
  ASSERT_NO_FATAL_FAILURE(
      write_fixture(work / "small.png", fixture(1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA)));
  // The compressed data of a single pixel, reused under much larger headers. The first three cases
  // should be refused before it is read; the last one should reach it and run out of rows.
  const chunk idat = chunks_of(read_file(work / "small.png"))[1];

  // 8192 * 8192 is exactly 2^26 and the first square over the limit, while 8191 * 8192 = 67100672
  // lies one row's worth of pixels below it. The interlaced case is too large as well and must
  // still print the interlace line.
  struct {
    const char *name;
    uint32_t width, height;
    uint8_t interlace;
  } const cases[] = {
      {"2^26 pixels", 8192, 8192, 0},
      {"largest libpng allows", 1000000, 1000000, 0},
      {"2^26 pixels interlaced", 8192, 8192, 1},
      {"2^26 - 8192 pixels, too little data", 8191, 8192, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    work.write("in.png",
               png_of({{"IHDR", ihdr(c.width, c.height, 8, 6, c.interlace)}, idat, {"IEND", {}}}));
    scoped_record img;
    const outcome got = import_png(work / "in.png", img.img);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, EINVAL);
    EXPECT_EQ(has_interlace_diagnostic(got.printed), c.interlace != 0) << got.printed;
    // This holds for the last case too, which fails only after decoding has begun, so a half-read
    // image must not show in the record.
    EXPECT_EQ(img.img.width, 0);
    EXPECT_EQ(img.img.height, 0);
    EXPECT_EQ(img.img.fmt, RAW_FMT_NONE);
    EXPECT_EQ(img.img.data, nullptr);
  }
}

TEST(PngImport, RefusesMissingArguments) {
  scratch_dir work;
  ASSERT_NO_FATAL_FAILURE(write_fixture(work / "in.png", fixture(2, 2, 8, PNG_COLOR_TYPE_RGB)));
  const std::string path = (work / "in.png").string();
  scoped_record img;
  struct {
    const char *path;
    raw_image *img;
  } const cases[] = {{path.c_str(), nullptr}, {nullptr, img.get()}, {"", img.get()}};
  for (const auto &c : cases) {
    // Clears errno so that an EINVAL left by an earlier case cannot satisfy the check. The library
    // is called directly because import_png takes an fs::path, which cannot stand for a null
    // pointer.
    errno = 0;
    EXPECT_EQ(png_to_raw(c.path, c.img), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(img.img.fmt, RAW_FMT_NONE);
}

// ---- Export ---------------------------------------------------------------

struct raw_form {
  const char *name;
  // `pal` doubles as the greatest number of colours: make_source draws its palette from that many.
  int32_t fmt, bpp, pal;
};

constexpr raw_form every_form[] = {
    {"i4", RAW_FMT_I, 4, 0},
    {"i8", RAW_FMT_I, 8, 0},
    {"ia4", RAW_FMT_IA, 4, 0},
    {"ia8", RAW_FMT_IA, 8, 0},
    {"ia16", RAW_FMT_IA, 16, 0},
    {"rgba16", RAW_FMT_RGBA, 16, 0},
    {"rgba32", RAW_FMT_RGBA, 32, 0},
    {"ci4", RAW_FMT_RGBA, 16, RAW_PAL_16},
    {"ci8", RAW_FMT_RGBA, 16, RAW_PAL_256},
};

// A source image of the form with noise for pixels. A colour-indexed one is
// quantized from an RGBA16 image of at most `pal` colours, so its palette and
// indices are the ones the quantizer gives for those pixels.
void make_source(const raw_form &form, int32_t width, int32_t height, uint32_t seed,
                 scoped_record &out) {
  out.img = raw_image{};
  out.img.fmt = form.fmt;
  out.img.bpp = form.bpp;
  out.img.pal = form.pal;
  out.img.width = width;
  out.img.height = height;
  if (form.pal == 0) {
    // A fatal failure only leaves this function, so callers need ASSERT_NO_FATAL_FAILURE around
    // it.
    ASSERT_EQ(raw_alloc_structures(out.get()), 0);
    const bytes fill = noise(size_t(raw_get_size(out.get())), seed);
    std::copy(fill.begin(), fill.end(), out.img.data);
    return;
  }
  scoped_record rgba16(RAW_FMT_RGBA, 16, RAW_PAL_NONE, width, height);
  ASSERT_EQ(raw_alloc_structures(rgba16.get()), 0);
  // Two bytes for each colour, joined high byte first below: 0x12 and 0x34 become 0x1234. Noise
  // may repeat a colour, so the image can have fewer than `pal` of them but never more.
  const bytes colours = noise(size_t(form.pal) * 2, seed);
  // Another seed, so that the choice of colours does not follow the bytes the colours are made of.
  const bytes picks = noise(size_t(width) * size_t(height), seed + 1);
  for (int32_t i = 0; i < width * height; ++i) {
    const size_t k = picks[size_t(i)] % size_t(form.pal);
    write_pixel_16(rgba16.get(), i, uint16_t(colours[2 * k] << 8 | colours[2 * k + 1]));
  }
  // The image never has more colours than the palette can hold, so the conversion need not merge
  // any. The exact round trip below depends on this.
  ASSERT_EQ(raw_to_raw(rgba16.get(), out.get()), 0);
}

// Raw form -> PNG -> the same raw form gives back the original bytes, and the
// file holds the working copy's pixels in exactly IHDR, IDAT and IEND.
TEST(PngExport, EveryFormRoundTripsThroughExactlyIhdrIdatIend) {
  const struct { int32_t width, height; } sizes[] = {{1, 1}, {5, 3}, {64, 17}};
  scratch_dir work;
  uint32_t seed = 1;
  for (const raw_form &form : every_form) {
    for (const auto &size : sizes) {
      SCOPED_TRACE(std::string(form.name) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      scoped_record source;
      // A new seed for each form and size gives each source its own noise, so a stale out.png from
      // the previous round would not pass.
      ASSERT_NO_FATAL_FAILURE(make_source(form, size.width, size.height, ++seed, source));
      const outcome written = export_png(source.img, work / "out.png");
      ASSERT_EQ(written.result, 0) << written.printed;
      EXPECT_EQ(written.printed, "");

      const std::vector<chunk> chunks = chunks_of(read_file(work / "out.png"));
      ASSERT_GE(chunks.size(), 3u);
      // The header is the same for all forms, grey and colour-indexed ones included: 8-bit RGBA
      // without interlacing.
      EXPECT_EQ(chunks.front().type, "IHDR");
      EXPECT_EQ(chunks.front().data, ihdr(uint32_t(size.width), uint32_t(size.height), 8,
                                          PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE));
      // The image data may be split over several IDAT chunks, so everything between the first and
      // last chunk is checked, not a fixed count.
      for (size_t k = 1; k + 1 < chunks.size(); ++k) EXPECT_EQ(chunks[k].type, "IDAT");
      EXPECT_EQ(chunks.back().type, "IEND");
      EXPECT_TRUE(chunks.back().data.empty());

      scoped_record working;
      ASSERT_EQ(raw_to_rgba32(source.get(), working.get()), 0);
      const std::optional<decoded> ref = reference_decode(work / "out.png");
      ASSERT_TRUE(ref);
      EXPECT_EQ(ref->rgba, pixels_of(working.img));

      scoped_record imported;
      ASSERT_EQ(import_png(work / "out.png", imported.img).result, 0);
      // Names only the wanted form; the size is left at 0x0 for the conversion to fill in from the
      // imported image.
      scoped_record back(form.fmt, form.bpp, form.pal, 0, 0);
      ASSERT_EQ(rgba32_to_raw(imported.get(), back.get()), 0);
      EXPECT_EQ(pixels_of(back.img), pixels_of(source.img));
      EXPECT_EQ(back.img.pal_entries, source.img.pal_entries);
      for (int32_t k = 0; k < source.img.pal_entries; ++k)
        EXPECT_EQ(read_pal(back.get(), k), read_pal(source.get(), k)) << "entry " << k;
    }
  }
}

struct export_failure {
  const char *name;
  raw_form form;
  int32_t width, height, pal_entries;
  // An engaged 0 differs from an empty value: the 2^26 pixel case is filled with zeros, while the
  // cases given {} get noise.
  std::optional<uint8_t> fill;  // every byte of the pixels; noise otherwise
  const char *path;             // under the scratch folder unless absolute
  int error;
};

TEST(PngExport, FailuresAndWhatTheyLeave) {
  const raw_form rgba32{"rgba32", RAW_FMT_RGBA, 32, 0}, i8{"i8", RAW_FMT_I, 8, 0},
      i4{"i4", RAW_FMT_I, 4, 0}, ci4{"ci4", RAW_FMT_RGBA, 16, RAW_PAL_16},
      ci8{"ci8", RAW_FMT_RGBA, 16, RAW_PAL_256}, i16{"i16", RAW_FMT_I, 16, 0};
  // In the palette case each pixel byte is 0x15, which holds the indices 1 and 5; with two
  // entries, 1 is valid and 5 is not. The small full-disk image has 4 * 4 * 4 = 64 bytes of
  // pixels, the large one 262144.
  const export_failure cases[] = {
      // libpng refuses the header: no file is created, none truncated.
      {"zero width, direct", rgba32, 0, 4, 0, {}, "out.png", EINVAL},
      {"zero height, direct", i8, 4, 0, 0, {}, "out.png", EINVAL},
      {"index past the palette", ci4, 2, 2, 2, 0x15, "out.png", EINVAL},
      {"zero size, colour-indexed", ci8, 0, 0, 1, {}, "out.png", EINVAL},
      {"invalid form", i16, 2, 2, 0, {}, "out.png", EINVAL},
      {"2^26 pixels", i4, 8192, 8192, 0, 0, "out.png", ENOMEM},
      {"missing folder", rgba32, 2, 2, 0, {}, "missing/out.png", ENOENT},
      // Fits the stream's buffer: only the close finds the disk full.
      {"full disk, small image", rgba32, 4, 4, 0, {}, "/dev/full", ENOSPC},
      // Noise does not compress: libpng's own write fails part way.
      {"full disk, large image", rgba32, 256, 256, 0, {}, "/dev/full", EINVAL},
  };
  for (const export_failure &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir work;
    scoped_record source(c.form.fmt, c.form.bpp, c.form.pal, c.width, c.height);
    // The i16 form is no valid combination, so that record goes to the export with its parameters
    // set but without buffers from here.
    if (raw_valid_combo(c.form.fmt, c.form.bpp, c.form.pal)) {
      ASSERT_EQ(raw_alloc_structures(source.get()), 0);
      const size_t size = size_t(raw_get_size(source.get()));
      if (c.fill) {
        std::memset(source.img.data, *c.fill, size);
      } else {
        const bytes fill = noise(size, 7);
        std::copy(fill.begin(), fill.end(), source.img.data);
      }
      for (int32_t k = 0; k < c.pal_entries; ++k) append_pal(source.get(), uint16_t(k));
    }
    const fs::path path = c.path[0] == '/' ? fs::path(c.path) : work / c.path;
    // A file that the failed export must leave as it was, and once more
    // where there is none.
    const bool in_work = c.path == std::string("out.png");
    for (const bool existing : {true, false}) {
      // Paths outside the scratch folder or in a missing one cannot have an earlier file prepared,
      // so these cases run the second pass only.
      if (existing && !in_work) continue;
      if (existing) work.write("out.png", bytes{1, 2, 3});
      const outcome got = export_png(source.img, path);
      EXPECT_NE(got.result, 0);
      EXPECT_EQ(got.error, c.error);
      if (existing) {
        // Exactly one entry: besides the old file, no temporary may remain.
        EXPECT_EQ(work.entries(), std::set<std::string>{"out.png"});
        EXPECT_EQ(read_file(path), (bytes{1, 2, 3}));
        // Empties the folder for the check below, which both passes share, and for the second
        // pass, which needs the name to be free.
        fs::remove(path);
      }
      EXPECT_TRUE(work.entries().empty());
    }
  }
}

TEST(PngExport, RefusesMissingArguments) {
  scratch_dir work;
  const std::string path = (work / "out.png").string();
  scoped_record img(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 2, 2);
  // The record is complete, so the refusals below come from the missing argument and not from the
  // image.
  ASSERT_EQ(raw_alloc_structures(img.get()), 0);
  struct {
    const char *path;
    const raw_image *img;
  } const cases[] = {{path.c_str(), nullptr}, {nullptr, img.get()}, {"", img.get()}};
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(raw_to_png(c.img, c.path), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_TRUE(work.entries().empty());
}

TEST(PngExport, TheToolReportsAFullDisk) {
  scratch_dir work;
  work.write("in.rgba32", noise(16, 3));
  // The tool picks the PNG export by the .png ending, which /dev/full lacks, so a link supplies
  // the name. The expected error also requires that the export writes through the link and does
  // not replace it.
  fs::create_symlink("/dev/full", work / "full.png");
  const auto run = run_zembrix(
      {"-c", "-i", "in.rgba32", "-e", "rgba", "-d", "32", "-w", "2", "-h", "2", "-o", "full.png"},
      work.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.messages,
            "Error: Could not successfully write to 'full.png' as png image:\n"
            "No space left on device\n");
}

}  // namespace
