// Raw image core: the record's sizes and buffers and its valid combinations.
#include "core/record.h"

#include "core/huge_pages.h"
#include "core/readwrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace volkra {

int32_t size_for_bits(int64_t count, int64_t bits) {
  int64_t total = 0;
  if (__builtin_mul_overflow(count, bits, &total) || total < 0 || total > INT32_MAX) return -1;
  return int32_t(total / 8);
}

int32_t stored_size_for_bits(int64_t count, int64_t bits) {
  const int32_t size = size_for_bits(count, bits);
  return size >= 0 && count * bits % 8 != 0 ? size + 1 : size;
}

bool consistent(const raw_image &img) {
  if (img.pal < 0 || img.width < 0 || img.height < 0) return false;
  if (img.data != nullptr && raw_get_size(&img) < 0) return false;
  if (img.palette != nullptr && img.pal != 0 &&
      (img.pal_entries < 0 || img.pal_entries > palette_capacity(img)))
    return false;
  return true;
}

namespace {

bool share_buffer(const raw_image &a, const raw_image &b) {
  const auto same = [](const void *x, const void *y) { return x != nullptr && x == y; };
  return same(a.data, b.data) || same(a.palette, b.palette) || same(a.data, b.palette) ||
         same(a.palette, b.data);
}

}  // namespace

bool usable_pair(const raw_image *src, const raw_image *dst, destination use) {
  return src != nullptr && dst != nullptr && src != dst && consistent(*src) &&
         (use == destination::replaced || consistent(*dst)) && !share_buffer(*src, *dst);
}

}  // namespace volkra

namespace {

// Takes a zero-filled buffer of `bytes` bytes; at least one, so that an
// empty image still has a buffer that counts as present.
void *take_zeroed(int64_t bytes) {
  const size_t size = bytes > 0 ? size_t(bytes) : 1;
  void *p = std::calloc(size, 1);
  if (p == nullptr) errno = ENOMEM;
  volkra::advise_huge_pages(p, size);
  return p;
}

}  // namespace

extern "C" int32_t raw_get_size(const raw_image *img) {
  if (img == nullptr) return 0;
  // A negative side is outside the model, whatever the product's sign.
  if (img->width < 0 || img->height < 0) return -1;
  return volkra::size_for_bits(volkra::pixel_count(*img), volkra::stored_pixel_bits(*img));
}

extern "C" int32_t raw_get_palsize(const raw_image *img) {
  if (img == nullptr || img->pal == 0) return 0;
  // Only the entries the palette has room for count, and never more bytes
  // than they take: a caller writes this many bytes out of the buffer.
  const int32_t held = std::clamp(img->pal_entries, 0, volkra::palette_capacity(*img));
  return std::clamp(volkra::size_for_bits(held, img->bpp), 0, 2 * held);
}

extern "C" int32_t raw_get_maxpalsize(const raw_image *img) {
  if (img == nullptr) return 0;
  return volkra::size_for_bits(img->pal, 16);
}

extern "C" int32_t raw_get_maxpalentries(const raw_image *img) {
  return img == nullptr ? 0 : img->pal;
}

extern "C" int raw_alloc_structures(raw_image *img) {
  // A negative palette type is no form: refused before anything changes.
  // (A negative size is an allocation's failure, after the release.)
  if (img == nullptr || img->pal < 0) return errno = EINVAL;
  raw_clean(img);

  const int32_t size = raw_get_size(img);
  const int32_t palsize = raw_get_maxpalsize(img);
  if (size < 0 || palsize < 0) return errno = ENOMEM;
  // The last pixel of a 4-bit image with an odd pixel count lies in the
  // byte just past the size; make room for it.
  const int64_t bits = volkra::pixel_count(*img) * volkra::stored_pixel_bits(*img);
  img->data = static_cast<uint8_t *>(take_zeroed((bits + 7) / 8));
  if (img->data == nullptr) return errno;

  if (palsize == 0) return 0;
  img->palette = static_cast<uint16_t *>(take_zeroed(palsize));
  if (img->palette == nullptr) return errno;
  // The entry count stays, but never claims more than the new palette has
  // room for.
  img->pal_entries = std::clamp(img->pal_entries, 0, volkra::palette_capacity(*img));
  return 0;
}

extern "C" void raw_clean(raw_image *img) {
  if (img == nullptr) return;
  std::free(img->data);
  img->data = nullptr;
  std::free(img->palette);
  img->palette = nullptr;
}

extern "C" int raw_valid_combo(int32_t fmt, int32_t bpp, int32_t pal) {
  if (pal != 0) return fmt == RAW_FMT_RGBA && bpp == 16;
  switch (fmt) {
    case RAW_FMT_I: return bpp == 4 || bpp == 8;
    case RAW_FMT_IA: return bpp == 4 || bpp == 8 || bpp == 16;
    case RAW_FMT_RGBA: return bpp == 16 || bpp == 32;
    default: return 0;
  }
}
