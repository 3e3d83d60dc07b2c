// Palette quantization: the worked cases, the fast quantizer against the
// literal method on many images, running out of memory, and the routes
// through the pipeline and the command line.
#include "cli_harness.h"
#include "libvolkra.h"
#include "palettes/pal.h"
#include "quant_reference.h"
#include "core/readwrite.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

// ---- Allocation failures on request --------------------------------------------
//
// Every allocation of this program goes through here. With allocations_left
// at k, k more succeed and the next one throws; live_allocations counts what
// is held.

namespace {
long allocations_left = -1;  // -1: never fail
long live_allocations = 0;
long allocations_made = 0;
}  // namespace

void *operator new(std::size_t size) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++live_allocations;
  ++allocations_made;
  return p;
}
void operator delete(void *p) noexcept {
  if (p == nullptr) return;
  --live_allocations;
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
// The other forms go through the two above, as the standard library's own
// do; a sanitizer runtime would otherwise supply them with its allocator.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete(p); }

namespace {

using zembrix_test::bytes;
using quantize_fn = int (*)(const raw_image *, raw_image *);

int reference(const raw_image *src, raw_image *dst) { return quant_reference::quantize(src, dst); }

const struct {
  const char *name;
  quantize_fn run;
} quantizers[] = {{"fast", rgba_to_rgba_pal}, {"literal", reference}};

using zembrix_test::record;

struct rgba16_image {
  int32_t width, height;
  std::vector<uint16_t> values;
};

// The record of an RGBA16 image, as the pipeline hands it to the quantizer.
void fill(record &r, const rgba16_image &image) {
  for (size_t i = 0; i < image.values.size(); ++i)
    volkra::write_pixel_16(&r.img, int32_t(i), image.values[i]);
}

// What a quantization left: its result, the palette entries it counted,
// the whole palette buffer and every index.
struct quantized {
  int result = 0;
  int error = 0;
  int32_t entries = 0;
  std::vector<uint16_t> palette;
  std::vector<uint8_t> indices;
  bool operator==(const quantized &) const = default;
};

quantized quantize(quantize_fn run, const rgba16_image &image, int32_t pal) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, image.width, image.height);
  fill(src, image);
  record dst(RAW_FMT_RGBA, 16, pal, image.width, image.height);
  dst.img.fmt = 0;  // the quantizer sets the type
  dst.img.bpp = 0;
  // Entries that are not written must keep what they held.
  for (int32_t k = 0; k < pal; ++k) volkra::write_pal(&dst.img, k, 0xDEAD);
  errno = 0;
  quantized q;
  q.result = run(&src.img, &dst.img);
  q.error = errno;
  if (q.result == 0) {
    EXPECT_EQ(dst.img.fmt, RAW_FMT_RGBA);
    EXPECT_EQ(dst.img.bpp, 16);
  }
  q.entries = dst.img.pal_entries;
  dst.img.pal_entries = pal;  // so that read_pal reaches every entry
  for (int32_t k = 0; k < pal; ++k) q.palette.push_back(volkra::read_pal(&dst.img, k));
  const int64_t n = int64_t{image.width} * image.height;
  for (int32_t i = 0; i < n; ++i)
    q.indices.push_back(pal == RAW_PAL_16 ? volkra::read_pixel_4(&dst.img, i)
                                          : volkra::read_pixel_8(&dst.img, i));
  return q;
}

constexpr uint16_t rgba16(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return uint16_t(r << 11 | g << 6 | b << 1 | a);
}

// ---- The worked cases ----------------------------------------------------------

struct worked_case {
  std::string name;
  int32_t pal;
  rgba16_image image;
  std::vector<uint16_t> palette;  // the entries written
  std::vector<uint8_t> indices;
};

