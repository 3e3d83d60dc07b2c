// Records as a program that links the library uses them: kept across calls,
// reused after a failed call, handed to any function. Whatever a call does,
// a record never claims more than its buffers hold (run under AddressSanitizer
// each of these reads or writes past a buffer when that promise breaks), and
// a refused call changes nothing.
#include "cli_harness.h"
#include "libvolkra.h"
#include "png_bytes.h"
#include "record_snapshot.h"
#include "test_record.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using png_bytes::simple_png;
using zembrix_test::record;
using zembrix_test::scratch_dir;
using zembrix_test::snapshot;
using bytes = std::vector<uint8_t>;

// A 2 x 2 indexed image with two palette entries and indices 0, 1, 1, 0.
void make_indexed(record &r) {
  r.set_pixels({0x01, 0x10});
  r.set_palette({0x34, 0x12, 0xC1, 0x07}, 2);
}

// ---- A failed PNG import keeps the last good image ---------------------------

// A program that keeps its image when a reload fails must be able to go on
// using it: the failed import leaves the record, fields and buffers, as the
// good one left it, however the file fails, even when its header names a
// larger image.
TEST(KeptRecords, FailedPngImportLeavesTheLastGoodImage) {
  scratch_dir work;
  const bytes row(64 * 4, 0x5A);
  const std::vector<bytes> rows(64, row);
  bytes truncated = simple_png(64, 64, 8, 6, rows);
  truncated.resize(truncated.size() / 2);
  struct failing_file {
    const char *what;
    bytes content;
  } const cases[] = {
      {"interlaced", simple_png(64, 64, 8, 6, rows, 1)},
      {"truncated", truncated},
      {"grey", simple_png(64, 64, 8, 0, std::vector<bytes>(64, bytes(64, 7)))},
      {"2^26 pixels", png_bytes::png_of({{"IHDR", png_bytes::ihdr(8192, 8192, 8, 6, 0)},
                                          {"IEND", {}}})},
  };
  work.write("good.png", simple_png(2, 2, 8, 6, {bytes(8, 0x11), bytes(8, 0x22)}));

  for (const failing_file &c : cases) {
    SCOPED_TRACE(c.what);
    work.write("bad.png", c.content);
    volkra::scoped_record img;
    ASSERT_EQ(png_to_raw((work / "good.png").c_str(), img.get()), 0);
    const snapshot good(img.img);

    testing::internal::CaptureStderr();  // libpng's and the import's messages
    EXPECT_EQ(png_to_raw((work / "bad.png").c_str(), img.get()), -1);
    EXPECT_EQ(errno, EINVAL);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(snapshot(img.img) == good);
    EXPECT_TRUE(volkra::consistent(img.img));
    EXPECT_EQ(raw_to_png(&img.img, (work / "again.png").c_str()), 0);
  }
}

// ---- Conversions refuse records that do not fit them ------------------------

using conversion = int (*)(const raw_image *, raw_image *);

struct unfit_case {
  const char *what;
  conversion convert;
  // Fills both records; src and dst may be the one record, or share a buffer.
  void (*build)(record &src, record &dst);
  bool same_record;
};

void PrintTo(const unfit_case &c, std::ostream *out) { *out << c.what; }

// Each source or destination here is one a caller can build and each call
// used to read or write past a buffer, free the source or report an
// all-zero image as success. Now: -1, EINVAL, and both records as they were.
class UnfitRecords : public testing::TestWithParam<unfit_case> {};

