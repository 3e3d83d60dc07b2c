// Raw image core: image parameters carried in file names.
#include "core/record.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
  // The properties go into a copy, which the record takes only when the
  // whole name has been read: a name refused part way changes nothing.
  raw_image parsed = *img;
  for (const char *p = name; *p != '\0';) {
    if (*p == '_') {
      ++p;
      continue;
    }
    if (const int e = apply_property(p, parsed)) return fail(e);
    p += std::strcspn(p, "_");
  }
  *img = parsed;
  return 0;
}

extern "C" char *raw_gen_name(const raw_image *img, char *buf, size_t len) {
  static constexpr const char *format_pieces[] = {nullptr, "fmt.i_", "fmt.ia_", "fmt.rgba_"};
  if (buf == nullptr || img == nullptr || len < 40 || img->bpp == 0 || img->fmt < 1 ||
      img->fmt > 3) {
    errno = EINVAL;
    return nullptr;
  }

  // Each piece whole: "bpp." and "w.", "h." with any 32-bit value take at
  // most 16 and 28 characters.
  char depth[24];
  char size[40];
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