// Colour k of 16 (blue k, opaque) first seen in order and then repeated k % 4
// more times: sorted by count, ties keep the first-seen order.
worked_case exactly_sixteen() {
  worked_case c{"ExactlySixteenOrderedByCount", RAW_PAL_16, {8, 5, {}}, {}, {}};
  for (uint32_t k = 0; k < 16; ++k) c.image.values.push_back(rgba16(0, 0, k, 1));
  for (uint32_t k = 16; k-- > 0;)
    for (uint32_t copy = 0; copy < k % 4; ++copy) c.image.values.push_back(rgba16(0, 0, k, 1));
  const uint32_t order[16] = {3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12};
  uint8_t entry_of[16];
  for (uint8_t f = 0; f < 16; ++f) {
    c.palette.push_back(rgba16(0, 0, order[f], 1));
    entry_of[order[f]] = f;
  }
  for (uint16_t v : c.image.values) c.indices.push_back(entry_of[v >> 1 & 0x1F]);
  return c;
}

// Sixteen opaque reds 0, 2, ... 30 twice each and a rare colour (red 10,
// green 31) once: it merges with red 10 at position 5, the merged bin stays
// at position 16, and the entries after red 10 move up by one.
worked_case seventeen_colours() {
  worked_case c{"SeventeenColoursOneMerge", RAW_PAL_16, {11, 3, {}}, {}, {}};
  const uint16_t rare = rgba16(10, 31, 0, 1);
  for (uint32_t k = 0; k < 16; ++k) c.image.values.push_back(rgba16(2 * k, 0, 0, 1));
  c.image.values.push_back(rare);
  for (uint32_t k = 0; k < 16; ++k) c.image.values.push_back(rgba16(2 * k, 0, 0, 1));
  for (uint32_t k = 0; k < 16; ++k)
    if (k != 5) c.palette.push_back(rgba16(2 * k, 0, 0, 1));
  // (82, 0, 0, 255) twice and (82, 255, 0, 255) once: green 255 / 3 = 85.
  c.palette.push_back(rgba16(82 >> 3, 85 >> 3, 0, 1));
  for (uint16_t v : c.image.values) {
    const uint32_t red = v >> 11;
    c.indices.push_back(uint8_t(v == rare || red == 10 ? 15 : red < 10 ? red / 2 : red / 2 - 1));
  }
  return c;
}

// Opaque greys 0, 2, ... 28 ten times each, red twice, and two near-whites
// once each. The pass merges the near-whites at position 17 and empties 16,
// whose own visit then merges nothing: 17 bins remain. The least populated
// are red (position 15) and the merged whites (17), two pixels each; the one
// at the highest position, 17, merges with grey 28.
worked_case extra_merge() {
  worked_case c{"PassLeavesOneBinTooMany", RAW_PAL_16, {14, 11, {}}, {}, {}};
  const uint16_t red = rgba16(31, 0, 0, 1), white_a = rgba16(30, 30, 31, 1),
                 white_b = rgba16(31, 31, 31, 1);
  for (uint32_t g = 0; g <= 28; g += 2) c.image.values.push_back(rgba16(g, g, g, 1));
  for (uint16_t v : {red, white_a, white_b, red}) c.image.values.push_back(v);
  for (int copy = 1; copy < 10; ++copy)
    for (uint32_t g = 0; g <= 28; g += 2) c.image.values.push_back(rgba16(g, g, g, 1));
  for (uint32_t g = 0; g <= 26; g += 2) c.palette.push_back(rgba16(g, g, g, 1));
  c.palette.push_back(red);
  // Whites (246, 246, 255) and (255, 255, 255) give (250, 250, 255); with
  // grey 230 ten times: (2300 + 500) / 12 = 233, (2300 + 510) / 12 = 234.
  c.palette.push_back(rgba16(233 >> 3, 233 >> 3, 234 >> 3, 1));
  for (uint16_t v : c.image.values) {
    const uint32_t grey = v >> 11;
    c.indices.push_back(uint8_t(v == red ? 14 : v == white_a || v == white_b || grey == 28 ? 15
                                                                                        : grey / 2));
  }
  return c;
}

