// The raw image record: size rules, valid combinations, buffer allocation and
// the invariant.
#include "libvolkra.h"
#include "test_record.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using zembrix_test::params;

// One row of the size table: the first six numbers describe a record, the last four are the
// results expected for it. A size or stored_size of -1 means that the record is refused. The rows
// are initialised by position, so a field added or moved here shifts the meaning of every row.
struct size_case {
  const char *name;
  int32_t fmt, bpp, pal, width, height, pal_entries;
  int32_t size, stored_size, palsize, maxpalsize;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages in place
// of a dump of its bytes.
void PrintTo(const size_case &c, std::ostream *out) { *out << c.name; }

class SizeRules : public testing::TestWithParam<size_case> {};

TEST_P(SizeRules, GiveTheBytesOfEachBuffer) {
  const size_case &c = GetParam();
  const raw_image img = params(c.fmt, c.bpp, c.pal, c.width, c.height, c.pal_entries);
  EXPECT_EQ(raw_get_size(&img), c.size);
  // Cleared just before the one call whose errno is checked, since a successful call is expected
  // to leave it at 0 and a value left from earlier would fail the row.
  errno = 0;
  EXPECT_EQ(raw_get_stored_size(&img), c.stored_size);
  EXPECT_EQ(errno, c.stored_size < 0 ? EINVAL : 0);
  EXPECT_EQ(raw_get_palsize(&img), c.palsize);
  EXPECT_EQ(raw_get_maxpalsize(&img), c.maxpalsize);
  // The capacity in entries equals the palette type itself: 0, 16 or 256 in these rows.
  EXPECT_EQ(raw_get_maxpalentries(&img), c.pal);
}

// With a palette type, the pixels are indices whose width follows from that type and not from bpp:
// 32 x 32 at type 16 is 1024 half-bytes, 512 bytes, though bpp is 16. Palette sizes count two
// bytes an entry, so 5 entries held of 256 give 10 and 512. The pixel size must stay below 2^31
// bits: 268435455 pixels of 8 bits pass, one more pixel gives -1. Each row's name becomes part of
// a test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Record, SizeRules,
    testing::Values(
        size_case{"NewRecord", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        size_case{"Rgba16", 3, 16, 0, 32, 32, 0, 2048, 2048, 0, 0},
        size_case{"EightBitIndices", 3, 16, 256, 32, 32, 0, 1024, 1024, 0, 512},
        size_case{"FourBitIndices", 3, 16, 16, 32, 32, 0, 512, 512, 0, 32},
        size_case{"Rgba32", 3, 32, 0, 5, 3, 0, 60, 60, 0, 0},
        size_case{"OddFourBitCount", 1, 4, 0, 3, 3, 0, 4, 5, 0, 0},  // 4.5 bytes truncate to 4; the file has 5
        size_case{"OnePixelOfFourBits", 2, 4, 0, 1, 1, 0, 0, 1, 0, 0},  // half a byte is 0 bytes, the file 1
        size_case{"FiveEntriesHeld", 3, 16, 256, 4, 4, 5, 16, 16, 10, 512},
        size_case{"EntriesWithoutPaletteType", 3, 16, 0, 4, 4, 5, 32, 32, 0, 0},
        size_case{"ZeroWidth", 2, 16, 0, 0, 100, 0, 0, 0, 0, 0},
        size_case{"NegativeSides", 2, 16, 0, -3, -5, 0, -1, -1, 0, 0},  // negative sides, whatever the product
        size_case{"NegativePixelCount", 3, 32, 0, -5, 3, 0, -1, -1, 0, 0},
        size_case{"TwoToThe31Bits", 3, 32, 0, 8192, 8192, 0, -1, -1, 0, 0},  // 2^26 pixels: 2^31 bits
        size_case{"TwoToThe30Bits", 3, 16, 0, 8192, 8192, 0, 1 << 27, 1 << 27, 0, 0},  // 2^30 bits
        size_case{"JustBelowTwoToThe31Bits", 1, 8, 0, 1, 268435455, 0, 268435455, 268435455, 0, 0},  // 2^31 - 8 bits
        size_case{"TwoToThe31BitsOfBytes", 1, 8, 0, 1, 268435456, 0, -1, -1, 0, 0},  // 2^31 bits
        size_case{"Overflows32Bits", 1, 8, 0, 65536, 65536, 0, -1, -1, 0, 0},
        size_case{"Overflows64Bits", 1, 2147483647, 0, 65536, 65536, 0, -1, -1, 0, 0},
        size_case{"LargestFourBitImage", 3, 16, 16, 8192, 8192, 0, 1 << 25, 1 << 25, 0, 32}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(Record, SizeRulesTakeNoRecord) {
  EXPECT_EQ(raw_get_size(nullptr), 0);
  // The file size, the library's own, fails as its functions fail.
  errno = 0;
  EXPECT_EQ(raw_get_stored_size(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(raw_get_palsize(nullptr), 0);
  EXPECT_EQ(raw_get_maxpalsize(nullptr), 0);
  EXPECT_EQ(raw_get_maxpalentries(nullptr), 0);
}

TEST(Record, ValidCombinations) {
  struct combo {
    int32_t fmt, bpp, pal;
    int valid;
  };
  // In these rows a palette type is valid only with fmt 3 and bpp 16, where bpp is the width of a
  // palette colour: {3, 16, 256} passes, {3, 32, 16} and {2, 16, 16} do not.
  const combo cases[] = {
      {1, 4, 0, 1},    {1, 8, 0, 1},    {2, 4, 0, 1},   {2, 8, 0, 1},  {2, 16, 0, 1},
      {3, 16, 0, 1},   {3, 32, 0, 1},   {3, 16, 16, 1}, {3, 16, 256, 1},
      {3, 32, 16, 0},  {1, 16, 0, 0},   {1, 4, 256, 0}, {3, 8, 0, 0},  {0, 8, 0, 0},
      {2, 32, 0, 0},   {3, 0, 0, 0},    {4, 16, 0, 0},  {-1, 8, 0, 0}, {1, 12, 0, 0},
      {2, 16, 16, 0},  {3, 4, 256, 0},
  };
  for (const combo &c : cases)
    EXPECT_EQ(raw_valid_combo(c.fmt, c.bpp, c.pal), c.valid)
        << "fmt " << c.fmt << " bpp " << c.bpp << " pal " << c.pal;
}

bool all_zero(const uint8_t *p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

TEST(Record, AllocationZeroFillsBothBuffers) {
  raw_image img = params(3, 16, 256, 7, 5);
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  ASSERT_NE(img.data, nullptr);
  ASSERT_NE(img.palette, nullptr);
  // 7 x 5 one-byte indices make 35 bytes. The palette below is checked over its full capacity, 256
  // entries of two bytes, whatever number of entries is held.
  EXPECT_TRUE(all_zero(img.data, 35));
  EXPECT_TRUE(all_zero(reinterpret_cast<uint8_t *>(img.palette), 512));
  raw_clean(&img);
}

TEST(Record, ReallocationFollowsThePaletteType) {
  raw_image img = params(3, 16, 256, 4, 4, 7);
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  // Marks the first buffer, so that reusing it without clearing would show in the zero check after
  // the next allocation.
  img.data[0] = 0xAB;

  img.pal = 0;
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  EXPECT_EQ(img.palette, nullptr);
  EXPECT_EQ(img.pal_entries, 7) << "whoever fills the palette sets pal_entries";
  // Without a palette type bpp counts again: 16 pixels of 16 bits are 32 bytes, where the indexed
  // form had 16.
  EXPECT_TRUE(all_zero(img.data, 32)) << "a new buffer, zero-filled";

  img.pal = 16;
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  EXPECT_NE(img.palette, nullptr);
  EXPECT_EQ(img.pal_entries, 7);

  // A new palette never counts more entries than it has room for.
  img.pal_entries = 200;
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  // The count is cut to the new capacity, 200 to 16, while the 7 above fitted and stayed.
  EXPECT_EQ(img.pal_entries, 16);
  raw_clean(&img);
}

TEST(Record, EmptyImageGetsAPresentBuffer) {
  raw_image img = params(2, 8, 0, 0, 9);
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  // The size here is 0 bytes, for which malloc may return null, yet the record must still show a
  // buffer.
  EXPECT_NE(img.data, nullptr);
  raw_clean(&img);
}

TEST(Record, OddFourBitImageHasRoomForItsLastPixel) {
  // 3 x 3 at 4 bits: the size is 4 bytes, but pixel 8 lies in byte 4.
  raw_image img = params(1, 4, 0, 3, 3);
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  write_pixel_4(&img, 8, 0xC);
  EXPECT_EQ(read_pixel_4(&img, 8), 0xC);
  // Pixel 8 has an even index, so it takes the high half of byte 8 / 2 = 4.
  EXPECT_EQ(img.data[4], 0xC0);
  raw_clean(&img);
}

TEST(Record, OutOfModelSizesAreRefused) {
  const raw_image cases[] = {
      params(3, 32, 0, 8192, 8192),   params(3, 32, 0, 70000, 70000),
      params(3, 32, 0, -5, 3),        params(1, -8, 0, 4, 4),
  };
  // Each case is copied, because the allocation writes to the record and the table is const.
  for (raw_image img : cases) {
    errno = 0;
    EXPECT_EQ(raw_alloc_structures(&img), ENOMEM) << img.width << " x " << img.height;
    // The error is reported twice, as the result and in errno.
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(img.palette, nullptr);
    raw_clean(&img);
  }
}

TEST(Record, CleanReleasesAndCanRepeat) {
  raw_image img = params(3, 16, 16, 2, 2, 3);
  raw_clean(&img);  // nothing to release yet
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  raw_clean(&img);
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.palette, nullptr);
  // A repeated call relies on the first having set both pointers to null; otherwise the buffers
  // would be freed twice.
  raw_clean(&img);
  EXPECT_EQ(img.fmt, 3);
  EXPECT_EQ(img.pal_entries, 3);
  EXPECT_EQ(img.width, 2);
  raw_clean(nullptr);
}

// No record, or a negative palette type, is no form to allocate for: the
// result is EINVAL and the record keeps its buffers. (A negative size is an
// allocation's failure instead: ENOMEM, after the release.)
TEST(Record, AllocationRefusesNoRecordAndANegativePaletteType) {
  errno = 0;
  EXPECT_EQ(raw_alloc_structures(nullptr), EINVAL);
  EXPECT_EQ(errno, EINVAL);

  raw_image img = params(3, 16, 16, 2, 2, 3);
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  // Copies the pointers, not the buffers, to compare with after the refused call.
  const raw_image before = img;
  img.pal = -16;
  errno = 0;
  EXPECT_EQ(raw_alloc_structures(&img), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(img.data, before.data);
  EXPECT_EQ(img.palette, before.palette);
  EXPECT_EQ(img.pal_entries, 3);
  img.pal = 16;
  raw_clean(&img);
}

TEST(Record, ScopedRecordReleasesItsBuffers) {
  // The sanitizer run reports a leak if the guard forgets its buffers.
  volkra::scoped_record temporary(3, 16, 256, 16, 16);
  ASSERT_EQ(raw_alloc_structures(temporary.get()), 0);
  EXPECT_EQ(temporary.img.width, 16);
}

// The record invariant that every conversion checks: what the parameters
// and the buffers' presence tell about a record.
TEST(Record, InvariantTellsWhatARecordCanClaim) {
  // A record, optionally allocated, then altered by change. The alteration comes after the
  // allocation, so it can produce states that the allocation itself would refuse or correct, such
  // as 17 entries in a palette of 16.
  struct invariant_case {
    const char *what;
    raw_image img;
    bool allocate;
    void (*change)(raw_image &);
    bool consistent;
  };
  // Without buffers even 2^20 x 2^20 pixels are consistent. With them, a width of 2^26 by 8 rows
  // at 32 bits is 2^34 bits and is not. In the dropped palette row, the allocation has already cut
  // 17 entries to 16, and type 0 then leaves the palette unused.
  const invariant_case cases[] = {
      {"a new record", raw_image{}, false, [](raw_image &) {}, true},
      {"parameters without buffers claim nothing", params(3, 32, 0, 1 << 20, 1 << 20), false,
       [](raw_image &) {}, true},
      {"an allocated indexed image", params(3, 16, 256, 8, 8, 256), true, [](raw_image &) {}, true},
      {"more entries than room", params(3, 16, 16, 8, 8), true,
       [](raw_image &i) { i.pal_entries = 17; }, false},
      {"a negative entry count", params(3, 16, 16, 8, 8), true,
       [](raw_image &i) { i.pal_entries = -1; }, false},
      {"a palette left unused when the palette type is dropped", params(3, 16, 16, 8, 8, 17),
       true, [](raw_image &i) { i.pal = 0; }, true},
      {"a negative palette type", params(3, 16, 16, 8, 8), true,
       [](raw_image &i) { i.pal = -16; }, false},
      {"a pixel size beyond the model", params(3, 32, 0, 8, 8), true,
       [](raw_image &i) { i.width = 1 << 26; }, false},
      {"a smaller image than allocated", params(3, 32, 0, 8, 8), true,
       [](raw_image &i) { i.width = 4; }, true},
  };
  for (const invariant_case &c : cases) {
    SCOPED_TRACE(c.what);
    raw_image img = c.img;
    if (c.allocate) {
      ASSERT_EQ(raw_alloc_structures(&img), 0);
    }
    // Kept from before the change and put back before raw_clean, so that the release works on the
    // record as it was allocated, whatever the case altered.
    const raw_image allocated = img;
    c.change(img);
    EXPECT_EQ(volkra::consistent(img), c.consistent);
    img = allocated;
    raw_clean(&img);
  }
}

}  // namespace
