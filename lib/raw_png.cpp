// PNG bridge: raw images to and from PNG files through libpng.
//
// libpng reports a fatal error by a long jump back to the setjmp of the call
// that set it. The two functions that call setjmp (write_png, read_png) hold
// no object with a destructor and use no local set after setjmp on the way
// back: what they take lives in a state record of their caller, which
// releases it in the ordinary way however they return.
#include "raw_png.h"

#include "output_file.h"
#include "volkra.h"

#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using volkra::refuse;
using volkra::scoped_record;

namespace {

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// ---- Export ----------------------------------------------------------------

struct png_write_state {
  png_structp png = nullptr;
  png_infop info = nullptr;
  malloc_ptr<png_bytep[]> rows;
  std::FILE *file = nullptr;
  int write_error = 0;  // errno of the write that failed

  png_write_state(const png_write_state &) = delete;
  png_write_state &operator=(const png_write_state &) = delete;
  png_write_state() = default;
  ~png_write_state() { png_destroy_write_struct(&png, &info); }
};

// libpng's own stream writer, which also keeps the cause of a failed write:
// the fatal error that follows says only "Write Error".
void write_data(png_structp png, png_bytep data, size_t length) {
  auto &state = *static_cast<png_write_state *>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, state.file) != length) {
    state.write_error = errno;
    png_error(png, "Write Error");
  }
}

void flush_data(png_structp png) {
  std::fflush(static_cast<png_write_state *>(png_get_io_ptr(png))->file);
}

// Writes the rgba32 image to the file: 0, the errno value of a failed
// allocation, or -1 with EINVAL after a fatal libpng error.
int write_png(png_write_state &state, std::FILE *file, const raw_image &rgba32) {
  if (setjmp(png_jmpbuf(state.png)) != 0) return refuse();

  state.file = file;
  png_set_write_fn(state.png, &state, write_data, flush_data);
  // libpng refuses a zero or negative size, or one beyond its limits, here.
  png_set_IHDR(state.png, state.info, png_uint_32(rgba32.width), png_uint_32(rgba32.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_packing(state.png);
  png_write_info(state.png, state.info);

  // The rows of an rgba32 record are already R, G, B, A samples: libpng
  // takes them where they lie.
  const size_t height = size_t(rgba32.height);
  const size_t stride = size_t(rgba32.width) * 4;
  state.rows.reset(static_cast<png_bytep *>(std::calloc(height, sizeof(png_bytep))));
  if (!state.rows) return errno;
  for (size_t y = 0; y < height; ++y) state.rows[y] = rgba32.data + y * stride;

  png_set_rows(state.png, state.info, state.rows.get());
  png_write_image(state.png, state.rows.get());
  png_write_end(state.png, state.info);
  return 0;
}

// ---- Import ----------------------------------------------------------------

struct png_read_state {
  png_structp png = nullptr;
  png_infop info = nullptr;
  malloc_ptr<png_bytep[]> rows;
  malloc_ptr<png_byte[]> pixels;  // the rows as read, back to back
  int32_t width = 0;
  int32_t height = 0;
  int colour_type = 0;
  int depth = 0;

  png_read_state(const png_read_state &) = delete;
  png_read_state &operator=(const png_read_state &) = delete;
  png_read_state() = default;
  ~png_read_state() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Images of this many bits or more at 32 bits per pixel exceed the record's
// signed 32-bit sizes.
constexpr int64_t record_bit_limit = int64_t{1} << 31;

// Reads the header and the rows of the file, whose signature has been read,
// into the state. 0 or -1 (EINVAL).
int read_png(png_read_state &state, std::FILE *file) {
  if (setjmp(png_jmpbuf(state.png)) != 0) return refuse();

  png_init_io(state.png, file);
  png_set_sig_bytes(state.png, 8);
  // libpng reads these chunks whole into memory at the length they declare,
  // up to 2 GiB, even after warning that it is too large; the import uses
  // none of them, so they are skipped unread.
  static constexpr png_byte unused_chunks[] = "iCCP\0iTXt\0pCAL\0sCAL\0sPLT\0tEXt\0zTXt\0eXIf";
  png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, unused_chunks,
                              int(sizeof unused_chunks / 5));
  png_read_info(state.png, state.info);

  png_uint_32 width = 0, height = 0;
  int interlace = 0;
  png_get_IHDR(state.png, state.info, &width, &height, &state.depth, &state.colour_type, &interlace,
               nullptr, nullptr);
  // libpng keeps both dimensions below 2^31.
  state.width = int32_t(width);
  state.height = int32_t(height);
  if (interlace != PNG_INTERLACE_NONE) {
    std::fprintf(stderr, "libvolkra: %s: %s: %d: interlaced png not supported\n", __FILE_NAME__,
                 __func__, __LINE__);
    return refuse();
  }
  if (int64_t{width} * height * 32 >= record_bit_limit) return refuse();

  if (state.depth > 8) png_set_strip_16(state.png);

  // Rows are as wide as the file's own format, at least what a row needs
  // after the reduction to 8 bits.
  const size_t stride = png_get_rowbytes(state.png, state.info);
  state.rows.reset(static_cast<png_bytep *>(std::calloc(height, sizeof(png_bytep))));
  state.pixels.reset(static_cast<png_bytep>(std::malloc(height * stride)));
  if (!state.rows || !state.pixels) return refuse();
  for (size_t y = 0; y < height; ++y) state.rows[y] = state.pixels.get() + y * stride;

  png_read_image(state.png, state.rows.get());
  png_read_end(state.png, state.info);
  return 0;
}

// Stores rows of R, G, B (and A when Channels is 4) samples in the record's
// allocated rgba32 buffer, whose pixels are the bytes R, G, B, A: an RGBA row
// is copied as it is, an RGB row gains an opaque alpha byte per pixel.
template <int Channels>
void rows_to_rgba32(const png_bytep *rows, raw_image &img) {
  const size_t width = size_t(img.width);
  for (size_t y = 0; y < size_t(img.height); ++y) {
    png_byte *out = img.data + y * width * 4;
    if constexpr (Channels == 4) {
      std::memcpy(out, rows[y], width * 4);
    } else {
      for (const png_byte *p = rows[y]; p != rows[y] + width * 3; p += 3, out += 4) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = 0xFF;
      }
    }
  }
}

}  // namespace

