// PNG beyond the plain bridge: every PNG in, and colour-indexed images
// through indexed PNGs both ways.
//
//   png_to_raw_flags    with RAW_PNG_ANY, every valid PNG into an rgba32
//                       record through libpng's own transformations (expand
//                       palette and low-bit grey, tRNS to alpha, grey to RGB,
//                       strip 16, add opaque alpha, interlace handling).
//   raw_to_png_indexed  a colour-indexed record as a colour-type-3 PNG of
//                       bit depth 4 or 8, its palette in PLTE and tRNS.
//   png_to_raw_indexed  an indexed PNG into a colour-indexed record keeping
//                       its indices and palette, or rgba32 when it does not
//                       fit, with the reason; one read of the file either way.
//
// The imports refuse an image of 2^26 pixels or more, as the plain import
// does, and leave the record as it was when they fail. libpng reports its own
// errors and warnings on standard error.
//
// An import reads the file once: the header first, then the rows in the form
// that the header calls for, into a temporary record that the caller's record
// takes only once the whole call has succeeded. The functions that call
// setjmp (read_header, read_rows, write_indexed) keep png_support.h's rule.
#include "png/png_export.h"

#include "png/png_compression.h"

#include "png/png_support.h"
#include "core/c_boundary.h"
#include "core/readwrite.h"
#include "codecs/rgba.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

using volkra::refuse;
using volkra::scoped_record;

namespace {

constexpr uint32_t known_flags = RAW_PNG_ANY;

// Gives `to` what `from` holds, releasing to's buffers first; `from` is left
// empty.
void move_record(scoped_record &from, raw_image &to) {
  raw_clean(&to);
  to = from.img;
  from.img = raw_image{};
}

// Row y of `height` rows of `stride` bytes from `base`, for libpng; an empty
// table with errno ENOMEM when it cannot be had.
std::vector<png_bytep> row_table(uint8_t *base, size_t stride, size_t height) {
  std::vector<png_bytep> rows;
  try {
    rows.resize(height);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return rows;
  }
  for (size_t y = 0; y < height; ++y) rows[y] = base + y * stride;
  return rows;
}

// ---- Import ------------------------------------------------------------------

struct png_header {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0;
};

// An open PNG file, read up to its image data.
struct png_source {
  volkra::file_ptr file;
  volkra::libpng_reader reader;
  png_header header;
};

// Reads the chunks before the image data, whose signature has been read:
// 0, or -1 after a fatal libpng error (EINVAL, or ENOMEM when memory ran
// out).
int read_header(volkra::libpng_reader &r, std::FILE *file, png_header &h) {
  if (setjmp(png_jmpbuf(r.png)) != 0) return r.fatal();
  png_init_io(r.png, file);
  png_set_sig_bytes(r.png, int(volkra::png_signature_size));
  volkra::skip_unused_chunks(r.png);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &h.width, &h.height, &h.depth, &h.colour_type, &h.interlace,
               nullptr, nullptr);
  return 0;
}

// Opens the file and reads it up to the image data; an image that an rgba32
// record cannot hold is refused before any row is taken. A file that cannot
// be read gives the read's errno (EISDIR for a folder).
int open_source(const char *path, png_source &src) {
  if (volkra::open_png(path, src.file, true) != 0 || src.reader.create() != 0 ||
      read_header(src.reader, src.file.get(), src.header) != 0)
    return -1;
  if (!volkra::fits_rgba32_record(src.header.width, src.header.height)) return refuse();
  return 0;
}

using transform_fn = void (*)(png_structp, png_infop, const png_header &);

// 8-bit R, G, B, A from every kind of PNG, by libpng's own transformations.
void to_rgba8(png_structp png, png_infop info, const png_header &h) {
  const bool grey = (h.colour_type & PNG_COLOR_MASK_COLOR) == 0;
  // libpng drops a tRNS chunk that a file with an alpha channel carries.
  const bool keyed = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (h.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (grey && h.depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (keyed) png_set_tRNS_to_alpha(png);
  if (h.depth == 16) png_set_strip_16(png);
  if (grey) png_set_gray_to_rgb(png);
  if ((h.colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !keyed)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
}

// One byte per index of a palette PNG: libpng unpacks 1-, 2- and 4-bit ones.
void to_index_bytes(png_structp png, png_infop, const png_header &) { png_set_packing(png); }

// A record form that the rows are read into, and how libpng makes them.
struct row_form {
  int32_t fmt, bpp, pal;
  size_t pixel_bytes;
  transform_fn transform;
};

constexpr row_form rgba32_rows{RAW_FMT_RGBA, 32, RAW_PAL_NONE, 4, to_rgba8};
// The indices as a 256-colour record whose palette is still to be filled.
constexpr row_form index_rows{RAW_FMT_RGBA, 16, RAW_PAL_256, 1, to_index_bytes};

// Has libpng transform the rows, which must come out `row_bytes` wide, and
// reads them into `rows`, then the chunks up to IEND: 0, or -1 as
// read_header fails.
int read_rows(volkra::libpng_reader &r, const png_header &h, transform_fn transform,
              size_t row_bytes, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png)) != 0) return r.fatal();
  transform(r.png, r.info, h);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  if (png_get_rowbytes(r.png, r.info) != row_bytes) return refuse();
  png_read_image(r.png, rows);
  png_read_end(r.png, r.info);
  return 0;
}

