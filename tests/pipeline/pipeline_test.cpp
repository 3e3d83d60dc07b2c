// The conversion pipeline: raw_to_raw, raw_to_rgba32 and rgba32_to_raw, their
// results and what each failure leaves in the records. Run under the
// sanitizers, these also show that no path leaks a buffer or a temporary.
#include "libvolkra.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

using volkra::scoped_record;
using bytes = std::vector<uint8_t>;

// An allocated record of the given form; its buffers are released with it.
struct image : scoped_record {
  image(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height)
      : scoped_record(fmt, bpp, pal, width, height) {
    if (raw_alloc_structures(get()) != 0) throw std::bad_alloc();
  }
};

// An unallocated output record: only its form is set, as the driver does.
struct output : scoped_record {
  output(int32_t fmt, int32_t bpp, int32_t pal = 0) : scoped_record(fmt, bpp, pal, 0, 0) {}
};

bytes pixel_bytes(const raw_image &img) {
  if (img.data == nullptr) return {};
  return {img.data, img.data + raw_get_size(&img)};
}

bytes palette_bytes(const raw_image &img) {
  if (img.palette == nullptr) return {};
  const auto *p = reinterpret_cast<const uint8_t *>(img.palette);
  return {p, p + raw_get_maxpalsize(&img)};
}

// Everything a record holds: its fields and the bytes of its buffers.
struct snapshot {
  raw_image fields;
  bytes pixels, palette;
  explicit snapshot(const raw_image &img)
      : fields(img), pixels(pixel_bytes(img)), palette(palette_bytes(img)) {}
  bool operator==(const snapshot &other) const {
    return std::memcmp(&fields, &other.fields, sizeof fields) == 0 && pixels == other.pixels &&
           palette == other.palette;
  }
};

bool all_zero(const bytes &b) {
  for (uint8_t v : b)
    if (v != 0) return false;
  return true;
}

void fill(raw_image &img, uint32_t seed) {
  const int32_t n = raw_get_size(&img);
  for (int32_t k = 0; k < n; ++k) img.data[k] = uint8_t((seed += 0x9E3779B9u) >> 24);
}

// A 2 x 2 image with a 16-colour palette of two entries, indices 0, 1, 1, 0.
struct indexed_input : image {
  explicit indexed_input(int32_t entries = 2) : image(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2) {
    ::write_pal(get(), 0, 0x1234);
    ::write_pal(get(), 1, 0x07C1);
    img.pal_entries = entries;
    img.data[0] = 0x01;
    img.data[1] = 0x10;
  }
};

// An output that already holds buffers of another form, as after an earlier
// conversion; the pipeline must release them (the leak checker sees if not).
struct used_output : image {
  used_output() : image(RAW_FMT_RGBA, 16, RAW_PAL_256, 3, 3) {
    fill(img, 99);
    ::write_pal(get(), 0, 0xBEEF);
    img.pal_entries = 1;
  }
};

// ---- raw_to_raw ----------------------------------------------------------------