worked_case small_case(std::string name, int32_t pal, int32_t width, int32_t height,
                       std::vector<uint16_t> values, std::vector<uint16_t> palette,
                       std::vector<uint8_t> indices) {
  worked_case c;
  c.name = std::move(name);
  c.pal = pal;
  c.image = {width, height, std::move(values)};
  c.palette = std::move(palette);
  c.indices = std::move(indices);
  return c;
}

std::vector<worked_case> worked_cases() {
  const uint16_t opaque_white = 0xFFFF, clear_white = 0xFFFE;
  std::vector<worked_case> cases;
  cases.push_back(small_case("SingleColour", RAW_PAL_16, 3, 1, {0x1234, 0x1234, 0x1234},
                             {0x1234}, {0, 0, 0}));
  cases.push_back(small_case("SingleColour256", RAW_PAL_256, 1, 1, {0x0001}, {0x0001}, {0}));
  cases.push_back(small_case("ZeroPixels", RAW_PAL_256, 0, 5, {}, {}, {}));
  cases.push_back(small_case("AlphaOnlyDifferenceIsTwoEntries", RAW_PAL_16, 2, 2,
                             {clear_white, opaque_white, opaque_white, clear_white},
                             {clear_white, opaque_white}, {0, 1, 1, 0}));
  // One entry: three reds and a blue average to (191, 0, 63, 255).
  cases.push_back(small_case("WeightedMean", 1, 4, 1, {0x003F, 0xF801, 0xF801, 0xF801},
                             {0xB80F}, {0, 0, 0, 0}));
  cases.push_back(exactly_sixteen());
  cases.push_back(seventeen_colours());
  cases.push_back(extra_merge());
  return cases;
}

TEST(Quantization, WorkedCases) {
  for (const worked_case &c : worked_cases()) {
    for (const auto &q : quantizers) {
      SCOPED_TRACE(c.name + " " + q.name);
      const quantized out = quantize(q.run, c.image, c.pal);
      ASSERT_EQ(out.result, 0);
      ASSERT_EQ(out.entries, int32_t(c.palette.size()));
      std::vector<uint16_t> expected_palette = c.palette;
      expected_palette.resize(size_t(c.pal), 0xDEAD);
      EXPECT_EQ(out.palette, expected_palette);
      EXPECT_EQ(out.indices, c.indices);
    }
  }
}

TEST(Quantization, ExtraMergingRunsInTheWorkedCase) {
  const worked_case c = extra_merge();
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, c.image.width, c.image.height);
  fill(src, c.image);
  record dst(RAW_FMT_RGBA, 16, c.pal, c.image.width, c.image.height);
  quant_reference::stats s;
  ASSERT_EQ(quant_reference::quantize(&src.img, &dst.img, &s), 0);
  EXPECT_EQ(s.pass_merges, 1);
  EXPECT_EQ(s.extra_merges, 1);
}

TEST(Quantization, SixteenColourIndicesArePackedTwoPerByte) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 3, 1);
  fill(src, {3, 1, {0x0001, 0x0003, 0x0003}});
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_16, 3, 1);
  ASSERT_EQ(rgba_to_rgba_pal(&src.img, &dst.img), 0);
  EXPECT_EQ(dst.img.data[0], 0x10);
  EXPECT_EQ(dst.img.data[1], 0x00) << "index 0 of the odd last pixel, high half";
  EXPECT_EQ(raw_get_palsize(&dst.img), 4);
}