// Reads the image into `out`, a new record of the form at the file's size,
// whose rows are the ones libpng fills: 0 or -1 with errno.
int read_image(png_source &src, const row_form &form, scoped_record &out) {
  const png_header &h = src.header;
  out.img.fmt = form.fmt;
  out.img.bpp = form.bpp;
  out.img.pal = form.pal;
  out.img.width = int32_t(h.width);  // both below 2^26 here
  out.img.height = int32_t(h.height);
  if (raw_alloc_structures(out.get()) != 0) return -1;
  const size_t stride = size_t{h.width} * form.pixel_bytes;
  std::vector<png_bytep> rows = row_table(out.img.data, stride, h.height);
  if (rows.empty()) return -1;
  return read_rows(src.reader, h, form.transform, stride, rows.data());
}

// The file's palette as rgba32 words: PLTE with its tRNS alpha, and past
// PLTE what libpng's expansion gives an index there, opaque black.
struct file_palette {
  std::array<uint32_t, 256> words{};
  int32_t entries = 0;
};

file_palette palette_of(const volkra::libpng_reader &r) {
  png_colorp colours = nullptr;
  int entries = 0;
  png_get_PLTE(r.png, r.info, &colours, &entries);
  png_bytep alpha = nullptr;
  int alpha_entries = 0;
  png_get_tRNS(r.png, r.info, &alpha, &alpha_entries, nullptr);

  file_palette p;
  p.entries = entries;
  for (int k = 0; k < 256; ++k) {
    if (k >= entries) {
      p.words[size_t(k)] = volkra::rgba32_word(0, 0, 0, 0xFF);
      continue;
    }
    const png_color &c = colours[k];
    p.words[size_t(k)] =
        volkra::rgba32_word(c.red, c.green, c.blue, k < alpha_entries ? alpha[k] : 0xFF);
  }
  return p;
}

// Whether indices and palette fit a record of `pal`, and if not, why.
raw_png_fit fit_of(const raw_image &indices, int32_t entries, int32_t pal) {
  raw_png_fit fit{RAW_PNG_KEPT, entries, -1, -1};
  if (entries > pal) {
    fit.reason = RAW_PNG_TOO_MANY_ENTRIES;
    return fit;
  }
  const uint8_t *begin = indices.data;
  const uint8_t *end = begin + volkra::pixel_count(indices);
  const uint8_t *beyond = std::find_if(begin, end, [&](uint8_t k) { return k >= entries; });
  if (beyond != end) {
    fit.reason = RAW_PNG_INDEX_BEYOND;
    fit.pixel = int32_t(beyond - begin);
    fit.index = *beyond;
  }
  return fit;
}

// With compaction asked for: when PLTE holds more entries than `pal` but
// the pixels use no more than `pal` of them, and none lies beyond PLTE,
// keeps the used entries in their order and renumbers the indices to them.
// Whether it did.
bool compact(raw_image &indices, file_palette &palette, int32_t pal, raw_png_fit &fit) {
  if (fit.reason != RAW_PNG_TOO_MANY_ENTRIES) return false;
  std::array<bool, 256> used{};
  const int64_t n = volkra::pixel_count(indices);
  for (int64_t i = 0; i < n; ++i) used[indices.data[i]] = true;
  std::array<uint8_t, 256> renumbered{};
  file_palette kept;
  for (int32_t k = 0; k < 256; ++k) {
    if (!used[size_t(k)]) continue;
    if (k >= palette.entries || kept.entries == pal) return false;
    renumbered[size_t(k)] = uint8_t(kept.entries);
    kept.words[size_t(kept.entries++)] = palette.words[size_t(k)];
  }
  for (int64_t i = 0; i < n; ++i) indices.data[i] = renumbered[indices.data[i]];
  fit = {RAW_PNG_COMPACTED, palette.entries, -1, kept.entries};
  palette = kept;
  return true;
}

