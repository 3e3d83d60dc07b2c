// PNG import of arbitrary bytes, by each import: png_to_raw, png_to_raw_flags
// with RAW_PNG_ANY, and png_to_raw_indexed for 16 and 256 entries. Each must
// end in the record it promises or in EINVAL with the record as it was,
// never in a crash, a leak or a half-made record that claims success.
// Written out again (raw_to_png, or raw_to_png_indexed for kept indices), an
// imported image must read back to the same bytes; where the plain import
// reads a file, the import of every PNG gives the same colours.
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

bool same_bytes(const raw_image &a, const raw_image &b) {
  return raw_get_size(&a) == raw_get_size(&b) &&
         std::memcmp(a.data, b.data, size_t(raw_get_size(&a))) == 0 &&
         raw_get_palsize(&a) == raw_get_palsize(&b) &&
         (a.pal == 0 || std::memcmp(a.palette, b.palette, size_t(raw_get_palsize(&a))) == 0);
}

void check_rgba32(const raw_image &img) {
  FUZZ_CHECK(img.fmt == RAW_FMT_RGBA && img.bpp == 32 && img.pal == RAW_PAL_NONE);
  FUZZ_CHECK(img.palette == nullptr && img.data != nullptr);
  FUZZ_CHECK(img.width > 0 && img.height > 0);
  FUZZ_CHECK(int64_t{img.width} * img.height < int64_t{1} << 26);
  FUZZ_CHECK(raw_to_png(&img, copy_file().emptied_path()) == 0);
  raw_image again{};
  FUZZ_CHECK(png_to_raw(copy_file().path(), &again) == 0);
  FUZZ_CHECK(again.width == img.width && again.height == img.height && same_bytes(again, img));
  raw_clean(&again);
}

// A colour-indexed record that holds the file's indices: every index within
// the palette, and the indexed PNG of it reads back to the same bytes.
void check_kept(const raw_image &img, int32_t pal) {
  FUZZ_CHECK(img.fmt == RAW_FMT_RGBA && img.bpp == 16 && img.pal == pal);
  FUZZ_CHECK(img.pal_entries > 0 && img.pal_entries <= pal);
  FUZZ_CHECK(img.data != nullptr && img.palette != nullptr);
  const int64_t n = int64_t{img.width} * img.height;
  FUZZ_CHECK(n > 0 && n < int64_t{1} << 26);
  for (int32_t i = 0; i < int32_t(n); ++i)
    FUZZ_CHECK((pal == RAW_PAL_16 ? read_pixel_4(&img, i) : read_pixel_8(&img, i)) <
               img.pal_entries);
  FUZZ_CHECK(raw_to_png_indexed(&img, copy_file().emptied_path()) == 0);
  raw_image again{};
  raw_png_fit fit{};
  FUZZ_CHECK(png_to_raw_indexed(copy_file().path(), &again, pal, &fit) == 0);
  FUZZ_CHECK(fit.reason == RAW_PNG_KEPT && again.pal_entries == img.pal_entries);
  FUZZ_CHECK(again.width == img.width && again.height == img.height && same_bytes(again, img));
  raw_clean(&again);
}

// A record that held a colour-indexed image: an import must drop its
// buffers, or on failure leave them as they were.
struct used_record {
  raw_image img{};
  used_record() {
    img.fmt = RAW_FMT_RGBA;
    img.bpp = 16;
    img.pal = RAW_PAL_256;
    img.width = 2;
    img.height = 2;
    FUZZ_CHECK(raw_alloc_structures(&img) == 0);
    img.pal_entries = 3;
  }
  ~used_record() { raw_clean(&img); }
  used_record(const used_record &) = delete;
  used_record &operator=(const used_record &) = delete;
};

// A failed import: EINVAL, and the record as it was.
void check_failure(int result, const raw_image &img, const raw_image &before) {
  FUZZ_CHECK(result == -1 && errno == EINVAL);
  FUZZ_CHECK(std::memcmp(&img, &before, sizeof img) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input_file().assign({data, size});
  const char *path = input_file().path();

  used_record plain;
  errno = 0;
  const bool plain_read = png_to_raw(path, &plain.img) == 0;
  if (plain_read) check_rgba32(plain.img);
  else FUZZ_CHECK(errno == EINVAL);

  used_record any;
  raw_image before = any.img;
  errno = 0;
  const int any_result = png_to_raw_flags(path, &any.img, RAW_PNG_ANY);
  const bool any_read = any_result == 0;
  if (any_read) check_rgba32(any.img);
  else check_failure(any_result, any.img, before);
  FUZZ_CHECK(any_read || !plain_read);
  if (plain_read) {
    // Only the alpha of a colour key may differ.
    FUZZ_CHECK(any.img.width == plain.img.width && any.img.height == plain.img.height);
    for (int32_t i = 0; i < int32_t(int64_t{any.img.width} * any.img.height); ++i)
      FUZZ_CHECK((read_pixel_32(&any.img, i) ^ read_pixel_32(&plain.img, i)) <= 0xFF);
  }

  for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256}) {
    used_record indexed;
    before = indexed.img;
    raw_png_fit fit{-1, -1, -1, -1};
    errno = 0;
    const int result = png_to_raw_indexed(path, &indexed.img, pal, &fit);
    FUZZ_CHECK((result == 0) == any_read);
    if (result != 0) {
      check_failure(result, indexed.img, before);
      FUZZ_CHECK(fit.reason == -1);
      continue;
    }
    if (fit.reason == RAW_PNG_KEPT) {
      check_kept(indexed.img, pal);
    } else {
      FUZZ_CHECK(fit.reason == RAW_PNG_NOT_INDEXED || fit.reason == RAW_PNG_TOO_MANY_ENTRIES ||
                 fit.reason == RAW_PNG_INDEX_BEYOND);
      FUZZ_CHECK(fit.reason != RAW_PNG_TOO_MANY_ENTRIES || fit.entries > pal);
      FUZZ_CHECK(same_bytes(indexed.img, any.img));
    }
  }
  return 0;
}
