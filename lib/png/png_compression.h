// How a PNG export compresses: libpng's defaults (the bytes raw_to_png has
// always written), a fast zlib level and filter choice, or the smallest of a
// few of libpng's settings. The pixels are the same in all three; only the
// PNG's bytes and the time taken differ.
#pragma once

#include "png/png_support.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace volkra {

// Whether `compression` is one of RAW_PNG_COMPRESSION_*.
bool valid_compression(int32_t compression);

// zlib's and libpng's settings for one encoding of an image.
struct png_settings {
  int level;     // zlib level 0 to 9
  int mem_level; // zlib memory level 1 to 9
  int filters;   // PNG_FILTER_* bits that libpng chooses from, row by row
};

// The encodings that a compression tries, in order: none for the default
// (libpng's own choice), one for fast, a few for small, of which the
// smallest is kept.
std::span<const png_settings> settings_of(int32_t compression);

// Makes libpng use `settings` for the image it is about to write. libpng's
// setters only: none of them jumps.
void apply_settings(png_structp png, const png_settings &settings);

// The bytes of an encoding made in memory.
struct encoded_png {
  char *bytes = nullptr;
  size_t size = 0;
  encoded_png() = default;
  encoded_png(const encoded_png &) = delete;
  encoded_png &operator=(const encoded_png &) = delete;
  ~encoded_png() { std::free(bytes); }
  void take(encoded_png &other) {
    std::free(bytes);
    bytes = other.bytes;
    size = other.size;
    other.bytes = nullptr;
    other.size = 0;
  }
};

// write_png_into with a compression: write(writer, stream) writes the image
// once for the default and fast, and once per setting for small, each into
// memory; the smallest then goes to the file. The file is opened first,
// so that a path that cannot be written fails before any encoding, as it
// does without a compression. Returns as write_png_into does.
template <typename Write>
int write_compressed_png_into(output_file &file, const char *path, int *system_error,
                              int32_t compression, Write &&write) {
  const std::span<const png_settings> settings = settings_of(compression);
  if (settings.size() < 2) {
    return write_png_into(file, path, system_error, [&](libpng_writer &writer, std::FILE *stream) {
      if (!settings.empty()) apply_settings(writer.png, settings.front());
      return write(writer, stream);
    });
  }
  return write_png_into(file, path, system_error, [&](libpng_writer &file_writer, std::FILE *out) {
    encoded_png best;
    for (const png_settings &s : settings) {
      encoded_png candidate;
      std::FILE *memory = open_memstream(&candidate.bytes, &candidate.size);
      if (memory == nullptr) return errno;
      int result = 0;
      {
        libpng_writer writer;
        result = writer.create();
        if (result == 0) {
          apply_settings(writer.png, s);
          result = write(writer, memory);
        }
      }
      // A memory stream fails only for want of memory.
      if (std::fclose(memory) != 0 && result == 0) result = errno = ENOMEM;
      if (result != 0) return result;
      if (best.bytes == nullptr || candidate.size < best.size) best.take(candidate);
    }
    if (std::fwrite(best.bytes, 1, best.size, out) != best.size) {
      file_writer.write_error = errno;
      return refuse();
    }
    return 0;
  });
}

// The same as write_compressed_png_into, the file taking the target's place
// only when all of it is written and closed.
template <typename Write>
int write_compressed_png_file(const char *path, int *system_error, int32_t compression,
                              Write &&write) {
  output_file file;
  const int result = write_compressed_png_into(file, path, system_error, compression, write);
  return result != 0 ? result : commit_png(file, system_error);
}

}  // namespace volkra