TEST(Quantization, RefusedArgumentsChangeNothing) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 2, 2);
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  const struct {
    const char *name;
    void (*spoil)(raw_image &src, raw_image &dst);
  } cases[] = {
      {"source fmt", [](raw_image &s, raw_image &) { s.fmt = RAW_FMT_IA; }},
      {"source bpp", [](raw_image &s, raw_image &) { s.bpp = 32; }},
      {"destination without palette type", [](raw_image &, raw_image &d) { d.pal = 0; }},
      {"negative palette type", [](raw_image &, raw_image &d) { d.pal = -16; }},
      {"pixel count beyond 32 bits", [](raw_image &s, raw_image &) {
         s.width = 65536;
         s.height = 32768;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    raw_image s = src.img;
    raw_image d = dst.img;
    d.fmt = 0;
    d.pal_entries = 7;
    c.spoil(s, d);
    const raw_image before = d;
    errno = 0;
    EXPECT_EQ(rgba_to_rgba_pal(&s, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  }
  EXPECT_EQ(rgba_to_rgba_pal(nullptr, &dst.img), -1);
  EXPECT_EQ(rgba_to_rgba_pal(&src.img, nullptr), -1);
}

// More entries than an 8-bit index can name would corrupt the indices.
TEST(Quantization, PaletteLargerThanTheIndicesCanNameIsCut) {
  rgba16_image image{300, 1, {}};
  for (uint32_t i = 0; i < 300; ++i) image.values.push_back(uint16_t(i * 7 + 1));
  for (const auto &q : quantizers) {
    SCOPED_TRACE(q.name);
    const quantized out = quantize(q.run, image, 1000);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.entries, 256);
  }
}

// The weighted sums of a bin of more than 2^23 pixels leave 32 bits.
TEST(Quantization, MergesIntoAHugeBinKeepTheirMean) {
  const int32_t side = 3000;
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, side, side);
  const int32_t n = side * side;
  // Fifteen dark colours once each, then a near-white one that merges with
  // the white of all other pixels. White, the partner, is emptied at position
  // 0, and the merged bin is the last entry.
  for (int32_t i = 0; i < n; ++i) volkra::write_pixel_16(&src.img, i, 0xFFFF);
  for (int32_t i = 0; i < 15; ++i) volkra::write_pixel_16(&src.img, i, rgba16(0, 0, uint32_t(i), 1));
  volkra::write_pixel_16(&src.img, n - 1, rgba16(29, 31, 31, 1));  // red 238
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_16, side, side);
  ASSERT_EQ(rgba_to_rgba_pal(&src.img, &dst.img), 0);
  ASSERT_EQ(dst.img.pal_entries, 16);
  // Red (255 * (n - 16) + 238) / (n - 15) = 254.998..., narrowed to 31.
  EXPECT_EQ(volkra::read_pal(&dst.img, 15), 0xFFFF);
  EXPECT_EQ(volkra::read_pal(&dst.img, 0), rgba16(0, 0, 0, 1));
  EXPECT_EQ(volkra::read_pixel_4(&dst.img, n - 1), 15);
  EXPECT_EQ(volkra::read_pixel_4(&dst.img, n / 2), 15);
}

// ---- The fast quantizer against the literal method --------------------------------

using rng = std::mt19937;

uint16_t random_value(rng &r) { return uint16_t(r() & 0xFFFF); }

// Pixels drawn from the distinct values of `palette` (with skewed counts when
// `skewed`), in an image of about `pixels` pixels, `width` wide or of a
// random width.
rgba16_image drawn_image(rng &r, std::vector<uint16_t> palette, int32_t pixels, bool skewed,
                         int32_t width = 0) {
  if (width == 0) width = 1 + int32_t(r() % 64);
  const int32_t height = std::max(1, pixels / width);
  rgba16_image image{width, height, {}};
  const size_t n = size_t(width) * size_t(height);
  // Every colour at least once when there is room, so that the count is exact.
  image.values = palette;
  image.values.resize(std::min(n, palette.size()));
  std::geometric_distribution<size_t> few(0.05);
  while (image.values.size() < n) {
    const size_t k = skewed ? few(r) % palette.size() : r() % palette.size();
    image.values.push_back(palette[k]);
  }
  std::shuffle(image.values.begin(), image.values.end(), r);
  return image;
}

std::vector<uint16_t> distinct_values(rng &r, size_t count) {
  std::vector<uint16_t> all(65536);
  for (uint32_t v = 0; v < 65536; ++v) all[v] = uint16_t(v);
  std::shuffle(all.begin(), all.end(), r);
  all.resize(count);
  return all;
}

