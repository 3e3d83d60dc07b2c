// Every PNG in, and colour-indexed images through indexed PNGs both ways.
//
// The import of every PNG is checked against a decode written here from the
// PNG rules (samples unpacked, scaled to 8 bits, grey replicated, palette
// and colour key applied) over libpng's untransformed samples; the indexed
// PNGs against the chunks they hold and a round trip to the same bytes.
#include "cli_harness.h"
#include "codec_reference.h"
#include "png_bytes.h"
#include "png_files.h"
#include "test_record.h"

#include "libvolkra.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace png_files;
using codec_reference::pack;
using volkra::scoped_record;
using zembrix_test::bytes;
using zembrix_test::run_zembrix;
using zembrix_test::scratch_dir;

// The comparison with narrowed_palette, two bytes per PLTE entry, holds only if raw_get_palsize
// counts the entries held and not the 16 or 256 the palette type allows. The bytes are read as
// they lie in memory. Call it on a record that has a palette buffer.
bytes palette_of(const raw_image &img) {
  const auto *p = reinterpret_cast<const uint8_t *>(img.palette);
  return bytes(p, p + raw_get_palsize(&img));
}

// ---- The reference decode ------------------------------------------------------

// Sample k of row y, at the file's depth (PNG packs samples below 8 bits
// from the high bits of each byte, 16-bit ones high byte first).
unsigned stored_sample(const stored_png &s, size_t y, size_t k) {
  // Sample k counts samples, not pixels, so callers with several channels pass x * channels + k.
  // Depth 4, k = 3: bit 12 lies in byte 1, the shift is 8 - 4 - 4 = 0 and the mask 15, which gives
  // the low half of that byte.
  const uint8_t *row = s.row(y);
  if (s.depth == 16) return unsigned(row[2 * k] << 8 | row[2 * k + 1]);
  if (s.depth == 8) return row[k];
  const size_t bit = k * size_t(s.depth);
  // The mask drops the earlier samples that share the byte. Depth 2, k = 5: bit 10, byte 1, shift
  // 8 - 2 - 2 = 4, mask 3.
  return unsigned(row[bit / 8] >> (8 - s.depth - int(bit % 8))) & ((1u << s.depth) - 1);
}

// A sample at the file's depth as 8 bits: low depths by bit replication
// (1 -> 255), 16 bits by their high byte.
uint8_t to_8_bits(unsigned v, int depth) {
  // The factors are 255 / (2^depth - 1): 255 / 3 = 85 and 255 / 15 = 17, so the largest sample
  // becomes 255 and a 4-bit 0xA becomes 0xAA. They rely on v being no wider than the depth, which
  // stored_sample's mask ensures. 16-bit samples are cut, not rounded: 0x12FF gives 0x12.
  switch (depth) {
    case 1: return uint8_t(v * 255);
    case 2: return uint8_t(v * 85);
    case 4: return uint8_t(v * 17);
    case 16: return uint8_t(v >> 8);
    default: return uint8_t(v);
  }
}

// Grey and palette images share the default: both store one sample per pixel, a level in the first
// and an index in the second.
size_t channels_of(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
  }
}

// R, G, B, A bytes of every pixel, as the PNG rules give them with no gamma.
bytes reference_rgba8(const stored_png &s) {
  const size_t channels = channels_of(s.colour_type);
  const bool colour = (s.colour_type & PNG_COLOR_MASK_COLOR) != 0;
  const bool has_alpha = (s.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
  // Limits the key's grey level to the bits a sample of this depth can have, since the field that
  // holds it is wider than a low-depth sample. At depth 2 the mask is 3.
  const unsigned depth_mask = s.depth == 16 ? 0xFFFF : (1u << s.depth) - 1;
  bytes out;
  for (size_t y = 0; y < s.height; ++y)
    for (size_t x = 0; x < s.width; ++x) {
      unsigned c[4] = {};
      for (size_t k = 0; k < channels; ++k) c[k] = stored_sample(s, y, x * channels + k);
      if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        // An index past PLTE counts as black here, so a damaged file still has one defined
        // reference image. Alpha is looked up separately because tRNS may be shorter than PLTE;
        // entries past its end are opaque.
        const png_color p = c[0] < s.palette.size() ? s.palette[c[0]] : png_color{0, 0, 0};
        const uint8_t a = c[0] < s.palette_alpha.size() ? s.palette_alpha[c[0]] : 0xFF;
        out.insert(out.end(), {p.red, p.green, p.blue, a});
        // The palette entry already gives four 8-bit channels. Going on would scale the index as
        // if it were a grey level.
        continue;
      }
      // The key is compared at the file's depth, before the samples are cut to 8 bits. With a
      // 16-bit key of 0x1234, a sample of 0x1235 stays opaque although both become 0x12. An image
      // with its own alpha channel ignores the key.
      bool keyed = false;
      if (s.key && !has_alpha)
        keyed = colour ? c[0] == s.key->red && c[1] == s.key->green && c[2] == s.key->blue
                       : c[0] == (s.key->gray & depth_mask);
      const uint8_t r = to_8_bits(c[0], s.depth);
      const uint8_t g = colour ? to_8_bits(c[1], s.depth) : r;
      const uint8_t b = colour ? to_8_bits(c[2], s.depth) : r;
      // Alpha is the last stored sample: c[1] for grey with alpha, c[3] for RGB with alpha.
      const uint8_t a = has_alpha ? to_8_bits(c[channels - 1], s.depth) : keyed ? 0 : 0xFF;
      out.insert(out.end(), {r, g, b, a});
    }
  return out;
}