namespace volkra {

int png_export(const raw_image *img, const char *path, int *system_error) {
  int unused = 0;
  int &cause = system_error != nullptr ? *system_error : unused;
  cause = 0;
  if (path == nullptr || img == nullptr || path[0] == '\0' ||
      !raw_valid_combo(img->fmt, img->bpp, img->pal))
    return refuse();

  scoped_record rgba32;
  if (raw_to_rgba32(img, rgba32.get()) != 0) return errno;

  // Written to a temporary beside the target and put in place at the end:
  // a failed export leaves the target as it was.
  output_file file;
  if (file.open(path) != 0) return -1;

  int result = 0;
  {
    png_write_state state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    // libpng's structures come from the allocator; make sure its failure
    // is never read as success.
    if (state.info == nullptr) result = errno = ENOMEM;
    else result = write_png(state, file.stream(), rgba32.img);
    cause = state.write_error;
  }
  if (result != 0) return result;

  // Bytes may still wait in the stream's buffer: a full disk shows here.
  if (file.close() != 0 || file.commit() != 0) {
    cause = errno;
    return -1;
  }
  return 0;
}

}  // namespace volkra

extern "C" int raw_to_png(const raw_image *img, const char *path) {
  return volkra::png_export(img, path, nullptr);
}

extern "C" int png_to_raw(const char *path, raw_image *img) {
  if (img == nullptr || path == nullptr || path[0] == '\0') return refuse();

  file_ptr file(std::fopen(path, "rb"));
  if (!file) return -1;

  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0)
    return refuse();

  png_read_state state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) return refuse();

  if (read_png(state, file.get()) != 0) return -1;
  // Grey, palette and grey with alpha.
  if (state.colour_type != PNG_COLOR_TYPE_RGB && state.colour_type != PNG_COLOR_TYPE_RGB_ALPHA)
    return refuse();

  // The image is made in a record of its own and given to img only when it
  // is complete, so that a failed import leaves img as it was.
  scoped_record image(RAW_FMT_RGBA, 32, RAW_PAL_NONE, state.width, state.height);
  if (state.colour_type == PNG_COLOR_TYPE_RGB_ALPHA && state.depth == 8) {
    // The rows of an 8-bit RGBA file, back to back, are the rgba32 buffer
    // byte for byte: the record takes them instead of a copy.
    image.img.data = state.pixels.release();
  } else {
    if (raw_alloc_structures(image.get()) != 0) return refuse();
    if (state.colour_type == PNG_COLOR_TYPE_RGB) rows_to_rgba32<3>(state.rows.get(), image.img);
    else rows_to_rgba32<4>(state.rows.get(), image.img);
  }
  image.move_into(*img);
  return 0;
}
