// PNG bridge: raw images to and from PNG files through libpng.
//
//   raw_to_png  writes any raw image as 8-bit RGBA (colour type 6), not
//               interlaced: the chunks IHDR, IDAT and IEND, nothing else.
//   png_to_raw  reads RGB and RGBA files (colour types 2 and 6) of 8 or 16
//               bits per sample, not interlaced, into an rgba32 record; a
//               16-bit sample keeps its high byte, RGB pixels are opaque and
//               samples are taken as stored (no tRNS, gamma or background).
//
// Both refuse an image of 2^26 pixels or more, which an rgba32 record cannot
// hold. libpng reports its own errors and warnings on standard error.
//
// libpng reports a fatal error by a long jump back to the setjmp of the call
// that set it. The two functions that call setjmp (write_png, read_png) hold
// no object with a destructor and use no local set after setjmp on the way
// back: what they take lives in a state record of their caller, which
// releases it in the ordinary way however they return.
#include "png/png_export.h"

#include "core/c_boundary.h"
#include "png/png_compression.h"
#include "core/huge_pages.h"
#include "png/png_support.h"
#include "codecs/translation.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using volkra::refuse;
using volkra::scoped_record;

namespace {

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// ---- Export ----------------------------------------------------------------

// What the export writes: the rgba32 rows of `image`, or, with a
// translation, the rows it gives from `image`'s pixels, a strip at a time.
struct png_write_state {
  volkra::libpng_writer &writer;
  malloc_ptr<png_bytep[]> rows;
  malloc_ptr<png_byte[]> strip;  // translated rows
  const raw_image *image = nullptr;
  const volkra::translation *translation = nullptr;
};

// Rows per strip of translated rows: about 1 MiB, and an even number of
// pixels for 4-bit pixels, so that every strip starts on a byte.
size_t rows_per_strip(const raw_image &img) {
  const size_t width = size_t(img.width);
  size_t rows = std::clamp<size_t>((size_t{1} << 20) / (width * 4), 1, size_t(img.height));
  const bool four_bit = img.pal == RAW_PAL_16 || (img.pal == 0 && img.bpp == 4);
  if (four_bit && width % 2 != 0 && rows % 2 != 0) rows = std::min(rows + 1, size_t(img.height));
  return rows;
}

int64_t stored_bits(const raw_image &img) {
  if (img.pal != 0) return img.pal == RAW_PAL_16 ? 4 : 8;
  return img.bpp;
}

// Writes the state's image to the file: 0, the errno value of a failed
// allocation (libpng's own too), or -1 with EINVAL after any other fatal
// libpng error.
int write_png(png_write_state &state, std::FILE *file) {
  png_structp png = state.writer.png;
  png_infop info = state.writer.info;
  // A failed allocation of libpng's is one of the export's allocations,
  // whose errno value is the result.
  if (setjmp(png_jmpbuf(png)) != 0)
    return state.writer.out_of_memory ? (errno = ENOMEM) : refuse();

  const raw_image &image = *state.image;
  state.writer.write_to(file);
  // libpng refuses a zero or negative size, or one beyond its limits, here.
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_packing(png);
  png_write_info(png, info);

  const size_t width = size_t(image.width);
  const size_t height = size_t(image.height);
  const size_t stride = width * 4;
  if (state.translation == nullptr) {
    // The rows of an rgba32 record are already R, G, B, A samples: libpng
    // takes them where they lie.
    state.rows.reset(static_cast<png_bytep *>(std::calloc(height, sizeof(png_bytep))));
    if (!state.rows) return errno;
    for (size_t y = 0; y < height; ++y) state.rows[y] = image.data + y * stride;
    png_set_rows(png, info, state.rows.get());
    png_write_image(png, state.rows.get());
  } else {
    const size_t strip_rows = rows_per_strip(image);
    state.rows.reset(static_cast<png_bytep *>(std::calloc(strip_rows, sizeof(png_bytep))));
    state.strip.reset(static_cast<png_bytep>(std::malloc(strip_rows * stride)));
    if (!state.rows || !state.strip) return errno;
    for (size_t y = 0; y < strip_rows; ++y) state.rows[y] = state.strip.get() + y * stride;
    const size_t bits = size_t(stored_bits(image));
    for (size_t y = 0; y < height; y += strip_rows) {
      const size_t rows = std::min(strip_rows, height - y);
      state.translation->run(image.data + y * width * bits / 8, state.strip.get(), rows * width);
      png_write_rows(png, state.rows.get(), png_uint_32(rows));
    }
  }
  png_write_end(png, info);
  return 0;
}

// ---- Import ----------------------------------------------------------------

struct png_read_state {
  volkra::libpng_reader reader;
  malloc_ptr<png_bytep[]> rows;
  malloc_ptr<png_byte[]> pixels;  // the rows as read, back to back
  int32_t width = 0;
  int32_t height = 0;
  int colour_type = 0;
  int depth = 0;
};

// Reads the header and the rows of the file, whose signature has been read,
// into the state. 0 or -1 (EINVAL).
int read_png(png_read_state &state, std::FILE *file) {
  png_structp png = state.reader.png;
  png_infop info = state.reader.info;
  if (setjmp(png_jmpbuf(png)) != 0) return refuse();

  png_init_io(png, file);
  png_set_sig_bytes(png, int(volkra::png_signature_size));
  volkra::skip_unused_chunks(png);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &state.depth, &state.colour_type, &interlace, nullptr,
               nullptr);
  // libpng keeps both dimensions below 2^31.
  state.width = int32_t(width);
  state.height = int32_t(height);
  if (interlace != PNG_INTERLACE_NONE) {
    volkra::diagnose("libvolkra: %s: %s: %d: interlaced png not supported", __FILE_NAME__,
                 __func__, __LINE__);
    return refuse();
  }
  if (!volkra::fits_rgba32_record(width, height)) return refuse();