// The RGBA5551 value of 8-bit channels: each keeps its top bits.
uint16_t narrowed(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // (0x13, 0x57, 0x9B, 0xFF) gives 2 << 11 | 10 << 6 | 19 << 1 | 1 = 0x12A7. Alpha turns at the
  // half: 0x7F becomes 0 and 0x80 becomes 1.
  return uint16_t((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a >> 7);
}

// A palette file's bytes for RGBA5551 entries: least significant byte first.
bytes palette_bytes(const std::vector<uint16_t> &entries) {
  // Built by shifts, so the order does not depend on the host: 0xF801 becomes 01 F8.
  bytes out;
  for (uint16_t e : entries) out.insert(out.end(), {uint8_t(e), uint8_t(e >> 8)});
  return out;
}

// The entries of a stored palette file narrowed, with their tRNS alpha.
bytes narrowed_palette(const stored_png &s) {
  // Keeps PLTE's order and length, duplicates included, because the indices refer to entries by
  // position.
  std::vector<uint16_t> entries;
  for (size_t k = 0; k < s.palette.size(); ++k) {
    const png_color &c = s.palette[k];
    entries.push_back(
        narrowed(c.red, c.green, c.blue, k < s.palette_alpha.size() ? s.palette_alpha[k] : 0xFF));
  }
  return palette_bytes(entries);
}

// The stored indices of a palette file packed as a record of `pal` packs
// them: one byte each, or two to a byte for pal 16 (an odd last pixel is
// beyond the record's truncated size).
bytes packed_indices(const stored_png &s, int32_t pal) {
  // PNG rows start on a whole byte but the record's pixels run on without padding, so the indices
  // are unpacked into one flat list first. At 4 bits and an odd width, the second row starts in
  // the middle of a byte.
  std::vector<uint32_t> indices;
  for (size_t y = 0; y < s.height; ++y)
    for (size_t x = 0; x < s.width; ++x) indices.push_back(stored_sample(s, y, x));
  return pack(pal == RAW_PAL_16 ? 4 : 8, indices);
}

// outcome_of runs the call and hands back its result, its errno and what was printed, so that a
// test can check the three together.
outcome import_any(const fs::path &path, raw_image &img) {
  return outcome_of([&] { return png_to_raw_flags(path.c_str(), &img, RAW_PNG_ANY); });
}

// Not fitting `pal` is no failure: the result is still 0 and `fit` tells which kind of image was
// made. On a failed import `fit` is not to be relied on.
outcome import_indexed(const fs::path &path, raw_image &img, int32_t pal, raw_png_fit &fit) {
  return outcome_of([&] { return png_to_raw_indexed(path.c_str(), &img, pal, &fit); });
}

// Shared by the RAW_PNG_ANY import and by the indexed imports that fall back, which must give the
// same rgba32 image and leave no palette behind.
void expect_rgba32(const raw_image &img, const stored_png &s) {
  EXPECT_EQ(img.fmt, RAW_FMT_RGBA);
  EXPECT_EQ(img.bpp, 32);
  EXPECT_EQ(img.pal, RAW_PAL_NONE);
  EXPECT_EQ(img.palette, nullptr);
  EXPECT_EQ(img.width, int32_t(s.width));
  EXPECT_EQ(img.height, int32_t(s.height));
  EXPECT_TRUE(pixels_of(img) == reference_rgba8(s)) << "pixels differ from the reference decode";
}

// What png_to_raw_indexed must make of a file for `pal`.
raw_png_fit expected_fit(const stored_png &s, int32_t pal) {
  // The order of the checks decides which reason a file gets: colour type, then entry count, then
  // the pixels. A file with too many entries is reported as that even if an index is out of range
  // too. -1 marks a field that the reason does not use.
  if (s.colour_type != PNG_COLOR_TYPE_PALETTE) return {RAW_PNG_NOT_INDEXED, 0, -1, -1};
  const int32_t entries = int32_t(s.palette.size());
  if (entries > pal) return {RAW_PNG_TOO_MANY_ENTRIES, entries, -1, -1};
  // The scan goes row by row and stops at the first bad index. In a 3 x 2 image with 2 entries and
  // indices 0, 1, 1, 0, 5, 1, that is pixel 1 * 3 + 1 = 4 with index 5.
  for (size_t y = 0; y < s.height; ++y)
    for (size_t x = 0; x < s.width; ++x)
      if (const unsigned k = stored_sample(s, y, x); k >= unsigned(entries))
        return {RAW_PNG_INDEX_BEYOND, entries, int32_t(y * s.width + x), int32_t(k)};
  return {RAW_PNG_KEPT, entries, -1, -1};
}

// Checks an indexed import against the file: the indices and the palette
// kept, or the rgba32 image, as the fit says.
void expect_indexed_import(const fs::path &path, int32_t pal) {
  // Names the palette type in failures, since callers run the same file through both.
  SCOPED_TRACE("pal " + std::to_string(pal));
  const std::optional<stored_png> s = read_stored(path);
  ASSERT_TRUE(s);
  scoped_record img;
  // expected_fit gives no -9 for the entries, pixel or index, so one that the import leaves
  // unwritten shows up as a mismatch.
  raw_png_fit fit{-9, -9, -9, -9};
  const outcome got = import_indexed(path, img.img, pal, fit);
  ASSERT_EQ(got.result, 0) << got.printed;
  const raw_png_fit want = expected_fit(*s, pal);
  EXPECT_EQ(fit.reason, want.reason);
  EXPECT_EQ(fit.entries, want.entries);
  EXPECT_EQ(fit.pixel, want.pixel);
  EXPECT_EQ(fit.index, want.index);
  // For a fallback the whole rgba32 image is checked instead; the record then holds neither
  // indices nor a palette.
  if (want.reason != RAW_PNG_KEPT) {
    expect_rgba32(img.img, *s);
    return;
  }
  EXPECT_EQ(img.img.fmt, RAW_FMT_RGBA);
  EXPECT_EQ(img.img.bpp, 16);
  EXPECT_EQ(img.img.pal, pal);
  EXPECT_EQ(img.img.pal_entries, int32_t(s->palette.size()));
  EXPECT_EQ(pixels_of(img.img), packed_indices(*s, pal));
  EXPECT_EQ(palette_of(img.img), narrowed_palette(*s));
}

// ---- Real files ------------------------------------------------------------------

bool plain_import_reads(const stored_png &s) {
  // What png_to_raw takes without flags. The suite test calls it on the files chosen here and
  // expects success, so a condition that is too wide fails there.
  return (s.colour_type == PNG_COLOR_TYPE_RGB || s.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) &&
         s.interlace == PNG_INTERLACE_NONE && !s.key;
}

TEST(AnyPngSuite, EveryValidFileEqualsTheReferenceDecode) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  // Counts the kinds of file met, so that the test cannot pass on a folder that lacks some of
  // them.
  std::map<std::string, int> seen;
  for (const fs::path &file : png_files_in(dir)) {
    const std::string name = file.filename().string();
    // Names that start with x are the suite's corrupt files; the tests below take those.
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    const std::optional<stored_png> s = read_stored(file);
    ASSERT_TRUE(s) << "libpng's own reader refuses it";
    scoped_record img;
    const outcome got = import_any(file, img.img);
    ASSERT_EQ(got.result, 0) << got.printed;
    // The import must succeed without a complaint of the library's own in the printed text.
    EXPECT_EQ(got.printed.find("libvolkra:"), std::string::npos) << got.printed;
    expect_rgba32(img.img, *s);
    ++seen["type " + std::to_string(s->colour_type) + " depth " + std::to_string(s->depth)];
    if (s->interlace != PNG_INTERLACE_NONE) ++seen["interlaced"];
    if (s->key) ++seen["colour key"];
    if (!s->palette_alpha.empty()) ++seen["palette alpha"];

    // Where the plain import reads the file, the two agree byte for byte.
    if (plain_import_reads(*s)) {
      scoped_record plain;
      ASSERT_EQ(png_to_raw(file.c_str(), plain.get()), 0);
      EXPECT_EQ(pixels_of(img.img), pixels_of(plain.img));
      ++seen["as the plain import"];
    }
  }
  // These are the fifteen pairs of colour type and bit depth that PNG allows, then the features
  // that take a path of their own. Looking up a kind that was not met inserts a 0, which fails the
  // check and names the kind.
  for (const char *kind :
       {"type 0 depth 1", "type 0 depth 2", "type 0 depth 4", "type 0 depth 8", "type 0 depth 16",
        "type 2 depth 8", "type 2 depth 16", "type 3 depth 1", "type 3 depth 2", "type 3 depth 4",
        "type 3 depth 8", "type 4 depth 8", "type 4 depth 16", "type 6 depth 8", "type 6 depth 16",
        "interlaced", "colour key", "palette alpha", "as the plain import"})
    EXPECT_GT(seen[kind], 0) << "no file of the kind '" << kind << "' was seen";
}

