// Pixel and palette access: byte layouts, bounds, and the palette's capacity.
#include "libvolkra.h"
#include "core/record.h"
#include "core/scoped_record.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

namespace {

using volkra::scoped_record;

// An allocated record; a colour-indexed one when pal is not 0.
struct image : scoped_record {
  image(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height)
      : scoped_record(fmt, bpp, pal, width, height) {
    if (raw_alloc_structures(get()) != 0) throw std::bad_alloc();
  }
  std::vector<uint8_t> bytes() const {
    return {img.data, img.data + raw_get_size(&img)};
  }
  const uint8_t *palette_bytes() const { return reinterpret_cast<const uint8_t *>(img.palette); }
};

TEST(FourBitPixels, PackTwoToAByteEvenIndexHigh) {
  image img(RAW_FMT_I, 4, 0, 4, 1);
  ::write_pixel_4(img.get(), 0, 0x3);
  ::write_pixel_4(img.get(), 1, 0xA);
  EXPECT_EQ(img.img.data[0], 0x3A);
  EXPECT_EQ(::read_pixel_4(img.get(), 0), 3);
  EXPECT_EQ(::read_pixel_4(img.get(), 1), 10);

  // Only the low four bits count, and the neighbour in the byte stays.
  ::write_pixel_4(img.get(), 0, 0x1F);
  EXPECT_EQ(img.img.data[0], 0xFA);
  ::write_pixel_4(img.get(), 1, 0x50);
  EXPECT_EQ(img.img.data[0], 0xF0);
  EXPECT_EQ(img.img.data[1], 0x00) << "the next byte is not touched";
}

TEST(FourBitPixels, EveryValueInEveryHalfLeavesTheOtherHalf) {
  image img(RAW_FMT_IA, 4, 0, 2, 1);
  for (uint8_t other = 0; other < 16; ++other) {
    for (uint8_t v = 0; v < 16; ++v) {
      ::write_pixel_4(img.get(), 1, other);
      ::write_pixel_4(img.get(), 0, v);
      ASSERT_EQ(img.img.data[0], v << 4 | other);
      ::write_pixel_4(img.get(), 1, v);
      ::write_pixel_4(img.get(), 0, other);
      ASSERT_EQ(img.img.data[0], other << 4 | v);
      ASSERT_EQ(::read_pixel_4(img.get(), 0), other);
      ASSERT_EQ(::read_pixel_4(img.get(), 1), v);
    }
  }
}

TEST(FourBitPixels, LastPixelOfAnOddCountIsAddressable) {
  image img(RAW_FMT_I, 4, 0, 3, 3);  // 9 pixels, stated size 4 bytes
  ::write_pixel_4(img.get(), 8, 0x9);
  EXPECT_EQ(::read_pixel_4(img.get(), 8), 0x9);
  EXPECT_EQ(::read_pixel_4(img.get(), 7), 0);
  ::write_pixel_4(img.get(), 9, 0x5);  // one past the image: dropped
  EXPECT_EQ(::read_pixel_4(img.get(), 9), 0);
}

TEST(WidePixels, MostSignificantByteFirst) {
  image p8(RAW_FMT_I, 8, 0, 3, 1);
  ::write_pixel_8(p8.get(), 1, 0xC5);
  EXPECT_EQ(p8.bytes(), (std::vector<uint8_t>{0, 0xC5, 0}));
  EXPECT_EQ(::read_pixel_8(p8.get(), 1), 0xC5);

  image p16(RAW_FMT_IA, 16, 0, 3, 1);
  ::write_pixel_16(p16.get(), 1, 0x1234);
  EXPECT_EQ(p16.bytes(), (std::vector<uint8_t>{0, 0, 0x12, 0x34, 0, 0}));
  EXPECT_EQ(::read_pixel_16(p16.get(), 1), 0x1234);

  image p32(RAW_FMT_RGBA, 32, 0, 2, 1);
  ::write_pixel_32(p32.get(), 0, 0xFF8000C0u);
  ::write_pixel_32(p32.get(), 1, 0x01020304u);
  EXPECT_EQ(p32.bytes(), (std::vector<uint8_t>{0xFF, 0x80, 0x00, 0xC0, 1, 2, 3, 4}));
  EXPECT_EQ(::read_pixel_32(p32.get(), 0), 0xFF8000C0u);
  EXPECT_EQ(::read_pixel_32(p32.get(), 1), 0x01020304u);
}

// The four pixel widths through the exported accessors.
struct width_case {
  int32_t bpp;
  void (*write)(raw_image *, int32_t, uint32_t);
  uint32_t (*read)(const raw_image *, int32_t);
};
constexpr width_case widths[] = {
    {4, [](raw_image *r, int32_t i, uint32_t v) { ::write_pixel_4(r, i, uint8_t(v)); },
     [](const raw_image *r, int32_t i) -> uint32_t { return ::read_pixel_4(r, i); }},
    {8, [](raw_image *r, int32_t i, uint32_t v) { ::write_pixel_8(r, i, uint8_t(v)); },
     [](const raw_image *r, int32_t i) -> uint32_t { return ::read_pixel_8(r, i); }},
    {16, [](raw_image *r, int32_t i, uint32_t v) { ::write_pixel_16(r, i, uint16_t(v)); },
     [](const raw_image *r, int32_t i) -> uint32_t { return ::read_pixel_16(r, i); }},
    {32, [](raw_image *r, int32_t i, uint32_t v) { ::write_pixel_32(r, i, v); },
     [](const raw_image *r, int32_t i) -> uint32_t { return ::read_pixel_32(r, i); }},
};

// Every width: reads outside 0 <= i < width * height give 0 and writes there
// change no byte, whatever the record's format says.
TEST(PixelBounds, OutsideTheImageReadsZeroAndDropsWrites) {
  for (const width_case &w : widths) {
    SCOPED_TRACE(w.bpp);
    // The buffer (32 bytes) is larger than the 2 x 2 image, so that a stray
    // write just past the image would land in it rather than beyond it.
    image img(RAW_FMT_RGBA, 32, 0, 4, 2);
    const auto whole_buffer = [&] { return std::vector<uint8_t>(img.img.data, img.img.data + 32); };
    img.img.width = 2;
    img.img.height = 2;
    for (int32_t i = 0; i < 4; ++i) w.write(img.get(), i, 0xFFFFFFFFu);
    const std::vector<uint8_t> before = whole_buffer();
    for (int32_t i : {4, 5, -1, -2, INT32_MIN, INT32_MAX}) {
      w.write(img.get(), i, 0xFFFFFFFFu);
      EXPECT_EQ(w.read(img.get(), i), 0u) << "index " << i;
    }
    EXPECT_EQ(whole_buffer(), before);

    // Without a buffer or a record nothing is read or written.
    raw_image no_buffer = img.img;
    no_buffer.data = nullptr;
    w.write(&no_buffer, 0, 0xFFFFFFFFu);
    EXPECT_EQ(w.read(&no_buffer, 0), 0u);
    w.write(nullptr, 0, 0xFFFFFFFFu);
    EXPECT_EQ(w.read(nullptr, 0), 0u);

    // An empty image has no pixel 0, though its buffer is present.
    img.img.width = 0;
    w.write(img.get(), 0, 0xFFFFFFFFu);
    EXPECT_EQ(w.read(img.get(), 0), 0u);
    EXPECT_EQ(whole_buffer(), before);
  }
}

// An accessor of another width than the record's form reaches only the
// pixels whose bytes lie within the form's stored size (raw_get_stored_size):
// read_pixel_16 on a 16-colour image of 9 pixels (5 bytes) reaches pixels 0
// and 1, write_pixel_32 on a 4 x 4 8-bit image (16 bytes) pixels 0 to 3. The
// buffer here is the stored size followed by guard bytes, so that an access
// past it shows without a sanitizer.
TEST(PixelBounds, EveryWidthStaysWithinWhatTheFormStores) {
  struct form_case {
    int32_t fmt, bpp, pal, width, height;
  };
  const form_case forms[] = {
      {RAW_FMT_I, 4, 0, 3, 3},       {RAW_FMT_I, 8, 0, 4, 4},    {RAW_FMT_IA, 4, 0, 3, 3},
      {RAW_FMT_IA, 8, 0, 3, 3},      {RAW_FMT_IA, 16, 0, 3, 3},  {RAW_FMT_RGBA, 16, 0, 3, 3},
      {RAW_FMT_RGBA, 32, 0, 3, 3},   {RAW_FMT_RGBA, 16, 16, 3, 3}, {RAW_FMT_RGBA, 16, 256, 3, 3},
      // Forms that no conversion takes, but whose sizes the model gives.
      {RAW_FMT_I, 12, 0, 3, 3},      {RAW_FMT_I, 0, 0, 3, 3},    {RAW_FMT_RGBA, 16, 300, 3, 3},
      {RAW_FMT_IA, 1, 0, 5, 5},
  };
  constexpr uint8_t guard = 0xEE;
  for (const form_case &f : forms) {
    raw_image img = zembrix_test::params(f.fmt, f.bpp, f.pal, f.width, f.height);
    const int32_t stored = raw_get_stored_size(&img);
    ASSERT_GE(stored, 0);
    for (const width_case &w : widths) {
      SCOPED_TRACE(testing::Message() << "form " << f.fmt << "/" << f.bpp << "/" << f.pal
                                      << ", width " << w.bpp);
      std::vector<uint8_t> buffer(size_t(stored) + 8, guard);
      img.data = buffer.data();
      const int32_t n = f.width * f.height;
      const uint32_t ones = w.bpp == 32 ? 0xFFFFFFFFu : (1u << w.bpp) - 1;
      for (int32_t i = 0; i < n + 2; ++i) {
        // Pixel i's last byte, and whether it lies within what is stored.
        const int64_t last_byte = w.bpp == 4 ? i / 2 : (int64_t{i} + 1) * (w.bpp / 8) - 1;
        const bool reachable = i < n && last_byte < stored;
        w.write(&img, i, 0xFFFFFFFFu);
        EXPECT_EQ(w.read(&img, i), reachable ? ones : 0u) << "pixel " << i;
      }
      for (size_t k = size_t(stored); k < buffer.size(); ++k)
        ASSERT_EQ(buffer[k], guard) << "byte " << k << " past the stored size was written";
    }
    img.data = nullptr;
  }
}

TEST(Palette, EntriesAreStoredLeastSignificantByteFirst) {
  image img(RAW_FMT_RGBA, 16, RAW_PAL_16, 2, 2);
  ::write_pal(img.get(), 0, 0x1234);
  EXPECT_EQ(img.palette_bytes()[0], 0x34);
  EXPECT_EQ(img.palette_bytes()[1], 0x12);
  EXPECT_EQ(img.img.pal_entries, 0) << "write_pal does not count entries";
  EXPECT_EQ(::read_pal(img.get(), 0), 0) << "entry 0 is not held yet";
  img.img.pal_entries = 1;
  EXPECT_EQ(::read_pal(img.get(), 0), 0x1234);

  // The same value as a 16-bit pixel is stored the other way round.
  ::write_pixel_16(img.get(), 0, 0x1234);
  EXPECT_EQ(img.img.data[0], 0x12);
  EXPECT_EQ(img.img.data[1], 0x34);
}

TEST(Palette, WritesReachCapacityReadsOnlyHeldEntries) {
  for (int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    SCOPED_TRACE(pal);
    image img(RAW_FMT_RGBA, 16, pal, 1, 1);
    ::write_pal(img.get(), pal - 1, 0xBEEF);
    EXPECT_EQ(img.palette_bytes()[2 * (pal - 1)], 0xEF);
    ::write_pal(img.get(), pal, 0xDEAD);  // past the capacity: dropped
    ::write_pal(img.get(), -1, 0xDEAD);
    for (int32_t k = 0; k < pal - 1; ++k) ASSERT_EQ(img.palette_bytes()[2 * k], 0);

    img.img.pal_entries = pal - 1;
    EXPECT_EQ(::read_pal(img.get(), pal - 1), 0) << "written but not held";
    img.img.pal_entries = pal;
    EXPECT_EQ(::read_pal(img.get(), pal - 1), 0xBEEF);
    EXPECT_EQ(::read_pal(img.get(), pal), 0);
    EXPECT_EQ(::read_pal(img.get(), -1), 0);
  }
}

TEST(Palette, NeedsAPaletteTypeAndABuffer) {
  image img(RAW_FMT_RGBA, 16, RAW_PAL_16, 1, 1);
  ::write_pal(img.get(), 0, 0x4321);
  img.img.pal_entries = 1;

  raw_image direct = img.img;
  direct.pal = 0;
  EXPECT_EQ(::read_pal(&direct, 0), 0);
  ::write_pal(&direct, 0, 0x1111);
  EXPECT_EQ(::append_pal(&direct, 0x1111), -1);

  raw_image no_buffer = img.img;
  no_buffer.palette = nullptr;
  no_buffer.pal_entries = 0;
  EXPECT_EQ(::read_pal(&no_buffer, 0), 0);
  ::write_pal(&no_buffer, 0, 0x1111);
  EXPECT_EQ(::append_pal(&no_buffer, 0x1111), -1);
  EXPECT_EQ(no_buffer.pal_entries, 0);

  EXPECT_EQ(::read_pal(nullptr, 0), 0);
  ::write_pal(nullptr, 0, 0x1111);
  EXPECT_EQ(::append_pal(nullptr, 0x1111), -1);

  EXPECT_EQ(::read_pal(img.get(), 0), 0x4321) << "no refused write reached the buffer";
}

TEST(Palette, AppendFillsUpToCapacity) {
  for (int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    SCOPED_TRACE(pal);
    image img(RAW_FMT_RGBA, 16, pal, 1, 1);
    for (int32_t k = 0; k < pal; ++k)
      ASSERT_EQ(::append_pal(img.get(), uint16_t(0x8000 | k)), k);
    EXPECT_EQ(::append_pal(img.get(), 0x7777), -1);
    EXPECT_EQ(img.img.pal_entries, pal);
    for (int32_t k = 0; k < pal; ++k) ASSERT_EQ(::read_pal(img.get(), k), 0x8000 | k);
  }
}

TEST(Palette, AppendContinuesAfterEntriesAlreadyHeld) {
  image img(RAW_FMT_RGBA, 16, RAW_PAL_16, 1, 1);
  img.img.pal_entries = 15;
  EXPECT_EQ(::append_pal(img.get(), 0xABCD), 15);
  EXPECT_EQ(img.palette_bytes()[30], 0xCD);
  EXPECT_EQ(img.palette_bytes()[31], 0xAB);
  EXPECT_EQ(::append_pal(img.get(), 0xABCD), -1);
  EXPECT_EQ(img.img.pal_entries, 16);
}

}  // namespace