// Values of a small lattice (channels from a few levels): many equal scores.
std::vector<uint16_t> lattice_values(rng &r, size_t count) {
  const uint32_t levels[] = {0, 8, 16, 24, 31};
  std::vector<uint16_t> all;
  for (uint32_t red : levels)
    for (uint32_t g : levels)
      for (uint32_t b : levels)
        for (uint32_t a : {0u, 1u}) all.push_back(rgba16(red, g, b, a));
  std::shuffle(all.begin(), all.end(), r);
  all.resize(std::min(count, all.size()));
  return all;
}

// Pairs of colours that differ only in the alpha bit.
std::vector<uint16_t> alpha_pairs(rng &r, size_t pairs) {
  std::vector<uint16_t> values;
  for (uint16_t v : distinct_values(r, pairs)) {
    values.push_back(uint16_t(v & ~1u));
    values.push_back(uint16_t(v | 1u));
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// A smooth gradient with noise, like a small photograph.
rgba16_image gradient_image(rng &r, int32_t width, int32_t height) {
  rgba16_image image{width, height, {}};
  const uint32_t noise = 1 + r() % 4;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const auto channel = [&](int32_t base) {
        return uint32_t(std::clamp(base + int32_t(r() % (2 * noise + 1)) - int32_t(noise), 0, 31));
      };
      image.values.push_back(rgba16(channel(x * 31 / width), channel(y * 31 / height),
                                    channel((x + y) * 15 / (width + height)), (x / 7 + y) % 3 != 0));
    }
  return image;
}

void expect_same(const rgba16_image &image, int32_t pal, int32_t &extra_merges) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, image.width, image.height);
  fill(src, image);
  record dst(RAW_FMT_RGBA, 16, pal, image.width, image.height);
  quant_reference::stats s;
  ASSERT_EQ(quant_reference::quantize(&src.img, &dst.img, &s), 0);
  extra_merges += s.extra_merges;
  const quantized fast = quantize(rgba_to_rgba_pal, image, pal);
  const quantized literal = quantize(reference, image, pal);
  ASSERT_EQ(fast.result, 0);
  EXPECT_EQ(fast.entries, literal.entries);
  EXPECT_LE(fast.entries, pal);
  EXPECT_EQ(fast.palette, literal.palette);
  EXPECT_EQ(fast.indices, literal.indices);
}

TEST(FastAgainstLiteral, ManyRandomImages) {
  int32_t extra_merges = 0;
  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    const size_t p = size_t(pal);
    for (uint32_t seed = 0; seed < 40; ++seed) {
      rng r(seed * 7919 + uint32_t(pal));
      SCOPED_TRACE("pal " + std::to_string(pal) + " seed " + std::to_string(seed));
      const bool skewed = seed % 2 == 0;
      // Few colours, exactly P, P + 1, and a good many more.
      expect_same(drawn_image(r, distinct_values(r, 1 + r() % 12), 1 + int32_t(r() % 300), skewed),
                  pal, extra_merges);
      expect_same(drawn_image(r, distinct_values(r, p), int32_t(p + r() % (4 * p)), skewed), pal,
                  extra_merges);
      expect_same(drawn_image(r, distinct_values(r, p + 1), int32_t(p + 1 + r() % (4 * p)), skewed),
                  pal, extra_merges);
      if (seed % 4 == 0)
        expect_same(drawn_image(r, distinct_values(r, p + 1 + r() % (3 * p)), 4000, skewed), pal,
                    extra_merges);
      // Equal scores everywhere, colours apart only in alpha, smooth images.
      expect_same(drawn_image(r, lattice_values(r, 20 + r() % 230), 1000, skewed), pal,
                  extra_merges);
      expect_same(drawn_image(r, alpha_pairs(r, 8 + r() % 200), 1000, skewed), pal, extra_merges);
      expect_same(gradient_image(r, 1 + int32_t(r() % 80), 1 + int32_t(r() % 40)), pal,
                  extra_merges);
    }
  }
  EXPECT_GT(extra_merges, 0) << "no image made the extra merging run";
}