TEST(AnyPngSuite, CorruptFilesFailWithLibpngsMessage) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  for (const fs::path &file : png_files_in(dir)) {
    const std::string name = file.filename().string();
    if (name[0] != 'x') continue;
    SCOPED_TRACE(name);
    // A file without the signature is refused before libpng sees it.
    const bytes content = read_file(file);
    // The size is tested first because png_sig_cmp reads eight bytes. It returns 0 for a match.
    const bool signed_png = content.size() >= 8 && png_sig_cmp(content.data(), 0, 8) == 0;
    // Both ways in must refuse the file alike, each with a fresh record so that one cannot hide
    // what the other did.
    for (const bool indexed : {false, true}) {
      scoped_record img;
      raw_png_fit fit{};
      const outcome got = indexed ? import_indexed(file, img.img, RAW_PAL_256, fit)
                                  : import_any(file, img.img);
      EXPECT_EQ(got.result, -1);
      EXPECT_EQ(got.error, EINVAL);
      EXPECT_EQ(img.img.data, nullptr) << "a failed import changed the record";
      // A file that fails the signature check does not get as far as libpng's decoder, so libpng's
      // message is expected only of the others.
      if (signed_png) {
        EXPECT_NE(got.printed.find("libpng error: "), std::string::npos) << got.printed;
      }
    }
  }
}

TEST(AnyPngSuite, TheToolReportsCorruptFilesAndNamesTheCause) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  for (const fs::path &file : png_files_in(dir)) {
    if (file.filename().string()[0] != 'x') continue;
    SCOPED_TRACE(file.filename().string());
    scratch_dir work;
    // The tool runs inside an empty scratch folder with a relative output name, so anything it
    // leaves behind shows in work.entries().
    const auto run = run_zembrix(
        {"-c", "--any-png", "-i", file.string(), "-o", "out.bin", "-f", "rgba", "-b", "32"},
        work.path());
    EXPECT_EQ(run.status, 255);
    // The text must end here: the file as it was named on the command line, then the system's
    // words for EINVAL.
    EXPECT_TRUE(run.messages.ends_with("Error: Could not successfully read '" + file.string() +
                                       "' as png image:\nInvalid argument\n"))
        << run.err;
    // One note is expected, and it must not advise --any-png, which this run already uses. Without
    // the option that advice is the right note, as FallbacksSayWhyAndPlainRunsAreUnchanged checks.
    ASSERT_EQ(run.notes.size(), 1u) << run.err;
    EXPECT_EQ(run.notes[0].find("--any-png"), std::string::npos) << run.notes[0];
    EXPECT_TRUE(work.entries().empty());
  }
}

TEST(IndexedPngSuite, PaletteFilesKeepTheirIndicesWhereTheyFit) {
  const fs::path dir = testdata / "pngsuite";
  SKIP_WITHOUT(dir);
  int kept = 0;
  for (const fs::path &file : png_files_in(dir)) {
    const std::string name = file.filename().string();
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    // Files without a palette go through here too: they must come out as rgba32 with
    // RAW_PNG_NOT_INDEXED.
    for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) expect_indexed_import(file, pal);
    const std::optional<stored_png> s = read_stored(file);
    // Counts the files whose indices should survive. Without it the test would also pass on a
    // folder where each file falls back to rgba32.
    if (s && expected_fit(*s, RAW_PAL_256).reason == RAW_PNG_KEPT) ++kept;
  }
  EXPECT_GT(kept, 0);
}

TEST(AnyPngCrashers, EveryFileIsACleanRefusalOrTheReferenceImage) {
  const fs::path dir = testdata / "png-crashers";
  SKIP_WITHOUT(dir);
  for (const fs::path &file : png_files_in(dir)) {
    SCOPED_TRACE(file.filename().string());
    // May be empty: libpng's own reader refuses some damaged files. That is an error only if the
    // import then reads such a file.
    const std::optional<stored_png> s = read_stored(file);
    // RAW_PAL_NONE stands for the RAW_PNG_ANY import here, the other two for the indexed one.
    for (const int32_t pal : {RAW_PAL_NONE, RAW_PAL_16, RAW_PAL_256}) {
      scoped_record img;
      raw_png_fit fit{};
      const outcome got =
          pal == RAW_PAL_NONE ? import_any(file, img.img) : import_indexed(file, img.img, pal, fit);
      if (got.result != 0) {
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error, EINVAL);
        continue;
      }
      // ASSERT, because the comparisons below dereference s.
      ASSERT_TRUE(s) << "read a file that libpng's own reader refuses";
      // The test of pal must come first: import_any does not touch `fit`, so its reason means
      // something only after import_indexed.
      if (pal == RAW_PAL_NONE || fit.reason != RAW_PNG_KEPT) expect_rgba32(img.img, *s);
      else EXPECT_EQ(pixels_of(img.img), packed_indices(*s, pal));
    }
  }
}

