// The direct-colour codecs (rgba, i, ia <-> rgba32): worked values, every
// value of every form against formulas written out independently here, and
// the records each codec refuses.
#include "codec_reference.h"
#include "libvolkra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

namespace ref = codec_reference;
using codec = int (*)(const raw_image *, raw_image *);
using ref::word;

// A form with the library's two codecs for it.
struct form {
  // Supplies both the reference formulas and the fmt_code and bpp of the records, so library and
  // reference are always asked about the same form.
  const ref::form &layout;
  codec decode;  // form -> rgba32
  codec encode;  // rgba32 -> form
  const char *name() const { return layout.name; }
};

// Forms of one format share their codec pair; the codec tells i4 from i8 by the bpp of the record
// it is given.
const form i4{ref::i4, i_to_rgba32, rgba32_to_i};
const form i8{ref::i8, i_to_rgba32, rgba32_to_i};
const form ia4{ref::ia4, ia_to_rgba32, rgba32_to_ia};
const form ia8{ref::ia8, ia_to_rgba32, rgba32_to_ia};
const form ia16{ref::ia16, ia_to_rgba32, rgba32_to_ia};
const form rgba16{ref::rgba16, rgba_to_rgba32, rgba32_to_rgba};
const form rgba32{ref::rgba32, rgba_to_rgba32, rgba32_to_rgba};
const form *const all_forms[] = {&i4, &i8, &ia4, &ia8, &ia16, &rgba16, &rgba32};

// ---- Records -----------------------------------------------------------------

// A record of `count` pixels in one row, allocated.
struct image {
  // Zeroed first, which leaves pal at 0: a record without a palette, as the codecs require.
  raw_image img{};
  image(int32_t fmt, int32_t bpp, int32_t count) {
    img.fmt = fmt;
    img.bpp = bpp;
    img.width = count;
    img.height = 1;
    if (raw_alloc_structures(&img) != 0) throw std::bad_alloc();
  }
  image(const form &f, int32_t count) : image(f.layout.fmt_code, f.layout.bpp, count) {}
  ~image() { raw_clean(&img); }
  // The destructor releases the pixel buffer, so a copy would lead to the same buffer being
  // released twice.
  image(const image &) = delete;
  image &operator=(const image &) = delete;
};

// `i` counts pixels, not bytes, at 4 bits too. The casts drop high bits, so callers pass values
// that fit the depth.
void put(raw_image &img, int32_t i, uint32_t v) {
  switch (img.bpp) {
    case 4: ::write_pixel_4(&img, i, uint8_t(v)); break;
    case 8: ::write_pixel_8(&img, i, uint8_t(v)); break;
    case 16: ::write_pixel_16(&img, i, uint16_t(v)); break;
    default: ::write_pixel_32(&img, i, v); break;
  }
}

uint32_t get(const raw_image &img, int32_t i) {
  switch (img.bpp) {
    case 4: return ::read_pixel_4(&img, i);
    case 8: return ::read_pixel_8(&img, i);
    case 16: return ::read_pixel_16(&img, i);
    default: return ::read_pixel_32(&img, i);
  }
}