  if (state.depth > 8) png_set_strip_16(png);
  // RGB rows gain an opaque alpha byte per pixel as libpng reads them, so
  // that the rows of RGB and RGBA files alike are rgba32 pixels, back to
  // back.
  if (state.colour_type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);

  // Rows are as wide as libpng's rows after those changes.
  const size_t stride = png_get_rowbytes(png, info);
  state.rows.reset(static_cast<png_bytep *>(std::calloc(height, sizeof(png_bytep))));
  state.pixels.reset(static_cast<png_bytep>(std::malloc(height * stride)));
  if (!state.rows || !state.pixels) return refuse();
  volkra::advise_huge_pages(state.pixels.get(), height * stride);
  for (size_t y = 0; y < height; ++y) state.rows[y] = state.pixels.get() + y * stride;

  png_read_image(png, state.rows.get());
  png_read_end(png, info);
  return 0;
}

}  // namespace

namespace volkra {

namespace {

// Writes the PNG into `file`, opened here and closed, not committed.
int export_png_into(const raw_image *img, const char *path, output_file &file,
                    int *system_error, int32_t compression) {
  if (!valid_export(img, path, system_error)) return refuse();
  // A record of pixels without a pixel buffer has no image to write: its
  // decoding is refused, as that of a colour-indexed one is, before any
  // file is made.
  if (img->data == nullptr && pixel_count(*img) > 0) {
    errno = EINVAL;
    return EINVAL;
  }

  // An rgba32 record is written as it lies, any other form translated a
  // strip at a time; only a record that these cannot take (no rows) is
  // decoded whole first, which says how it fails.
  const raw_image *image = img;
  translation strips;
  const translation *by_strips = nullptr;
  scoped_record rgba32;
  const bool has_rows = img->data != nullptr && img->width > 0 && img->height > 0;
  if (!(is_rgba32(*img) && has_rows && raw_get_size(img) >= 0)) {
    if (has_rows) {
      const raw_image rgba32_form{RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, nullptr, 0, 0, nullptr};
      if (strips.prepare(*img, rgba32_form) != 0) return errno;
      by_strips = &strips;
    } else {
      if (raw_to_rgba32(img, rgba32.get()) != 0) return errno;
      image = rgba32.get();
    }
  }

  // Written to a temporary beside the target, put in place by the caller:
  // a failed export leaves the target as it was.
  return write_compressed_png_into(file, path, system_error, compression,
                                   [&](libpng_writer &writer, std::FILE *stream) {
    png_write_state state{writer, nullptr, nullptr, image, by_strips};
    return write_png(state, stream);
  });
}

}  // namespace

// Memory that runs out is an allocation's failure, whose errno value is the
// result.
int png_export_into(const raw_image *img, const char *path, output_file &file,
                    int *system_error, int32_t compression) {
  return guard(ENOMEM,
               [&] { return export_png_into(img, path, file, system_error, compression); });
}

int png_export(const raw_image *img, const char *path, int *system_error, int32_t compression) {
  return guard(ENOMEM, [&] {
    output_file file;
    const int result = export_png_into(img, path, file, system_error, compression);
    return result != 0 ? result : commit_png(file, system_error);
  });
}

}  // namespace volkra

extern "C" int raw_to_png(const raw_image *img, const char *path) {
  return volkra::png_export(img, path, nullptr);
}

namespace {

int import_png(const char *path, raw_image *img) {
  if (img == nullptr || path == nullptr || path[0] == '\0') return refuse();

  volkra::file_ptr file;
  if (volkra::open_png(path, file) != 0) return -1;

  png_read_state state;
  if (state.reader.create() != 0) return refuse();

  if (read_png(state, file.get()) != 0) return -1;
  // Grey, palette and grey with alpha.
  if (state.colour_type != PNG_COLOR_TYPE_RGB && state.colour_type != PNG_COLOR_TYPE_RGB_ALPHA)
    return refuse();

  // The image is made in a record of its own and given to img only when it
  // is complete, so that a failed import leaves img as it was.
  // The rows, back to back, are the rgba32 buffer byte for byte: the record
  // takes them instead of a copy.
  scoped_record image(RAW_FMT_RGBA, 32, RAW_PAL_NONE, state.width, state.height);
  image.img.data = state.pixels.release();
  image.move_into(*img);
  return 0;
}

}  // namespace

extern "C" int png_to_raw(const char *path, raw_image *img) {
  return volkra::guard(-1, [&] { return import_png(path, img); });
}
