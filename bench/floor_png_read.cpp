// The floor for reading a PNG: libpng decodes an 8-bit RGBA, non-interlaced
// file straight into one rgba32 buffer, which is written out whole. Nothing
// else: no transformation, no checks beyond the file and libpng calls.
//
// With "any" after the names it reads every kind of PNG, through libpng's
// own transformations to 8-bit RGBA as the import of every PNG asks for them
// (palette and low-bit grey expanded, tRNS to alpha, 16 bits stripped, grey
// to RGB, opaque alpha added, interlace handled).
//
//   floor_png_read in.png out.rgba32 [any]
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the read takes; main releases it however the read ends.
struct buffers {
  png_bytep pixels = nullptr;
  png_bytepp rows = nullptr;
  size_t size = 0;
};

// libpng's transformations to 8-bit RGBA, set as the import of every PNG
// sets them.
void to_rgba8(png_structp png, png_infop info) {
  const int colour_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
  const bool keyed = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (keyed) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (grey) png_set_gray_to_rgb(png);
  if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !keyed)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// No object with a destructor lives here, and what it takes is held by the
// caller: libpng's errors jump back to setjmp.
bool read_png(std::FILE *in, bool any, buffers &taken) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  if (any) {
    to_rgba8(png, info);
  } else if (png_get_bit_depth(png, info) != 8 ||
             png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
             png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_error(png, "not an 8-bit RGBA, non-interlaced file");
  }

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
  const bool any = argc == 4 && std::strcmp(argv[3], "any") == 0;
  if (argc != 3 && !any) {
    std::fprintf(stderr, "usage: %s in.png out.rgba32 [any]\n", argv[0]);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  buffers taken;
  bool ok = read_png(in, any, taken);
  std::fclose(in);

  std::FILE *out = ok ? std::fopen(argv[2], "wb") : nullptr;
  ok = out != nullptr && std::fwrite(taken.pixels, 1, taken.size, out) == taken.size;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  std::free(taken.rows);
  std::free(taken.pixels);
  return ok ? 0 : 1;
}
