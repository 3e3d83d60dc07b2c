// Notes: "note: " lines on standard error, each computed from what the
// stage that failed (or succeeded) knows.
#include "notes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

struct form {
  int32_t fmt, bpp, pal;
  const char *name;
};

constexpr form forms[] = {
    {RAW_FMT_I, 4, 0, "i4"},         {RAW_FMT_I, 8, 0, "i8"},
    {RAW_FMT_IA, 4, 0, "ia4"},       {RAW_FMT_IA, 8, 0, "ia8"},
    {RAW_FMT_IA, 16, 0, "ia16"},     {RAW_FMT_RGBA, 16, 0, "rgba16"},
    {RAW_FMT_RGBA, 32, 0, "rgba32"}, {RAW_FMT_RGBA, 16, RAW_PAL_16, "ci4"},
    {RAW_FMT_RGBA, 16, RAW_PAL_256, "ci8"},
};

// The size of a file, or -1 when it cannot be told.
int64_t file_size(const char *name) {
  struct stat st{};
  if (name == nullptr || ::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

const char *format_word(int32_t fmt) {
  switch (fmt) {
    case RAW_FMT_I: return "i";
    case RAW_FMT_IA: return "ia";
    case RAW_FMT_RGBA: return "rgba";
    default: return "none";
  }
}

// What each property of a name may hold.
struct property_rule {
  const char *prefix;
  const char *takes;
};

constexpr property_rule property_rules[] = {
    {"fmt.", "rgba, ia or i"},
    {"bpp.", "4, 8, 16 or 32"},
    {"pal.", "none, 16 or 256"},
    {"w.", "a whole number from 1 to 2147483647"},
    {"h.", "a whole number from 1 to 2147483647"},
};

}  // namespace

void note(const char *format, ...) {
  std::fputs("note: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

const char *form_name(const raw_image &img) {
  for (const form &f : forms)
    if (f.fmt == img.fmt && f.bpp == img.bpp && f.pal == img.pal) return f.name;
  static thread_local char described[80];
  std::snprintf(described, sizeof described, "fmt %s (%d), bpp %d, pal %d", format_word(img.fmt),
                int(img.fmt), int(img.bpp), int(img.pal));
  return described;
}

void note_short_input(const char *name, const raw_image &img) {
  const int64_t have = file_size(name);
  const int32_t need = raw_get_size(&img);
  if (have < 0 || need < 0 || have >= need) return;
  note("'%s' holds %lld bytes, but a %d x %d %s image needs %d (%lld more)", name,
       static_cast<long long>(have), int(img.width), int(img.height), form_name(img), int(need),
       static_cast<long long>(need - have));
}

void note_input_length(const char *name, const raw_image &img) {
  const int64_t have = file_size(name);
  const int32_t need = raw_get_stored_size(&img);
  if (have < 0 || need < 0 || have == need) return;
  if (have < need) {
    note("'%s' holds %lld bytes, one less than the %d of the %d x %d %s image: the half byte "
         "of its last pixel is missing and was read as 0",
         name, static_cast<long long>(have), int(need), int(img.width), int(img.height),
         form_name(img));
    return;
  }
  note("'%s' holds %lld bytes, %lld more than the %d x %d %s image needs; they were not read",
       name, static_cast<long long>(have), static_cast<long long>(have - need), int(img.width),
       int(img.height), form_name(img));
}

void note_name_refused(const char *name) {
  if (name == nullptr) return;
  // The pieces are read one by one, as the whole name is, to find the one
  // that fails.
  const std::string text(name);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('_', start), text.size());
    const std::string piece = text.substr(start, end - start);
    start = end + 1;
    raw_image scratch{};
    if (piece.empty() || name_gen_raw(piece.c_str(), &scratch) == 0) continue;
    const bool out_of_range = errno == ERANGE;
    for (const property_rule &rule : property_rules) {
      if (piece.compare(0, std::strlen(rule.prefix), rule.prefix) != 0) continue;
      note("the piece '%s' of the name is %s: %s takes %s", piece.c_str(),
           out_of_range ? "out of range" : "refused", rule.prefix, rule.takes);
      return;
    }
  }
}

void note_combination_refused(const raw_image &img, const char *name) {
  if (img.fmt == RAW_FMT_NONE) {
    if (name != nullptr) note("the name '%s' gives no format (fmt.i, fmt.ia or fmt.rgba)", name);
    else note("no format was given");
  }
  note("given: %s; the forms are i at 4 or 8 bits, ia at 4, 8 or 16, rgba at 16 or 32, "
       "and rgba at 16 with a palette of 16 or 256",
       form_name(img));
}

void note_beyond_model(const raw_image &img) {
  if (raw_get_size(&img) >= 0) return;
  if (img.width < 0 && img.height < 0) {
    note("the width %d and the height %d are negative", int(img.width), int(img.height));
    return;
  }
  if (img.width < 0 || img.height < 0) {
    if (img.width < 0) note("the width %d is negative", int(img.width));
    else note("the height %d is negative", int(img.height));
    return;
  }
  note("%d x %d pixels of %s are beyond the largest image: fewer than 2^31 bits "
       "(2^26 pixels at 32 bits per pixel)",
       int(img.width), int(img.height), form_name(img));
}

void note_index_beyond_palette(const raw_image &img, const char *palette_name) {
  if (img.pal == 0 || img.data == nullptr || img.width <= 0 || img.height <= 0) return;
  const int64_t n = int64_t{img.width} * img.height;
  for (int64_t i = 0; i < n && i <= INT32_MAX; ++i) {
    const int32_t k = int32_t(i);
    const int index = img.pal == RAW_PAL_16 ? read_pixel_4(&img, k) : read_pixel_8(&img, k);
    if (index < img.pal_entries) continue;
    note("pixel %d (x %d, y %d) holds index %d, but the palette '%s' holds %d colours", int(k),
         int(k % img.width), int(k / img.width), index, palette_name, int(img.pal_entries));
    return;
  }
}

namespace {

// What the first bytes of a file that is not a PNG suggest it is.
const char *kind_of_file(const unsigned char *b, size_t n) {
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return " (it is a JPEG file)";
  if (n >= 4 && std::memcmp(b, "GIF8", 4) == 0) return " (it is a GIF file)";
  if (n >= 2 && std::memcmp(b, "BM", 2) == 0) return " (it looks like a BMP file)";
  return "";
}

const char *colour_type_name(int type) {
  switch (type) {
    case 0: return "grey";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "grey-alpha";
    case 6: return "RGBA";
    default: return "unknown";
  }
}

uint32_t big_endian(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

namespace {

// What the start of a file says of it as a PNG: the header's fields, or
// (having printed the note that explains it) nothing.
struct png_head {
  uint32_t width, height;
  int depth, colour_type, interlace;
};

std::optional<png_head> read_png_head(const char *name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return std::nullopt;  // the open's own error says why
  unsigned char head[33] = {};
  file.read(reinterpret_cast<char *>(head), sizeof head);
  const size_t n = size_t(file.gcount());
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8) {
    note("'%s' is not a PNG file: it holds only %zu bytes", name, n);
    return std::nullopt;
  }
  if (std::memcmp(head, signature, 8) != 0) {
    note("'%s' is not a PNG file: it does not begin with the PNG signature%s", name,
         kind_of_file(head, n));
    return std::nullopt;
  }
  if (n < 33 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    note("libpng could not read '%s' (see its message above): the file is damaged", name);
    return std::nullopt;
  }
  return png_head{big_endian(head + 16), big_endian(head + 20), head[24], head[25], head[28]};
}

// The refusal of a PNG of 2^26 pixels or more; false for a smaller one.
bool note_png_beyond_model(const char *name, const png_head &h) {
  if (uint64_t{h.width} * h.height < uint64_t{1} << 26) return false;
  note("'%s' is %u x %u pixels: a PNG of 2^26 pixels or more is beyond the largest image", name,
       h.width, h.height);
  return true;
}

void note_png_damaged(const char *name) {
  note("libpng could not read '%s' (see its message above): the file is damaged or cut short",
       name);
}

}  // namespace

void note_png_import_refused(const char *name) {
  const std::optional<png_head> h = read_png_head(name);
  if (!h) return;
  if (h->interlace != 0) {
    note("'%s' is interlaced; --any-png reads interlaced PNGs", name);
    return;
  }
  if (note_png_beyond_model(name, *h)) return;
  if ((h->colour_type != 2 && h->colour_type != 6) || (h->depth != 8 && h->depth != 16)) {
    note("'%s' is a %s PNG at %d bits; only 8- and 16-bit RGB and RGBA PNGs are read: "
         "--any-png reads every PNG",
         name, colour_type_name(h->colour_type), h->depth);
    return;
  }
  note_png_damaged(name);
}

void note_any_png_import_refused(const char *name) {
  const std::optional<png_head> h = read_png_head(name);
  if (h && !note_png_beyond_model(name, *h)) note_png_damaged(name);
}

void note_png_export_refused(const raw_image &img, int system_error) {
  constexpr int32_t libpng_side_limit = 1000000;  // libpng's default user limit
  if (system_error != 0) {
    note("the PNG could not be written: %s", std::strerror(system_error));
  } else if (img.width <= 0 || img.height <= 0 || img.width > libpng_side_limit ||
             img.height > libpng_side_limit) {
    note("libpng writes PNGs of 1 to %d pixels on a side; this image is %d x %d",
         int(libpng_side_limit), int(img.width), int(img.height));
  }
}

void note_name_size(const char *name, const raw_image &written) {
  raw_image said{};
  if (name == nullptr || name_gen_raw(name, &said) != 0) return;
  if ((said.width == 0 || said.width == written.width) &&
      (said.height == 0 || said.height == written.height))
    return;
  const auto side = [](int32_t n) { return n == 0 ? std::string("?") : std::to_string(n); };
  note("the name '%s' says %s x %s, but the image written is %d x %d, the input's size", name,
       side(said.width).c_str(), side(said.height).c_str(), int(written.width),
       int(written.height));
}
