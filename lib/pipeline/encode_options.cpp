// Encoding with options: rounding, a given palette or the better quantizer,
// and error diffusion, beside the plain pipeline that they leave as it is.
#include "codecs/codec.h"
#include "codecs/translation.h"
#include "core/c_boundary.h"
#include "palettes/pal.h"
#include "palettes/palette_best.h"
#include "palettes/palette_map.h"
#include "palettes/transparency.h"
#include "palettes/value_strips.h"
#include "core/readwrite.h"
#include "codecs/rounding.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <cerrno>
#include <new>
#include <span>
#include <vector>

using volkra::refuse;
using volkra::rgba32_strips;
using volkra::scoped_record;

namespace {

constexpr uint32_t known_flags = RAW_ENCODE_ROUND | RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE;

int32_t palette_capacity(const raw_image &dst) { return dst.pal == RAW_PAL_16 ? 16 : 256; }

// Whether the options suit an output of dst's form; nothing is changed.
bool options_fit(const raw_image &dst, uint32_t flags, const uint16_t *palette, int32_t entries) {
  if ((flags & ~known_flags) != 0) return false;
  if (dst.pal != RAW_PAL_NONE && dst.pal != RAW_PAL_16 && dst.pal != RAW_PAL_256) return false;
  if ((palette == nullptr) != (entries == 0)) return false;
  if (dst.pal == RAW_PAL_NONE)
    return palette == nullptr && (flags & (RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE)) == 0;
  if (palette != nullptr && (flags & RAW_ENCODE_BEST_PALETTE) != 0) return false;
  return entries >= 0 && entries <= palette_capacity(dst);
}

uint16_t rgba16_rounded_of(volkra::pixel_color c) {
  return uint16_t(volkra::word_to_rgba16_rounded(volkra::rgba32_word(c[0], c[1], c[2], c[3])));
}

// The colour-indexed dst (allocated) from the image whose pixels `pixels`
// gives.
int encode_indexed(rgba32_strips &pixels, raw_image &dst, uint32_t flags,
                   std::span<const uint16_t> given) {
  const bool round = (flags & RAW_ENCODE_ROUND) != 0;
  const bool dither = (flags & RAW_ENCODE_DITHER) != 0;
  const volkra::channel_narrowing &narrow = volkra::narrowing(round);

  std::vector<uint16_t> palette;
  volkra::colour_metric metric = volkra::colour_metric::absolute;
  std::vector<uint8_t> index_of_value;  // the quantizer's own choice, by RGBA16 value
  // The one entry of every transparent pixel, when the image's values do not
  // all fit the palette (transparency.h); -1: each pixel is mapped alone.
  int32_t clear = -1;
  if (!given.empty()) {
    palette.assign(given.begin(), given.end());
    clear = volkra::collapsed_transparent_entry(pixels, volkra::values_of(pixels, narrow),
                                                palette, metric);
  } else if ((flags & RAW_ENCODE_BEST_PALETTE) != 0) {
    volkra::best_palette_result best =
        volkra::best_palette(pixels, narrow, palette_capacity(dst));
    palette = std::move(best.entries);
    index_of_value = std::move(best.index_of_value);
    metric = volkra::colour_metric::squared;
    clear = best.clear;
  } else {
    // The default quantizer, whose own indices stand unless they are dithered.
    volkra::rgba16_strips values;
    if (values.prepare(pixels.source(), narrow) != 0) return errno;
    const volkra::entry_packer pack = round ? rgba16_rounded_of : volkra::rgba16_of;
    if (!dither) return volkra::quantize_values(values, dst, pack) != 0 ? errno : 0;
    volkra::quantized_values facts;
    if (volkra::quantize_values_palette(values, dst, pack, facts) != 0) return errno;
    for (int32_t k = 0; k < dst.pal_entries; ++k) palette.push_back(volkra::read_pal(&dst, k));
    if (facts.merged && facts.any_transparent)
      clear = volkra::transparent_entry_for(pixels, palette, metric);
  }

  dst.fmt = RAW_FMT_RGBA;
  dst.bpp = 16;
  for (size_t k = 0; k < palette.size(); ++k)
    volkra::write_pal(&dst, int32_t(k), palette[k]);
  dst.pal_entries = int32_t(palette.size());
  if (dither)
    volkra::dither_to_palette(pixels, narrow, palette, metric, clear, dst);
  else if (!index_of_value.empty())
    volkra::write_indices(pixels, narrow, index_of_value, dst);
  else
    volkra::map_to_palette(pixels, narrow, palette, metric, clear, dst);
  return 0;
}

// Without options, each entry point is the plain conversion.
bool no_options(uint32_t flags, const uint16_t *palette, int32_t entries) {
  return flags == 0 && palette == nullptr && entries == 0;
}

// The checks that the entry points share: the records, and the options for
// dst's form.
bool usable(const raw_image *src, const raw_image *dst, uint32_t flags, const uint16_t *palette,
            int32_t entries) {
  return volkra::usable_pair(src, dst, volkra::destination::replaced) &&
         options_fit(*dst, flags, palette, entries);
}

// The given palette's entries, which it holds as a palette file and
// raw_image.palette do: entry k is the bytes 2k (low) and 2k + 1 (high).
// A copy, so that it may come from dst's own palette buffer, which the
// encoding replaces.
std::vector<uint16_t> given_entries(const uint16_t *palette, int32_t entries) {
  std::vector<uint16_t> given(static_cast<size_t>(entries));
  const auto *bytes = reinterpret_cast<const uint8_t *>(palette);
  for (size_t k = 0; k < given.size(); ++k)
    given[k] = uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
  return given;
}

// Encodes src into dst, whose form is checked: a direct-colour dst from the
// rgba32 src, a colour-indexed one from src of any form, read in strips.
int encode(const raw_image &src, raw_image &dst, uint32_t flags,
           const std::vector<uint16_t> &given) {
  rgba32_strips pixels;
  if (dst.pal != RAW_PAL_NONE && pixels.prepare(src) != 0) return errno;
  dst.width = src.width;
  dst.height = src.height;
  if (raw_alloc_structures(&dst) != 0) return errno;
  if (dst.pal == RAW_PAL_NONE)  // only rounding applies here
    return volkra::rgba32_to_direct_rounded(src, dst) != 0 ? errno : 0;
  return encode_indexed(pixels, dst, flags, given);
}

// The result of a library function of these options: 0, or -1 with errno
// (the plain conversions also give errno values).
int result_of(int made) { return made == 0 ? 0 : -1; }

int encode_with_options(const raw_image *src, raw_image *dst, uint32_t flags,
                        const uint16_t *palette, int32_t entries) {
  if (no_options(flags, palette, entries)) return result_of(rgba32_to_raw(src, dst));
  if (!usable(src, dst, flags, palette, entries) || !volkra::is_rgba32(*src) ||
      !raw_valid_combo(dst->fmt, dst->bpp, dst->pal))
    return refuse();
  // A source without pixels reads as zeros, as the strips and the codecs
  // read it.
  return result_of(encode(*src, *dst, flags, given_entries(palette, entries)));
}

int convert_with_options(const raw_image *src, raw_image *dst, uint32_t flags,
                         const uint16_t *palette, int32_t entries) {
  const bool plain = no_options(flags, palette, entries);
  if (!volkra::usable_pair(src, dst, volkra::destination::replaced) ||
      (!plain && !options_fit(*dst, flags, palette, entries)) || src->fmt == 0 ||
      src->bpp == 0 || dst->fmt == 0 || dst->bpp == 0 || src->data == nullptr ||
      volkra::pixel_count(*src) <= 0 || !raw_valid_combo(dst->fmt, dst->bpp, dst->pal))
    return refuse();
  // Whatever would fail the decoding (an index beyond the palette, a form
  // without a decoder) is refused before dst changes.
  const raw_image rgba32_form{RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, nullptr, 0, 0, nullptr};
  if (volkra::translation().prepare(*src, rgba32_form) != 0) return -1;
  if (plain) return result_of(raw_to_raw(src, dst));

  const std::vector<uint16_t> given = given_entries(palette, entries);
  raw_clean(dst);
  if (volkra::is_rgba32(*src) || dst->pal != RAW_PAL_NONE)
    return result_of(encode(*src, *dst, flags, given));
  scoped_record rgba32;
  if (raw_to_rgba32(src, rgba32.get()) != 0) return -1;
  return result_of(encode(rgba32.img, *dst, flags, given));
}

}  // namespace

extern "C" int rgba32_to_raw_ex(const raw_image *src, raw_image *dst, uint32_t flags,
                                const uint16_t *palette, int32_t entries) {
  return volkra::guard(-1, [&] { return encode_with_options(src, dst, flags, palette, entries); });
}

extern "C" int raw_to_raw_ex(const raw_image *src, raw_image *dst, uint32_t flags,
                             const uint16_t *palette, int32_t entries) {
  return volkra::guard(-1, [&] { return convert_with_options(src, dst, flags, palette, entries); });
}
