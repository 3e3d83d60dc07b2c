// Translation in pieces (volkra::translation): every source form, the
// colour-indexed ones too, into every direct-colour form, cut into pieces of
// many lengths, gives the bytes of the public two-step path (rgba_pal_to_rgba,
// the decoder to rgba32, the encoder); and its checks refuse what raw_to_raw
// refuses, with the same errno.
#include "libvolkra.h"
#include "test_record.h"
#include "codecs/translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using zembrix_test::params;
using zembrix_test::record;
using bytes = std::vector<uint8_t>;
using codec = int (*)(const raw_image *, raw_image *);

struct form {
  const char *name;
  int32_t fmt, bpp, pal;
};

constexpr form direct_forms[] = {
    {"i4", RAW_FMT_I, 4, 0},     {"i8", RAW_FMT_I, 8, 0},      {"ia4", RAW_FMT_IA, 4, 0},
    {"ia8", RAW_FMT_IA, 8, 0},   {"ia16", RAW_FMT_IA, 16, 0},  {"rgba16", RAW_FMT_RGBA, 16, 0},
    {"rgba32", RAW_FMT_RGBA, 32, 0},
};
constexpr form indexed_forms[] = {{"ci4", RAW_FMT_RGBA, 16, RAW_PAL_16},
                                  {"ci8", RAW_FMT_RGBA, 16, RAW_PAL_256}};

codec decoder_of(int32_t fmt) {
  return fmt == RAW_FMT_I ? i_to_rgba32 : fmt == RAW_FMT_IA ? ia_to_rgba32 : rgba_to_rgba32;
}
codec encoder_of(int32_t fmt) {
  return fmt == RAW_FMT_I ? rgba32_to_i : fmt == RAW_FMT_IA ? rgba32_to_ia : rgba32_to_rgba;
}

// An odd count, so that a 4-bit side ends on half a byte, and more than one
// of the translation's internal pieces.
constexpr int32_t pixels = 9001;
constexpr int32_t palette_entries = 200;  // of ci8; ci4 has all 16

// A source record of the form full of noise; indices stay within the palette.
void fill(record &src, const form &f) {
  uint32_t state = 2463534242u;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Every byte of the buffer, the one of an odd last pixel of 4 bits too.
  const int32_t bits = f.pal == RAW_PAL_16 ? 4 : f.pal != 0 ? 8 : f.bpp;
  const int32_t size = (pixels * bits + 7) / 8;
  for (int32_t i = 0; i < size; ++i) src.img.data[i] = uint8_t(next());
  if (f.pal == 0) return;
  const int32_t entries = f.pal == RAW_PAL_16 ? 16 : palette_entries;
  if (f.pal == RAW_PAL_256)
    for (int32_t i = 0; i < size; ++i) src.img.data[i] = uint8_t(src.img.data[i] % entries);
  for (int32_t k = 0; k < entries; ++k) write_pal(&src.img, k, uint16_t(next()));
  src.img.pal_entries = entries;
}

// The public two-step path: the bytes raw_to_raw gave before it went by pieces.
bytes two_steps(const record &src, const form &from, const form &to) {
  record rgba32(RAW_FMT_RGBA, 32, 0, pixels, 1);
  if (from.pal != 0) {
    record rgba16(RAW_FMT_RGBA, 16, 0, pixels, 1);
    EXPECT_EQ(rgba_pal_to_rgba(&src.img, &rgba16.img), 0);
    EXPECT_EQ(rgba_to_rgba32(&rgba16.img, &rgba32.img), 0);
  } else {
    EXPECT_EQ(decoder_of(from.fmt)(&src.img, &rgba32.img), 0);
  }
  record dst(to.fmt, to.bpp, 0, pixels, 1);
  EXPECT_EQ(encoder_of(to.fmt)(&rgba32.img, &dst.img), 0);
  return dst.pixels(size_t(raw_get_size(&dst.img)));
}

