// Encoding with options (raw_to_raw_ex, rgba32_to_raw_ex) and the quality
// figures (rgba32_quality): a given palette, the better quantizer, error
// diffusion, rounding; and that without options nothing changes.
#include "test_record.h"

#include "palettes/transparency.h"

#include "libvolkra.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zembrix_test::params;
using zembrix_test::record;

int32_t widen5(uint32_t v) { return int32_t(v * 255 / 31); }

// An rgba32 image of the given 0xRRGGBBAA pixels, one row per `width`.
struct rgba32_image {
  record rec;
  rgba32_image(const std::vector<uint32_t> &pixels, int32_t width)
      : rec(RAW_FMT_RGBA, 32, RAW_PAL_NONE, width, int32_t(pixels.size()) / width) {
    for (size_t i = 0; i < pixels.size(); ++i) write_pixel_32(&rec.img, int32_t(i), pixels[i]);
  }
};

// A deterministic picture of smooth colour, noise and an alpha edge.
std::vector<uint32_t> test_picture(int32_t width, int32_t height, uint32_t seed) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t grain = seed >> 28;
      const uint32_t r = uint32_t(x * 255 / width) ^ grain, g = uint32_t(y * 255 / height);
      const uint32_t b = uint32_t((x + y) * 3) & 0xFF, a = x < width / 4 ? 0x40 : 0xFF;
      pixels.push_back(r << 24 | g << 16 | b << 8 | a);
    }
  }
  return pixels;
}

// The colour-indexed result of encoding `src` with options.
struct indexed_result {
  record out;
  int status;
  indexed_result(const raw_image &src, int32_t pal, uint32_t flags,
                 const std::vector<uint16_t> &palette = {})
      : out(RAW_FMT_RGBA, 16, pal, src.width, src.height) {
    status = raw_to_raw_ex(&src, &out.img, flags, palette.empty() ? nullptr : palette.data(),
                           int32_t(palette.size()));
  }
  int32_t index(int32_t i) const {
    return out.img.pal == RAW_PAL_16 ? read_pixel_4(&out.img, i) : read_pixel_8(&out.img, i);
  }
  uint16_t colour(int32_t i) const { return read_pal(&out.img, index(i)); }
  std::vector<uint16_t> palette() const {
    std::vector<uint16_t> p;
    for (int32_t k = 0; k < out.img.pal_entries; ++k) p.push_back(read_pal(&out.img, k));
    return p;
  }
  std::vector<uint8_t> bytes() const {
    return out.pixels(size_t(raw_get_size(&out.img)));
  }
};

// The output decoded to rgba32, as the tool decodes it.
std::vector<uint8_t> decoded(const raw_image &img) {
  record rgba32(RAW_FMT_RGBA, 32, RAW_PAL_NONE, img.width, img.height);
  raw_clean(&rgba32.img);
  EXPECT_EQ(raw_to_rgba32(&img, &rgba32.img), 0);
  return rgba32.pixels(size_t(img.width) * size_t(img.height) * 4);
}

// The PSNR of what is seen of the output.
double colour_psnr(const raw_image &reference, const raw_image &encoded) {
  record test(RAW_FMT_RGBA, 32, RAW_PAL_NONE, reference.width, reference.height);
  raw_clean(&test.img);
  EXPECT_EQ(raw_to_rgba32(&encoded, &test.img), 0);
  raw_quality_visible q{};
  EXPECT_EQ(rgba32_quality_visible(&reference, &test.img, &q), 0);
  return q.psnr_rgb;
}

// ---- Without options ---------------------------------------------------------------

TEST(EncodeOptions, WithoutOptionsEveryFormIsTheDefaultByteForByte) {
  const rgba32_image src(test_picture(24, 10, 3), 24);
  const struct {
    int32_t fmt, bpp, pal;
  } forms[] = {{RAW_FMT_I, 4, 0},     {RAW_FMT_I, 8, 0},     {RAW_FMT_IA, 4, 0},
               {RAW_FMT_IA, 8, 0},    {RAW_FMT_IA, 16, 0},   {RAW_FMT_RGBA, 16, 0},
               {RAW_FMT_RGBA, 32, 0}, {RAW_FMT_RGBA, 16, 16}, {RAW_FMT_RGBA, 16, 256}};
  for (const auto &f : forms) {
    record plain(f.fmt, f.bpp, f.pal, 24, 10), with_ex(f.fmt, f.bpp, f.pal, 24, 10);
    ASSERT_EQ(raw_to_raw(&src.rec.img, &plain.img), 0);
    ASSERT_EQ(raw_to_raw_ex(&src.rec.img, &with_ex.img, 0, nullptr, 0), 0);
    const size_t n = size_t(raw_get_size(&plain.img));
    EXPECT_EQ(plain.pixels(n), with_ex.pixels(n)) << f.fmt << "/" << f.bpp << "/" << f.pal;
    EXPECT_EQ(plain.img.pal_entries, with_ex.img.pal_entries);
    for (int32_t k = 0; k < plain.img.pal_entries; ++k)
      EXPECT_EQ(read_pal(&plain.img, k), read_pal(&with_ex.img, k));
  }
}