// The checks at the start refuse with -1 and change nothing, whatever the
// output held.
TEST(RawToRaw, RefusedArgumentsChangeNothing) {
  struct refusal {
    const char *what;
    void (*spoil)(raw_image &in, raw_image &out);
  };
  const refusal cases[] = {
      {"input without format", [](raw_image &in, raw_image &) { in.fmt = 0; }},
      {"input without depth", [](raw_image &in, raw_image &) { in.bpp = 0; }},
      {"output without format", [](raw_image &, raw_image &out) { out.fmt = 0; }},
      {"output without depth", [](raw_image &, raw_image &out) { out.bpp = 0; }},
      {"input without pixel buffer", [](raw_image &in, raw_image &) { in.data = nullptr; }},
      {"input of zero width", [](raw_image &in, raw_image &) { in.width = 0; }},
      {"input of zero height", [](raw_image &in, raw_image &) { in.height = 0; }},
      {"input of negative pixel count", [](raw_image &in, raw_image &) { in.width = -4; }},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    image in(RAW_FMT_IA, 8, 0, 4, 2);
    fill(in.img, 1);
    uint8_t *const buffer = in.img.data;
    used_output out;
    out.img.fmt = RAW_FMT_I;
    out.img.bpp = 8;
    const bytes in_pixels = pixel_bytes(in.img);
    c.spoil(in.img, out.img);
    const raw_image in_fields = in.img;
    const snapshot out_before(out.img);

    errno = 0;
    EXPECT_EQ(raw_to_raw(&in.img, &out.img), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::memcmp(&in.img, &in_fields, sizeof in_fields), 0);
    EXPECT_EQ(bytes(buffer, buffer + in_pixels.size()), in_pixels);
    EXPECT_TRUE(snapshot(out.img) == out_before);
    in.img.data = buffer;  // so that the guard releases it
  }

  image in(RAW_FMT_I, 8, 0, 1, 1);
  errno = 0;
  EXPECT_EQ(raw_to_raw(nullptr, in.get()), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(raw_to_raw(in.get(), nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A step that fails passes its errno on as the result (22, not -1): the
// output has lost its buffers and taken the input's dimensions; the input is
// as it was.
TEST(RawToRaw, FailedStepsReturnTheirErrnoAndLeaveTheOutputReleased) {
  struct step_failure {
    const char *what;
    int32_t in_fmt, in_bpp, in_pal, in_entries;
    int32_t out_fmt, out_bpp, out_pal;
  };
  const step_failure cases[] = {
      {"output i at 16 bpp", RAW_FMT_IA, 8, 0, 0, RAW_FMT_I, 16, 0},
      {"output rgba at 8 bpp", RAW_FMT_IA, 8, 0, 0, RAW_FMT_RGBA, 8, 0},
      {"output indexed at 32 bpp", RAW_FMT_IA, 8, 0, 0, RAW_FMT_RGBA, 32, RAW_PAL_16},
      {"output of an unknown format", RAW_FMT_IA, 8, 0, 0, 7, 8, 0},
      {"input i at 16 bpp", RAW_FMT_I, 16, 0, 0, RAW_FMT_RGBA, 32, 0},
      {"input ia at 32 bpp", RAW_FMT_IA, 32, 0, 0, RAW_FMT_RGBA, 32, 0},
      {"input of an unknown format", 9, 8, 0, 0, RAW_FMT_RGBA, 32, 0},
      {"indexed input without entries", RAW_FMT_RGBA, 16, RAW_PAL_16, 0, RAW_FMT_RGBA, 32, 0},
      {"indexed input with an index beyond its entries", RAW_FMT_RGBA, 16, RAW_PAL_16, 1,
       RAW_FMT_RGBA, 32, 0},
      {"indexed input of ia format", RAW_FMT_IA, 16, RAW_PAL_256, 2, RAW_FMT_RGBA, 32, 0},
  };
  for (const step_failure &c : cases) {
    SCOPED_TRACE(c.what);
    scoped_record in(c.in_fmt, c.in_bpp, c.in_pal, 2, 2);
    // Allocate as a valid form of the same size, so that every input has
    // its pixel and palette buffers.
    in.img.fmt = RAW_FMT_RGBA;
    in.img.bpp = 32;
    ASSERT_EQ(raw_alloc_structures(in.get()), 0);
    in.img.fmt = c.in_fmt;
    in.img.bpp = c.in_bpp;
    in.img.data[0] = 0x01;  // indices 0 and 1
    in.img.pal_entries = c.in_entries;
    used_output out;
    out.img.fmt = c.out_fmt;
    out.img.bpp = c.out_bpp;
    out.img.pal = c.out_pal;
    const snapshot in_before(in.img);

    errno = 0;
    EXPECT_EQ(raw_to_raw(in.get(), out.get()), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(snapshot(in.img) == in_before) << "the input is read only";
    EXPECT_EQ(out.img.data, nullptr);
    EXPECT_EQ(out.img.palette, nullptr);
    EXPECT_EQ(out.img.width, 2);
    EXPECT_EQ(out.img.height, 2);
    EXPECT_EQ(out.img.fmt, c.out_fmt);
    EXPECT_EQ(out.img.pal_entries, 1) << "only the quantizer sets pal_entries";
  }
}

// The rgba32 working copy of 2^26 pixels is 2^31 bytes, beyond the signed
// 32-bit sizes: its allocation fails before any pixel of the input is read,
// so the input's buffer need not be that large.
TEST(RawToRaw, WorkingCopyThatCannotBeAllocatedGivesEnomem) {
  image in(RAW_FMT_RGBA, 16, 0, 1, 1);
  ::write_pixel_16(in.get(), 0, 0xABCD);
  in.img.width = 8192;
  in.img.height = 8192;
  const raw_image in_before = in.img;
  used_output out;
  out.img.fmt = RAW_FMT_I;
  out.img.bpp = 4;
  out.img.pal = 0;

  errno = 0;
  EXPECT_EQ(raw_to_raw(in.get(), out.get()), ENOMEM);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(std::memcmp(&in.img, &in_before, sizeof in_before), 0);
  EXPECT_EQ(in.img.data[0], 0xAB);
  EXPECT_EQ(in.img.data[1], 0xCD);
  EXPECT_EQ(out.img.data, nullptr);
  EXPECT_EQ(out.img.palette, nullptr);
  EXPECT_EQ(out.img.width, 8192);
  in.img.width = in.img.height = 1;
}

TEST(RawToRaw, SameFormTripsLeaveThePixelsUnchanged) {
  // Every RGBA16 value once; rgba32 noise.
  image rgba16(RAW_FMT_RGBA, 16, 0, 256, 256);
  for (int32_t v = 0; v < 65536; ++v) ::write_pixel_16(rgba16.get(), v, uint16_t(v * 40503));
  image rgba32(RAW_FMT_RGBA, 32, 0, 33, 7);
  fill(rgba32.img, 5);

  for (image *in : {&rgba16, &rgba32}) {
    SCOPED_TRACE(in->img.bpp);
    const snapshot before(in->img);
    used_output out;
    out.img.pal = 0;
    out.img.bpp = in->img.bpp;
    ASSERT_EQ(raw_to_raw(in->get(), out.get()), 0);
    EXPECT_TRUE(snapshot(in->img) == before);
    EXPECT_EQ(out.img.width, in->img.width);
    EXPECT_EQ(out.img.height, in->img.height);
    EXPECT_EQ(out.img.palette, nullptr) << "the old palette buffer is dropped";
    EXPECT_EQ(out.img.pal_entries, 1);
    EXPECT_EQ(pixel_bytes(out.img), before.pixels);
  }
}

TEST(RawToRaw, IndexedInputIsExpandedThroughItsPalette) {
  indexed_input in;
  const snapshot before(in.img);
  output out(RAW_FMT_IA, 16);
  ASSERT_EQ(raw_to_raw(in.get(), out.get()), 0);
  EXPECT_TRUE(snapshot(in.img) == before);
  // 0x1234 is (16, 65, 213, 0) and 0x07C1 is (0, 255, 0, 255): intensity
  // (16 + 65 + 213) / 3 = 98 and 255 / 3 = 85.
  EXPECT_EQ(pixel_bytes(out.img), (bytes{98, 0, 85, 255, 85, 255, 98, 0}));
}

// 4 x 4 RGBA16 with five colours of distinct counts: no more colours than a
// 16-entry palette holds, so the palette keeps them exactly, most frequent
// first, and the indices lead back to the input.
TEST(RawToRaw, IndexedOutputHoldsPaletteAndIndices) {
  const uint16_t colours[16] = {0x1234, 0xF801, 0x1234, 0x07C1, 0x1234, 0xF801, 0x003F, 0x1234,
                                0xF801, 0x1234, 0x07C1, 0x1234, 0xFFFF, 0x1234, 0xF801, 0x07C1};
  image in(RAW_FMT_RGBA, 16, 0, 4, 4);
  for (int32_t i = 0; i < 16; ++i) ::write_pixel_16(in.get(), i, colours[i]);
  const snapshot before(in.img);
  output out(RAW_FMT_RGBA, 16, RAW_PAL_16);

  ASSERT_EQ(raw_to_raw(in.get(), out.get()), 0);
  EXPECT_TRUE(snapshot(in.img) == before);
  EXPECT_EQ(raw_get_size(&out.img), 8);
  EXPECT_EQ(raw_get_maxpalsize(&out.img), 32);
  ASSERT_NE(out.img.palette, nullptr);
  ASSERT_EQ(out.img.pal_entries, 5);
  const uint16_t by_count[3] = {0x1234, 0xF801, 0x07C1};
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(::read_pal(out.get(), k), by_count[k]) << k;
  for (int32_t i = 0; i < 16; ++i)
    EXPECT_EQ(::read_pal(out.get(), ::read_pixel_4(out.get(), i)), colours[i]) << i;
}

// ---- raw_to_rgba32 -------------------------------------------------------------

TEST(RawToRgba32, ExpansionFailureLeavesAZeroedRgba32Output) {
  indexed_input in(0);  // no entries held
  used_output out;
  errno = 0;
  EXPECT_EQ(raw_to_rgba32(in.get(), out.get()), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(out.img.fmt, RAW_FMT_RGBA);
  EXPECT_EQ(out.img.bpp, 32);
  EXPECT_EQ(out.img.pal, 0);
  EXPECT_EQ(out.img.pal_entries, 1) << "pal_entries does not change";
  EXPECT_EQ(out.img.width, 2);
  EXPECT_EQ(out.img.palette, nullptr);
  const bytes pixels = pixel_bytes(out.img);
  EXPECT_EQ(pixels.size(), 16u);
  EXPECT_TRUE(all_zero(pixels));
}

// An unknown format is refused with -1 before the output changes; a codec that
// refuses its record makes the result its errno.
TEST(RawToRgba32, RefusalsByDispatchAndByCodec) {
  struct refusal {
    int32_t fmt, bpp;
    int result;
  };
  const refusal cases[] = {{0, 8, -1}, {4, 8, -1}, {-3, 8, -1},
                           {RAW_FMT_I, 16, EINVAL}, {RAW_FMT_IA, 32, EINVAL},
                           {RAW_FMT_RGBA, 8, EINVAL}, {RAW_FMT_RGBA, 0, EINVAL}};
  for (const refusal &c : cases) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " bpp " << c.bpp);
    image in(RAW_FMT_I, 8, 0, 3, 1);
    in.img.fmt = c.fmt;
    in.img.bpp = c.bpp;
    used_output out;
    const snapshot out_before(out.img);
    errno = 0;
    EXPECT_EQ(raw_to_rgba32(in.get(), out.get()), c.result);
    EXPECT_EQ(errno, EINVAL);
    if (c.result == -1) {
      // A format without a decoder is refused before the output changes.
      EXPECT_TRUE(snapshot(out.img) == out_before);
    } else {
      EXPECT_EQ(out.img.bpp, 32);
      EXPECT_TRUE(all_zero(pixel_bytes(out.img)));
    }
  }
  errno = 0;
  EXPECT_EQ(raw_to_rgba32(nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(RawToRgba32, IndexedInputGivesTheWidenedEntries) {
  indexed_input in;
  used_output out;
  ASSERT_EQ(raw_to_rgba32(in.get(), out.get()), 0);
  const bytes first = {16, 65, 213, 0}, second = {0, 255, 0, 255};
  bytes expected;
  for (const bytes *p : {&first, &second, &second, &first})
    expected.insert(expected.end(), p->begin(), p->end());
  EXPECT_EQ(pixel_bytes(out.img), expected);
  EXPECT_EQ(out.img.palette, nullptr);
}

// ---- rgba32_to_raw -------------------------------------------------------------

TEST(Rgba32ToRaw, RefusedArgumentsChangeNothing) {
  struct refusal {
    const char *what;
    int32_t in_fmt, in_bpp, out_fmt, out_bpp, out_pal;
  };
  const refusal cases[] = {
      {"input rgba16", RAW_FMT_RGBA, 16, RAW_FMT_I, 8, 0},
      {"input ia at 32 bpp", RAW_FMT_IA, 32, RAW_FMT_I, 8, 0},
      {"output i at 16 bpp", RAW_FMT_RGBA, 32, RAW_FMT_I, 16, 0},
      {"output indexed at 32 bpp", RAW_FMT_RGBA, 32, RAW_FMT_RGBA, 32, RAW_PAL_256},
      {"output indexed ia", RAW_FMT_RGBA, 32, RAW_FMT_IA, 16, RAW_PAL_16},
      {"output without a form", RAW_FMT_RGBA, 32, 0, 0, 0},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    image in(RAW_FMT_RGBA, 32, 0, 2, 2);
    in.img.fmt = c.in_fmt;
    in.img.bpp = c.in_bpp;
    used_output out;
    // Taken while the form still describes the buffers, so that it reads
    // only the bytes they hold.
    const snapshot out_before(out.img);
    out.img.fmt = c.out_fmt;
    out.img.bpp = c.out_bpp;
    out.img.pal = c.out_pal;
    errno = 0;
    EXPECT_EQ(rgba32_to_raw(in.get(), out.get()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(out.img.fmt, c.out_fmt);
    EXPECT_EQ(out.img.bpp, c.out_bpp);
    EXPECT_EQ(out.img.pal, c.out_pal);
    out.img.fmt = out_before.fields.fmt;
    out.img.bpp = out_before.fields.bpp;
    out.img.pal = out_before.fields.pal;
    EXPECT_TRUE(snapshot(out.img) == out_before);
  }
}

// The input's palette type is left to the codecs, which refuse it after the
// output has been given fresh buffers.
TEST(Rgba32ToRaw, InputWithPaletteTypeFailsInTheCodec) {
  for (int32_t out_pal : {int32_t{0}, int32_t{RAW_PAL_16}}) {
    SCOPED_TRACE(out_pal);
    image in(RAW_FMT_RGBA, 32, 0, 2, 2);
    fill(in.img, 3);
    in.img.pal = RAW_PAL_16;
    used_output out;
    out.img.pal = out_pal;
    errno = 0;
    EXPECT_EQ(rgba32_to_raw(in.get(), out.get()), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(out.img.width, 2);
    EXPECT_EQ(pixel_bytes(out.img).size(), out_pal == 0 ? 8u : 2u);
    EXPECT_TRUE(all_zero(pixel_bytes(out.img)));
    EXPECT_EQ(out.img.palette == nullptr, out_pal == 0);
  }
}

// Allocation failures: the output's buffers (2^26 rgba32 pixels), and the
// RGBA16 intermediate of an indexed output (2^27 pixels, 2^31 bytes) after
// the output's 64 MiB of indices were taken.
TEST(Rgba32ToRaw, AllocationFailuresGiveEnomem) {
  struct too_large {
    int32_t width, height, out_fmt, out_bpp, out_pal;
    bool output_allocated;
  };
  const too_large cases[] = {{8192, 8192, RAW_FMT_RGBA, 32, 0, false},
                             {16384, 8192, RAW_FMT_RGBA, 16, RAW_PAL_16, true}};
  for (const too_large &c : cases) {
    SCOPED_TRACE(c.out_pal);
    // Without a pixel buffer the input may claim any size; it reads as 0s.
    scoped_record in(RAW_FMT_RGBA, 32, 0, c.width, c.height);
    output out(c.out_fmt, c.out_bpp, c.out_pal);
    errno = 0;
    EXPECT_EQ(rgba32_to_raw(in.get(), out.get()), ENOMEM);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(out.img.width, c.width);
    EXPECT_EQ(out.img.data != nullptr, c.output_allocated);
  }
}

}  // namespace