TEST_P(UnfitRecords, AreRefusedAndLeftAsTheyWere) {
  const unfit_case &c = GetParam();
  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  c.build(src, dst);
  raw_image *to = c.same_record ? &src.img : &dst.img;
  const snapshot src_before(src.img), dst_before(*to);

  errno = 0;
  EXPECT_EQ(c.convert(&src.img, to), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(snapshot(src.img) == src_before);
  EXPECT_TRUE(snapshot(*to) == dst_before);
  // A destination that shares src's buffers gives them back to src alone.
  if (dst.img.data == src.img.data) dst.img = raw_image{};
}

// r becomes an allocated 2 x 2 image of this form.
void reform(record &r, int32_t fmt, int32_t bpp, int32_t pal) {
  raw_clean(&r.img);
  r.img = zembrix_test::params(fmt, bpp, pal, 2, 2);
  ASSERT_EQ(raw_alloc_structures(&r.img), 0);
}

// An rgba32 source of 2 x 2 pixels, filled with 0xAB.
void rgba32_source(record &src) {
  reform(src, RAW_FMT_RGBA, 32, 0);
  std::memset(src.img.data, 0xAB, 16);
}

// The record's sides become -2 x -2: a positive pixel count of a record
// that holds 2 x 2 pixels, but no image.
void negate_sides(record &r) {
  r.img.width = -2;
  r.img.height = -2;
}

// dst becomes a second owner of src's buffers, as a copied struct is.
void alias(record &src, record &dst) {
  raw_clean(&dst.img);
  dst.img = src.img;
}

INSTANTIATE_TEST_SUITE_P(
    KeptRecords, UnfitRecords,
    testing::Values(
        // Expansion writes 16-bit pixels: an indexed destination holds 4 or
        // 8-bit indices.
        unfit_case{"expansion into a 16-colour image", rgba_pal_to_rgba,
                   [](record &s, record &) { make_indexed(s); }, false},
        unfit_case{"expansion into a 256-colour image", rgba_pal_to_rgba,
                   [](record &s, record &d) {
                     make_indexed(s);
                     reform(d, RAW_FMT_RGBA, 16, RAW_PAL_256);
                   },
                   false},
        // Quantization reads 16-bit pixels: an indexed source holds indices.
        unfit_case{"quantization of an indexed image", rgba_to_rgba_pal,
                   [](record &s, record &) { make_indexed(s); }, false},
        // An entry count beyond the palette's room.
        unfit_case{"expansion of a palette holding more than it has room for",
                   rgba_pal_to_rgba,
                   [](record &s, record &d) {
                     make_indexed(s);
                     s.img.pal_entries = 200;
                     reform(d, RAW_FMT_RGBA, 16, 0);
                   },
                   false},
        // One record as both sides: the pipeline frees the destination's
        // buffers, which are the source's, before it reads them.
        unfit_case{"raw_to_raw of one record", raw_to_raw,
                   [](record &s, record &) { make_indexed(s); }, true},
        unfit_case{"raw_to_rgba32 of one record", raw_to_rgba32,
                   [](record &s, record &) { rgba32_source(s); }, true},
        unfit_case{"rgba32_to_raw of one record", rgba32_to_raw,
                   [](record &s, record &) { rgba32_source(s); }, true},
        unfit_case{"rgba32_to_rgba of one record", rgba32_to_rgba,
                   [](record &s, record &) { rgba32_source(s); }, true},
        unfit_case{"rgba_to_rgba32 of one record", rgba_to_rgba32,
                   [](record &s, record &) { rgba32_source(s); }, true},
        // Two records that share a buffer are one record to the pipeline.
        unfit_case{"raw_to_raw into a copy of the source", raw_to_raw,
                   [](record &s, record &d) {
                     rgba32_source(s);
                     alias(s, d);
                     d.img.bpp = 16;
                   },
                   false},
        unfit_case{"rgba32_to_rgba into a copy of the source", rgba32_to_rgba,
                   [](record &s, record &d) {
                     rgba32_source(s);
                     alias(s, d);
                   },
                   false},
        // Negative sides, whatever their product, are no image.
        unfit_case{"raw_to_raw of negative sides", raw_to_raw,
                   [](record &s, record &) {
                     rgba32_source(s);
                     negate_sides(s);
                   },
                   false},
        unfit_case{"raw_to_raw_ex dithering negative sides",
                   [](const raw_image *s, raw_image *d) {
                     return raw_to_raw_ex(s, d, RAW_ENCODE_DITHER, nullptr, 0);
                   },
                   [](record &s, record &) {
                     rgba32_source(s);
                     negate_sides(s);
                   },
                   false},
        unfit_case{"rgba32_to_raw of negative sides", rgba32_to_raw,
                   [](record &s, record &) {
                     rgba32_source(s);
                     negate_sides(s);
                   },
                   false},
        unfit_case{"raw_to_rgba32 of indices with negative sides", raw_to_rgba32,
                   [](record &s, record &) {
                     make_indexed(s);
                     negate_sides(s);
                   },
                   false},
        unfit_case{"rgba32_to_rgba into negative sides", rgba32_to_rgba,
                   [](record &s, record &d) {
                     rgba32_source(s);
                     reform(d, RAW_FMT_RGBA, 16, 0);
                     negate_sides(d);
                   },
                   false},
        unfit_case{"rgba32_quality of negative sides",
                   [](const raw_image *s, raw_image *d) {
                     raw_quality q{};
                     return rgba32_quality(s, d, &q);
                   },
                   [](record &s, record &d) {
                     rgba32_source(s);
                     rgba32_source(d);
                     negate_sides(s);
                     negate_sides(d);
                   },
                   false},
        unfit_case{"raw_to_png of negative sides",
                   [](const raw_image *s, raw_image *) { return raw_to_png(s, "/no/x.png"); },
                   [](record &s, record &) {
                     rgba32_source(s);
                     negate_sides(s);
                   },
                   false},
        // What would fail the decoding or the encoding is refused before
        // the destination changes (raw_to_raw itself releases it first).
        unfit_case{"raw_to_raw_ex with an index beyond the palette",
                   [](const raw_image *s, raw_image *d) {
                     return raw_to_raw_ex(s, d, 0, nullptr, 0);
                   },
                   [](record &s, record &d) {
                     make_indexed(s);
                     s.set_pixels({0x02, 0x00});
                     reform(d, RAW_FMT_RGBA, 32, 0);
                   },
                   false},
        unfit_case{"raw_to_raw_ex dithering an index beyond the palette",
                   [](const raw_image *s, raw_image *d) {
                     return raw_to_raw_ex(s, d, RAW_ENCODE_DITHER, nullptr, 0);
                   },
                   [](record &s, record &d) {
                     make_indexed(s);
                     s.set_pixels({0x02, 0x00});
                     reform(d, RAW_FMT_RGBA, 16, RAW_PAL_256);
                   },
                   false},
        unfit_case{"raw_to_raw_ex from a palette of no entries",
                   [](const raw_image *s, raw_image *d) {
                     return raw_to_raw_ex(s, d, RAW_ENCODE_ROUND, nullptr, 0);
                   },
                   [](record &s, record &d) {
                     make_indexed(s);
                     s.img.pal_entries = 0;
                     reform(d, RAW_FMT_IA, 8, 0);
                   },
                   false},
        unfit_case{"raw_to_raw_ex into a form that does not exist",
                   [](const raw_image *s, raw_image *d) {
                     return raw_to_raw_ex(s, d, 0, nullptr, 0);
                   },
                   [](record &s, record &d) {
                     make_indexed(s);
                     reform(d, RAW_FMT_RGBA, 32, 0);
                     d.img.fmt = RAW_FMT_I;
                     d.img.bpp = 16;
                   },
                   false},
        unfit_case{"rgba32_to_raw_ex rounding into a form that does not exist",
                   [](const raw_image *s, raw_image *d) {
                     return rgba32_to_raw_ex(s, d, RAW_ENCODE_ROUND, nullptr, 0);
                   },
                   [](record &s, record &d) {
                     rgba32_source(s);
                     reform(d, RAW_FMT_RGBA, 32, 0);
                     d.img.fmt = RAW_FMT_IA;
                     d.img.bpp = 32;
                   },
                   false},
        // A name refused part way: the properties before the refused one are
        // not kept either.
        unfit_case{"name_gen_raw of a name refused part way",
                   [](const raw_image *, raw_image *d) {
                     return name_gen_raw("wall_fmt.ia_w.64_h.8_bpp.12.raw", d);
                   },
                   [](record &, record &) {}, false},
        unfit_case{"raw_to_png_indexed of a palette type without indexed PNGs",
                   [](const raw_image *s, raw_image *) {
                     return raw_to_png_indexed(s, "/no/x.png");
                   },
                   [](record &s, record &) {
                     reform(s, RAW_FMT_RGBA, 16, 17);
                     s.set_pixels({0, 1, 1, 0});
                     s.set_palette({0x34, 0x12, 0xC1, 0x07}, 2);
                   },
                   false},
        unfit_case{"raw_to_png_indexed of negative sides",
                   [](const raw_image *s, raw_image *) {
                     return raw_to_png_indexed(s, "/no/x.png");
                   },
                   [](record &s, record &) {
                     make_indexed(s);
                     negate_sides(s);
                   },
                   false}),
    [](const testing::TestParamInfo<unfit_case> &param) {
      return zembrix_test::case_name(param.param.what);
    });

// ---- Palette capacity ---------------------------------------------------------

// A palette type other than 16 or 256 passes raw_valid_combo; its buffer has
// room for pal entries (2 * pal bytes) and an 8-bit index names 256 at most.
// Appending, reading and sizing keep to min(pal, 256) entries.
TEST(KeptRecords, PaletteCapacityIsMinOfPalAnd256) {
  const int32_t types[] = {1, 16, 32, 255, 256, 300};
  for (const int32_t pal : types) {
    SCOPED_TRACE(pal);
    record r(RAW_FMT_RGBA, 16, pal, 4, 4);
    const int32_t capacity = pal < 256 ? pal : 256;
    int32_t appended = 0;
    while (append_pal(&r.img, uint16_t(0x1000 + appended)) >= 0) ++appended;
    EXPECT_EQ(appended, capacity);
    EXPECT_EQ(r.img.pal_entries, capacity);
    EXPECT_EQ(read_pal(&r.img, capacity - 1), uint16_t(0x1000 + capacity - 1));

    // A caller may set any entry count; only the room counts.
    r.img.pal_entries = 1000;
    EXPECT_EQ(read_pal(&r.img, capacity), 0);
    EXPECT_EQ(raw_get_palsize(&r.img), 2 * capacity);
    write_pal(&r.img, capacity, 0xFFFF);  // dropped
    EXPECT_FALSE(volkra::consistent(r.img));
  }
}

}  // namespace