TEST(EncodeOptions, RefusesWhatTheOutputCannotTake) {
  const rgba32_image src(test_picture(4, 4, 1), 4);
  const std::vector<uint16_t> two = {0x0001, 0xFFFF};
  const std::vector<uint16_t> seventeen(17, 0xFFFF);
  const struct {
    const char *why;
    int32_t pal;
    uint32_t flags;
    const std::vector<uint16_t> *palette;
    int32_t entries;
  } cases[] = {
      {"unknown flag", 16, 8, nullptr, 0},
      {"palette and best palette", 16, RAW_ENCODE_BEST_PALETTE, &two, 2},
      {"dither on direct colour", 0, RAW_ENCODE_DITHER, nullptr, 0},
      {"best palette on direct colour", 0, RAW_ENCODE_BEST_PALETTE, nullptr, 0},
      {"palette on direct colour", 0, 0, &two, 2},
      {"more entries than 16", 16, 0, &seventeen, 17},
      {"entries without a palette", 16, 0, nullptr, 2},
      {"a palette of no entries", 16, 0, &two, 0},
  };
  // One record on both sides.
  {
    record both(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 4, 4);
    errno = 0;
    EXPECT_EQ(raw_to_raw_ex(&both.img, &both.img, RAW_ENCODE_ROUND, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  for (const auto &c : cases) {
    record out(RAW_FMT_RGBA, c.pal == 0 ? 32 : 16, c.pal, 4, 4);
    errno = 0;
    EXPECT_EQ(raw_to_raw_ex(&src.rec.img, &out.img, c.flags,
                            c.palette ? c.palette->data() : nullptr, c.entries),
              -1)
        << c.why;
    EXPECT_EQ(errno, EINVAL) << c.why;
  }
}

// A source with dimensions but no pixel buffer reads as zeros on every path,
// as it does in the plain conversion: the same output as a zero-filled one.
TEST(EncodeOptions, ASourceWithoutPixelsReadsAsZeros) {
  const std::vector<uint16_t> given = {0x0001, 0xF801, 0x07C1};
  const struct {
    const char *what;
    int32_t fmt, bpp, pal;
    uint32_t flags;
    bool with_palette;
  } cases[] = {
      {"rounding", RAW_FMT_IA, 8, 0, RAW_ENCODE_ROUND, false},
      {"default quantizer dithered", RAW_FMT_RGBA, 16, 16, RAW_ENCODE_DITHER, false},
      {"best palette", RAW_FMT_RGBA, 16, 256, RAW_ENCODE_BEST_PALETTE, false},
      {"best palette dithered", RAW_FMT_RGBA, 16, 16,
       RAW_ENCODE_BEST_PALETTE | RAW_ENCODE_DITHER, false},
      {"given palette", RAW_FMT_RGBA, 16, 16, 0, true},
      {"given palette dithered and rounded", RAW_FMT_RGBA, 16, 256,
       RAW_ENCODE_DITHER | RAW_ENCODE_ROUND, true},
  };
  const raw_image no_pixels = zembrix_test::params(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 5, 3);
  const record zeros(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 5, 3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t *palette = c.with_palette ? given.data() : nullptr;
    const int32_t entries = c.with_palette ? int32_t(given.size()) : 0;
    record from_nothing(c.fmt, c.bpp, c.pal, 1, 1), from_zeros(c.fmt, c.bpp, c.pal, 1, 1);
    ASSERT_EQ(rgba32_to_raw_ex(&no_pixels, &from_nothing.img, c.flags, palette, entries), 0);
    ASSERT_EQ(rgba32_to_raw_ex(&zeros.img, &from_zeros.img, c.flags, palette, entries), 0);
    const size_t n = size_t(raw_get_stored_size(&from_zeros.img));
    EXPECT_EQ(from_nothing.pixels(n), from_zeros.pixels(n));
    ASSERT_EQ(from_nothing.img.pal_entries, from_zeros.img.pal_entries);
    for (int32_t k = 0; k < from_zeros.img.pal_entries; ++k)
      EXPECT_EQ(read_pal(&from_nothing.img, k), read_pal(&from_zeros.img, k));
  }

  // The quality figures alike.
  const rgba32_image grey(std::vector<uint32_t>(15, 0x101010FF), 5);
  raw_quality against_nothing{}, against_zeros{};
  ASSERT_EQ(rgba32_quality(&grey.rec.img, &no_pixels, &against_nothing), 0);
  ASSERT_EQ(rgba32_quality(&grey.rec.img, &zeros.img, &against_zeros), 0);
  EXPECT_EQ(against_nothing.psnr_rgb, against_zeros.psnr_rgb);
  EXPECT_EQ(against_nothing.psnr_alpha, against_zeros.psnr_alpha);
  EXPECT_EQ(against_nothing.max_error, 255);
}

// An image of 0 pixels: raw_to_raw and raw_to_raw_ex refuse it, leaving the
// destination; rgba32_to_raw and rgba32_to_raw_ex with every option make an
// empty image of the destination's form, without entries but a given
// palette's.
TEST(EncodeOptions, ZeroPixelsAreRefusedByTheTranslationAndEncodedEmpty) {
  const std::vector<uint16_t> given = {0x0001, 0xF801};
  const struct {
    int32_t pal;
    uint32_t flags;
    bool with_palette;
  } cases[] = {{0, 0, false},
               {0, RAW_ENCODE_ROUND, false},
               {RAW_PAL_16, 0, false},
               {RAW_PAL_16, RAW_ENCODE_DITHER | RAW_ENCODE_ROUND, false},
               {RAW_PAL_256, RAW_ENCODE_BEST_PALETTE, false},
               {RAW_PAL_16, RAW_ENCODE_DITHER, true}};
  record empty(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, 3);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "pal " << c.pal << ", flags " << c.flags);
    const uint16_t *palette = c.with_palette ? given.data() : nullptr;
    const int32_t entries = c.with_palette ? int32_t(given.size()) : 0;
    record out(RAW_FMT_RGBA, 16, c.pal, 2, 2);
    const raw_image before = out.img;
    errno = 0;
    EXPECT_EQ(raw_to_raw_ex(&empty.img, &out.img, c.flags, palette, entries), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::memcmp(&out.img, &before, sizeof before), 0);
    if (c.flags == 0 && !c.with_palette) {
      EXPECT_EQ(raw_to_raw(&empty.img, &out.img), -1);
      EXPECT_EQ(std::memcmp(&out.img, &before, sizeof before), 0);
    }

    ASSERT_EQ(rgba32_to_raw_ex(&empty.img, &out.img, c.flags, palette, entries), 0);
    EXPECT_EQ(out.img.width, 0);
    EXPECT_EQ(out.img.height, 3);
    EXPECT_EQ(out.img.pal_entries, entries);
    EXPECT_NE(out.img.data, nullptr);
    EXPECT_EQ(raw_get_stored_size(&out.img), 0);
  }
}

// ---- A given palette -----------------------------------------------------------------

TEST(GivenPalette, NearestEntryAlphaFirstTiesToTheLowestIndex) {
  // Entries widened: red 0x10 -> 16 levels of 31 (131), and so on.
  const uint16_t black_opaque = 0x0001, white_opaque = 0xFFFF, black_clear = 0x0000;
  const uint16_t grey10 = uint16_t(10 << 11 | 10 << 6 | 10 << 1 | 1);
  const uint16_t grey12 = uint16_t(12 << 11 | 12 << 6 | 12 << 1 | 1);
  const uint16_t red10 = uint16_t(10 << 11 | 1), grey5 = uint16_t(5 << 11 | 5 << 6 | 5 << 1 | 1);
  const struct {
    const char *why;
    std::vector<uint16_t> palette;
    uint16_t pixel;  // RGBA16, exact in 8 bits
    int32_t index;
  } cases[] = {
      {"own colour", {white_opaque, black_opaque}, 0x0001, 1},
      {"opaque pixel: never the nearer transparent entry", {black_clear, white_opaque}, 0x0001, 1},
      {"transparent pixel: never the nearer opaque entry", {black_opaque, grey12, black_clear},
       0xFFFE, 2},
      {"no entry of its alpha: the nearest of the other", {black_opaque, white_opaque}, 0xFFFE, 1},
      {"equal distances: the lowest index", {white_opaque, grey12, grey10},
       11 << 11 | 11 << 6 | 11 << 1 | 1, 1},
      {"the same entry twice: the first", {white_opaque, grey10, grey10}, grey10, 1},
      // From black, red 10 is 82 + 0 + 0 away and grey 5 is 41 + 41 + 41:
      // the sum of absolute differences picks red (squares would pick grey).
      {"the quantizer's distance", {grey5, red10}, black_opaque, 1},
  };
  for (const auto &c : cases) {
    record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 1, 1);
    write_pixel_16(&src.img, 0, c.pixel);
    for (int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
      const indexed_result r(src.img, pal, 0, c.palette);
      ASSERT_EQ(r.status, 0) << c.why;
      EXPECT_EQ(r.index(0), c.index) << c.why << ", pal " << pal;
      EXPECT_EQ(r.palette(), c.palette) << c.why;  // written unchanged
    }
  }
}