// Makes `out` the colour-indexed record of `pal` with the indices and the
// palette narrowed as rgba32_to_rgba narrows: 0 or -1 with errno.
int keep_indices(scoped_record &indices, const file_palette &palette, int32_t pal,
                 scoped_record &out) {
  if (pal == RAW_PAL_256) {
    move_record(indices, out.img);
  } else {
    out.img = indices.img;
    out.img.data = nullptr;
    out.img.palette = nullptr;
    out.img.pal = RAW_PAL_16;
    if (raw_alloc_structures(out.get()) != 0) return -1;
    const int32_t n = int32_t(volkra::pixel_count(indices.img));
    for (int32_t i = 0; i < n; ++i) volkra::write_pixel_4(out.get(), i, indices.img.data[i]);
  }
  for (int32_t k = 0; k < palette.entries; ++k)
    volkra::write_pal(out.get(), k, uint16_t(volkra::word_to_rgba16(palette.words[size_t(k)])));
  out.img.pal_entries = palette.entries;
  return 0;
}

// Makes `out` the rgba32 record of the indices through the palette.
int expand_indices(const raw_image &indices, const file_palette &palette, scoped_record &out) {
  out.img = raw_image{};
  out.img.fmt = RAW_FMT_RGBA;
  out.img.bpp = 32;
  out.img.width = indices.width;
  out.img.height = indices.height;
  if (raw_alloc_structures(out.get()) != 0) return -1;
  const int32_t n = int32_t(volkra::pixel_count(indices));
  for (int32_t i = 0; i < n; ++i)
    volkra::write_pixel_32(out.get(), i, palette.words[indices.data[i]]);
  return 0;
}

// ---- Export ------------------------------------------------------------------

// PLTE and tRNS of a colour-indexed record: its entries widened as the
// expansion widens them; tRNS up to the last transparent entry, if any.
struct png_palette {
  std::array<png_color, 256> colours{};
  std::array<png_byte, 256> alpha{};
  int entries = 0;
  int alpha_entries = 0;
};

png_palette png_palette_of(const raw_image &img) {
  png_palette p;
  p.entries = img.pal_entries;
  for (int32_t k = 0; k < img.pal_entries; ++k) {
    const uint32_t word = volkra::rgba16_to_word(volkra::read_pal(&img, k));
    p.colours[size_t(k)] = {png_byte(volkra::red_of(word)), png_byte(volkra::green_of(word)),
                            png_byte(volkra::blue_of(word))};
    p.alpha[size_t(k)] = png_byte(volkra::alpha_of(word));
    if (p.alpha[size_t(k)] != 0xFF) p.alpha_entries = k + 1;
  }
  return p;
}

bool has_index_beyond_palette(const raw_image &img) {
  const int32_t n = int32_t(volkra::pixel_count(img));
  const auto read_index = img.pal == RAW_PAL_16 ? volkra::read_pixel_4 : volkra::read_pixel_8;
  for (int32_t i = 0; i < n; ++i)
    if (read_index(&img, i) >= img.pal_entries) return true;
  return false;
}

// The rows of a colour-indexed record as libpng takes them. They are the
// record's own bytes when every row begins on a byte; 4-bit rows of an odd
// width are repacked into `packed`. libpng copies each row before it
// filters it, so it never writes to them. 0, or -1 with errno ENOMEM.
int index_rows_of(const raw_image &img, std::vector<uint8_t> &packed,
                  std::vector<png_bytep> &rows) {
  const size_t width = size_t(img.width), height = size_t(img.height);
  uint8_t *base = img.data;
  size_t stride = img.pal == RAW_PAL_16 ? width / 2 : width;
  if (img.pal == RAW_PAL_16 && width % 2 != 0) {
    stride = (width + 1) / 2;
    try {
      packed.assign(stride * height, 0);
    } catch (const std::bad_alloc &) {
      errno = ENOMEM;
      return -1;
    }
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        const uint8_t index = volkra::read_pixel_4(&img, int32_t(y * width + x));
        packed[y * stride + x / 2] |= uint8_t(x % 2 == 0 ? index << 4 : index);
      }
    base = packed.data();
  }
  rows = row_table(base, stride, height);
  return rows.empty() ? -1 : 0;
}