TEST(FastAgainstLiteral, SizesZeroOneAndOdd) {
  int32_t extra_merges = 0;
  rng r(5);
  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256})
    for (const auto &[width, height] : {std::pair{0, 0}, {0, 7}, {7, 0}, {1, 1}, {1, 17},
                                        {17, 1}, {3, 3}, {5, 7}, {33, 9}, {19, 23}}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      rgba16_image image{width, height, {}};
      for (int32_t i = 0; i < width * height; ++i) image.values.push_back(random_value(r));
      expect_same(image, pal, extra_merges);
    }
}

// Every value of a region of colour space the same number of times: nothing
// but position decides among equal counts and equal scores.
TEST(FastAgainstLiteral, EqualCountsEverywhere) {
  int32_t extra_merges = 0;
  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    rgba16_image image{64, 48, {}};
    for (uint32_t i = 0; i < 64 * 48; ++i) image.values.push_back(uint16_t((i % 1536) * 40503u));
    expect_same(image, pal, extra_merges);
  }
  EXPECT_GT(extra_merges, 0);
}

// ---- Running out of memory ----------------------------------------------------------

TEST(Quantization, EveryAllocationFailureGivesEnomemAndReleasesAll) {
  rng r(11);
  const rgba16_image image = drawn_image(r, distinct_values(r, 700), 2000, true);
  const quantized expected = quantize(rgba_to_rgba_pal, image, RAW_PAL_16);
  ASSERT_EQ(expected.result, 0);

  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, image.width, image.height);
  fill(src, image);
  record dst(RAW_FMT_RGBA, 16, RAW_PAL_16, image.width, image.height);
  const long made = allocations_made;
  ASSERT_EQ(rgba_to_rgba_pal(&src.img, &dst.img), 0);
  const long needed = allocations_made - made;
  ASSERT_GE(needed, 4) << "binning, sorting, the grid and the output all allocate";

  for (long k = 0; k < needed; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const long held = live_allocations;
    allocations_left = k;
    errno = 0;
    const int result = rgba_to_rgba_pal(&src.img, &dst.img);
    const int error = errno;
    allocations_left = -1;
    EXPECT_EQ(live_allocations, held);
    // Only the stable sort may go on without its scratch buffer.
    if (result == 0) {
      EXPECT_EQ(dst.img.pal_entries, expected.entries);
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ENOMEM);
  }
}

TEST(BinHelpers, AllocationFailures) {
  volkra::pixel_bin_list list;
  allocations_left = 0;
  errno = 0;
  const int32_t appended = volkra::append_pixel(list, {1, 2, 3, 255}, 0);
  const int error = errno;
  allocations_left = -1;
  EXPECT_EQ(appended, -1);
  EXPECT_EQ(error, ENOMEM);
  EXPECT_EQ(list.count(), 0);

  const volkra::pixel_bin a{{0, 0, 0, 255}, {0}, 1}, b{{8, 0, 0, 255}, {1}, 1};
  allocations_left = 0;
  const bool averaged = volkra::pixel_average(a, b).has_value();
  allocations_left = -1;
  EXPECT_FALSE(averaged);
}

// ---- The routes through the pipeline and the command line -------------------------

TEST(QuantizationRoute, FourByFourToSixteenColours) {
  record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 4, 4);
  const rgba16_image image{4, 4, {1, 3, 5, 7, 1, 3, 5, 7, 1, 1, 1, 1, 9, 9, 9, 9}};
  fill(src, image);
  raw_image dst{};
  dst.fmt = RAW_FMT_RGBA;
  dst.bpp = 16;
  dst.pal = RAW_PAL_16;
  ASSERT_EQ(raw_to_raw(&src.img, &dst), 0);
  EXPECT_EQ(raw_get_size(&dst), 8);
  EXPECT_EQ(raw_get_maxpalsize(&dst), 32);
  EXPECT_EQ(dst.pal_entries, 5);
  EXPECT_EQ(bytes(dst.data, dst.data + 8), (bytes{0x02, 0x34, 0x02, 0x34, 0, 0, 0x11, 0x11}));
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(volkra::read_pixel_16(&src.img, int32_t(i)), image.values[i]);
  raw_clean(&dst);
}