// A given palette holds its entries as a palette file (and raw_image.palette)
// does, low byte first, whatever the host's byte order: the bytes of a file
// go in as they are and come out as the output's palette.
TEST(GivenPalette, IsReadAsStoredBytes) {
  const uint8_t file[] = {0x01, 0xF8, 0xC1, 0x07};  // opaque red, opaque green
  std::vector<uint16_t> entries(2);
  std::memcpy(entries.data(), file, sizeof file);
  const rgba32_image src({0xFF0000FF, 0x00FF00FF, 0xFF0000FF, 0x00FF00FF}, 2);
  const indexed_result out(src.rec.img, RAW_PAL_16, 0, entries);
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(out.palette(), (std::vector<uint16_t>{0xF801, 0x07C1}));
  EXPECT_EQ(std::memcmp(out.out.img.palette, file, sizeof file), 0);
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0x01, 0x01}));
}

TEST(GivenPalette, TheOutputsOwnPaletteServesTheNextImage) {
  // A program that gives every texture the palette of the first: the given
  // entries are the palette buffer that the conversion replaces.
  const rgba32_image first(test_picture(32, 16, 5), 32), second(test_picture(32, 16, 6), 32);
  record out(RAW_FMT_RGBA, 16, RAW_PAL_256, 32, 16);
  ASSERT_EQ(raw_to_raw_ex(&first.rec.img, &out.img, RAW_ENCODE_BEST_PALETTE, nullptr, 0), 0);
  std::vector<uint16_t> shared;
  for (int32_t k = 0; k < out.img.pal_entries; ++k) shared.push_back(read_pal(&out.img, k));
  ASSERT_EQ(raw_to_raw_ex(&second.rec.img, &out.img, 0, out.img.palette, out.img.pal_entries), 0);
  const indexed_result copy(second.rec.img, RAW_PAL_256, 0, shared);
  EXPECT_EQ(out.pixels(32 * 16), copy.bytes());
  for (int32_t k = 0; k < out.img.pal_entries; ++k)
    EXPECT_EQ(read_pal(&out.img, k), shared[size_t(k)]);
}

TEST(GivenPalette, EveryPixelGoesToTheExactNearestOf256) {
  // A palette of 256 spread entries and every RGBA16 value as a pixel: the
  // answer of a scan of all entries, by the quantizer's distance. The
  // transparent pixels, whose colour nobody sees, all take the transparent
  // entry nearest to the mean of the visible pixels beside them: here every
  // visible pixel, as the two alternate.
  std::vector<uint16_t> palette;
  for (uint32_t k = 0; k < 256; ++k) palette.push_back(uint16_t((k * 40503u) & 0xFFFF));
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 256, 256);
  for (int32_t v = 0; v < 65536; ++v) write_pixel_16(&src.img, v, uint16_t(v));
  const indexed_result r(src.img, RAW_PAL_256, 0, palette);
  ASSERT_EQ(r.status, 0);
  int64_t sums[3] = {0, 0, 0};
  for (uint32_t v = 1; v < 65536; v += 2)
    for (int c = 0; c < 3; ++c) sums[c] += widen5(v >> (11 - 5 * c) & 31);
  int32_t clear = -1, clear_d = 1 << 30;
  for (int32_t k = 0; k < 256; ++k) {
    const uint16_t e = palette[size_t(k)];
    if ((e & 1) != 0) continue;
    int32_t d = 0;
    for (int c = 0; c < 3; ++c)
      d += std::abs(widen5(uint32_t(e) >> (11 - 5 * c) & 31) - int32_t((sums[c] + 16384) / 32768));
    if (d < clear_d) clear = k, clear_d = d;
  }
  ASSERT_GE(clear, 0);
  for (int32_t v = 0; v < 65536; v += 2) ASSERT_EQ(r.index(v), clear) << "value " << v;
  for (int32_t v = 1; v < 65536; v += 14) {
    int32_t best = -1, best_d = 1 << 30;
    bool own_alpha = false;
    for (uint16_t e : palette) own_alpha |= (e & 1) == (v & 1);
    for (int32_t k = 0; k < 256; ++k) {
      const uint16_t e = palette[size_t(k)];
      if (own_alpha && (e & 1) != (v & 1)) continue;
      int32_t d = 0;
      for (int shift : {11, 6, 1})
        d += std::abs(widen5(uint32_t(v) >> shift & 31) - widen5(uint32_t(e) >> shift & 31));
      if (d < best_d) best = k, best_d = d;
    }
    ASSERT_EQ(r.index(v), best) << "value " << v;
  }
}

// ---- The better quantizer -----------------------------------------------------------

TEST(BestPalette, ColoursThatFitAreKeptExactly) {
  // 200 distinct RGBA16 colours (with both alpha bits), as rgba32 pixels
  // that are not exact 5-bit levels; 16 distinct for the 16-colour case. The
  // wide image of an odd width is read in strips that start halfway through
  // a byte of 4-bit indices.
  for (const auto &[pal, width, height] :
       {std::tuple{RAW_PAL_16, 32, 20}, std::tuple{RAW_PAL_256, 32, 20},
        std::tuple{RAW_PAL_16, 331, 100}, std::tuple{RAW_PAL_256, 331, 100}}) {
    SCOPED_TRACE(std::to_string(pal) + " " + std::to_string(width));
    const int32_t distinct = pal == RAW_PAL_16 ? 16 : 200;
    const int32_t n = width * height;
    std::vector<uint32_t> pixels;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t v = uint32_t((i % distinct) * 327);
      // A level and a few above it, which narrow to that level.
      const auto channel = [](uint32_t level) {
        const uint32_t w = uint32_t(widen5(level));
        return w + (7 - w % 8) / 2;
      };
      pixels.push_back(channel(v >> 11 & 31) << 24 | channel(v >> 6 & 31) << 16 |
                       channel(v >> 1 & 31) << 8 | ((v & 1) ? 0xC0 : 0x20));
    }
    const rgba32_image src(pixels, width);
    const indexed_result r(src.rec.img, pal, RAW_ENCODE_BEST_PALETTE);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.img.pal_entries, distinct);
    record direct(RAW_FMT_RGBA, 16, RAW_PAL_NONE, width, height);
    ASSERT_EQ(raw_to_raw(&src.rec.img, &direct.img), 0);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(r.colour(i), read_pixel_16(&direct.img, i)) << i;
  }
}

TEST(BestPalette, DeterministicAlphaKeptNoMoreEntriesThanColoursAndStable) {
  const rgba32_image src(test_picture(96, 64, 9), 96);
  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    const indexed_result first(src.rec.img, pal, RAW_ENCODE_BEST_PALETTE);
    const indexed_result again(src.rec.img, pal, RAW_ENCODE_BEST_PALETTE);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.bytes(), again.bytes());
    EXPECT_EQ(first.palette(), again.palette());
    const std::vector<uint16_t> palette = first.palette();
    EXPECT_EQ(std::set<uint16_t>(palette.begin(), palette.end()).size(), palette.size());
    for (int32_t i = 0; i < 96 * 64; ++i)
      ASSERT_EQ(first.colour(i) & 1, (read_pixel_32(&src.rec.img, i) & 0xFF) >= 128 ? 1 : 0);

    // Its own output, quantized again, comes back unchanged.
    const indexed_result second(first.out.img, pal, RAW_ENCODE_BEST_PALETTE);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(decoded(second.out.img), decoded(first.out.img));
  }
}

