// Raw image core: the record's sizes and buffers, the conversion pipeline
// through rgba32, and image parameters carried in file names.
#include "volkra.h"

#include "codec.h"
#include "readwrite.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace volkra {

int32_t size_for_bits(int64_t count, int64_t bits) {
  int64_t total = 0;
  if (__builtin_mul_overflow(count, bits, &total) || total < 0 || total > INT32_MAX) return -1;
  return int32_t(total / 8);
}

}  // namespace volkra

using volkra::refuse;
using volkra::scoped_record;

namespace {

// Bits that one stored pixel takes: an index for colour-indexed images.
int64_t stored_pixel_bits(const raw_image &img) {
  if (img.pal != 0) return img.pal == RAW_PAL_16 ? 4 : 8;
  return img.bpp;
}

// Takes a zero-filled buffer of `bytes` bytes; at least one, so that an
// empty image still has a buffer that counts as present.
void *take_zeroed(int64_t bytes) {
  void *p = std::calloc(bytes > 0 ? size_t(bytes) : 1, 1);
  if (p == nullptr) errno = ENOMEM;
  return p;
}

}  // namespace

// ---- Record ----------------------------------------------------------------

extern "C" int32_t raw_get_size(const raw_image *img) {
  if (img == nullptr) return 0;
  return volkra::size_for_bits(volkra::pixel_count(*img), stored_pixel_bits(*img));
}

extern "C" int32_t raw_get_palsize(const raw_image *img) {
  if (img == nullptr || img->pal == 0) return 0;
  return volkra::size_for_bits(img->pal_entries, img->bpp);
}

extern "C" int32_t raw_get_maxpalsize(const raw_image *img) {
  if (img == nullptr) return 0;
  return volkra::size_for_bits(img->pal, 16);
}

extern "C" int32_t raw_get_maxpalentries(const raw_image *img) {
  return img == nullptr ? 0 : img->pal;
}

