// Palette expansion, and the bin helpers of quantization.
#include "libvolkra.h"
#include "palettes/pal.h"
#include "core/readwrite.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

using zembrix_test::record;

// ---- rgba_pal_to_rgba ----------------------------------------------------------

// Two entries, 0x1234 and 0x07C1, stored least significant byte first.
const bytes two_entries = {0x34, 0x12, 0xC1, 0x07};

TEST(Expansion, TwoByTwoSixteenColours) {
  // Palette entries are stored low byte first but RGBA16 pixels come out high byte first, so entry
  // 0x1234, held as 34 12, is expected below as 12 34. Each index byte gives its high half first:
  // 0x01 is index 0, then index 1.
  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  src.set_palette(two_entries, 2);
  src.set_pixels({0x01, 0x10});  // indices 0, 1, 1, 0
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 2, 2);
  ASSERT_EQ(rgba_pal_to_rgba(&src.img, &dst.img), 0);
  EXPECT_EQ(dst.pixels(8), (bytes{0x12, 0x34, 0x07, 0xC1, 0x07, 0xC1, 0x12, 0x34}));
}

TEST(Expansion, StopsAtTheFirstIndexBeyondTheEntries) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  // With two entries the valid indices are 0 and 1, so index 2 is the first one out of range.
  // Expansion checks each index as it reaches it: pixel 0 is already written when pixel 1 fails,
  // and a caller must not take the destination as untouched after this error.
  src.set_palette(two_entries, 2);
  src.set_pixels({0x02, 0x00});  // indices 0, 2, 0, 0
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 2, 2);
  errno = 0;
  EXPECT_EQ(rgba_pal_to_rgba(&src.img, &dst.img), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dst.pixels(8), (bytes{0x12, 0x34, 0, 0, 0, 0, 0, 0})) << "pixel 0 only";
}

TEST(Expansion, OddSixteenColourImageReadsItsLastHalfByte) {
  // Three 4-bit indices need 12 bits, so the buffer rounds up to two bytes. The last index is the
  // high half of the second byte; its low half belongs to no pixel.
  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 3, 1);
  src.set_palette(two_entries, 2);
  src.set_pixels({0x10, 0x10});  // indices 1, 0, 1; the last in the spare byte
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 3, 1);
  ASSERT_EQ(rgba_pal_to_rgba(&src.img, &dst.img), 0);
  EXPECT_EQ(dst.pixels(6), (bytes{0x07, 0xC1, 0x12, 0x34, 0x07, 0xC1}));
}

TEST(Expansion, TwoHundredFiftySixColoursReadWholeBytes) {
  // Index 200 is the first beyond a palette of 200 entries and the last within one of 201, so
  // these counts sit on both sides of the limit.
  for (const int32_t entries : {200, 201, 256}) {
    SCOPED_TRACE(entries);
    record src(RAW_FMT_RGBA, 16, RAW_PAL_256, 2, 1);
    // All 256 entries get a value whatever the count says, so only pal_entries can cause the
    // refusal. Entry 200 is 0x0100 * 200 + 3 = 0xC803.
    for (int32_t k = 0; k < 256; ++k) volkra::write_pal(&src.img, k, uint16_t(0x0100 * k + 3));
    src.img.pal_entries = entries;
    src.set_pixels({0, 200});
    record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 2, 1);
    const int result = rgba_pal_to_rgba(&src.img, &dst.img);
    if (entries > 200) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(dst.pixels(4), (bytes{0x00, 0x03, 0xC8, 0x03}));
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(dst.pixels(4), (bytes{0x00, 0x03, 0, 0}));
    }
  }
}

// Each case spoils one thing of a valid 2 x 2 call; none may write a pixel.
struct refusal {
  std::string name;
  // Takes both images so that one table can spoil either side; the lambdas capture nothing, which
  // lets them convert to this plain function pointer.
  void (*spoil)(raw_image &src, raw_image &dst);
};