// Puts the values in a one-row image, decodes it in a single call and returns the rgba32 words in
// the same order, so out[i] belongs to values[i].
std::vector<uint32_t> decode_all(const form &f, const std::vector<uint32_t> &values) {
  const int32_t n = int32_t(values.size());
  image src(f, n), dst(rgba32, n);
  for (int32_t i = 0; i < n; ++i) put(src.img, i, values[size_t(i)]);
  EXPECT_EQ(f.decode(&src.img, &dst.img), 0) << f.name();
  // With size_t(n) in place of the static_cast, this line would declare a function named out
  // instead of a vector.
  std::vector<uint32_t> out(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out[size_t(i)] = get(dst.img, i);
  return out;
}

// The reverse of decode_all: rgba32 words in, values of the form out, again index for index. The
// words may come from decode_all directly, which is how the round trip is tested.
std::vector<uint32_t> encode_all(const form &f, const std::vector<uint32_t> &words) {
  const int32_t n = int32_t(words.size());
  image src(rgba32, n), dst(f, n);
  for (int32_t i = 0; i < n; ++i) put(src.img, i, words[size_t(i)]);
  EXPECT_EQ(f.encode(&src.img, &dst.img), 0) << f.name();
  std::vector<uint32_t> out(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out[size_t(i)] = get(dst.img, i);
  return out;
}

// ---- Results -----------------------------------------------------------------

TEST(Widening, ProductsEqualTheTablesAndTheIntegerFormulas) {
  // Widening cuts off the fraction: 16 * 255 / 31 = 131.6 is listed as 131, and for three bits 4 *
  // 255 / 7 = 145.7 as 145.
  const uint32_t five_bit[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                                 90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                                 180, 189, 197, 205, 213, 222, 230, 238, 246, 255};
  const uint32_t three_bit[8] = {0, 36, 72, 109, 145, 182, 218, 255};
  for (uint32_t v = 0; v < 32; ++v) {
    EXPECT_EQ(ref::widen5(v), five_bit[v]) << v;
    // Integer division truncates, so this formula has to agree with the table without any rounding
    // term.
    EXPECT_EQ(v * 255 / 31, five_bit[v]) << v;
  }
  for (uint32_t v = 0; v < 8; ++v) {
    EXPECT_EQ(ref::widen3(v), three_bit[v]) << v;
    EXPECT_EQ(v * 255 / 7, three_bit[v]) << v;
  }
}

TEST(Codecs, WorkedValues) {
  enum direction { decode, encode };
  struct worked {
    const form &f;
    direction dir;
    uint32_t in, out;
  };
  const uint32_t white = word(255, 255, 255, 255), red = word(255, 0, 0, 255);
  const uint32_t black = word(0, 0, 0, 255), black_half = word(0, 0, 0, 128);
  // 128 and 127 lie on the two sides of a rounding edge at every narrow depth: 15.56 and 15.44 of
  // 31, 7.53 and 7.47 of 15, 3.51 and 3.49 of 7. They also part alpha 1 from alpha 0 where alpha
  // has one bit.
  const uint32_t mid = word(128, 128, 128, 128), below_mid = word(127, 127, 127, 127);
  // For rgba16, mid gives 16 in each colour with alpha set: 10000 10000 10000 1 is 0x8421.
  // below_mid gives 15 with alpha clear: 01111 01111 01111 0 is 0x7BDE.
  const worked cases[] = {
      {rgba16, decode, 0xFFFF, word(255, 255, 255, 255)},
      {rgba16, decode, 0x0001, word(0, 0, 0, 255)},
      {rgba16, decode, 0xF800, word(255, 0, 0, 0)},
      {rgba16, decode, 0x07C0, word(0, 255, 0, 0)},
      {rgba16, decode, 0x003E, word(0, 0, 255, 0)},
      {rgba16, decode, 0x0842, word(8, 8, 8, 0)},
      {rgba16, decode, 0xFFFE, word(255, 255, 255, 0)},
      {rgba16, encode, white, 0xFFFF},
      {rgba16, encode, black, 0x0001},
      {rgba16, encode, mid, 0x8421},
      {rgba16, encode, below_mid, 0x7BDE},
      {rgba16, encode, word(18, 52, 86, 120), 0x1194},
      {rgba32, decode, 0x12345678, 0x12345678},
      {rgba32, encode, 0x9ABCDEF0, 0x9ABCDEF0},
      {i4, encode, white, 15},     {i8, encode, white, 255},    {ia4, encode, white, 15},
      {ia8, encode, white, 0xFF},  {ia16, encode, white, 0xFFFF},
      {i4, encode, black, 0},      {i8, encode, black, 0},      {ia4, encode, black, 1},
      {ia8, encode, black, 0x0F},  {ia16, encode, black, 0x00FF},
      {ia4, encode, black_half, 1}, {ia8, encode, black_half, 0x08},
      {ia16, encode, black_half, 0x0080},
      {i4, encode, red, 5},        {i8, encode, red, 85},       {ia4, encode, red, 5},
      {ia8, encode, red, 0x5F},    {ia16, encode, red, 0x55FF},
      {i4, encode, mid, 8},        {i8, encode, mid, 128},      {ia4, encode, mid, 9},
      {ia8, encode, mid, 0x88},    {ia16, encode, mid, 0x8080},
      {ia4, encode, below_mid, 6}, {ia8, encode, below_mid, 0x77},
      {i4, decode, 1, word(17, 17, 17, 255)},
      {ia8, decode, 0xA5, word(170, 170, 170, 85)},
      {ia16, decode, 0x12AB, word(18, 18, 18, 171)},
      {ia4, decode, 0x6, word(109, 109, 109, 0)},
      {ia4, decode, 0x7, word(109, 109, 109, 255)},
  };
  for (const worked &c : cases) {
    // Each case is converted as an image of one pixel, so a failure concerns that value alone.
    const uint32_t got = c.dir == decode ? decode_all(c.f, {c.in})[0] : encode_all(c.f, {c.in})[0];
    EXPECT_EQ(got, c.out) << c.f.name() << (c.dir == decode ? " decode 0x" : " encode 0x")
                          << std::hex << c.in;
  }
}

// Every value of every form with fewer than 2^32 values: it decodes as the
// formulas say and encodes back to itself.
TEST(Codecs, EveryValueSurvivesDecodingAndEncoding) {
  for (const form *f : all_forms) {
    // The 32-bit form has too many values to list; Rgba32CopiesEveryWordBothWays samples it
    // instead.
    if (f->layout.bpp == 32) continue;
    SCOPED_TRACE(f->name());
    // 16, 256 or 65536 entries, each equal to its own index.
    std::vector<uint32_t> values(size_t{1} << f->layout.bpp);
    for (uint32_t v = 0; v < values.size(); ++v) values[v] = v;

    const std::vector<uint32_t> words = decode_all(*f, values);
    size_t wrong = 0;
    // wrong++ is reached for a mismatch only, so every mismatch is counted but just the first five
    // are printed.
    for (uint32_t v = 0; v < values.size(); ++v)
      if (words[v] != ref::decode(f->layout, v) && wrong++ < 5)
        ADD_FAILURE() << "value 0x" << std::hex << v << " decodes to 0x" << words[v];
    EXPECT_EQ(wrong, 0u);
    // The round trip is exact because widening loses less than 1 of 255, far below half a step of
    // a narrow channel, and narrowing rounds to the nearest. Five-bit 16 widens to 131, and 131 *
    // 31 / 255 = 15.9 gives 16 again.
    EXPECT_EQ(encode_all(*f, words), values);
  }
}

// rgba32 words that reach every channel sum with every alpha, and every value
// of each channel in each position.
std::vector<uint32_t> probe_words() {
  std::vector<uint32_t> words;
  for (uint32_t s = 0; s <= 765; ++s) {
    // Splits the sum s greedily: 300 becomes 255, 45, 0 and 600 becomes 255, 255, 90. As s stops
    // at 765, b never exceeds 255.
    const uint32_t r = std::min(s, 255u), g = std::min(s - r, 255u), b = s - r - g;
    for (uint32_t a = 0; a < 256; ++a) {
      words.push_back(word(r, g, b, a));
      // The same three amounts in other channels: the sum stays, so an intensity must not change
      // while the rgba forms must follow the move.
      words.push_back(word(b, r, g, a));
    }
  }
  // Red runs up while blue runs down, against 16 greens from 0 to 255, which gives mixtures that
  // the greedy split never makes.
  for (uint32_t v = 0; v < 256; ++v)
    for (uint32_t u = 0; u < 256; u += 17) words.push_back(word(v, u, 255 - v, v ^ u));
  return words;
}

TEST(Codecs, EncodersFollowTheFormulas) {
  const std::vector<uint32_t> words = probe_words();
  for (const form *f : all_forms) {
    SCOPED_TRACE(f->name());
    // All the words, nearly 400,000 of them, go through each encoder as one row.
    const std::vector<uint32_t> got = encode_all(*f, words);
    size_t wrong = 0;
    for (size_t k = 0; k < words.size(); ++k)
      if (got[k] != ref::encode(f->layout, words[k]) && wrong++ < 5)
        ADD_FAILURE() << "0x" << std::hex << words[k] << " encodes to 0x" << got[k];
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(Codecs, Rgba32CopiesEveryWordBothWays) {
  std::vector<uint32_t> words;
  uint32_t state = 7;
  // The product wraps modulo 2^32 and the seed is fixed, so every run tests the same words. The
  // all-zero and all-one words are added by hand below.
  for (int k = 0; k < 4096; ++k) words.push_back(state = state * 1664525u + 1013904223u);
  words.push_back(0);
  words.push_back(0xFFFFFFFFu);
  EXPECT_EQ(decode_all(rgba32, words), words);
  EXPECT_EQ(encode_all(rgba32, words), words);
}

TEST(Codecs, OddFourBitImageConvertsItsLastPixel) {
  for (const form *f : {&i4, &ia4}) {
    SCOPED_TRACE(f->name());
    raw_image src{}, dst{};
    // Nine pixels of 4 bits take four and a half bytes, so pixel 8 is alone in the last byte. A
    // loop that handled only whole pairs would miss it.
    src.fmt = f->layout.fmt_code, src.bpp = 4, src.width = 3, src.height = 3;
    dst.fmt = RAW_FMT_RGBA, dst.bpp = 32, dst.width = 3, dst.height = 3;
    ASSERT_EQ(raw_alloc_structures(&src), 0);
    ASSERT_EQ(raw_alloc_structures(&dst), 0);
    ::write_pixel_4(&src, 8, 0xF);
    // 0xF is opaque white in both forms: full intensity in i4, intensity 7 with alpha 1 in ia4.
    EXPECT_EQ(f->decode(&src, &dst), 0);
    EXPECT_EQ(::read_pixel_32(&dst, 8), 0xFFFFFFFFu);
    ::write_pixel_4(&src, 8, 0);
    // Pixel 8 was cleared just before, so the 0xF read back can come only from this call.
    EXPECT_EQ(f->encode(&dst, &src), 0);
    EXPECT_EQ(::read_pixel_4(&src, 8), 0xF);
    raw_clean(&src);
    raw_clean(&dst);
  }
}

// ---- What the codecs accept --------------------------------------------------

// A record over a caller-owned buffer of 256 bytes (64 rgba32 pixels), so
// that any combination can be made.
struct test_record {
  // The vector owns the pixels and raw_clean is never called on img. img.data points into this
  // object's own buffer, so a copied test_record would still point at the first one's bytes; pass
  // it by reference. The 0xA5 filling makes stray writes visible.
  std::vector<uint8_t> buffer;
  raw_image img{};
  test_record(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height)
      : buffer(256, 0xA5) {
    img.fmt = fmt;
    img.bpp = bpp;
    img.pal = pal;
    img.width = width;
    img.height = height;
    img.data = buffer.data();
  }
};

bool same_record(const raw_image &a, const raw_image &b) {
  // Compares the fields, the data pointer included, but not the pixels it points to;
  // expect_outcome compares those through the buffer.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct codec_entry {
  const char *name;
  codec fn;
  // Tells expect_outcome which of its two records is the source. The other side is rgba32 for
  // every codec here.
  bool decodes;  // the form is the source
  int32_t fmt;
  // The accepted depths of the form side, in rising order: tests take the first or last as a depth
  // that is sure to be valid.
  std::vector<int32_t> depths;
};

const codec_entry codecs[] = {
    {"i_to_rgba32", i_to_rgba32, true, RAW_FMT_I, {4, 8}},
    {"rgba32_to_i", rgba32_to_i, false, RAW_FMT_I, {4, 8}},
    {"ia_to_rgba32", ia_to_rgba32, true, RAW_FMT_IA, {4, 8, 16}},
    {"rgba32_to_ia", rgba32_to_ia, false, RAW_FMT_IA, {4, 8, 16}},
    {"rgba_to_rgba32", rgba_to_rgba32, true, RAW_FMT_RGBA, {16, 32}},
    {"rgba32_to_rgba", rgba32_to_rgba, false, RAW_FMT_RGBA, {16, 32}},
};

// Runs the codec on (form side, rgba32 side) and checks the outcome: 0, or
// -1 with EINVAL and neither record nor the destination's bytes changed.
void expect_outcome(const codec_entry &c, test_record &form_side, test_record &word_side,
                    bool accepted) {
  test_record &src = c.decodes ? form_side : word_side;
  test_record &dst = c.decodes ? word_side : form_side;
  // Taken before the call, so that both records and the destination's bytes can be compared with
  // what they were.
  const raw_image src_before = src.img, dst_before = dst.img;
  const std::vector<uint8_t> bytes_before = dst.buffer;
  // A successful call need not reset errno, so it is cleared here; an EINVAL seen afterwards was
  // set by this call.
  errno = 0;
  const int result = c.fn(&src.img, &dst.img);
  EXPECT_TRUE(same_record(src.img, src_before) && same_record(dst.img, dst_before))
      << "a codec changes no field";
  if (accepted) {
    EXPECT_EQ(result, 0);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dst.buffer, bytes_before) << "a refusing codec writes nothing";
  }
}

TEST(CodecChecks, EachSideMustBeItsForm) {
  const int32_t formats[] = {0, RAW_FMT_I, RAW_FMT_IA, RAW_FMT_RGBA, 4, -1};
  const int32_t depths[] = {0, 4, 8, 16, 32, 12, -8};
  const int32_t palettes[] = {0, RAW_PAL_16, RAW_PAL_256};
  for (const codec_entry &c : codecs) {
    SCOPED_TRACE(c.name);
    for (int32_t fmt : formats)
      for (int32_t bpp : depths)
        for (int32_t pal : palettes) {
          SCOPED_TRACE(testing::Message() << "fmt " << fmt << " bpp " << bpp << " pal " << pal);
          // A palette rules a record out even when its format and depth are right. The expectation
          // is worked out from the codec's table entry, so a new codec needs only a new entry.
          const bool form_ok = fmt == c.fmt && pal == 0 &&
                               std::find(c.depths.begin(), c.depths.end(), bpp) != c.depths.end();
          const bool word_ok = fmt == RAW_FMT_RGBA && bpp == 32 && pal == 0;
          {
            // One side varies while the other is valid, here and in the block below, so a refusal
            // can be traced to the varied side. All records are 2 x 2, which keeps the counts
            // equal.
            test_record form_side(fmt, bpp, pal, 2, 2);
            test_record word_side(RAW_FMT_RGBA, 32, 0, 2, 2);
            expect_outcome(c, form_side, word_side, form_ok);
          }
          {
            test_record form_side(c.fmt, c.depths[0], 0, 2, 2);
            test_record word_side(fmt, bpp, pal, 2, 2);
            expect_outcome(c, form_side, word_side, word_ok);
          }
        }
  }
}

TEST(CodecChecks, PixelCountsMustMatchAsProducts) {
  struct counts {
    int32_t form_w, form_h, word_w, word_h;
    bool accepted;
  };
  // Only the products count: 4 x 8 matches 8 x 4, and 0 x 5 matches 7 x 0 as both are zero. -2 x 2
  // gives -4, which does not match 4.
  const counts cases[] = {
      {4, 8, 8, 4, true},  {2, 2, 4, 1, true},  {1, 4, 2, 2, true},  {2, 2, 2, 3, false},
      {3, 1, 2, 1, false}, {0, 5, 7, 0, true},  {0, 0, 1, 1, false}, {-2, 2, 2, 2, false},
  };
  for (const codec_entry &c : codecs) {
    for (const counts &k : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << k.form_w << "x" << k.form_h << " vs "
                                      << k.word_w << "x" << k.word_h);
      // The largest case has 32 pixels, at most 128 bytes at 32 bits, which fits the 256-byte
      // buffer.
      test_record form_side(c.fmt, c.depths.back(), 0, k.form_w, k.form_h);
      test_record word_side(RAW_FMT_RGBA, 32, 0, k.word_w, k.word_h);
      expect_outcome(c, form_side, word_side, k.accepted);
    }
  }
}

TEST(CodecChecks, RecordsMustExist) {
  // A valid rgba32 record, so for the two rgba codecs the null pointer is the only possible reason
  // to refuse.
  test_record any(RAW_FMT_RGBA, 32, 0, 1, 1);
  for (const codec_entry &c : codecs) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.fn(nullptr, &any.img), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(c.fn(&any.img, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(CodecChecks, ZeroPixelsSucceedAndWriteNothing) {
  for (const codec_entry &c : codecs) {
    SCOPED_TRACE(c.name);
    // 0 x 3 against 5 x 0: different shapes whose products are both zero.
    test_record form_side(c.fmt, c.depths[0], 0, 0, 3);
    test_record word_side(RAW_FMT_RGBA, 32, 0, 5, 0);
    test_record &dst = c.decodes ? word_side : form_side;
    const std::vector<uint8_t> before = dst.buffer;
    expect_outcome(c, form_side, word_side, true);
    // Needed here because expect_outcome compares the destination's bytes only when the codec
    // refuses.
    EXPECT_EQ(dst.buffer, before);
  }
}

// A matching product is all the codecs compare: an 8 x 4 destination takes a
// 4 x 8 source pixel for pixel in index order.
TEST(CodecChecks, UnequalShapesOfOneCountConvertInIndexOrder) {
  test_record src(RAW_FMT_IA, 8, 0, 4, 8);
  // The largest value is 31 * 7 = 217, so no two pixels are equal and a pixel converted out of
  // order would show.
  for (int32_t i = 0; i < 32; ++i) ::write_pixel_8(&src.img, i, uint8_t(i * 7));
  test_record dst(RAW_FMT_RGBA, 32, 0, 8, 4);
  // Exactly 32 words of 4 bytes. img.data is set again afterwards because assigning to a vector
  // may move its storage.
  dst.buffer.assign(128, 0);
  dst.img.data = dst.buffer.data();
  ASSERT_EQ(ia_to_rgba32(&src.img, &dst.img), 0);
  for (int32_t i = 0; i < 32; ++i)
    EXPECT_EQ(::read_pixel_32(&dst.img, i), ref::decode(ref::ia8, uint32_t(i * 7) & 0xFF)) << i;
}

// A missing buffer is left to the accessors: reads give 0, stores are dropped.
TEST(CodecChecks, MissingBuffersAreNotRefused) {
  test_record src(RAW_FMT_I, 8, 0, 2, 2);
  src.img.data = nullptr;
  test_record dst(RAW_FMT_RGBA, 32, 0, 2, 2);
  ASSERT_EQ(i_to_rgba32(&src.img, &dst.img), 0);
  // Intensity 0 from each failed read, and alpha 255 because the i forms carry none: opaque black.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(::read_pixel_32(&dst.img, i), 0x000000FFu);

  dst.img.data = nullptr;
  // src is an i8 record where rgba32 words are required, so it is refused for its form whatever
  // the buffers are.
  EXPECT_EQ(rgba32_to_i(&src.img, &dst.img), -1) << "the forms are still checked";
  EXPECT_EQ(i_to_rgba32(&src.img, &dst.img), 0);

  // Counts beyond the 32-bit index range, without buffers: nothing to do.
  raw_image huge_form{}, huge_words{};
  // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits. Both sides have the same count, so
  // the comparison passes, and data is null from the {} above.
  huge_form.fmt = RAW_FMT_I, huge_form.bpp = 8, huge_form.width = 65536, huge_form.height = 65536;
  huge_words.fmt = RAW_FMT_RGBA, huge_words.bpp = 32;
  huge_words.width = 65536, huge_words.height = 65536;
  EXPECT_EQ(i_to_rgba32(&huge_form, &huge_words), 0);
  EXPECT_EQ(rgba32_to_i(&huge_words, &huge_form), 0);
}

}  // namespace