extern "C" int raw_alloc_structures(raw_image *img) {
  if (img == nullptr) return errno = EINVAL;
  raw_clean(img);

  const int32_t size = raw_get_size(img);
  if (size < 0) return errno = ENOMEM;
  // The last pixel of a 4-bit image with an odd pixel count lies in the
  // byte just past the size; make room for it.
  const int64_t bits = volkra::pixel_count(*img) * stored_pixel_bits(*img);
  img->data = static_cast<uint8_t *>(take_zeroed((bits + 7) / 8));
  if (img->data == nullptr) return errno;

  const int32_t palsize = raw_get_maxpalsize(img);
  if (palsize == 0) return 0;
  if (palsize < 0) return errno = ENOMEM;
  img->palette = static_cast<uint16_t *>(take_zeroed(palsize));
  if (img->palette == nullptr) return errno;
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

// ---- Conversion pipeline -----------------------------------------------------

namespace {

using codec = int (*)(const raw_image *, raw_image *);

// The direct-colour codecs, indexed by format code.
constexpr codec decoders[] = {nullptr, i_to_rgba32, ia_to_rgba32, rgba_to_rgba32};
constexpr codec encoders[] = {nullptr, rgba32_to_i, rgba32_to_ia, rgba32_to_rgba};

codec codec_for(const codec (&table)[4], int32_t fmt) {
  return fmt >= 0 && fmt < 4 ? table[fmt] : nullptr;
}

}  // namespace

extern "C" int raw_to_raw(const raw_image *src, raw_image *dst) {
  if (src == nullptr || dst == nullptr || src->fmt == 0 || src->bpp == 0 || dst->fmt == 0 ||
      dst->bpp == 0 || src->data == nullptr || volkra::pixel_count(*src) <= 0)
    return refuse();

  raw_clean(dst);
  dst->width = src->width;
  dst->height = src->height;

  // Decoding a plain rgba32 image gives the same pixels, so it serves as its
  // own working copy.
  if (volkra::is_rgba32(*src)) return rgba32_to_raw(src, dst) != 0 ? errno : 0;

  scoped_record rgba32;
  if (raw_to_rgba32(src, rgba32.get()) != 0) return errno;
  if (rgba32_to_raw(rgba32.get(), dst) != 0) return errno;
  return 0;
}

extern "C" int raw_to_rgba32(const raw_image *src, raw_image *dst) {
  if (src == nullptr || dst == nullptr) return refuse();

  dst->fmt = RAW_FMT_RGBA;
  dst->bpp = 32;
  dst->pal = RAW_PAL_NONE;
  dst->width = src->width;
  dst->height = src->height;
  if (raw_alloc_structures(dst) != 0) return errno;

  // A colour-indexed image is expanded to RGBA16 first.
  scoped_record expanded(RAW_FMT_RGBA, 16, RAW_PAL_NONE, src->width, src->height);
  const raw_image *source = src;
  if (src->pal != 0) {
    if (raw_alloc_structures(expanded.get()) != 0) return errno;
    if (rgba_pal_to_rgba(src, expanded.get()) != 0) return errno;
    source = expanded.get();
  }

  const codec decode = codec_for(decoders, source->fmt);
  if (decode == nullptr) return refuse();
  if (decode(source, dst) != 0) return errno;
  return 0;
}

extern "C" int rgba32_to_raw(const raw_image *src, raw_image *dst) {
  if (src == nullptr || dst == nullptr || src->fmt != RAW_FMT_RGBA || src->bpp != 32 ||
      !raw_valid_combo(dst->fmt, dst->bpp, dst->pal))
    return refuse();

  dst->width = src->width;
  dst->height = src->height;
  if (raw_alloc_structures(dst) != 0) return errno;

  if (dst->pal != 0) {
    // A colour-indexed image is quantized from RGBA16.
    scoped_record rgba16(RAW_FMT_RGBA, 16, RAW_PAL_NONE, dst->width, dst->height);
    if (raw_alloc_structures(rgba16.get()) != 0) return errno;
    if (rgba32_to_rgba(src, rgba16.get()) != 0) return errno;
    if (rgba_to_rgba_pal(rgba16.get(), dst) != 0) return errno;
    return 0;
  }

  if (codec_for(encoders, dst->fmt)(src, dst) != 0) return errno;
  return 0;
}

// ---- Parameters in file names ----------------------------------------------
//
// A name is split into tokens at underscores; a token that starts with one of
// the property prefixes sets a field. Tokens are read in place: every test
// stops at the underscore or the zero byte that ends a token, because no
// prefix or value contains either, so the caller's text is never copied or
// changed and no state is kept between calls.

namespace {

// A token begins with `text` when its first text.size() bytes equal it.
bool begins_with(const char *token, std::string_view text) {
  return std::strncmp(token, text.data(), text.size()) == 0;
}

// Reads a decimal number as strtol does (blanks, sign, digits up to the first
// other character; 0 without digits). Returns 0, or ERANGE outside int32_t.
int read_decimal(const char *text, int32_t &value) {
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (errno != 0) return errno;
  if (n < INT32_MIN || n > INT32_MAX) return errno = ERANGE;
  value = int32_t(n);
  return 0;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Applies one token to the record: 0, or the errno value of a bad property.
int apply_property(const char *token, raw_image &img) {
  int32_t n = 0;
  if (begins_with(token, "fmt.")) {
    const char *value = token + 4;
    if (begins_with(value, "rgba")) img.fmt = RAW_FMT_RGBA;
    else if (begins_with(value, "ia")) img.fmt = RAW_FMT_IA;
    else if (value[0] == 'i') img.fmt = RAW_FMT_I;
    else return EINVAL;
  } else if (begins_with(token, "bpp.")) {
    if (const int e = read_decimal(token + 4, n)) return e;
    if (n != 4 && n != 8 && n != 16 && n != 32) return EINVAL;
    img.bpp = n;
  } else if (begins_with(token, "pal.")) {
    if (begins_with(token + 4, "none")) {
      img.pal = RAW_PAL_NONE;
      return 0;
    }
    if (const int e = read_decimal(token + 4, n)) return e;
    if (n != RAW_PAL_16 && n != RAW_PAL_256) return EINVAL;
    img.pal = n;
  } else if (begins_with(token, "w.") || begins_with(token, "h.")) {
    if (const int e = read_decimal(token + 2, n)) return e;
    if (n <= 0) return EINVAL;
    (token[0] == 'w' ? img.width : img.height) = n;
  }
  return 0;
}

}  // namespace

extern "C" int32_t name_gen_raw(const char *name, raw_image *img) {
  if (name == nullptr || img == nullptr) return fail(EINVAL);
  for (const char *p = name; *p != '\0';) {
    if (*p == '_') {
      ++p;
      continue;
    }
    if (const int e = apply_property(p, *img)) return fail(e);
    p += std::strcspn(p, "_");
  }
  return 0;
}

extern "C" char *raw_gen_name(const raw_image *img, char *buf, size_t len) {
  static constexpr const char *format_pieces[] = {nullptr, "fmt.i_", "fmt.ia_", "fmt.rgba_"};
  if (buf == nullptr || img == nullptr || len < 40 || img->bpp == 0 || img->fmt < 1 ||
      img->fmt > 3) {
    errno = EINVAL;
    return nullptr;
  }

  // The depth and size pieces are formed in 16 bytes each, so each holds at
  // most 15 characters.
  char depth[16];
  char size[16];
  std::snprintf(depth, sizeof depth, "bpp.%d_", int(img->bpp));
  std::snprintf(size, sizeof size, "w.%d_h.%d_", int(img->width), int(img->height));
  const char *palette = img->pal == RAW_PAL_16 ? "pal.16_" : img->pal == RAW_PAL_256 ? "pal.256_" : "";
  const char *pieces[] = {format_pieces[img->fmt], depth, palette, size};

  // Everything must fit with its terminating zero, or nothing is written.
  size_t used = strnlen(buf, len);
  size_t needed = used + 1;
  for (const char *piece : pieces) needed += std::strlen(piece);
  if (used == len || needed > len) {
    errno = EINVAL;
    return nullptr;
  }
  for (const char *piece : pieces) {
    const size_t n = std::strlen(piece);
    std::memcpy(buf + used, piece, n + 1);
    used += n;
  }
  return buf;
}
