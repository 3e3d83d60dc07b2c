// RGBA codecs: rgba at 16 (RGBA5551) and 32 bits per pixel.
#include "rgba.h"

namespace volkra {
namespace {

constexpr uint32_t same(uint32_t p) { return p; }
constexpr uint16_t narrow_to_rgba16(uint32_t p) { return uint16_t(word_to_rgba16(p)); }

constexpr codec_row rgba_rows[] = {
    {16, convert_pixels<read_pixel_16, write_pixel_32, rgba16_to_word>,
     convert_pixels<read_pixel_32, write_pixel_16, narrow_to_rgba16>},
    {32, convert_pixels<read_pixel_32, write_pixel_32, same>,
     convert_pixels<read_pixel_32, write_pixel_32, same>},
};

}  // namespace
}  // namespace volkra

extern "C" int rgba_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::rgba_rows, RAW_FMT_RGBA, src, dst);
}

extern "C" int rgba32_to_rgba(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::rgba_rows, RAW_FMT_RGBA, src, dst);
}