// rgba32 is narrowed to RGBA16 first; only the top bits reach the palette.
TEST(QuantizationRoute, Rgba32IsNarrowedBeforeQuantizing) {
  record src(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 3, 1);
  volkra::write_pixel_32(&src.img, 0, 0xFF0000FF);
  volkra::write_pixel_32(&src.img, 1, 0xFF0707F0);  // the same RGBA16 value
  volkra::write_pixel_32(&src.img, 2, 0x0000FF7F);  // alpha below 128
  raw_image dst{};
  dst.fmt = RAW_FMT_RGBA;
  dst.bpp = 16;
  dst.pal = RAW_PAL_256;
  ASSERT_EQ(raw_to_raw(&src.img, &dst), 0);
  ASSERT_EQ(dst.pal_entries, 2);
  EXPECT_EQ(volkra::read_pal(&dst, 0), 0xF801);
  EXPECT_EQ(volkra::read_pal(&dst, 1), 0x003E);
  EXPECT_EQ(bytes(dst.data, dst.data + 3), (bytes{0, 0, 1}));
  raw_clean(&dst);
}

using zembrix_test::run_zembrix;
using zembrix_test::scratch_dir;

bytes rgba16_file(const std::vector<uint16_t> &values) {
  bytes b;
  for (uint16_t v : values) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  }
  return b;
}

// Translating to an indexed image and back returns every pixel when the
// image has no more colours than the palette holds.
TEST(QuantizationCli, RoundTripThroughIndexedImages) {
  for (const auto &[pal, colours] : {std::pair{16, 16}, {16, 5}, {256, 256}, {256, 200}}) {
    SCOPED_TRACE(std::to_string(pal) + " " + std::to_string(colours));
    rng r(uint32_t(pal + colours));
    const rgba16_image image = drawn_image(r, distinct_values(r, size_t(colours)), 1500, true, 30);
    scratch_dir dir;
    dir.write("in.raw", rgba16_file(image.values));
    const std::string w = std::to_string(image.width), h = std::to_string(image.height),
                      p = std::to_string(pal);
    const auto to_indexed = run_zembrix({"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-w", w,
                                         "-h", h, "-o", "ci.raw", "-f", "rgba", "-b", "16", "-p",
                                         p, "-l", "ci.pal"},
                                        dir.path());
    ASSERT_EQ(to_indexed.status, 0) << to_indexed.err;
    EXPECT_EQ(dir.read("ci.pal").size(), size_t(2 * colours)) << "2 x pal_entries bytes";
    const size_t n = size_t(image.width) * size_t(image.height);
    EXPECT_EQ(dir.read("ci.raw").size(), pal == 16 ? n / 2 : n);

    const auto back = run_zembrix({"-t", "-i", "ci.raw", "-e", "rgba", "-d", "16", "-q", p, "-g",
                                   "ci.pal", "-w", w, "-h", h, "-o", "out.raw", "-f", "rgba",
                                   "-b", "16"},
                                  dir.path());
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(dir.read("out.raw"), rgba16_file(image.values));
  }
}

// The palette and the image are put in place together: when the image cannot
// be written, an existing palette file keeps its bytes.
TEST(QuantizationCli, NoPaletteIsWrittenWhenTheImageCannotBe) {
  for (const char *pal : {"16", "256"}) {
    SCOPED_TRACE(pal);
    scratch_dir dir;
    dir.write("in.raw", rgba16_file({0xF801, 0x07C1, 0xF801, 0x003F}));
    dir.write("out.pal", bytes{1, 2, 3});
    const auto r = run_zembrix({"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-w", "2", "-h",
                                "2", "-o", "missing/out.raw", "-f", "rgba", "-b", "16", "-p", pal,
                                "-l", "out.pal"},
                               dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.messages,
              "Error: could not write image to file 'missing/out.raw':\nNo such file or directory\n");
    EXPECT_EQ(dir.read("out.pal"), (bytes{1, 2, 3}));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.pal"}));
  }
}

}  // namespace
