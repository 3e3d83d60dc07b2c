// Faults that fuzzing found, each with the smallest input that shows it.
#include "cli_harness.h"
#include "png_bytes.h"
#include "libvolkra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZEMBRIX_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMBRIX_HAVE_ASAN 1
#endif
#endif

#ifdef ZEMBRIX_HAVE_ASAN
// The sanitizer runtime's allocation hooks (sanitizer/allocator_interface.h,
// which not every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));
#endif

namespace {

using namespace zembrix_test;

// ---- The largest single allocation, seen through AddressSanitizer's hooks ----

#ifdef ZEMBRIX_HAVE_ASAN
constexpr bool allocations_watched = true;
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

void note_allocation(const volatile void *, size_t size) {
  if (!watching) return;
  size_t seen = largest;
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
void note_release(const volatile void *) {}

// The largest allocation that `run` makes.
template <typename F>
size_t largest_allocation(F run) {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(note_allocation, note_release) != 0;
  EXPECT_TRUE(installed);
  largest = 0;
  watching = true;
  run();
  watching = false;
  return largest;
}
#else
constexpr bool allocations_watched = false;

template <typename F>
size_t largest_allocation(F run) {
  run();
  return 0;
}
#endif

// The signature, the header of a 1 x 1 RGBA image, and the start of a chunk
// of `type` that declares 1 GiB of data and holds none: 37 bytes.
bytes png_with_huge_chunk(const std::string &type) {
  bytes png = png_bytes::png_of({{"IHDR", png_bytes::ihdr(1, 1, 8, 6, 0)}});
  png_bytes::append_be32(png, 0x3FFFFFFF);
  png.insert(png.end(), type.begin(), type.end());
  return png;
}

// The import went on to read an ancillary chunk whole at its declared size
// after libpng had warned that the size was too large: a 37-byte file took
// 1 GiB, and under AddressSanitizer the fuzzer ran out of memory. The
// chunks that libpng buffers whole are of no use to the import and must be
// skipped unread, by every import.
TEST(FuzzRegression, HugeAncillaryChunkTakesNoMemory) {
  using import = int (*)(const char *, raw_image *);
  const struct {
    const char *name;
    import run;
  } imports[] = {
      {"png_to_raw", png_to_raw},
      {"png_to_raw_flags", [](const char *p, raw_image *img) {
         return png_to_raw_flags(p, img, RAW_PNG_ANY);
       }},
      {"png_to_raw_indexed", [](const char *p, raw_image *img) {
         return png_to_raw_indexed(p, img, RAW_PAL_256, nullptr);
       }},
  };
  for (const char *type : {"iCCP", "iTXt", "pCAL", "sCAL", "sPLT", "tEXt", "zTXt", "eXIf"}) {
    scratch_dir dir;
    dir.write("in.png", png_with_huge_chunk(type));
    const std::string path = (dir / "in.png").string();
    for (const auto &i : imports) {
      SCOPED_TRACE(std::string(type) + " " + i.name);
      raw_image img{};
      int result = 0;
      int error = 0;
      const size_t most = largest_allocation([&] {
        errno = 0;
        result = i.run(path.c_str(), &img);
        error = errno;
      });
      raw_clean(&img);
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, EINVAL);
      EXPECT_LT(most, size_t{1} << 20);
    }
  }
  if (!allocations_watched)
    GTEST_SKIP() << "the allocations are watched through AddressSanitizer: run the sanitizer build";
}

}  // namespace