// The whole tool, sanitized under .ci/sanitize: each file ends in a success
// or a failure that says why, never in a crash.
TEST(AnyPngCrashers, TheToolEndsWithSuccessOrItsMessage) {
  const fs::path dir = testdata / "png-crashers";
  SKIP_WITHOUT(dir);
  for (const fs::path &file : png_files_in(dir)) {
    for (const char *option : {"--any-png", "--indexed-png"}) {
      SCOPED_TRACE(file.filename().string() + " " + option);
      scratch_dir work;
      // The output is indexed in both runs. With --any-png the colours have to be reduced to 16
      // entries; with --indexed-png the file's own indices may be kept. Damaged files thus reach
      // both routes of the tool.
      const auto run = run_zembrix({"-c", option, "-i", file.string(), "-o", "o.ci4", "-f", "rgba",
                                    "-b", "16", "-p", "16", "-l", "o.pal"},
                                   work.path());
      // A status other than these two counts as a crash or an unexplained end and fails with the
      // error text shown.
      ASSERT_TRUE(run.status == 0 || run.status == 255) << run.status << "\n" << run.err;
      if (run.status == 255) {
        EXPECT_NE(run.messages.find("Error: "), std::string::npos) << run.err;
      }
    }
  }
}

// ---- Files made here ---------------------------------------------------------------

TEST(AnyPng, FlagsZeroIsThePlainImportAndUnknownFlagsAreRefused) {
  scratch_dir work;
  // A failed ASSERT inside a helper only returns from the helper. The wrapper makes it end the
  // test as well, before the import runs on a file that was not written.
  ASSERT_NO_FATAL_FAILURE(write_fixture(
      work / "i.png", fixture(8, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7)));
  scoped_record img;
  // Flags 0 must behave as png_to_raw does, down to refusing an Adam7 file and saying so.
  outcome got = outcome_of([&] { return png_to_raw_flags((work / "i.png").c_str(), img.get(), 0); });
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.error, EINVAL);
  EXPECT_NE(got.printed.find("interlaced png not supported"), std::string::npos);

  // The unknown flag is refused with nothing printed, unlike the refusal above, which names a
  // property of the file.
  got = outcome_of([&] { return png_to_raw_flags((work / "i.png").c_str(), img.get(), 2); });
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.error, EINVAL);
  EXPECT_EQ(got.printed, "");

  // The same file reads with RAW_PNG_ANY, so the two refusals above were due to the flags and not
  // to the file.
  got = import_any(work / "i.png", img.img);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.printed, "");
}

TEST(AnyPng, FailuresLeaveTheRecordAsItWas) {
  scratch_dir work;
  const fs::path huge = work / "huge.png";
  // A header of 2^26 pixels: refused before any row is read.
  work.write("huge.png", png_bytes::png_of({{"IHDR", png_bytes::ihdr(8192, 8192, 8, 3, 0)},
                               {"PLTE", bytes(3, 0)},
                               {"IDAT", png_bytes::zlib_stored(bytes(10, 0))},
                               {"IEND", {}}}));
  const fs::path text = work / "text.png";
  work.write("text.png", std::string("not a png file"));

  // A folder opens but cannot be read: the read's error says why.
  const fs::path folder = work / "folder.png";
  fs::create_directory(folder);

  // The record starts with buffers and an unusual entry count, so that releasing, replacing or
  // resetting a field would show.
  zembrix_test::record img(RAW_FMT_RGBA, 16, RAW_PAL_16, 3, 2);
  img.img.pal_entries = 5;
  // A copy of the fields, not of the buffers. Comparing it catches a changed pointer, size or
  // form, but not pixels written into the old buffer.
  const raw_image before = img.img;
  const struct {
    fs::path path;
    int want_errno;
  } cases[] = {{huge, EINVAL}, {text, EINVAL}, {work / "missing.png", ENOENT}, {folder, EISDIR}};
  for (const auto &[path, want_errno] : cases) {
    SCOPED_TRACE(path.filename().string());
    // The sevens must survive: a failed import gives no fit, so a caller's own value stays.
    raw_png_fit fit{7, 7, 7, 7};
    outcome got = import_any(path, img.img);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, want_errno);
    // Runs on the record that import_any has just refused to fill, so damage from either call
    // fails the comparison below.
    got = import_indexed(path, img.img, RAW_PAL_16, fit);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, want_errno);
    EXPECT_EQ(fit.reason, 7);
    EXPECT_EQ(std::memcmp(&img.img, &before, sizeof before), 0);
  }
  raw_png_fit fit{};
  EXPECT_EQ(png_to_raw_indexed(huge.c_str(), &img.img, 64, &fit), -1);
  EXPECT_EQ(errno, EINVAL);
  // The plain import, whose every failure but the open's is EINVAL.
  errno = 0;
  EXPECT_EQ(png_to_raw(folder.c_str(), &img.img), -1);
  EXPECT_EQ(errno, EINVAL);
}

// An indexed PNG with the given palette, indices and tRNS, as an editor
// might write it.
png_fixture palette_file(uint32_t width, uint32_t height, int depth,
                         std::vector<png_color> palette, bytes alpha, bytes indices) {
  png_fixture f{width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, false, {},
                std::move(palette), std::move(alpha)};
  // Zeroed because the loop below combines samples into bytes with |=. Pixels for which no index
  // is given keep index 0.
  f.samples.assign(f.row_bytes() * height, 0);
  for (size_t i = 0; i < indices.size(); ++i) {
    const size_t y = i / width, x = i % width;
    const size_t bit = x * size_t(depth);
    // The reverse of stored_sample. Width 3, depth 4, i = 4: row 1, x = 1, bit 4, shift 0, so the
    // index lands in the low half of that row's first byte. An index must fit the depth, or its
    // upper bits spill into the neighbouring sample; depths above 8 do not work here.
    f.samples[y * f.row_bytes() + bit / 8] |= uint8_t(indices[i] << (8 - depth - int(bit % 8)));
  }
  return f;
}