TEST(BestPalette, NoWorseThanTheDefaultQuantizer) {
  const rgba32_image src(test_picture(128, 96, 4), 128);
  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    const indexed_result plain(src.rec.img, pal, 0);
    const indexed_result best(src.rec.img, pal, RAW_ENCODE_BEST_PALETTE);
    EXPECT_GT(colour_psnr(src.rec.img, best.out.img), colour_psnr(src.rec.img, plain.out.img))
        << pal;
  }
}

TEST(BestPalette, FewerPixelsThanEntries) {
  const rgba32_image src({0x102030FF, 0x102030FF, 0xF0E0D000}, 3);
  const indexed_result r(src.rec.img, RAW_PAL_16, RAW_ENCODE_BEST_PALETTE);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.img.pal_entries, 2);
  EXPECT_EQ(r.index(0), 0);  // the colour of more pixels first
  EXPECT_EQ(r.index(2), 1);
}

// ---- Transparent pixels --------------------------------------------------------------

// A cut-out: the left half transparent, over colour noise of every alpha
// below 128 (what an editor leaves under erased pixels), the right half an
// opaque ramp of 32 x 3 RGBA16 colours, exact in 8 bits.
std::vector<uint32_t> cut_out(int32_t width, int32_t height) {
  std::vector<uint32_t> pixels;
  uint32_t seed = 11;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      if (x < width / 2) {
        pixels.push_back((seed & 0xFFFFFF00u) | (seed >> 25));
        continue;
      }
      const uint32_t level = uint32_t((x - width / 2) * 31 / (width / 2 - 1));
      const uint32_t r = uint32_t(widen5(level)), g = uint32_t(widen5(uint32_t(y) % 3 * 10));
      pixels.push_back(r << 24 | g << 16 | uint32_t(widen5(31 - level)) << 8 | 0xFF);
    }
  return pixels;
}

// The mean of the visible pixels beside transparent ones: the right half's
// first column.
std::array<int32_t, 3> cut_out_fringe(const std::vector<uint32_t> &pixels, int32_t width) {
  std::array<int64_t, 3> sum{};
  int64_t n = 0;
  for (size_t i = size_t(width / 2); i < pixels.size(); i += size_t(width), ++n)
    for (int c = 0; c < 3; ++c) sum[size_t(c)] += pixels[i] >> (24 - 8 * c) & 0xFF;
  return {int32_t(sum[0] / n), int32_t(sum[1] / n), int32_t(sum[2] / n)};
}

TEST(Transparent, OneEntryOfTheFringeColourForAllThatNobodySees) {
  const int32_t width = 64, height = 24;
  const std::vector<uint32_t> pixels = cut_out(width, height);
  const rgba32_image src(pixels, width);
  const std::array<int32_t, 3> fringe = cut_out_fringe(pixels, width);
  record direct(RAW_FMT_RGBA, 16, RAW_PAL_NONE, width, height);
  ASSERT_EQ(raw_to_raw(&src.rec.img, &direct.img), 0);
  for (const uint32_t extra : {0u, uint32_t(RAW_ENCODE_DITHER)})
    for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
      SCOPED_TRACE(std::to_string(pal) + (extra ? " dithered" : ""));
      const indexed_result r(src.rec.img, pal, RAW_ENCODE_BEST_PALETTE | extra);
      ASSERT_EQ(r.status, 0);
      const std::vector<uint16_t> palette = r.palette();
      int32_t clear = -1, clear_entries = 0;
      for (size_t k = 0; k < palette.size(); ++k)
        if ((palette[k] & 1) == 0) clear = int32_t(k), ++clear_entries;
      ASSERT_EQ(clear_entries, 1);
      for (int c = 0; c < 3; ++c)  // the mean, to the nearest 5-bit level
        EXPECT_NEAR(widen5(palette[size_t(clear)] >> (11 - 5 * c) & 31), fringe[size_t(c)], 4);
      for (int32_t i = 0; i < width * height; ++i) {
        if (i % width < width / 2) {
          ASSERT_EQ(r.index(i), clear) << i;
        } else if (pal == RAW_PAL_256 && !extra) {
          // 96 visible colours have 255 entries to themselves: all exact.
          ASSERT_EQ(r.colour(i), read_pixel_16(&direct.img, i)) << i;
        }
      }
    }
}

TEST(Transparent, TheFringeIsEveryVisiblePixelBesideATransparentOne) {
  // Random holes in images wide enough to span several strips, read in
  // place (rgba32) and translated (ia4 of an odd width, ia8): the sums are
  // those of a scan of every pixel's four neighbours.
  // Holes in every row, or only in every fifth; a single column and a
  // single row.
  for (const auto &[fmt, bpp, width, height, every] :
       {std::tuple{RAW_FMT_RGBA, 32, 300, 140, 1}, std::tuple{RAW_FMT_IA, 4, 301, 133, 1},
        std::tuple{RAW_FMT_IA, 8, 5000, 9, 1}, std::tuple{RAW_FMT_RGBA, 32, 300, 140, 5},
        std::tuple{RAW_FMT_RGBA, 32, 1, 60, 1}, std::tuple{RAW_FMT_RGBA, 32, 60, 1, 1}}) {
    SCOPED_TRACE(std::to_string(fmt) + "/" + std::to_string(bpp) + "/" + std::to_string(every));
    std::vector<uint32_t> pixels = test_picture(width, height, 17);
    uint32_t seed = 5;
    for (size_t i = 0; i < pixels.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const bool hole = (seed >> 28) < 3 && (int32_t(i) / width) % every == 0;
      pixels[i] = (pixels[i] & 0xFFFFFF00u) | (hole ? 0x10 : 0xF0);
    }
    const rgba32_image src(pixels, width);
    record form(fmt, bpp, RAW_PAL_NONE, width, height);
    ASSERT_EQ(raw_to_raw(&src.rec.img, &form.img), 0);
    const std::vector<uint8_t> read = decoded(form.img);
    const auto seen = [&](int32_t x, int32_t y) { return read[4 * size_t(y * width + x) + 3] >= 128; };
    volkra::fringe_sums expected;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t *p = &read[4 * size_t(y * width + x)];
        if (!seen(x, y)) {
          for (int c = 0; c < 3; ++c) expected.clear_sum[c] += p[c];
          ++expected.clear_count;
          continue;
        }
        const bool beside = (x > 0 && !seen(x - 1, y)) || (x + 1 < width && !seen(x + 1, y)) ||
                            (y > 0 && !seen(x, y - 1)) || (y + 1 < height && !seen(x, y + 1));
        if (!beside) continue;
        for (int c = 0; c < 3; ++c) expected.sum[c] += p[c];
        ++expected.count;
      }
    volkra::rgba32_strips strips;
    ASSERT_EQ(strips.prepare(form.img), 0);
    volkra::fringe_sums sums;
    volkra::add_fringe(strips, sums);
    EXPECT_GT(expected.count, 0);
    EXPECT_EQ(sums.count, expected.count);
    EXPECT_EQ(sums.clear_count, expected.clear_count);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(sums.sum[c], expected.sum[c]);
      EXPECT_EQ(sums.clear_sum[c], expected.clear_sum[c]);
    }
  }
}

