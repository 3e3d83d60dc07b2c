// Raw image core: the conversion pipeline, every image through rgba32.
#include "core/c_boundary.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include "codecs/codec.h"
#include "core/readwrite.h"
#include "codecs/translation.h"
#include "pipeline/indexed.h"

#include <cerrno>

using volkra::refuse;
using volkra::scoped_record;

namespace {

using codec = int (*)(const raw_image *, raw_image *);

// The direct-colour codecs, indexed by format code.
constexpr codec decoders[] = {nullptr, i_to_rgba32, ia_to_rgba32, rgba_to_rgba32};
constexpr codec encoders[] = {nullptr, rgba32_to_i, rgba32_to_ia, rgba32_to_rgba};

codec codec_for(const codec (&table)[4], int32_t fmt) {
  return fmt >= 0 && fmt < 4 ? table[fmt] : nullptr;
}

int convert(const raw_image *src, raw_image *dst) {
  if (!volkra::usable_pair(src, dst, volkra::destination::replaced) || src->fmt == 0 ||
      src->bpp == 0 || dst->fmt == 0 || dst->bpp == 0 || src->data == nullptr ||
      volkra::pixel_count(*src) <= 0)
    return refuse();

  raw_clean(dst);
  dst->width = src->width;
  dst->height = src->height;

  // Into a direct-colour form, pixel by pixel without a working copy.
  if (dst->pal == 0) {
    volkra::translation translation;
    if (translation.prepare(*src, *dst) != 0) return errno;
    if (raw_alloc_structures(dst) != 0) return errno;
    translation.run(src->data, dst->data, size_t(volkra::pixel_count(*src)));
    return 0;
  }

  // Into a colour-indexed form, the quantizer reading src in strips.
  return volkra::encode_indexed(*src, *dst);
}

int decode(const raw_image *src, raw_image *dst) {
  // A direct-colour format without a decoder is refused before dst changes.
  if (!volkra::usable_pair(src, dst, volkra::destination::replaced) ||
      (src->pal == RAW_PAL_NONE && codec_for(decoders, src->fmt) == nullptr))
    return refuse();

  dst->fmt = RAW_FMT_RGBA;
  dst->bpp = 32;
  dst->pal = RAW_PAL_NONE;
  dst->width = src->width;
  dst->height = src->height;
  if (raw_alloc_structures(dst) != 0) return errno;

  // A colour-indexed image goes through its palette's entries, as
  // rgba_pal_to_rgba and rgba_to_rgba32 would take it.
  if (src->pal != 0) {
    volkra::translation translation;
    if (translation.prepare(*src, *dst) != 0) return errno;
    translation.run(src->data, dst->data, size_t(volkra::pixel_count(*src)));
    return 0;
  }

  if (codec_for(decoders, src->fmt)(src, dst) != 0) return errno;
  return 0;
}

int encode(const raw_image *src, raw_image *dst) {
  if (!volkra::usable_pair(src, dst, volkra::destination::replaced) || src->fmt != RAW_FMT_RGBA ||
      src->bpp != 32 || !raw_valid_combo(dst->fmt, dst->bpp, dst->pal))
    return refuse();

  dst->width = src->width;
  dst->height = src->height;
  if (raw_alloc_structures(dst) != 0) return errno;

  // A colour-indexed image is quantized from its RGBA16 values.
  if (dst->pal != 0) return volkra::encode_indexed(*src, *dst) != 0 ? errno : 0;

  if (codec_for(encoders, dst->fmt)(src, dst) != 0) return errno;
  return 0;
}

}  // namespace

// A failure of memory anywhere in them is an inner step's: its errno value,
// ENOMEM, is the result.
extern "C" int raw_to_raw(const raw_image *src, raw_image *dst) {
  return volkra::guard(ENOMEM, [&] { return convert(src, dst); });
}

extern "C" int raw_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::guard(ENOMEM, [&] { return decode(src, dst); });
}

extern "C" int rgba32_to_raw(const raw_image *src, raw_image *dst) {
  return volkra::guard(ENOMEM, [&] { return encode(src, dst); });
}