TEST(Expansion, RefusesBeforeWritingAnything) {
  const refusal cases[] = {
      {"destination fmt", [](raw_image &, raw_image &d) { d.fmt = RAW_FMT_IA; }},
      {"destination bpp 32", [](raw_image &, raw_image &d) { d.bpp = 32; }},
      {"source without palette type", [](raw_image &s, raw_image &) { s.pal = 0; }},
      {"zero pixels", [](raw_image &s, raw_image &) { s.height = 0; }},
      {"negative pixel count", [](raw_image &s, raw_image &) { s.width = -2; }},
      {"pixel count beyond 32 bits", [](raw_image &s, raw_image &) {
         // 65536 * 65536 is 2^32, which a 32-bit product would wrap to 0. The refusal has to come
         // before any pixel is read, as the buffer holds only four.
         s.width = 65536;
         s.height = 65536;
       }},
      {"no entries", [](raw_image &s, raw_image &) { s.pal_entries = 0; }},
      {"source bpp", [](raw_image &s, raw_image &) { s.bpp = 32; }},
      {"source fmt", [](raw_image &s, raw_image &) { s.fmt = RAW_FMT_I; }},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
    src.set_palette(two_entries, 2);
    src.set_pixels({0x01, 0x10});
    record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 2, 2);
    raw_image s = src.img;  // spoilt copies; the records keep their buffers
    raw_image d = dst.img;
    c.spoil(s, d);
    // A successful call need not clear errno, and the case before left EINVAL in it, so without
    // this reset the check could pass on a stale value.
    errno = 0;
    EXPECT_EQ(rgba_pal_to_rgba(&s, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    // The copy d still points at dst's buffer, so a pixel written through it would show here.
    EXPECT_EQ(dst.pixels(8), bytes(8, 0));
  }

  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  src.set_palette(two_entries, 2);
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 2, 2);
  // Each pointer is cleared in a copy, which leaves src.img complete for the last call, where only
  // the destination is missing.
  raw_image no_palette = src.img;
  no_palette.palette = nullptr;
  raw_image no_pixels = src.img;
  no_pixels.data = nullptr;
  const raw_image *missing[] = {&no_palette, &no_pixels, nullptr};
  for (const raw_image *s : missing) {
    errno = 0;
    EXPECT_EQ(rgba_pal_to_rgba(s, &dst.img), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(rgba_pal_to_rgba(&src.img, nullptr), -1);
}

// ---- The route through the pipeline ----------------------------------------------

TEST(ExpansionRoute, IndexedInputReachesEveryDirectForm) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  src.set_palette(two_entries, 2);
  src.set_pixels({0x01, 0x10});

  // Only the wanted form is filled in; the conversion supplies dimensions and buffer, which the
  // test then releases with raw_clean.
  raw_image rgba32{};
  rgba32.fmt = RAW_FMT_RGBA;
  rgba32.bpp = 32;
  ASSERT_EQ(raw_to_raw(&src.img, &rgba32), 0);
  // 0x1234: red 2, green 8, blue 26, alpha 0; 0x07C1: green 31, alpha 1.
  const bytes a = {16, 65, 213, 0}, b = {0, 255, 0, 255};
  bytes expected;
  // Indices 0, 1, 1, 0 give the order a, b, b, a. Channels widen as level * 255 / 31, truncated: 2
  // becomes 16, 8 becomes 65 and 26 becomes 213.
  for (const bytes *p : {&a, &b, &b, &a}) expected.insert(expected.end(), p->begin(), p->end());
  EXPECT_EQ(bytes(rgba32.data, rgba32.data + 16), expected);
  raw_clean(&rgba32);

  raw_image ia8{};
  ia8.fmt = RAW_FMT_IA;
  ia8.bpp = 8;
  // Intensity fills the high half of each byte and alpha the low half, so an opaque pixel of
  // intensity 5 is 0x5F.
  ASSERT_EQ(raw_to_raw(&src.img, &ia8), 0);
  // Intensity (R + G + B) / 3 >> 4 and alpha >> 4: 98 -> 6, 85 -> 5.
  EXPECT_EQ(bytes(ia8.data, ia8.data + 4), (bytes{0x60, 0x5F, 0x5F, 0x60}));
  raw_clean(&ia8);
  EXPECT_EQ(src.pixels(2), (bytes{0x01, 0x10})) << "the input is not changed";
}

TEST(ExpansionRoute, BadIndexLeavesTheOutputWithoutBuffers) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_256, 2, 2);
  src.set_palette(two_entries, 2);
  src.set_pixels({0, 1, 2, 0});
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 5, 5);
  // The failure arrives as the positive EINVAL, not as -1, so callers should test for nonzero. The
  // destination's own 5 x 5 buffer is not kept: both pointers are null afterwards, unlike a direct
  // rgba_pal_to_rgba call, which leaves the pixels written so far.
  EXPECT_EQ(raw_to_raw(&src.img, &dst.img), EINVAL);
  EXPECT_EQ(dst.img.data, nullptr);
  EXPECT_EQ(dst.img.palette, nullptr);
}

TEST(ExpansionRoute, NoEntriesFailsAfterTheOutputIsAllocated) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  raw_image out{};
  // Here the output already has its form and a zeroed buffer when the palette is refused, so the
  // caller still has to clean it after the error.
  EXPECT_EQ(raw_to_rgba32(&src.img, &out), EINVAL);
  EXPECT_EQ(out.fmt, RAW_FMT_RGBA);
  EXPECT_EQ(out.bpp, 32);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(bytes(out.data, out.data + 16), bytes(16, 0));
  raw_clean(&out);
}

// ---- The bin helpers ---------------------------------------------------------------

