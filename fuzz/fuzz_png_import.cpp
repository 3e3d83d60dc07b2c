// PNG import of arbitrary bytes: png_to_raw must end in an rgba32 record or
// in EINVAL, never in a crash, a leak or a half-made record that claims
// success. An imported image written out again with raw_to_png must read
// back to the same pixels.
//
// Input: the bytes of the file.
#include "fuzz_support.h"
#include "libvolkra.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

fuzz::memory_file &input_file() {
  static fuzz::memory_file file("fuzz_png_import_in");
  return file;
}

fuzz::memory_file &copy_file() {
  static fuzz::memory_file file("fuzz_png_import_copy");
  return file;
}

void check_round_trip(const raw_image &img) {
  FUZZ_CHECK(raw_to_png(&img, copy_file().path()) == 0);
  raw_image again{};
  FUZZ_CHECK(png_to_raw(copy_file().path(), &again) == 0);
  FUZZ_CHECK(again.width == img.width && again.height == img.height);
  FUZZ_CHECK(std::memcmp(again.data, img.data, size_t(raw_get_size(&img))) == 0);
  raw_clean(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input_file().assign({data, size});

  // A record that held a colour-indexed image: the import must drop its
  // buffers and make it plain rgba32.
  raw_image img{};
  img.fmt = RAW_FMT_RGBA;
  img.bpp = 16;
  img.pal = RAW_PAL_256;
  img.width = 2;
  img.height = 2;
  FUZZ_CHECK(raw_alloc_structures(&img) == 0);

  errno = 0;
  const int result = png_to_raw(input_file().path(), &img);
  if (result == 0) {
    FUZZ_CHECK(img.fmt == RAW_FMT_RGBA && img.bpp == 32 && img.pal == RAW_PAL_NONE);
    FUZZ_CHECK(img.palette == nullptr && img.data != nullptr);
    FUZZ_CHECK(img.width > 0 && img.height > 0);
    FUZZ_CHECK(int64_t{img.width} * img.height < int64_t{1} << 26);
    check_round_trip(img);
  } else {
    FUZZ_CHECK(result == -1 && errno == EINVAL);
  }
  raw_clean(&img);
  return 0;
}
