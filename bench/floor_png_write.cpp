// The floor for writing a PNG: read the whole rgba32 file and hand its rows
// to libpng as they lie, with libpng's defaults (8-bit RGBA, not
// interlaced). Nothing else: no checks beyond the file and libpng calls.
// With "adam7" after the names it writes an interlaced file, an input for
// the benchmarks of reading one.
//
//   floor_png_write in.rgba32 width height out.png [adam7]
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// No object with a destructor lives here: libpng's errors jump back to setjmp.
bool write_png(std::FILE *out, png_uint_32 width, png_uint_32 height, int interlace,
               png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const bool adam7 = argc == 6 && std::strcmp(argv[5], "adam7") == 0;
  if (argc != 5 && !adam7) {
    std::fprintf(stderr, "usage: %s in.rgba32 width height out.png [adam7]\n", argv[0]);
    return 2;
  }
  const auto width = png_uint_32(std::strtoul(argv[2], nullptr, 10));
  const auto height = png_uint_32(std::strtoul(argv[3], nullptr, 10));
  const size_t stride = size_t{width} * 4;

  std::vector<png_byte> pixels(stride * height);
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  const bool read = std::fread(pixels.data(), 1, pixels.size(), in) == pixels.size();
  std::fclose(in);
  if (!read) return 1;

  std::vector<png_bytep> rows(height);
  for (size_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * stride;

  std::FILE *out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 1;
  const bool written = write_png(out, width, height,
                                 adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, rows.data());
  return std::fclose(out) == 0 && written ? 0 : 1;
}