TEST(Transparent, ColoursThatAllFitStayExact) {
  // Ten values, four of them transparent: the palette holds them all, so
  // every pixel keeps its own, under every option.
  std::vector<uint32_t> pixels;
  for (int32_t i = 0; i < 200; ++i) {
    const uint32_t v = uint32_t(i * 7 % 10);
    pixels.push_back(uint32_t(widen5(v * 3)) << 24 | uint32_t(widen5(31 - v)) << 16 |
                     uint32_t(widen5(v)) << 8 | (v < 4 ? 0x00 : 0xFF));
  }
  const rgba32_image src(pixels, 20);
  record direct(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 20, 10);
  ASSERT_EQ(raw_to_raw(&src.rec.img, &direct.img), 0);
  std::vector<uint16_t> given;
  for (int32_t i = 0; i < 10; ++i) given.push_back(read_pixel_16(&direct.img, i));
  given.push_back(0x0000);  // and a transparent black that none of them is
  const struct {
    const char *why;
    uint32_t flags;
    const std::vector<uint16_t> *palette;
  } cases[] = {{"best palette", RAW_ENCODE_BEST_PALETTE, nullptr},
               {"best palette, dithered", RAW_ENCODE_BEST_PALETTE | RAW_ENCODE_DITHER, nullptr},
               {"default, dithered", RAW_ENCODE_DITHER, nullptr},
               {"given palette", 0, &given},
               {"given palette, dithered", RAW_ENCODE_DITHER, &given}};
  const std::vector<uint16_t> none;
  for (const auto &c : cases) {
    const indexed_result r(src.rec.img, RAW_PAL_16, c.flags, c.palette ? *c.palette : none);
    ASSERT_EQ(r.status, 0) << c.why;
    for (int32_t i = 0; i < 200; ++i)
      ASSERT_EQ(r.colour(i), read_pixel_16(&direct.img, i)) << c.why << ", pixel " << i;
  }
}

TEST(Transparent, AGivenPaletteGivesThemTheEntryNearestTheFringe) {
  const int32_t width = 64, height = 24;
  const std::vector<uint32_t> pixels = cut_out(width, height);
  const rgba32_image src(pixels, width);
  const std::array<int32_t, 3> fringe = cut_out_fringe(pixels, width);
  const auto level = [](int32_t c) { return uint32_t(c) >> 3; };
  // Opaque black and white, a transparent white, and a transparent entry
  // of the fringe's colour.
  const uint16_t near_fringe =
      uint16_t(level(fringe[0]) << 11 | level(fringe[1]) << 6 | level(fringe[2]) << 1);
  const std::vector<uint16_t> palette = {0x0001, 0xFFFF, 0xFFFE, near_fringe};
  for (const uint32_t flags : {0u, uint32_t(RAW_ENCODE_DITHER)}) {
    const indexed_result r(src.rec.img, RAW_PAL_16, flags, palette);
    ASSERT_EQ(r.status, 0);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width / 2; ++x)
        ASSERT_EQ(r.index(y * width + x), 3) << flags << ": " << x << ", " << y;
  }
}

TEST(Transparent, DitheringNeitherTakesNorGivesTheirError) {
  // Grey 131 (5-bit 16) beside white clear pixels: with a palette of that
  // grey, white and a clear black, the grey stays grey; the error of a
  // white pixel made black would turn its neighbours white.
  const int32_t width = 16, height = 8;
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      pixels.push_back((x + y) % 4 == 0 ? 0xFFFFFF00u : 0x838383FFu);
  const rgba32_image src(pixels, width);
  const uint16_t grey = 16 << 11 | 16 << 6 | 16 << 1 | 1;
  const std::vector<uint16_t> palette = {grey, 0xFFFF, 0x0000};
  const indexed_result r(src.rec.img, RAW_PAL_16, RAW_ENCODE_DITHER, palette);
  ASSERT_EQ(r.status, 0);
  for (int32_t i = 0; i < width * height; ++i)
    ASSERT_EQ(r.index(i), (pixels[size_t(i)] & 0xFF) != 0 ? 0 : 2) << i;
}

// ---- One palette for many images -----------------------------------------------------

// The palette that a maker gives for the images, or nothing when it fails.
std::vector<uint16_t> made_palette(const std::vector<const raw_image *> &images, int32_t pal,
                                   uint32_t flags = 0) {
  raw_palette_maker *maker = raw_palette_maker_new(flags);
  EXPECT_NE(maker, nullptr);
  for (const raw_image *img : images) EXPECT_EQ(raw_palette_maker_add(maker, img), 0);
  std::vector<uint8_t> bytes(2 * size_t(pal));
  const int32_t n = raw_palette_maker_make(maker, pal, bytes.data());
  raw_palette_maker_free(maker);
  std::vector<uint16_t> entries;
  for (int32_t k = 0; k < n; ++k)
    entries.push_back(uint16_t(bytes[2 * size_t(k)] | bytes[2 * size_t(k) + 1] << 8));
  return entries;
}

TEST(PaletteMaker, OneImageGetsTheBestPalettesOwn) {
  const rgba32_image photo(test_picture(48, 40, 7), 48), cut(cut_out(64, 24), 64);
  for (const rgba32_image *img : {&photo, &cut})
    for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256})
      for (const uint32_t round : {0u, uint32_t(RAW_ENCODE_ROUND)}) {
        const indexed_result best(img->rec.img, pal, RAW_ENCODE_BEST_PALETTE | round);
        ASSERT_EQ(best.status, 0);
        EXPECT_EQ(made_palette({&img->rec.img}, pal, round), best.palette()) << pal << round;
      }
}

TEST(PaletteMaker, ImagesAddedInTurnWeighAsOneImageOfThemAll) {
  // Two opaque images of one width, and the image of the one above the
  // other; one of them given in another form (RGBA16, which reads back as
  // the same pixels).
  std::vector<uint32_t> top = test_picture(40, 24, 1), bottom = test_picture(40, 16, 2);
  for (uint32_t &p : top) p |= 0xFF;
  for (uint32_t &p : bottom) p |= 0xFF;
  std::vector<uint32_t> both = top;
  both.insert(both.end(), bottom.begin(), bottom.end());
  const rgba32_image a(top, 40), b(bottom, 40), ab(both, 40);
  record b16(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 40, 16);
  ASSERT_EQ(raw_to_raw(&b.rec.img, &b16.img), 0);
  record b_read(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 40, 16);
  ASSERT_EQ(raw_to_raw(&b16.img, &b_read.img), 0);
  std::vector<uint32_t> both_read = top;
  for (int32_t i = 0; i < 40 * 16; ++i) both_read.push_back(read_pixel_32(&b_read.img, i));
  const rgba32_image ab_read(both_read, 40);
  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    EXPECT_EQ(made_palette({&a.rec.img, &b.rec.img}, pal), made_palette({&ab.rec.img}, pal));
    EXPECT_EQ(made_palette({&a.rec.img, &b16.img}, pal), made_palette({&ab_read.rec.img}, pal));
  }
}

