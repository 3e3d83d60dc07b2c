// What the library's PNG readers and writers share: libpng's structures held
// for one call, the stream, the writing of a file through an output
// transaction, the signature check, the chunks a read skips and the largest
// image an rgba32 record holds.
//
// libpng reports a fatal error by a long jump back to the setjmp of the
// function that set it last. Such a function holds no object with a
// destructor and reads no local set after setjmp on the way back: what it
// takes lives with its caller, which releases it in the ordinary way however
// the function returns. Between two such functions the caller calls only
// libpng's getters, which never jump.
#pragma once

#include "core/diagnostics.h"
#include "core/record.h"
#include "output/output_file.h"

#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace volkra {

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// libpng's errors and warnings, said as libpng's default handlers say them
// but through the library's diagnostics. A fatal error returns to the
// setjmp of the call, as libpng's default does.
[[noreturn]] inline void report_png_error(png_structp png, png_const_charp message) {
  diagnose("libpng error: %s", message != nullptr ? message : "undefined");
  png_longjmp(png, 1);
}

inline void report_png_warning(png_structp, png_const_charp message) {
  diagnose("libpng warning: %s", message);
}

// libpng's allocations (zlib's among them), which note a failure in the
// flag that the structures' memory pointer names: libpng reports one as a
// fatal error like any other, and the flag tells that its cause was memory.
inline png_voidp allocate_for_png(png_structp png, png_alloc_size_t size) {
  void *p = std::malloc(size);
  if (p == nullptr) *static_cast<bool *>(png_get_mem_ptr(png)) = true;
  return p;
}

inline void free_for_png(png_structp, png_voidp p) { std::free(p); }

// libpng's read and info structures for one call; its errors and warnings
// go to the library's diagnostics.
struct libpng_reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool out_of_memory = false;  // an allocation of libpng's failed

  libpng_reader() = default;
  libpng_reader(const libpng_reader &) = delete;
  libpng_reader &operator=(const libpng_reader &) = delete;
  ~libpng_reader() { png_destroy_read_struct(&png, &info, nullptr); }

  // 0, or ENOMEM when libpng could not have its structures.
  int create() {
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, report_png_error,
                                   report_png_warning, &out_of_memory, allocate_for_png,
                                   free_for_png);
    if (png != nullptr) info = png_create_info_struct(png);
    return info == nullptr ? (errno = ENOMEM) : 0;
  }

  // The result of a fatal libpng error: -1 with ENOMEM when memory ran out,
  // else with EINVAL.
  int fatal() const {
    errno = out_of_memory ? ENOMEM : EINVAL;
    return -1;
  }
};

// The same for writing, to a stream that write_to() hands to libpng. A
// failed write is a fatal error that says only "Write Error": the writer
// keeps its errno in write_error.
struct libpng_writer {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE *file = nullptr;
  int write_error = 0;
  bool out_of_memory = false;  // an allocation of libpng's failed

  libpng_writer() = default;
  libpng_writer(const libpng_writer &) = delete;
  libpng_writer &operator=(const libpng_writer &) = delete;
  ~libpng_writer() { png_destroy_write_struct(&png, &info); }

  int create() {
    png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, report_png_error,
                                    report_png_warning, &out_of_memory, allocate_for_png,
                                    free_for_png);
    if (png != nullptr) info = png_create_info_struct(png);
    return info == nullptr ? (errno = ENOMEM) : 0;
  }

  // As libpng_reader::fatal.
  int fatal() const {
    errno = out_of_memory ? ENOMEM : EINVAL;
    return -1;
  }

  // Calls libpng's setter only, which never jumps.
  void write_to(std::FILE *stream) {
    file = stream;
    png_set_write_fn(png, this, write_data, flush_data);
  }

 private:
  static libpng_writer &of(png_structp png) {
    return *static_cast<libpng_writer *>(png_get_io_ptr(png));
  }
  static void write_data(png_structp png, png_bytep data, size_t length) {
    libpng_writer &w = of(png);
    if (std::fwrite(data, 1, length, w.file) != length) {
      w.write_error = errno;
      png_error(png, "Write Error");
    }
  }
  static void flush_data(png_structp png) { std::fflush(of(png).file); }
};

// The arguments of a PNG export: a consistent record of a valid form and a
// path that is not empty. Clears *system_error (which may be null) first.
inline bool valid_export(const raw_image *img, const char *path, int *system_error) {
  if (system_error != nullptr) *system_error = 0;
  return img != nullptr && path != nullptr && path[0] != '\0' && consistent(*img) &&
         raw_valid_combo(img->fmt, img->bpp, img->pal);
}

// Writes a PNG file into an output transaction, `file`: opens it for
// `path`, creates libpng's writer and has write(writer, stream) write the
// image (0, or the result of its failure), then closes it; the caller puts
// it in place. *system_error (unless null) gets the errno of a failed write
// or close. Returns 0, write's result, or -1 with errno.
template <typename Write>
int write_png_into(output_file &file, const char *path, int *system_error, Write &&write) {
  int unused = 0;
  int &cause = system_error != nullptr ? *system_error : unused;
  if (file.open(path) != 0) return -1;
  int result = 0;
  {
    libpng_writer writer;
    result = writer.create();
    if (result == 0) result = write(writer, file.stream());
    cause = writer.write_error;
  }
  if (result != 0) return result;
  // Bytes may still wait in the stream's buffer: a full disk shows here.
  if (file.close() != 0) {
    cause = errno;
    return -1;
  }
  return 0;
}

// Puts a PNG file written into `file` in place: 0, or -1 with errno, which
// *system_error (unless null) gets too.
inline int commit_png(output_file &file, int *system_error) {
  if (file.commit() == 0) return 0;
  if (system_error != nullptr) *system_error = errno;
  return -1;
}

// The same as write_png_into, the file taking the target's place only when
// all of it is written and closed.
template <typename Write>
int write_png_file(const char *path, int *system_error, Write &&write) {
  output_file file;
  const int result = write_png_into(file, path, system_error, write);
  return result != 0 ? result : commit_png(file, system_error);
}

constexpr size_t png_signature_size = 8;

// Opens `path` for reading and reads the PNG signature: 0, -1 with the
// open's errno, or -1 with EINVAL when the file does not begin with it.
// With read_errors, a read that fails (of a folder, which opens but reads
// nothing, or a device's error) gives -1 with the read's errno instead.
inline int open_png(const char *path, file_ptr &file, bool read_errors = false) {
  file.reset(std::fopen(path, "rb"));
  if (!file) return -1;
  png_byte signature[png_signature_size];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature) {
    if (read_errors && std::ferror(file.get()) && errno != 0) return -1;
    return refuse();
  }
  if (png_sig_cmp(signature, 0, sizeof signature) != 0) return refuse();
  return 0;
}

// libpng reads these chunks whole into memory at the length they declare, up
// to 2 GiB, even after warning that it is too large; no reader here uses
// them, so they are skipped unread.
inline void skip_unused_chunks(png_structp png) {
  static constexpr png_byte unused_chunks[] = "iCCP\0iTXt\0pCAL\0sCAL\0sPLT\0tEXt\0zTXt\0eXIf";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused_chunks,
                              int(sizeof unused_chunks / 5));
}

// An rgba32 record's signed 32-bit sizes hold fewer than 2^26 pixels.
constexpr uint64_t rgba32_pixel_limit = uint64_t{1} << 26;

inline bool fits_rgba32_record(png_uint_32 width, png_uint_32 height) {
  return uint64_t{width} * height < rgba32_pixel_limit;
}

}  // namespace volkra
