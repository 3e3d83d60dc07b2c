// Explanations: why a record, its data or a name was refused, as one line of
// text for a person. The tool prints them after "note: ", the Python
// package puts them in its exceptions; the library itself prints nothing.
#include "explain/explain.h"

#include "core/c_boundary.h"
#include "core/readwrite.h"
#include "core/record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Finds out why a record, a byte count or a name was refused by repeating the library's own
// checks, and formats the first cause found as text. The exported raw_explain functions share one
// contract: -1 with errno EINVAL for a bad argument, 0 and an empty text when there is nothing to
// explain, otherwise the text's whole length. A caller can therefore measure with a null buffer
// and length 0, then call again with room for the terminating zero. A lookup that finds no form
// name, or a name piece that is refused, changes errno even when the explanation succeeds, so save
// an earlier errno first.
struct form {
  int32_t fmt, bpp, pal;
  const char *name;
};

// All three codes must match. raw_valid_combo accepts more than this table names, such as rgba at
// 16 bits with pal 32, so a missing name does not prove a combination invalid.
constexpr form forms[] = {
    {RAW_FMT_I, 4, 0, "i4"},         {RAW_FMT_I, 8, 0, "i8"},
    {RAW_FMT_IA, 4, 0, "ia4"},       {RAW_FMT_IA, 8, 0, "ia8"},
    {RAW_FMT_IA, 16, 0, "ia16"},     {RAW_FMT_RGBA, 16, 0, "rgba16"},
    {RAW_FMT_RGBA, 32, 0, "rgba32"}, {RAW_FMT_RGBA, 16, RAW_PAL_16, "ci4"},
    {RAW_FMT_RGBA, 16, RAW_PAL_256, "ci8"},
};

const char *format_word(int32_t fmt) {
  switch (fmt) {
    case RAW_FMT_I: return "i";
    case RAW_FMT_IA: return "ia";
    case RAW_FMT_RGBA: return "rgba";
    // describe_form prints the number beside this word, so an unknown code still shows.
    default: return "none";
  }
}

// What each property of a name may hold.
struct property_rule {
  // Includes the dot, so that it serves both for matching a piece and as the property's name in
  // the message.
  const char *prefix;
  const char *takes;
};

// These texts check nothing; they restate the tests of apply_property in names.cpp and must change
// together with them. The upper limit of w. and h. is the largest int32_t.
constexpr property_rule property_rules[] = {
    {"fmt.", "rgba, ia or i"},
    {"bpp.", "4, 8, 16 or 32"},
    {"pal.", "none, 16 or 256"},
    {"w.", "a whole number from 1 to 2147483647"},
    {"h.", "a whole number from 1 to 2147483647"},
};

// The form's name, or a description of codes that form none, in `out`.
void describe_form(int32_t fmt, int32_t bpp, int32_t pal, char (&out)[80]) {
  if (const char *name = raw_form_name(fmt, bpp, pal)) {
    std::snprintf(out, sizeof out, "%s", name);
    return;
  }
  // The longest result, with three numbers of 11 characters each, is 56 characters, so the 80
  // bytes hold it whole.
  std::snprintf(out, sizeof out, "fmt %s (%d), bpp %d, pal %d", format_word(fmt), int(fmt),
                int(bpp), int(pal));
}

}  // namespace

namespace volkra {

int32_t explanation(char *buf, size_t len, const char *format, ...) {
  // A null buffer is accepted with length 0 only, where vsnprintf just measures. A result of len
  // or more means that the text was cut.
  if (buf == nullptr && len > 0) return refuse();
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, len, format, args);
  va_end(args);
  return n < 0 ? refuse() : int32_t(n);
}

int32_t no_explanation(char *buf, size_t len) {
  if (buf == nullptr && len > 0) return refuse();
  if (len > 0) buf[0] = '\0';
  return 0;
}

}  // namespace volkra

using volkra::explanation;
using volkra::no_explanation;

// The name is a string constant that the caller must not free. errno is set only when no form
// matches.
extern "C" const char *raw_form_name(int32_t fmt, int32_t bpp, int32_t pal) {
  for (const form &f : forms)
    if (f.fmt == fmt && f.bpp == bpp && f.pal == pal) return f.name;
  errno = EINVAL;
  return nullptr;
}

extern "C" int32_t raw_explain_length(const raw_image *img, int64_t have, const char *subject,
                                      char *buf, size_t len) {
  if (img == nullptr || subject == nullptr || have < 0) return volkra::refuse();
  // need drops a trailing half byte and stored counts it. A 3 x 3 i4 image has 36 bits, so need is
  // 4 and stored is 5: 3 bytes are one too few, 4 lack the last half byte, 5 are right and 7 are
  // two too many.
  const int32_t need = raw_get_size(img);
  const int32_t stored = raw_get_stored_size(img);
  // A size beyond the model has no length to compare with; raw_explain_size covers that case.
  if (need < 0 || have == stored) return no_explanation(buf, len);
  char name[80];
  describe_form(img->fmt, img->bpp, img->pal, name);
  const int width = int(img->width), height = int(img->height);
  const auto bytes = static_cast<long long>(have);
  if (have < need)
    return explanation(buf, len, "%s holds %lld bytes, but a %d x %d %s image needs %d (%lld more)",
                       subject, bytes, width, height, name, int(need),
                       static_cast<long long>(need - have));
  // stored exceeds need by at most one, so have equals need here and "one less" is exact.
  if (have < stored)
    return explanation(buf, len,
                       "%s holds %lld bytes, one less than the %d of the %d x %d %s image: the "
                       "half byte of its last pixel is missing and was read as 0",
                       subject, bytes, int(stored), width, height, name);
  return explanation(buf, len,
                     "%s holds %lld bytes, %lld more than the %d x %d %s image needs; they were "
                     "not read",
                     subject, bytes, static_cast<long long>(have - stored), width, height, name);
}