using volkra::pixel_bin;
using volkra::pixel_bin_list;
using volkra::pixel_color;

TEST(BinHelpers, AppendPixelKeepsFirstSeenOrder) {
  pixel_bin_list list;
  const pixel_color red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, clear = {0, 0, 255, 0};
  const pixel_color sequence[] = {red, blue, red, clear, blue, red};
  const int32_t expected_bin[] = {0, 1, 0, 2, 1, 0};
  // The return value is the bin's position in the list, fixed when its colour first appears; a
  // repeated colour only adds its pixel position to that bin.
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(volkra::append_pixel(list, sequence[i], i), expected_bin[i]) << "pixel " << i;
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.bins[0].color, red);
  EXPECT_EQ(list.bins[0].indices, (std::vector<int32_t>{0, 2, 5}));
  EXPECT_EQ(list.bins[0].num, 3);
  EXPECT_EQ(list.bins[1].indices, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(list.bins[2].color, clear) << "a difference in alpha alone is a colour of its own";
  EXPECT_EQ(list.bins[2].num, 1);
}

TEST(BinHelpers, NumCompareOrdersTheMostPopulatedFirst) {
  pixel_bin many{{}, {0, 1, 2, 3}, 4}, few{{}, {4}, 1};
  // The result is the second count minus the first, 1 - 4 = -3. Negative means "goes before", so
  // an ordinary ascending sort puts the larger bin in front.
  EXPECT_EQ(volkra::pixel_num_cmp(many, few), -3);
  EXPECT_EQ(volkra::pixel_num_cmp(few, many), 3);
  EXPECT_EQ(volkra::pixel_num_cmp(few, few), 0);
}

TEST(BinHelpers, DiffScoreIsTheMeanAbsoluteChannelDifference) {
  EXPECT_EQ(volkra::pixel_diff_score({255, 255, 255, 255}, {255, 255, 255, 0}), 63.75);
  EXPECT_EQ(volkra::pixel_diff_score({10, 20, 30, 40}, {10, 20, 30, 40}), 0.0);
  EXPECT_EQ(volkra::pixel_diff_score({0, 0, 0, 0}, {255, 255, 255, 255}), 255.0);
  // The differences 1, 2, 3 and 1 add up to 7, and 7 / 4 = 1.75. Quarters are exact in a double,
  // so comparing with == is sound.
  EXPECT_EQ(volkra::pixel_diff_score({9, 200, 3, 0}, {10, 198, 0, 1}), 1.75);
}

TEST(BinHelpers, AverageWeighsByPopulationAndTruncates) {
  const pixel_bin partner{{255, 0, 0, 255}, {0, 2, 3}, 3};
  const pixel_bin bin{{0, 0, 255, 255}, {1}, 1};
  const std::optional<pixel_bin> merged = volkra::pixel_average(partner, bin);
  ASSERT_TRUE(merged.has_value());
  // Red is 255 * 3 / 4 = 191.25 and blue 255 * 1 / 4 = 63.75, both cut down. Narrowed to 5 bits
  // they are 23 and 7, which with the alpha bit make 0xB80F.
  EXPECT_EQ(merged->color, (pixel_color{191, 0, 63, 255}));
  EXPECT_EQ(volkra::rgba16_of(merged->color), 0xB80F);
  // Positions are joined in argument order, not sorted, so code using a merged bin cannot rely on
  // ascending indices.
  EXPECT_EQ(merged->indices, (std::vector<int32_t>{0, 2, 3, 1})) << "a's positions first";
  EXPECT_EQ(merged->num, 4);
  EXPECT_EQ(partner.num, 3) << "the arguments are not changed";
  EXPECT_EQ(bin.indices, std::vector<int32_t>{1});

  // Callers must check for a value before using the result of a merge.
  EXPECT_FALSE(volkra::pixel_average(partner, pixel_bin{}).has_value()) << "an empty bin";
}

// The weighted sums of bins beyond 2^23 pixels do not fit 32 bits.
TEST(BinHelpers, WeightedMeanOfHugeBins) {
  const int64_t big = 9'000'000;
  // 255 * 9,000,000 is 2,295,000,000, above the signed 32-bit limit of 2,147,483,647. The single
  // other pixel pulls the mean just under 255, and truncation makes it 254.
  EXPECT_EQ(volkra::weighted_mean({255, 255, 0, 255}, big, {0, 255, 0, 0}, 1),
            (pixel_color{254, 255, 0, 254}));
  // Two such bins sum to 4,590,000,000, too much even for unsigned 32 bits; divided by 18,000,000
  // pixels that is exactly 255.
  EXPECT_EQ(volkra::weighted_mean({255, 0, 0, 0}, big, {255, 0, 0, 0}, big),
            (pixel_color{255, 0, 0, 0}));
}

}  // namespace
