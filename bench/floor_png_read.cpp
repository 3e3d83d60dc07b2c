// The floor for reading a PNG: libpng decodes an 8-bit RGBA, non-interlaced
// file straight into one rgba32 buffer, which is written out whole. Nothing
// else: no transformation, no checks beyond the file and libpng calls.
//
//   floor_png_read in.png out.rgba32
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace {

// What the read takes; main releases it however the read ends.
struct buffers {
  png_bytep pixels = nullptr;
  png_bytepp rows = nullptr;
  size_t size = 0;
};

// No object with a destructor lives here, and what it takes is held by the
// caller: libpng's errors jump back to setjmp.
bool read_png(std::FILE *in, buffers &taken) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  if (png_get_bit_depth(png, info) != 8 ||
      png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
    png_error(png, "not an 8-bit RGBA, non-interlaced file");

  const size_t stride = size_t{png_get_image_width(png, info)} * 4;
  const size_t height = png_get_image_height(png, info);
  taken.size = stride * height;
  taken.pixels = static_cast<png_bytep>(std::malloc(taken.size));
  taken.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  if (taken.pixels == nullptr || taken.rows == nullptr) png_error(png, "out of memory");
  for (size_t y = 0; y < height; ++y) taken.rows[y] = taken.pixels + y * stride;
  png_read_image(png, taken.rows);
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s in.png out.rgba32\n", argv[0]);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  buffers taken;
  bool ok = read_png(in, taken);
  std::fclose(in);

  std::FILE *out = ok ? std::fopen(argv[2], "wb") : nullptr;
  ok = out != nullptr && std::fwrite(taken.pixels, 1, taken.size, out) == taken.size;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  std::free(taken.rows);
  std::free(taken.pixels);
  return ok ? 0 : 1;
}