TEST(PaletteMaker, RefusalsChangeNothing) {
  errno = 0;
  EXPECT_EQ(raw_palette_maker_new(RAW_ENCODE_DITHER), nullptr);
  EXPECT_EQ(errno, EINVAL);
  const rgba32_image photo(test_picture(16, 16, 3), 16);
  const std::vector<uint16_t> alone = made_palette({&photo.rec.img}, RAW_PAL_16);
  raw_palette_maker *maker = raw_palette_maker_new(RAW_ENCODE_BEST_PALETTE);
  ASSERT_NE(maker, nullptr);
  ASSERT_EQ(raw_palette_maker_add(maker, &photo.rec.img), 0);
  // An index beyond the palette, a form without a decoder, pixels without a
  // buffer: refused, and the palette is still the photo's own.
  record beyond(RAW_FMT_RGBA, 16, RAW_PAL_16, 4, 4);
  beyond.img.pal_entries = 1;
  beyond.img.data[3] = 0x05;
  raw_image no_form = params(7, 8, 0, 4, 4), no_pixels = params(RAW_FMT_RGBA, 32, 0, 4, 4);
  const raw_image *refused[] = {&beyond.img, &no_form, &no_pixels, nullptr};
  for (const raw_image *bad : refused) {
    errno = 0;
    EXPECT_EQ(raw_palette_maker_add(maker, bad), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  std::vector<uint8_t> bytes(512);
  errno = 0;
  EXPECT_EQ(raw_palette_maker_make(maker, 17, bytes.data()), -1);
  EXPECT_EQ(errno, EINVAL);
  const int32_t n = raw_palette_maker_make(maker, RAW_PAL_16, bytes.data());
  ASSERT_EQ(n, int32_t(alone.size()));
  for (int32_t k = 0; k < n; ++k)
    EXPECT_EQ(uint16_t(bytes[2 * size_t(k)] | bytes[2 * size_t(k) + 1] << 8), alone[size_t(k)]);
  raw_palette_maker_free(maker);
  // Nothing added: no entries.
  EXPECT_TRUE(made_palette({}, RAW_PAL_256).empty());
}

// ---- Error diffusion -----------------------------------------------------------------

TEST(Dither, FlatGreyBetweenBlackAndWhiteKeepsItsMean) {
  // Grey 64 of 255 with only black and white: a quarter of the pixels white.
  const std::vector<uint32_t> pixels(64 * 64, 0x404040FF);
  const rgba32_image src(pixels, 64);
  const indexed_result r(src.rec.img, RAW_PAL_16, RAW_ENCODE_DITHER, {0x0001, 0xFFFF});
  ASSERT_EQ(r.status, 0);
  int32_t white = 0;
  for (int32_t i = 0; i < 64 * 64; ++i) white += r.index(i);
  EXPECT_NEAR(white, 64 * 64 / 4 * 64 / 63.75, 20);
  const indexed_result again(src.rec.img, RAW_PAL_16, RAW_ENCODE_DITHER, {0x0001, 0xFFFF});
  EXPECT_EQ(r.bytes(), again.bytes());
}

TEST(Dither, ColoursInThePaletteAndAlphaAreNotDiffused) {
  // Every pixel is an entry: no error to spread. Alpha varies, and each
  // pixel keeps its own alpha bit whatever its neighbours left.
  const std::vector<uint16_t> palette = {0xF801, 0x07C1, 0x003F, 0xFFFE, 0x0000};
  std::vector<uint32_t> pixels;
  for (int32_t i = 0; i < 50; ++i) {
    const uint16_t e = palette[size_t(i * 7 % 5)];
    pixels.push_back(uint32_t(widen5(e >> 11 & 31)) << 24 | uint32_t(widen5(e >> 6 & 31)) << 16 |
                     uint32_t(widen5(e >> 1 & 31)) << 8 | ((e & 1) ? 0xFF : 0x00));
  }
  const rgba32_image src(pixels, 10);
  for (uint32_t flags : {0u, uint32_t(RAW_ENCODE_DITHER)}) {
    const indexed_result r(src.rec.img, RAW_PAL_256, flags, palette);
    ASSERT_EQ(r.status, 0);
    for (int32_t i = 0; i < 50; ++i) EXPECT_EQ(r.index(i), i * 7 % 5) << i;
  }
  // A transparent pixel among opaque ones stays transparent when dithered.
  const rgba32_image mixed(test_picture(40, 20, 2), 40);
  for (uint32_t flags : {uint32_t(RAW_ENCODE_DITHER),
                         uint32_t(RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE)}) {
    const indexed_result r(mixed.rec.img, RAW_PAL_16, flags);
    ASSERT_EQ(r.status, 0);
    for (int32_t i = 0; i < 800; ++i)
      ASSERT_EQ(r.colour(i) & 1, (read_pixel_32(&mixed.rec.img, i) & 0xFF) >= 128 ? 1 : 0);
  }
}

// Floyd-Steinberg as the library describes it, every entry compared at
// every pixel: the indices of `pixels` (0xRRGGBBAA) mapped to the entries of
// `palette` of their own alpha bit (of the other where none has it) by the
// sum of absolute or of squared differences, each channel narrowed by
// `narrow`.
std::vector<int32_t> reference_dither(const std::vector<uint32_t> &pixels, int32_t width,
                                      const std::vector<uint16_t> &palette, bool squared,
                                      const std::array<uint32_t, 256> &narrow) {
  const int32_t height = int32_t(pixels.size()) / width;
  const auto floor16 = [](int32_t v) { return v >= 0 ? v / 16 : -((15 - v) / 16); };
  const auto channel = [](uint16_t e, int c) { return widen5(uint32_t(e) >> (11 - 5 * c) & 31); };
  std::vector<std::array<int32_t, 3>> reach(pixels.size(), {0, 0, 0});  // in sixteenths
  std::vector<int32_t> out(pixels.size());
  for (int32_t y = 0; y < height; ++y) {
    const bool forward = y % 2 == 0;
    for (int32_t k = 0; k < width; ++k) {
      const int32_t x = forward ? k : width - 1 - k;
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      std::array<int32_t, 3> target{}, query{};
      for (int c = 0; c < 3; ++c) {
        const int32_t v = int32_t(pixels[i] >> (24 - 8 * c) & 0xFF) + floor16(reach[i][c] + 8);
        target[size_t(c)] = std::clamp(v, 0, 255);
        query[size_t(c)] = widen5(narrow[size_t(target[size_t(c)])]);
      }
      const uint16_t own = (pixels[i] & 0xFF) >= 128 ? 1 : 0;
      const bool has_own = std::any_of(palette.begin(), palette.end(),
                                       [&](uint16_t e) { return (e & 1) == own; });
      int64_t best_distance = INT64_MAX;
      int32_t best = -1;
      for (size_t e = 0; e < palette.size(); ++e) {
        if (has_own && (palette[e] & 1) != own) continue;
        int64_t d = 0;
        for (int c = 0; c < 3; ++c) {
          const int64_t diff = query[size_t(c)] - channel(palette[e], c);
          d += squared ? diff * diff : std::abs(diff);
        }
        if (d < best_distance) best_distance = d, best = int32_t(e);
      }
      out[i] = best;
      for (int c = 0; c < 3; ++c) {
        const int32_t error = target[size_t(c)] - channel(palette[size_t(best)], c);
        const auto pass = [&](int32_t ahead, int32_t down, int32_t sixteenths) {
          const int32_t nx = x + (forward ? ahead : -ahead), ny = y + down;
          if (nx >= 0 && nx < width && ny < height)
            reach[size_t(ny) * size_t(width) + size_t(nx)][size_t(c)] += sixteenths * error;
        };
        pass(1, 0, 7);
        pass(-1, 1, 3);
        pass(0, 1, 5);
        pass(1, 1, 1);
      }
    }
  }
  return out;
}

TEST(Dither, EveryPixelAsTheReferenceDiffusionMapsIt) {
  // The narrowing with and without rounding, as the encoder narrows.
  std::vector<uint32_t> levels;
  for (uint32_t c = 0; c < 256; ++c) levels.push_back(c << 24 | c << 16 | c << 8 | 0xFF);
  const rgba32_image ramp(levels, 256);
  std::array<std::array<uint32_t, 256>, 2> narrow{};
  for (const bool round : {false, true}) {
    record rgba16(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 256, 1);
    ASSERT_EQ(rgba32_to_raw_ex(&ramp.rec.img, &rgba16.img, round ? RAW_ENCODE_ROUND : 0, nullptr, 0), 0);
    for (int32_t c = 0; c < 256; ++c)
      narrow[round][size_t(c)] = read_pixel_16(&rgba16.img, c) >> 11;
  }
  // Given palettes of colours spread over the cube, with transparent
  // entries that no opaque pixel may take.
  const auto spread = [](size_t n) {
    std::vector<uint16_t> p;
    uint32_t seed = 5;
    for (size_t k = 0; k < n; ++k) {
      seed = seed * 1664525u + 1013904223u;
      p.push_back(uint16_t(seed >> 16 & 0xFFFE) | (k % 7 == 3 ? 0 : 1));
    }
    return p;
  };
  const struct {
    const char *name;
    int32_t pal;
    uint32_t flags;
    std::vector<uint16_t> given;
    bool squared;
  } kinds[] = {{"given 16", RAW_PAL_16, RAW_ENCODE_DITHER, spread(16), false},
               {"given 256", RAW_PAL_256, RAW_ENCODE_DITHER, spread(256), false},
               {"default quantizer", RAW_PAL_16, RAW_ENCODE_DITHER, {}, false},
               {"best palette 16", RAW_PAL_16, RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE, {}, true},
               {"best palette 256", RAW_PAL_256, RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE, {}, true}};
  // A large image and a small one, which the library treats apart.
  for (const int32_t width : {160, 50}) {
    const int32_t height = width * 3 / 4;
    std::vector<uint32_t> pixels = test_picture(width, height, uint32_t(width));
    for (uint32_t &p : pixels) p |= 0xC0;  // opaque, some pixels not fully
    const rgba32_image src(pixels, width);
    for (const auto &kind : kinds)
      for (const bool round : {false, true}) {
        SCOPED_TRACE(std::string(kind.name) + (round ? ", rounded, " : ", ") +
                     std::to_string(width) + " wide");
        const indexed_result r(src.rec.img, kind.pal,
                               kind.flags | (round ? uint32_t(RAW_ENCODE_ROUND) : 0u), kind.given);
        ASSERT_EQ(r.status, 0);
        const std::vector<int32_t> expected =
            reference_dither(pixels, width, r.palette(), kind.squared, narrow[round]);
        for (int32_t i = 0; i < width * height; ++i) ASSERT_EQ(r.index(i), expected[size_t(i)]) << i;
      }
  }
  // Transparent pixels among opaque ones, all of whose values the palette
  // holds: no clear entry, so every pixel is diffused among the entries of
  // its own alpha bit, large image and small.
  const std::vector<uint16_t> both = spread(256);
  for (const int32_t width : {160, 50}) {
    SCOPED_TRACE(std::to_string(width) + " wide, both alpha bits");
    std::vector<uint32_t> pixels;
    uint32_t seed = 11;
    for (int32_t i = 0; i < width * width * 3 / 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint16_t e = both[seed >> 24];
      uint32_t p = (e & 1) ? 0xC0 : 0x40;
      for (int c = 0; c < 3; ++c)  // the entry's value, not its widened colour
        p |= ((uint32_t(e) >> (11 - 5 * c) & 31) << 3 | (seed >> (4 * c) & 7)) << (24 - 8 * c);
      pixels.push_back(p);
    }
    const rgba32_image src(pixels, width);
    const indexed_result r(src.rec.img, RAW_PAL_256, RAW_ENCODE_DITHER, both);
    ASSERT_EQ(r.status, 0);
    const std::vector<int32_t> expected = reference_dither(pixels, width, both, false, narrow[0]);
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(r.index(int32_t(i)), expected[i]) << i;
  }
}

// ---- Rounding ----------------------------------------------------------------------

// Every narrowing with RAW_ENCODE_ROUND gives a value whose widening is
// nearest to the 8-bit value (or the intensity mean) it came from.
TEST(Rounding, EveryNarrowingIsToTheNearestValue) {
  std::vector<uint32_t> pixels;
  for (uint32_t c = 0; c < 256; ++c)
    pixels.push_back(c << 24 | ((c * 7) & 0xFF) << 16 | c << 8 | c);
  for (uint32_t s = 0; s < 3; ++s)  // means with a third left over
    pixels.push_back((100 + s) << 24 | 100 << 16 | 100 << 8 | 0xFF);
  const int32_t n = int32_t(pixels.size());
  const rgba32_image src(pixels, n);
  const struct {
    int32_t fmt, bpp;
  } forms[] = {{RAW_FMT_I, 4}, {RAW_FMT_I, 8}, {RAW_FMT_IA, 4}, {RAW_FMT_IA, 8},
               {RAW_FMT_IA, 16}, {RAW_FMT_RGBA, 16}, {RAW_FMT_RGBA, 32}};
  for (const auto &f : forms) {
    record out(f.fmt, f.bpp, RAW_PAL_NONE, n, 1);
    ASSERT_EQ(raw_to_raw_ex(&src.rec.img, &out.img, RAW_ENCODE_ROUND, nullptr, 0), 0);
    const std::vector<uint8_t> back = decoded(out.img);
    // Every value the form can give, widened: its channels' levels.
    std::vector<uint32_t> levels;
    const int32_t bits = f.fmt == RAW_FMT_RGBA ? (f.bpp == 16 ? 5 : 8)
                         : f.fmt == RAW_FMT_I   ? f.bpp
                                                : (f.bpp == 4 ? 3 : f.bpp / 2);
    for (uint32_t v = 0; v < (1u << bits); ++v)
      levels.push_back(v * 255 / ((1u << bits) - 1));  // truncated, as the decoders widen
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t p = pixels[size_t(i)];
      const bool grey = f.fmt != RAW_FMT_RGBA;
      const double mean = ((p >> 24) + (p >> 16 & 0xFF) + (p >> 8 & 0xFF)) / 3.0;
      for (int c = 0; c < (grey ? 1 : 3); ++c) {
        const double target = grey ? mean : double(p >> (24 - 8 * c) & 0xFF);
        double nearest = 1e9;
        for (uint32_t l : levels) nearest = std::fmin(nearest, std::fabs(l - target));
        ASSERT_DOUBLE_EQ(std::fabs(back[size_t(4 * i + c)] - target), nearest)
            << f.fmt << "/" << f.bpp << " pixel " << i << " channel " << c;
      }
    }
  }
}

TEST(Rounding, BoundariesAndTheAlphaThreshold) {
  const struct {
    uint32_t pixel;
    uint16_t rgba16;
  } cases[] = {
      {0x030303FF, 0x0001},  // 3 is nearer 0 than 8
      {0x040404FF, 0x0843},  // 4 is as near 8 as 0: halves go up
      {0xFBFBFBFF, 0xFFFF},  // 251 is nearer 255 than 246
      {0x0000007F, 0x0000},  // alpha 127: clear
      {0x00000080, 0x0001},  // alpha 128: set
  };
  for (const auto &c : cases) {
    const rgba32_image src({c.pixel}, 1);
    record out(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 1, 1);
    ASSERT_EQ(raw_to_raw_ex(&src.rec.img, &out.img, RAW_ENCODE_ROUND, nullptr, 0), 0);
    EXPECT_EQ(read_pixel_16(&out.img, 0), c.rgba16) << std::hex << c.pixel;
    // A palette from the default quantizer rounds its entries too.
    const indexed_result r(src.rec.img, RAW_PAL_16, RAW_ENCODE_ROUND);
    EXPECT_EQ(r.colour(0), c.rgba16) << std::hex << c.pixel;
  }
}

// ---- Quality figures ----------------------------------------------------------------

TEST(Quality, FiguresOfImagesKnownByConstruction) {
  // Every colour channel off by 1: mean squared error 1, PSNR 20 log10 255.
  std::vector<uint32_t> a, b;
  for (uint32_t i = 0; i < 100; ++i) {
    a.push_back((i << 24) | (i << 16) | (i << 8) | 0xFF);
    b.push_back(((i + 1) << 24) | ((i + 1) << 16) | ((i + 1) << 8) | 0xFF);
  }
  // One alpha of four off by 255, colours equal: MSE 255^2 / 4, 6.02 dB.
  const std::vector<uint32_t> c = {0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
  const std::vector<uint32_t> d = {0x000000FF, 0x00000000, 0x000000FF, 0x000000FF};
  const struct {
    const std::vector<uint32_t> &reference, &test;
    double rgb, alpha;
    int32_t max_error;
  } cases[] = {
      {a, b, 20 * std::log10(255.0), INFINITY, 1},
      {a, a, INFINITY, INFINITY, 0},
      {c, d, INFINITY, 10 * std::log10(4.0), 255},
  };
  for (const auto &k : cases) {
    const int32_t width = int32_t(k.reference.size());
    const rgba32_image reference(k.reference, width), test(k.test, width);
    raw_quality q{};
    ASSERT_EQ(rgba32_quality(&reference.rec.img, &test.rec.img, &q), 0);
    const auto expect_decibels = [](double actual, double expected) {
      if (std::isinf(expected))
        EXPECT_TRUE(std::isinf(actual));
      else
        EXPECT_NEAR(actual, expected, 1e-9);
    };
    expect_decibels(q.psnr_rgb, k.rgb);
    expect_decibels(q.psnr_alpha, k.alpha);
    EXPECT_EQ(q.max_error, k.max_error);
  }
  const rgba32_image one({0}, 1), two({0, 0}, 2);
  raw_quality q{};
  errno = 0;
  EXPECT_EQ(rgba32_quality(&one.rec.img, &two.rec.img, &q), -1);
  EXPECT_EQ(errno, EINVAL);
}

void expect_decibels(double actual, double expected) {
  if (std::isinf(expected))
    EXPECT_TRUE(std::isinf(actual)) << actual;
  else
    EXPECT_NEAR(actual, expected, 1e-9);
}

TEST(Quality, VisibleFiguresWeighColourByTheAlphaBothShow) {
  const struct {
    const char *why;
    std::vector<uint32_t> reference, test;
    double rgb, alpha, seen;
    int32_t max_error;
  } cases[] = {
      {"the colour under a clear pixel is free",
       {0x646464FF, 0x00000000}, {0x656565FF, 0xFFFFFF00}, 20 * std::log10(255.0), INFINITY, 1, 1},
      // Weights 255 and 51: (255 x 12 + 51 x 300) / (3 x 306) = 20.
      {"a half-seen pixel counts by its alpha",
       {0x000000FF, 0x00000033}, {0x020202FF, 0x0A0A0AFF}, 10 * std::log10(65025.0 / 20),
       10 * std::log10(2 * 65025.0 / (204 * 204)), 306 / 255.0, 204},
      {"a pixel that the output hides shows no colour",
       {0x323232FF}, {0x00000000}, INFINITY, 0, 0, 255},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    const int32_t width = int32_t(c.reference.size());
    const rgba32_image reference(c.reference, width), test(c.test, width);
    raw_quality_visible q{};
    ASSERT_EQ(rgba32_quality_visible(&reference.rec.img, &test.rec.img, &q), 0);
    expect_decibels(q.psnr_rgb, c.rgb);
    expect_decibels(q.psnr_alpha, c.alpha);
    EXPECT_NEAR(q.seen, c.seen, 1e-12);
    EXPECT_EQ(q.max_error, c.max_error);
  }
  // An opaque pair: the colour figure of every pixel.
  std::vector<uint32_t> opaque = test_picture(32, 8, 3), changed = opaque;
  for (uint32_t &p : opaque) p |= 0xFF;
  for (size_t i = 0; i < changed.size(); ++i) changed[i] = opaque[i] ^ (uint32_t(i % 7) << 8);
  const rgba32_image a(opaque, 32), b(changed, 32);
  raw_quality all{};
  raw_quality_visible seen{};
  ASSERT_EQ(rgba32_quality(&a.rec.img, &b.rec.img, &all), 0);
  ASSERT_EQ(rgba32_quality_visible(&a.rec.img, &b.rec.img, &seen), 0);
  EXPECT_DOUBLE_EQ(seen.psnr_rgb, all.psnr_rgb);
  EXPECT_EQ(seen.max_error, all.max_error);
  errno = 0;
  EXPECT_EQ(rgba32_quality_visible(&a.rec.img, &b.rec.img, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
