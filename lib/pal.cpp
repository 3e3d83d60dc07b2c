// Palettes: colour-indexed images to RGBA16 and back.
#include "pal.h"

#include "readwrite.h"

#include <cerrno>

// Expands a colour-indexed image to RGBA16 by looking up each pixel's index in the 16-bit palette;
// unfit arguments fail with EINVAL before dst is written.
extern "C" int rgba_pal_to_rgba(const raw_image *src, raw_image *dst) {
  if (dst == nullptr || dst->fmt != RAW_FMT_RGBA || dst->bpp != 16 || src == nullptr ||
      src->pal == 0 || volkra::pixel_count(*src) <= 0 || src->pal_entries == 0 ||
      src->bpp != 16 || src->fmt != RAW_FMT_RGBA || src->palette == nullptr ||
      src->data == nullptr) {
    errno = EINVAL;
    return -1;
  }

  const auto read_index = src->pal == RAW_PAL_16 ? volkra::read_pixel_4 : volkra::read_pixel_8;
  const int64_t n = volkra::pixel_count(*src);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = read_index(src, i);
    // Indices can outrun a short palette: with 10 entries, a 4-bit index of 12 stops here, and the
    // pixels before it stay written in dst.
    if (index >= src->pal_entries) {
      errno = EINVAL;
      return -1;
    }
    volkra::write_pixel_16(dst, i, volkra::read_pal(src, index));
  }
  return 0;
}

extern "C" int rgba_to_rgba_pal(const raw_image *, raw_image *) {
  errno = EINVAL;  // quantizer: not built yet
  return -1;
}