TEST(IndexedPng, EditorPalettesAreNarrowedAsTheEncoderNarrows) {
  // 8-bit colours not of the widened form, alpha between 0 and 255.
  const std::vector<png_color> colours = {
      {0x07, 0x08, 0xFF}, {0x80, 0x7F, 0x00}, {0xF8, 0xF7, 0x01}, {0x13, 0x57, 0x9B}};
  // One value shorter than the palette, and on both sides of the half: 0x7F must become
  // transparent and 0x80 opaque.
  const bytes alpha = {0x00, 0x7F, 0x80};  // the last entry is opaque
  scratch_dir work;
  ASSERT_NO_FATAL_FAILURE(
      write_fixture(work / "e.png", palette_file(6, 1, 8, colours, alpha, {3, 2, 1, 0, 2, 0})));

  // The encoder's narrowing, through the library's own rgba32 -> rgba16.
  zembrix_test::record words(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 4, 1);
  for (size_t k = 0; k < colours.size(); ++k) {
    const png_color &c = colours[k];
    const uint8_t rgba[4] = {c.red, c.green, c.blue, k < alpha.size() ? alpha[k] : uint8_t(0xFF)};
    std::memcpy(words.img.data + 4 * k, rgba, 4);
  }
  // Starts with a form but no buffers; raw_to_raw allocates them. This is a bare record that
  // nothing releases at the end of its scope, hence the raw_clean below.
  raw_image rgba16 = zembrix_test::params(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 0, 0);
  ASSERT_EQ(raw_to_raw(&words.img, &rgba16), 0);
  bytes want;
  // A record's 16-bit pixels are stored high byte first while palette_of yields entries low byte
  // first, so each pair is swapped: a pixel held as 12 A7 is expected as A7 12.
  for (int k = 0; k < 4; ++k) want.insert(want.end(), {rgba16.data[2 * k + 1], rgba16.data[2 * k]});
  raw_clean(&rgba16);

  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    scoped_record img;
    raw_png_fit fit{};
    ASSERT_EQ(import_indexed(work / "e.png", img.img, pal, fit).result, 0);
    EXPECT_EQ(fit.reason, RAW_PNG_KEPT);
    EXPECT_EQ(img.img.pal_entries, 4);
    EXPECT_EQ(palette_of(img.img), want);
    // Two indices to a byte with the first pixel in the high half: 3, 2 becomes 0x32.
    const bytes indices = pal == RAW_PAL_16 ? bytes{0x32, 0x10, 0x20} : bytes{3, 2, 1, 0, 2, 0};
    EXPECT_EQ(pixels_of(img.img), indices);
  }
}