// The translation run over pieces of the given lengths, cycled (all even, so
// that every piece starts on a byte), the last one what is left.
bytes in_pieces(const record &src, const form &from, const form &to,
                const std::vector<int32_t> &lengths) {
  volkra::translation translation;
  EXPECT_EQ(translation.prepare(src.img, params(to.fmt, to.bpp, 0, 0, 0)), 0);
  record dst(to.fmt, to.bpp, 0, pixels, 1);
  const int32_t src_bits = from.pal == RAW_PAL_16 ? 4 : from.pal != 0 ? 8 : from.bpp;
  int32_t done = 0;
  for (size_t k = 0; done < pixels; ++k) {
    const int32_t n = std::min(lengths[k % lengths.size()], pixels - done);
    translation.run(src.img.data + int64_t{done} * src_bits / 8,
                    dst.img.data + int64_t{done} * to.bpp / 8, size_t(n));
    done += n;
  }
  return dst.pixels(size_t(raw_get_size(&dst.img)));
}

TEST(Translation, EveryFormIntoEveryDirectFormAsTheTwoStepPath) {
  std::vector<form> sources(std::begin(direct_forms), std::end(direct_forms));
  sources.insert(sources.end(), std::begin(indexed_forms), std::end(indexed_forms));
  for (const form &from : sources) {
    record src(from.fmt, from.bpp, from.pal, pixels, 1);
    fill(src, from);
    for (const form &to : direct_forms) {
      SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
      const bytes expected = two_steps(src, from, to);
      EXPECT_EQ(in_pieces(src, from, to, {pixels}), expected);
      EXPECT_EQ(in_pieces(src, from, to, {2, 14, 8, 4100, 6}), expected);
      // raw_to_raw, which runs the translation over the whole image.
      raw_image out = params(to.fmt, to.bpp, 0, 0, 0);
      ASSERT_EQ(raw_to_raw(&src.img, &out), 0);
      EXPECT_EQ(bytes(out.data, out.data + raw_get_size(&out)), expected);
      raw_clean(&out);
    }
  }
}

TEST(Translation, ChecksRefuseAsRawToRawDoes) {
  struct refused {
    const char *what;
    raw_image src;
    raw_image dst;
    int error;
  };
  record ci8(RAW_FMT_RGBA, 16, RAW_PAL_256, 3, 1);
  ci8.set_pixels({0, 1, 2});
  ci8.set_palette({0xFF, 0xFF, 0x01, 0x00, 0x3E, 0x00}, 3);
  raw_image beyond = ci8.img;
  beyond.pal_entries = 2;  // index 2 has no entry
  raw_image no_entries = ci8.img;
  no_entries.pal_entries = 0;
  raw_image overfull = ci8.img;
  overfull.pal_entries = 257;  // more than the palette holds
  record i8(RAW_FMT_I, 8, 0, 3, 1);
  const refused cases[] = {
      {"more entries than the palette holds", overfull, params(RAW_FMT_RGBA, 32, 0, 0, 0),
       EINVAL},
      // Refused for its format before its size is looked at.
      {"a format without a decoder, however big", params(7, 8, 0, 8192, 8192),
       params(RAW_FMT_I, 8, 0, 0, 0), EINVAL},
      {"an index beyond the palette", beyond, params(RAW_FMT_RGBA, 32, 0, 0, 0), EINVAL},
      {"a palette of no entries", no_entries, params(RAW_FMT_I, 8, 0, 0, 0), EINVAL},
      {"a destination of no form", i8.img, params(RAW_FMT_I, 16, 0, 0, 0), EINVAL},
      {"a source of no form", params(RAW_FMT_IA, 32, 0, 3, 1), params(RAW_FMT_I, 8, 0, 0, 0),
       EINVAL},
      // 2^26 pixels: the rgba32 working size of raw_to_raw is beyond 2^31 bits.
      {"a source too big to decode", params(RAW_FMT_I, 8, 0, 8192, 8192),
       params(RAW_FMT_I, 4, 0, 0, 0), ENOMEM},
      {"a destination too big", params(RAW_FMT_RGBA, 32, 0, 8192, 8192),
       params(RAW_FMT_RGBA, 32, 0, 0, 0), ENOMEM},
  };
  for (const refused &c : cases) {
    SCOPED_TRACE(c.what);
    volkra::translation translation;
    errno = 0;
    EXPECT_NE(translation.prepare(c.src, c.dst), 0);
    EXPECT_EQ(errno, c.error);
  }
  volkra::translation translation;
  EXPECT_EQ(translation.prepare(ci8.img, params(RAW_FMT_RGBA, 32, 0, 0, 0)), 0);
}

}  // namespace
