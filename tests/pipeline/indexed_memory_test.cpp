// The memory that colour-indexed conversions take beside their input and
// output: no working copy of the image in any form, and for a small image
// no table sized for the largest one. The heap is watched by this program's
// own malloc, which forwards to the C library's; under the sanitizers,
// whose runtimes own malloc, it is not built in and the tests skip.
#include "test_record.h"

#include "libvolkra.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> live{0}, peak{0};

}  // namespace

#if ZEMBRIX_WATCH_HEAP
namespace {

void taken(void *p) {
  if (p == nullptr) return;
  const int64_t now = live += int64_t(malloc_usable_size(p));
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void given_back(void *p) {
  if (p != nullptr) live -= int64_t(malloc_usable_size(p));
}

}  // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  taken(p);
  return p;
}
void *calloc(size_t count, size_t n) {
  void *p = __libc_calloc(count, n);
  taken(p);
  return p;
}
void *realloc(void *old, size_t n) {
  given_back(old);
  void *p = __libc_realloc(old, n);
  taken(p != nullptr ? p : (n == 0 ? nullptr : old));
  return p;
}
void *memalign(size_t alignment, size_t n) {
  void *p = __libc_memalign(alignment, n);
  taken(p);
  return p;
}
void *aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void **out, size_t alignment, size_t n) {
  void *p = memalign(alignment, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void *p) {
  given_back(p);
  __libc_free(p);
}
}
#endif

namespace {

using zembrix_test::record;

constexpr bool heap_watched = ZEMBRIX_WATCH_HEAP;

// The most heap that `call` held at once beyond what was held before it.
int64_t heap_beyond(const std::function<void()> &call) {
  const int64_t before = live.load();
  peak = before;
  call();
  return peak.load() - before;
}

// A side x side rgba32 picture of smooth colour and a little grain, opaque.
struct picture : record {
  explicit picture(int32_t side) : record(RAW_FMT_RGBA, 32, RAW_PAL_NONE, side, side) {
    paint(side);
  }
  void paint(int32_t side) {
  uint32_t state = 7;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      const uint32_t grain = state >> 29;
      write_pixel_32(&img, y * side + x,
                     uint32_t(x * 255 / side + grain) << 24 | uint32_t(y * 255 / side) << 16 |
                         uint32_t((x + y) * 127 / side + grain) << 8 | 0xFF);
    }
  }
};

TEST(IndexedMemory, NoWorkingCopyOfTheImage) {
  if (!heap_watched) GTEST_SKIP() << "the sanitizers own malloc here: run the plain build";
  constexpr int32_t side = 2048;
  const picture rgba32(side);
  record rgba16(RAW_FMT_RGBA, 16, RAW_PAL_NONE, side, side), ia8(RAW_FMT_IA, 8, 0, side, side),
      ci8(RAW_FMT_RGBA, 16, RAW_PAL_256, side, side);
  ASSERT_EQ(raw_to_raw(&rgba32.img, &rgba16.img), 0);
  ASSERT_EQ(raw_to_raw(&rgba32.img, &ia8.img), 0);
  ASSERT_EQ(raw_to_raw(&rgba32.img, &ci8.img), 0);
  std::vector<uint16_t> given;
  for (int32_t k = 0; k < ci8.img.pal_entries; ++k) given.push_back(read_pal(&ci8.img, k));

  using convert = std::function<int(const raw_image &, raw_image &)>;
  const auto plain = [](const raw_image &src, raw_image &dst) { return raw_to_raw(&src, &dst); };
  const auto with = [](uint32_t flags, const std::vector<uint16_t> *palette = nullptr) {
    return [=](const raw_image &src, raw_image &dst) {
      return raw_to_raw_ex(&src, &dst, flags, palette ? palette->data() : nullptr,
                           palette ? int32_t(palette->size()) : 0);
    };
  };
  const struct {
    const char *what;
    const record &src;
    int32_t pal;
    convert run;
  } cases[] = {
      {"rgba16 to ci8", rgba16, RAW_PAL_256, plain},
      {"rgba16 to ci4", rgba16, RAW_PAL_16, plain},
      {"rgba32 to ci8", rgba32, RAW_PAL_256, plain},
      {"rgba32 to ci8 by rgba32_to_raw", rgba32, RAW_PAL_256,
       [](const raw_image &src, raw_image &dst) { return rgba32_to_raw(&src, &dst); }},
      {"ia8 to ci8", ia8, RAW_PAL_256, plain},
      {"ci8 to ci4", ci8, RAW_PAL_16, plain},
      {"rgba16 to ci8, dithered", rgba16, RAW_PAL_256, with(RAW_ENCODE_DITHER)},
      {"rgba16 to ci8, rounded", rgba16, RAW_PAL_256, with(RAW_ENCODE_ROUND)},
      {"rgba16 to ci8, best palette", rgba16, RAW_PAL_256, with(RAW_ENCODE_BEST_PALETTE)},
      {"rgba32 to ci8, best palette dithered", rgba32, RAW_PAL_256,
       with(RAW_ENCODE_BEST_PALETTE | RAW_ENCODE_DITHER)},
      {"rgba16 to ci8, given palette", rgba16, RAW_PAL_256, with(0, &given)},
      {"rgba16 to ci8, given palette dithered", rgba16, RAW_PAL_256,
       with(RAW_ENCODE_DITHER, &given)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    record out(RAW_FMT_RGBA, 16, c.pal, 0, 0);
    raw_clean(&out.img);
    int status = -1;
    const int64_t held = heap_beyond([&] { status = c.run(c.src.img, out.img); });
    ASSERT_EQ(status, 0);
    // The output and the quantizer's tables: the smallest working copy, an
    // RGBA16 one, would be 8 MiB more.
    const int64_t output = raw_get_size(&out.img) + 2 * 256;
    EXPECT_LE(held, output + (int64_t{4} << 20)) << "output " << output;
  }
}

TEST(IndexedMemory, ASmallTextureTakesLittle) {
  if (!heap_watched) GTEST_SKIP() << "the sanitizers own malloc here: run the plain build";
  const picture src(4);
  for (const uint32_t flags :
       {0u, uint32_t(RAW_ENCODE_DITHER), uint32_t(RAW_ENCODE_BEST_PALETTE | RAW_ENCODE_DITHER)}) {
    for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
      SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(pal));
      record out(RAW_FMT_RGBA, 16, pal, 4, 4);
      ASSERT_EQ(rgba32_to_raw_ex(&src.img, &out.img, flags, nullptr, 0), 0);  // warmed up
      int status = -1;
      const int64_t held = heap_beyond(
          [&] { status = rgba32_to_raw_ex(&src.img, &out.img, flags, nullptr, 0); });
      ASSERT_EQ(status, 0);
      EXPECT_LE(held, 256 << 10);
    }
  }
}

}  // namespace