TEST(IndexedPng, FilesThatDoNotFitGoToRgba32WithTheReason) {
  // Seventeen equal entries: the fit goes by the number of entries, not of different colours, so
  // even these do not fit 16.
  std::vector<png_color> seventeen(17, png_color{1, 2, 3});
  const struct {
    const char *name;
    png_fixture file;
    int32_t pal;
    raw_png_fit fit;
  } cases[] = {
      {"17 entries into 16", palette_file(4, 1, 8, seventeen, {}, {0, 1, 16, 2}), RAW_PAL_16,
       {RAW_PNG_TOO_MANY_ENTRIES, 17, -1, -1}},
      {"17 entries into 256", palette_file(4, 1, 8, seventeen, {}, {0, 1, 16, 2}), RAW_PAL_256,
       {RAW_PNG_KEPT, 17, -1, -1}},
      {"an index past PLTE", palette_file(3, 2, 4, {{9, 9, 9}, {8, 8, 8}}, {0}, {0, 1, 1, 0, 5, 1}),
       RAW_PAL_16, {RAW_PNG_INDEX_BEYOND, 2, 4, 5}},
      {"grey", fixture(3, 3, 2, PNG_COLOR_TYPE_GRAY), RAW_PAL_256,
       {RAW_PNG_NOT_INDEXED, 0, -1, -1}},
      {"rgb", fixture(2, 3, 8, PNG_COLOR_TYPE_RGB), RAW_PAL_16, {RAW_PNG_NOT_INDEXED, 0, -1, -1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir work;
    ASSERT_NO_FATAL_FAILURE(write_fixture(work / "f.png", c.file));
    scoped_record img;
    raw_png_fit fit{};
    // Each case must succeed, including those that fall back: the reason is reported through `fit`
    // and not as an error.
    ASSERT_EQ(import_indexed(work / "f.png", img.img, c.pal, fit).result, 0);
    EXPECT_EQ(fit.reason, c.fit.reason);
    EXPECT_EQ(fit.entries, c.fit.entries);
    EXPECT_EQ(fit.pixel, c.fit.pixel);
    EXPECT_EQ(fit.index, c.fit.index);
    // The expected image comes from the file as written, read back by libpng, and not from the
    // fixture.
    const std::optional<stored_png> s = read_stored(work / "f.png");
    ASSERT_TRUE(s);
    if (c.fit.reason != RAW_PNG_KEPT) expect_rgba32(img.img, *s);
    else EXPECT_EQ(pixels_of(img.img), packed_indices(*s, c.pal));
  }
}

TEST(IndexedPng, ALongPaletteWhoseUsedEntriesFitIsCompacted) {
  // 20 distinct entries; the pixels use 0, 1, 2 and 16, or 17 of them.
  std::vector<png_color> twenty;
  // Red moves by 12 per entry, more than the 8 that narrowing drops, so the entries stay distinct
  // as RGBA5551 and a wrong entry cannot pass for the right one.
  for (uint8_t k = 0; k < 20; ++k) twenty.push_back({uint8_t(k * 12), uint8_t(255 - k * 12), k});
  std::vector<uint8_t> seventeen_used;
  // One entry more than 16: the smallest use that compaction cannot help.
  for (uint8_t k = 0; k < 17; ++k) seventeen_used.push_back(k);
  const struct {
    const char *name;
    png_fixture file;
    int32_t pal;
    raw_png_fit fit;
    // Filled for the compacted case alone. The position is the new index and the value the old
    // one: with {0, 1, 2, 16}, old index 16 becomes 3.
    std::vector<uint8_t> entries_kept;  // of PLTE, in their new order
  } cases[] = {
      {"four used of 20, into 16", palette_file(4, 1, 8, twenty, {}, {16, 1, 0, 2}), RAW_PAL_16,
       {RAW_PNG_COMPACTED, 20, -1, 4}, {0, 1, 2, 16}},
      {"17 used of 20, into 16", palette_file(17, 1, 8, twenty, {}, seventeen_used), RAW_PAL_16,
       {RAW_PNG_TOO_MANY_ENTRIES, 20, -1, -1}, {}},
      {"20 entries into 256: kept as they are", palette_file(4, 1, 8, twenty, {}, {16, 1, 0, 2}),
       RAW_PAL_256, {RAW_PNG_KEPT, 20, -1, -1}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir work;
    ASSERT_NO_FATAL_FAILURE(write_fixture(work / "f.png", c.file));
    const std::optional<stored_png> s = read_stored(work / "f.png");
    ASSERT_TRUE(s);
    scoped_record img;
    raw_png_fit fit{};
    ASSERT_EQ(png_to_raw_indexed_compact((work / "f.png").c_str(), &img.img, c.pal, &fit), 0);
    EXPECT_EQ(fit.reason, c.fit.reason);
    EXPECT_EQ(fit.entries, c.fit.entries);
    // After compaction this field holds the number of entries used, 4 here, while `entries` still
    // gives the file's 20. For RAW_PNG_INDEX_BEYOND the same field holds the offending index.
    EXPECT_EQ(fit.index, c.fit.index);
    if (c.fit.reason == RAW_PNG_TOO_MANY_ENTRIES) {
      expect_rgba32(img.img, *s);
    } else if (c.fit.reason == RAW_PNG_KEPT) {
      EXPECT_EQ(pixels_of(img.img), packed_indices(*s, c.pal));
    } else {
      // Every pixel keeps its colour: its entry, in the kept order.
      ASSERT_EQ(img.img.pal_entries, int32_t(c.entries_kept.size()));
      // Two bytes per PLTE entry, addressed by the old index: entry 16 is at bytes 32 and 33, low
      // byte first.
      const bytes all = narrowed_palette(*s);
      for (int32_t i = 0; i < int32_t(s->width); ++i) {
        // Reads row 0 only, which is the whole image in these one-row fixtures.
        const uint8_t was = uint8_t(stored_sample(*s, 0, size_t(i)));
        const uint8_t now = read_pixel_4(&img.img, i);
        // ASSERT, because `now` is used to index entries_kept in the next check.
        ASSERT_LT(now, c.entries_kept.size());
        EXPECT_EQ(c.entries_kept[now], was) << i;
        EXPECT_EQ(read_pal(&img.img, now), uint16_t(all[2 * was] | all[2 * was + 1] << 8)) << i;
      }
    }
    // Without compaction, the file keeps the reason it always had.
    scoped_record plain;
    raw_png_fit plain_fit{};
    ASSERT_EQ(import_indexed(work / "f.png", plain.img, c.pal, plain_fit).result, 0);
    // Only the compacted case differs between the two functions: png_to_raw_indexed must still
    // report it as having too many entries.
    EXPECT_EQ(plain_fit.reason, c.fit.reason == RAW_PNG_COMPACTED ? int32_t(RAW_PNG_TOO_MANY_ENTRIES)
                                                                  : c.fit.reason);
  }
}

// ---- Indexed export and the round trip ----------------------------------------------

struct indexed_case {
  const char *name;
  // pal also selects how the test writes the indices, two to a byte for RAW_PAL_16 and one to a
  // byte otherwise.
  int32_t pal, width, height;
  std::vector<uint16_t> palette;  // RGBA5551 entries
  // Row by row from the top left, without padding between rows.
  std::vector<uint32_t> indices;
};

// The chunks of the PNG written for a record of `c`: PLTE with every entry
// widened, tRNS up to the last transparent entry.
void expect_chunks(const bytes &file, const indexed_case &c) {
  std::map<std::string, bytes> found;
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, so IHDR at 8 with 13 bytes of data puts the next chunk at 8 + 12 + 13 = 33. A type
  // that occurs twice keeps its last data, which does not matter for the chunks compared here.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = png_bytes::be32(&file[at]);
    const std::string type(file.begin() + long(at + 4), file.begin() + long(at + 8));
    found[type].assign(file.begin() + long(at + 8), file.begin() + long(at + 8 + length));
    at += 12 + length;
  }
  ASSERT_EQ(found["IHDR"].size(), 13u);
  // IHDR's data begins with four bytes each of width and height, so byte 8 is the bit depth and
  // byte 9 the colour type.
  EXPECT_EQ(found["IHDR"][8], c.pal == RAW_PAL_16 ? 4 : 8);  // bit depth
  EXPECT_EQ(found["IHDR"][9], PNG_COLOR_TYPE_PALETTE);
  bytes plte, trns;
  for (size_t k = 0; k < c.palette.size(); ++k) {
    const uint16_t e = c.palette[k];
    // The widening is cut, not rounded: 31 gives 255 and 26 gives 213. For 0 to 31 the result lies
    // between 8v and 8v + 7, so taking its top five bits gives v back; the round trip of the
    // palette depends on that.
    for (int shift : {11, 6, 1}) plte.push_back(uint8_t(double(e >> shift & 31) * 8.226));
    trns.push_back((e & 1) != 0 ? 0xFF : 0);
  }
  while (!trns.empty() && trns.back() == 0xFF) trns.pop_back();
  // trns has by now lost its opaque tail. Alphas of 0, FF, 0, 0, FF leave four bytes, and an
  // opaque palette leaves none, in which case no tRNS chunk may be written.
  EXPECT_EQ(found["PLTE"], plte);
  // Must stay ahead of the next line, whose found["tRNS"] inserts an empty entry and would make
  // the chunk seem present.
  EXPECT_EQ(found.count("tRNS") != 0, !trns.empty());
  EXPECT_EQ(found["tRNS"], trns);
}

std::vector<uint32_t> counting(size_t n, uint32_t modulo) {
  std::vector<uint32_t> v(n);
  // 7 shares no factor with the moduli used here (3, 4, 5, 16 and 256), so the sequence reaches
  // each index below the modulo without simply counting up: modulo 4 gives 0, 3, 2, 1.
  for (size_t i = 0; i < n; ++i) v[i] = uint32_t(i * 7 % modulo);
  return v;
}

TEST(IndexedPng, RoundTripGivesTheSameImageAndPaletteBytes) {
  std::vector<uint16_t> all256;
  // The multiplier is odd, so the 256 entries differ from one another, and the alpha bit follows
  // k: even entries are transparent and odd ones opaque.
  for (uint32_t k = 0; k < 256; ++k) all256.push_back(uint16_t(k * 0x9E37u));
  // The cases hold what a conversion through colours would lose: equal entries at different
  // indices, entries that no pixel uses, and their order. The bytes can only come back if indices
  // and entries are carried over by position.
  const indexed_case cases[] = {
      {"ci4 duplicate colours", RAW_PAL_16, 4, 4, {0xF801, 0xF801, 0x07C1, 0xF801},
       counting(16, 4)},
      {"ci4 transparent entries", RAW_PAL_16, 6, 2, {0x0000, 0xFFFF, 0x1234, 0xFFFE, 0x4321},
       counting(12, 5)},
      {"ci4 unused entries", RAW_PAL_16, 3, 3, {0x1111, 0x2223, 0x3333, 0x4445, 0x5555, 0x6667},
       {0, 0, 2, 2, 0, 2, 0, 0, 0}},
      {"ci4 odd width", RAW_PAL_16, 5, 3, {0xAAAB, 0x5554, 0x0001}, counting(15, 3)},
      {"ci4 sixteen, last transparent", RAW_PAL_16, 8, 2,
       {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 30}, counting(16, 16)},
      {"ci8 every entry, all opaque and transparent", RAW_PAL_256, 32, 16, all256,
       counting(512, 256)},
      {"ci8 one entry", RAW_PAL_256, 1, 1, {0x8000}, {0}},
      {"ci8 unused tail and duplicates", RAW_PAL_256, 7, 3,
       {0xFFFF, 0x0001, 0xFFFF, 0x0000, 0xFFFF, 0x0001, 0x7BDF}, counting(21, 4)},
  };
  for (const indexed_case &c : cases) {
    SCOPED_TRACE(c.name);
    zembrix_test::record img(RAW_FMT_RGBA, 16, c.pal, c.width, c.height);
    // The entry count is set along with the bytes, so the exporter writes PLTE with that many
    // entries and not with the 16 or 256 the type allows.
    img.set_palette(palette_bytes(c.palette), int32_t(c.palette.size()));
    for (size_t i = 0; i < c.indices.size(); ++i) {
      if (c.pal == RAW_PAL_16) write_pixel_4(&img.img, int32_t(i), uint8_t(c.indices[i]));
      else write_pixel_8(&img.img, int32_t(i), uint8_t(c.indices[i]));
    }
    scratch_dir work;
    const fs::path png = work / "t.png";
    ASSERT_EQ(raw_to_png_indexed(&img.img, png.c_str()), 0);
    expect_chunks(read_file(png), c);

    // The PNG shows what the plain export shows.
    scoped_record shown, plain;
    ASSERT_EQ(import_any(png, shown.img).result, 0);
    ASSERT_EQ(raw_to_png(&img.img, (work / "plain.png").c_str()), 0);
    ASSERT_EQ(png_to_raw((work / "plain.png").c_str(), plain.get()), 0);
    // Two routes to the same rgba32 pixels: the indexed PNG expanded on import, and the record
    // expanded on export.
    EXPECT_EQ(pixels_of(shown.img), pixels_of(plain.img));

    scoped_record back;
    raw_png_fit fit{};
    ASSERT_EQ(import_indexed(png, back.img, c.pal, fit).result, 0);
    EXPECT_EQ(fit.reason, RAW_PNG_KEPT);
    EXPECT_EQ(back.img.pal, c.pal);
    EXPECT_EQ(back.img.pal_entries, img.img.pal_entries);
    // Exact although PLTE holds 8-bit colours: widening 26 gives 213 and 213 >> 3 is 26 again,
    // while alpha passes as 0 or 255.
    EXPECT_EQ(palette_of(back.img), palette_of(img.img));
    EXPECT_EQ(pixels_of(back.img), pixels_of(img.img));
  }
}

TEST(IndexedPng, ExportRefusesWhatThePlainExportRefusesAndPassesDirectImages) {
  scratch_dir work;
  const fs::path png = work / "t.png";
  zembrix_test::record beyond(RAW_FMT_RGBA, 16, RAW_PAL_256, 2, 2);
  beyond.set_palette(palette_bytes({0xFFFF, 0x0001}), 2);
  // The last pixel uses index 2 although the palette holds entries 0 and 1.
  beyond.set_pixels({0, 1, 1, 2});
  // raw_to_png gives the expansion's errno value, raw_to_png_indexed -1.
  const struct {
    int (*export_png)(const raw_image *, const char *);
    int result;
  } exports[] = {{raw_to_png, EINVAL}, {raw_to_png_indexed, -1}};
  for (const auto &e : exports) {
    errno = 0;
    EXPECT_EQ(e.export_png(&beyond.img, png.c_str()), e.result);
    EXPECT_EQ(errno, EINVAL);
    // Checked after each exporter, since both write to the same path and a file left by the first
    // would otherwise be blamed on the second.
    EXPECT_FALSE(fs::exists(png));
  }

  // A record without a palette has no indices to keep, so raw_to_png_indexed must write the very
  // file that raw_to_png writes.
  zembrix_test::record direct(RAW_FMT_IA, 8, RAW_PAL_NONE, 3, 2);
  direct.set_pixels({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  ASSERT_EQ(raw_to_png_indexed(&direct.img, png.c_str()), 0);
  ASSERT_EQ(raw_to_png(&direct.img, (work / "plain.png").c_str()), 0);
  EXPECT_EQ(read_file(png), read_file(work / "plain.png"));
}

// A record of pixels without a pixel buffer has no image: both exports fail
// with EINVAL before any file is made (raw_to_png used to write it as
// transparent black). Only the two palette types have an indexed PNG.
TEST(IndexedPng, ExportsRefuseNoPixelsAndOtherPaletteTypes) {
  scratch_dir work;
  const fs::path png = work / "t.png";
  // Forms and sizes without buffers, one of them the smallest possible image, so the size cannot
  // be what is refused.
  const raw_image no_pixels[] = {zembrix_test::params(RAW_FMT_IA, 8, RAW_PAL_NONE, 3, 2),
                                 zembrix_test::params(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 1, 1)};
  for (const raw_image &img : no_pixels) {
    errno = 0;
    EXPECT_EQ(raw_to_png(&img, png.c_str()), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(raw_to_png_indexed(&img, png.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fs::exists(png));
  }

  // The palette and the indices are in order here, which leaves the palette type 17 as the thing
  // to refuse.
  zembrix_test::record seventeen(RAW_FMT_RGBA, 16, 17, 2, 2);
  seventeen.set_palette(palette_bytes({0xFFFF, 0x0001}), 2);
  seventeen.set_pixels({0, 1, 1, 0});
  errno = 0;
  EXPECT_EQ(raw_to_png_indexed(&seventeen.img, png.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(fs::exists(png));
}

// ---- The command line ------------------------------------------------------------------

TEST(IndexedPngCli, RoundTripWithNamesAndOptions) {
  scratch_dir work;
  // Entries 0 and 2 are the same colour and no pixel uses entry 4, so a palette built again from
  // the colours could not give this file.
  const bytes palette = palette_bytes({0xF801, 0x0000, 0xF801, 0x07C1, 0x003F});
  bytes pixels(32 * 32 / 2);
  // Two pixels to a byte, so 32 x 32 needs 512 bytes. The halves follow different patterns (13,
  // 22, 31 for i = 1, 2, 3), so swapped halves would show.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i % 4) << 4 | (i * 3 % 4));
  work.write("tex_fmt.rgba_bpp.16_pal.16_w.32_h.32.raw", pixels);
  work.write("tex.pal", palette);

  auto run = run_zembrix({"-c", "-a", "-i", "tex_fmt.rgba_bpp.16_pal.16_w.32_h.32.raw", "-g",
                          "tex.pal", "--indexed-png", "-o", "tex.png"},
                         work.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Indices that are kept need no remark: a note here would mean that the image took another way.
  EXPECT_EQ(run.err, "");
  run = run_zembrix({"--indexed-png", "-c", "-a", "-i", "tex.png", "-o",
                     "back_fmt.rgba_bpp.16_pal.16.raw", "-l", "back.pal"},
                    work.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // No form was given by options in these two runs; it comes from the file names.
  EXPECT_EQ(read_file(work / "back_fmt.rgba_bpp.16_pal.16.raw"), pixels);
  EXPECT_EQ(read_file(work / "back.pal"), palette);

  // Into 256 entries with the options instead of a name.
  run = run_zembrix({"-c", "--indexed-png", "-i", "tex.png", "-o", "back.ci8", "-f", "rgba", "-b",
                     "16", "-p", "256", "-l", "back8.pal"},
                    work.path());
  ASSERT_EQ(run.status, 0) << run.err;
  bytes wide;
  // Each packed byte becomes two, high half first: 0x13 gives 01 03.
  for (uint8_t pair : pixels) wide.insert(wide.end(), {uint8_t(pair >> 4), uint8_t(pair & 15)});
  EXPECT_EQ(read_file(work / "back.ci8"), wide);
  // The wider palette type does not pad the file: it still holds the five entries.
  EXPECT_EQ(read_file(work / "back8.pal"), palette);
}

TEST(IndexedPngCli, FallbacksSayWhyAndPlainRunsAreUnchanged) {
  const fs::path suite = testdata / "pngsuite";
  SKIP_WITHOUT(suite);
  // The same indexed output for each case, so the input file and the option under test account for
  // the difference in the notes.
  const std::string out_ci4[] = {"-o", "o.ci4", "-f", "rgba", "-b", "16", "-p", "16", "-l", "o.pal"};
  const struct {
    const char *file;
    std::vector<std::string> options;
    std::string note;  // "" for none
  } cases[] = {
      {"basn3p08.png", {"--indexed-png"}, "holds 256 palette entries, more than the output's 16"},
      {"basn2c08.png", {"--indexed-png"}, "is not an indexed PNG"},
      {"basi0g04.png", {"--indexed-png"}, "is not an indexed PNG"},
      {"basn3p04.png", {"--indexed-png"}, ""},
      {"basi3p04.png", {"--any-png"}, ""},
      {"basn3p04.png", {}, "--any-png reads every PNG"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    scratch_dir work;
    std::vector<std::string> argv = {"-c", "-i", (suite / c.file).string()};
    argv.insert(argv.end(), std::begin(out_ci4), std::end(out_ci4));
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto run = run_zembrix(argv, work.path());
    // Only the run without an option fails: the plain import does not take a palette file, and its
    // note points to --any-png. The fallbacks succeed and explain themselves.
    EXPECT_EQ(run.status, c.options.empty() ? 255 : 0) << run.err;
    EXPECT_EQ(run.err.find("libvolkra:"), std::string::npos) << run.err;
    if (c.note.empty()) {
      EXPECT_TRUE(run.notes.empty()) << run.err;
    } else {
      ASSERT_EQ(run.notes.size(), 1u) << run.err;
      EXPECT_NE(run.notes[0].find(c.note), std::string::npos) << run.notes[0];
    }
  }
}

TEST(IndexedPngCli, ALongPaletteWhoseUsedEntriesFitKeepsTheImage) {
  // 17 entries, the last a colour that only it has; the pixels use 0, 1, 2
  // and 16. Into 16 entries: exactly those colours, in PLTE's order.
  std::vector<png_color> seventeen;
  // Steps of 8 in red and blue survive the narrowing as steps of 1, so the 17 entries remain
  // distinct in the palette file.
  for (uint8_t k = 0; k < 17; ++k) seventeen.push_back({uint8_t(k * 8), 100, uint8_t(200 - k * 8)});
  scratch_dir work;
  ASSERT_NO_FATAL_FAILURE(
      write_fixture(work / "f.png", palette_file(4, 1, 8, seventeen, {}, {16, 1, 0, 2})));
  const std::vector<std::string> to_ci4 = {"-c", "--indexed-png", "-i", "f.png", "-o", "o.ci4",
                                           "-f", "rgba", "-b", "16", "-p", "16", "-l", "o.pal"};
  auto run = run_zembrix(to_ci4, work.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // Compares the whole list, so a second note fails as well as a change of wording.
  EXPECT_EQ(run.notes, std::vector<std::string>{
                           "'f.png' holds 17 palette entries, more than the output's 16, but its "
                           "pixels use only 4: the unused ones were dropped and the indices "
                           "renumbered, so the image is kept exactly"});
  // The pixels 16, 1, 0, 2 become 3, 1, 0, 2 once entry 16 has moved to place 3, and are packed
  // two to a byte.
  EXPECT_EQ(read_file(work / "o.ci4"), (bytes{0x31, 0x02}));
  const auto entry = [&](size_t k) {
    const png_color &c = seventeen[k];
    // The file has no tRNS, so the alpha bit is set in each entry.
    return uint16_t((c.red >> 3) << 11 | (c.green >> 3) << 6 | (c.blue >> 3) << 1 | 1);
  };
  bytes palette;
  // PLTE's order, not that of first use, which would begin with 16. The file ends after these four
  // entries.
  for (size_t k : {0, 1, 2, 16})
    palette.insert(palette.end(), {uint8_t(entry(k)), uint8_t(entry(k) >> 8)});
  EXPECT_EQ(read_file(work / "o.pal"), palette);
  // A palette option makes the output from the colours: no such note.
  std::vector<std::string> with_option = to_ci4;
  // With --best-palette the file's palette is not kept, so a note that the image is kept exactly
  // would be untrue.
  with_option.push_back("--best-palette");
  run = run_zembrix(with_option, work.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.notes.empty()) << run.err;
}

TEST(IndexedPngCli, AnIndexPastThePaletteIsNamedInTheNote) {
  scratch_dir work;
  ASSERT_NO_FATAL_FAILURE(write_fixture(
      work / "f.png", palette_file(3, 2, 8, {{9, 9, 9}, {8, 8, 8}}, {}, {0, 1, 1, 0, 7, 1})));
  const auto run = run_zembrix({"-c", "--indexed-png", "-i", "f.png", "-o", "o.ci8", "-f", "rgba",
                                "-b", "16", "-p", "256", "-l", "o.pal"},
                               work.path());
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.notes.size(), 1u) << run.err;
  // The note turns the pixel number into a position: with width 3, pixel 4 is x = 4 % 3 = 1, y = 4
  // / 3 = 1. The run still succeeds, with the output made from the rgba32 image.
  EXPECT_NE(run.notes[0].find("pixel 4 (x 1, y 1) of 'f.png' holds index 7, but its palette "
                              "holds 2 colours"),
            std::string::npos)
      << run.notes[0];
}

}  // namespace
