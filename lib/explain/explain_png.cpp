// Explanations of PNG files that were not read or written, from what the
// first bytes of a file and a record's size say.
#include "explain/explain.h"

#include "core/record.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// What the first bytes of a file that is not a PNG suggest it is.
const char *kind_of_file(const unsigned char *b, size_t n) {
  // Each length test comes before the bytes it covers are read. The results begin with a space
  // because they are appended directly to a sentence. Two letters are weak evidence, hence "looks
  // like" for BMP.
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return " (it is a JPEG file)";
  if (n >= 4 && std::memcmp(b, "GIF8", 4) == 0) return " (it is a GIF file)";
  if (n >= 2 && std::memcmp(b, "BM", 2) == 0) return " (it looks like a BMP file)";
  return "";
}

// The codes are those of the colour type byte in a PNG header.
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

// Each byte is widened before its shift, so a first byte of 0x80 or more does not reach a sign
// bit. The bytes 0, 0, 1, 0 give 256.
uint32_t big_endian(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// libpng's default limit on a side.
constexpr int32_t libpng_side_limit = 1000000;

}  // namespace

using volkra::explanation;
using volkra::no_explanation;

// Assumes that an import has already failed: an intact PNG of a supported kind would fall through
// to the last message. The tests run from the outside in, and each relies on those before it.
extern "C" int32_t raw_explain_png_import(const char *path, const char *shown, uint32_t flags,
                                          const char *every_png, char *buf, size_t len) {
  if (path == nullptr || every_png == nullptr) return volkra::refuse();
  // shown appears only in the messages; path is what gets opened.
  if (shown == nullptr) shown = path;
  // Holds the 8-byte signature and the whole IHDR chunk: 4 bytes of length, 4 of type, 13 of data
  // and 4 of checksum.
  unsigned char head[33] = {};
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return no_explanation(buf, len);  // the open's own error says why
  struct stat status {};
  // On POSIX systems a folder can be opened for reading and then yields no bytes; without this
  // test it would be reported as a file of 0 bytes.
  const bool folder = ::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
  const size_t n = folder ? 0 : std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (folder) return explanation(buf, len, "'%s' is a folder, not a file", shown);

  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8)
    return explanation(buf, len, "'%s' is not a PNG file: it holds only %zu bytes", shown, n);
  if (std::memcmp(head, signature, 8) != 0)
    return explanation(buf, len,
                       "'%s' is not a PNG file: it does not begin with the PNG signature%s",
                       shown, kind_of_file(head, n));
  // The chunk type follows the signature and the 4-byte length, hence offset 12. Past this test
  // all header fields read below are present.
  if (n < 33 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return explanation(buf, len, "libpng could not read '%s' (see its message above): the file "
                       "is damaged", shown);

  const uint32_t width = big_endian(head + 16), height = big_endian(head + 20);
  const int depth = head[24], colour_type = head[25], interlace = head[28];
  const bool every = (flags & RAW_PNG_ANY) != 0;
  if (interlace != 0 && !every)
    return explanation(buf, len, "'%s' is interlaced; %s reads interlaced PNGs", shown, every_png);
  // The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32. The limit ignores the
  // file's depth: 8192 x 8192 is exactly 2^26 and is reported.
  if (uint64_t{width} * height >= uint64_t{1} << 26)
    return explanation(buf, len,
                       "'%s' is %u x %u pixels: a PNG of 2^26 pixels or more is beyond the "
                       "largest image",
                       shown, width, height);
  // These limits on kind and depth hold only without RAW_PNG_ANY.
  if (!every && ((colour_type != 2 && colour_type != 6) || (depth != 8 && depth != 16)))
    return explanation(buf, len,
                       "'%s' is a %s PNG at %d bits; only 8- and 16-bit RGB and RGBA PNGs are "
                       "read: %s reads every PNG",
                       shown, colour_type_name(colour_type), depth, every_png);
  // The header gave no reason, so the fault is put down to the data after it.
  return explanation(buf, len,
                     "libpng could not read '%s' (see its message above): the file is damaged "
                     "or cut short",
                     shown);
}

extern "C" int32_t raw_explain_png_export(const raw_image *img, char *buf, size_t len) {
  if (img == nullptr) return volkra::refuse();
  // A side of 0 is reported too, although an empty image is a valid record elsewhere.
  if (img->width > 0 && img->height > 0 && img->width <= libpng_side_limit &&
      img->height <= libpng_side_limit)
    return no_explanation(buf, len);
  return explanation(buf, len, "libpng writes PNGs of 1 to %d pixels on a side; this image is "
                     "%d x %d",
                     int(libpng_side_limit), int(img->width), int(img->height));
}

extern "C" int32_t raw_explain_png_fit(const raw_png_fit *fit, const char *shown, int32_t pal,
                                       int32_t width, char *buf, size_t len) {
  if (fit == nullptr || shown == nullptr) return volkra::refuse();
  // pal and width are used only by the reasons whose text needs them, so width may be 0 for the
  // others.
  switch (fit->reason) {
    case RAW_PNG_NOT_INDEXED:
      return explanation(buf, len, "'%s' is not an indexed PNG, so --indexed-png kept no indices: its "
                         "colours were quantized into a new palette",
                         shown);
    case RAW_PNG_TOO_MANY_ENTRIES:
      return explanation(buf, len, "'%s' holds %d palette entries, more than the output's %d: its "
                         "colours were quantized into a new palette",
                         shown, int(fit->entries), int(pal));
    // Here fit->index is the number of entries in use; for RAW_PNG_INDEX_BEYOND the same field is
    // the index of the offending pixel.
    case RAW_PNG_COMPACTED:
      return explanation(buf, len, "'%s' holds %d palette entries, more than the output's %d, "
                         "but its pixels use only %d: the unused ones were dropped and the "
                         "indices renumbered, so the image is kept exactly",
                         shown, int(fit->entries), int(pal), int(fit->index));
    case RAW_PNG_INDEX_BEYOND:
      // Guards the division and remainder below. At width 16, pixel 35 is x 3, y 2.
      if (width <= 0) return volkra::refuse();
      return explanation(buf, len, "pixel %d (x %d, y %d) of '%s' holds index %d, but its palette "
                         "holds %d colours: its colours were quantized into a new palette",
                         int(fit->pixel), int(fit->pixel % width), int(fit->pixel / width),
                         shown, int(fit->index), int(fit->entries));
    // Any other reason counts as nothing to explain and gives an empty text.
    default: return no_explanation(buf, len);
  }
}