extern "C" int32_t raw_explain_combination(int32_t fmt, int32_t bpp, int32_t pal, char *buf,
                                           size_t len) {
  if (raw_valid_combo(fmt, bpp, pal)) return no_explanation(buf, len);
  char name[80];
  describe_form(fmt, bpp, pal, name);
  return explanation(buf, len,
                     "given: %s; the forms are i at 4 or 8 bits, ia at 4, 8 or 16, rgba at 16 or "
                     "32, and rgba at 16 with a palette of 16 or 256",
                     name);
}

extern "C" int32_t raw_explain_size(const raw_image *img, char *buf, size_t len) {
  if (img == nullptr) return volkra::refuse();
  // raw_get_size also gives -1 for a negative side, so the signs are tested before the size is
  // blamed. With both sides positive, 8192 x 8192 pixels at 32 bits make 2^31 bits, one more than
  // INT32_MAX.
  if (raw_get_size(img) >= 0) return no_explanation(buf, len);
  const int width = int(img->width), height = int(img->height);
  if (width < 0 && height < 0)
    return explanation(buf, len, "the width %d and the height %d are negative", width, height);
  if (width < 0) return explanation(buf, len, "the width %d is negative", width);
  if (height < 0) return explanation(buf, len, "the height %d is negative", height);
  char name[80];
  describe_form(img->fmt, img->bpp, img->pal, name);
  return explanation(buf, len,
                     "%d x %d pixels of %s are beyond the largest image: fewer than 2^31 bits "
                     "(2^26 pixels at 32 bits per pixel)",
                     width, height, name);
}

extern "C" int32_t raw_explain_index(const raw_image *img, const char *palette, char *buf,
                                     size_t len) {
  if (img == nullptr || palette == nullptr) return volkra::refuse();
  // Beyond this test the width is positive, so the divisions below are defined, and the pixel
  // count is within what the record can hold.
  if (img->pal == 0 || img->data == nullptr || img->width <= 0 || img->height <= 0 ||
      !volkra::consistent(*img))
    return no_explanation(buf, len);
  const int64_t n = volkra::pixel_count(*img);
  for (int64_t i = 0; i < n && i <= INT32_MAX; ++i) {
    const auto k = int32_t(i);
    // Palette types other than RAW_PAL_16 have 8-bit indices, the same choice as in
    // stored_pixel_bits.
    const int index =
        img->pal == RAW_PAL_16 ? volkra::read_pixel_4(img, k) : volkra::read_pixel_8(img, k);
    if (index < img->pal_entries) continue;
    // Pixels run row by row: at width 10, pixel 23 is x 3, y 2. Only the first bad pixel is
    // reported.
    return explanation(buf, len, "pixel %d (x %d, y %d) holds index %d, but %s holds %d colours",
                       int(k), int(k % img->width), int(k / img->width), index, palette,
                       int(img->pal_entries));
  }
  return no_explanation(buf, len);
}

extern "C" int32_t raw_explain_name(const char *name, char *buf, size_t len) {
  if (name == nullptr) return volkra::refuse();
  // std::string can throw when memory runs out, so the work runs inside guard, with -1 as the
  // failure value.
  return volkra::guard(-1, [&] {
    // The pieces are read one by one, as the whole name is, to find the
    // first that fails.
    const std::string text(name);
    for (size_t start = 0; start < text.size();) {
      // Without a further underscore, find gives npos and min turns it into the end of the text.
      // Doubled underscores give empty pieces, which are skipped below.
      const size_t end = std::min(text.find('_', start), text.size());
      const std::string piece = text.substr(start, end - start);
      start = end + 1;
      // A fresh record for each piece is enough, because no property's check depends on another;
      // the parsed values are thrown away.
      raw_image scratch{};
      if (piece.empty() || name_gen_raw(piece.c_str(), &scratch) == 0) continue;
      // Must be read before another call can change errno. "w.3000000000" gives ERANGE, "w.0"
      // gives EINVAL.
      const bool out_of_range = errno == ERANGE;
      for (const property_rule &rule : property_rules) {
        // A refused piece has one of these prefixes, since name_gen_raw ignores other tokens.
        if (piece.compare(0, std::strlen(rule.prefix), rule.prefix) != 0) continue;
        return explanation(buf, len, "the piece '%s' of the name is %s: %s takes %s",
                           piece.c_str(), out_of_range ? "out of range" : "refused", rule.prefix,
                           rule.takes);
      }
    }
    return no_explanation(buf, len);
  });
}