// Writes the colour-indexed record as an indexed PNG: 0, or -1 after a
// fatal libpng error (EINVAL, or ENOMEM when memory ran out).
int write_indexed(volkra::libpng_writer &w, std::FILE *file, const raw_image &img,
                  const png_palette &palette, png_bytepp rows) {
  if (setjmp(png_jmpbuf(w.png)) != 0) return w.fatal();
  w.write_to(file);
  png_set_IHDR(w.png, w.info, png_uint_32(img.width), png_uint_32(img.height),
               img.pal == RAW_PAL_16 ? 4 : 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(w.png, w.info, palette.colours.data(), palette.entries);
  if (palette.alpha_entries > 0)
    png_set_tRNS(w.png, w.info, palette.alpha.data(), palette.alpha_entries, nullptr);
  png_write_info(w.png, w.info);
  png_write_image(w.png, rows);
  png_write_end(w.png, w.info);
  return 0;
}

}  // namespace

namespace {

int import_any(const char *path, raw_image *img, uint32_t flags) {
  if (img == nullptr || path == nullptr || path[0] == '\0' || (flags & ~known_flags) != 0)
    return refuse();
  if ((flags & RAW_PNG_ANY) == 0) return png_to_raw(path, img);

  png_source src;
  scoped_record made;
  if (open_source(path, src) != 0 || read_image(src, rgba32_rows, made) != 0) return -1;
  move_record(made, *img);
  return 0;
}

int import_indexed(const char *path, raw_image *img, int32_t pal, raw_png_fit *fit,
                   bool compacting) {
  if (img == nullptr || path == nullptr || path[0] == '\0' ||
      (pal != RAW_PAL_16 && pal != RAW_PAL_256))
    return refuse();

  png_source src;
  if (open_source(path, src) != 0) return -1;
  scoped_record made;
  raw_png_fit found{RAW_PNG_NOT_INDEXED, 0, -1, -1};
  if (src.header.colour_type != PNG_COLOR_TYPE_PALETTE) {
    if (read_image(src, rgba32_rows, made) != 0) return -1;
  } else {
    scoped_record indices;
    if (read_image(src, index_rows, indices) != 0) return -1;
    file_palette palette = palette_of(src.reader);
    found = fit_of(indices.img, palette.entries, pal);
    const bool kept = found.reason == RAW_PNG_KEPT ||
                      (compacting && compact(indices.img, palette, pal, found));
    const int result = kept ? keep_indices(indices, palette, pal, made)
                            : expand_indices(indices.img, palette, made);
    if (result != 0) return -1;
  }
  move_record(made, *img);
  if (fit != nullptr) *fit = found;
  return 0;
}

}  // namespace

extern "C" int png_to_raw_flags(const char *path, raw_image *img, uint32_t flags) {
  return volkra::guard(-1, [&] { return import_any(path, img, flags); });
}

extern "C" int png_to_raw_indexed(const char *path, raw_image *img, int32_t pal,
                                  raw_png_fit *fit) {
  return volkra::png_import_indexed(path, img, pal, fit, false);
}

int volkra::png_import_indexed(const char *path, raw_image *img, int32_t pal, raw_png_fit *fit,
                               bool compacting) {
  return volkra::guard(-1, [&] { return import_indexed(path, img, pal, fit, compacting); });
}

namespace volkra {

namespace {

int export_indexed(const raw_image *img, const char *path, int *system_error,
                   int32_t compression) {
  if (!valid_export(img, path, system_error)) return refuse();
  if (img->pal == RAW_PAL_NONE)
    return png_export(img, path, system_error, compression) == 0 ? 0 : -1;

  // Only the two palette types have an indexed PNG, of 4- or 8-bit pixels.
  // The export through rgba32 refuses the same records before any file is
  // made, and so is a palette of more entries than its type holds.
  if ((img->pal != RAW_PAL_16 && img->pal != RAW_PAL_256) || volkra::pixel_count(*img) <= 0 ||
      raw_get_size(img) < 0 || img->pal_entries <= 0 || img->pal_entries > img->pal ||
      img->palette == nullptr || img->data == nullptr || has_index_beyond_palette(*img))
    return refuse();

  const png_palette palette = png_palette_of(*img);
  std::vector<uint8_t> packed;
  std::vector<png_bytep> rows;
  if (index_rows_of(*img, packed, rows) != 0) return -1;

  // Written to a temporary beside the target and put in place at the end,
  // as the plain export does.
  const int result =
      write_compressed_png_file(path, system_error, compression,
                                [&](libpng_writer &writer, std::FILE *stream) {
        return write_indexed(writer, stream, *img, palette, rows.data());
      });
  return result == 0 ? 0 : -1;
}

}  // namespace

int png_export_indexed(const raw_image *img, const char *path, int *system_error,
                       int32_t compression) {
  return guard(-1, [&] { return export_indexed(img, path, system_error, compression); });
}

}  // namespace volkra

extern "C" int raw_to_png_indexed(const raw_image *img, const char *path) {
  return volkra::png_export_indexed(img, path, nullptr);
}
