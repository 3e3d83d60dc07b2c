// RGBA codecs: rgba at 16 (RGBA5551) and 32 bits per pixel.
#include "rgba.h"

#include <cstring>

namespace volkra {
namespace {

constexpr uint16_t narrow_to_rgba16(uint32_t p) { return uint16_t(word_to_rgba16(p)); }

// rgba32 to rgba32 is the same bytes: one copy of the buffer does what the
// accessors would do pixel by pixel (a missing source reads as zeros).
void copy_rgba32(const raw_image &src, raw_image &dst) {
  const int64_t n = pixel_count(src);
  if (dst.data == nullptr || n <= 0) return;
  const size_t bytes = size_t(n) * 4;
  if (src.data == nullptr)
    std::memset(dst.data, 0, bytes);
  else
    std::memcpy(dst.data, src.data, bytes);
}

constexpr codec_row rgba_rows[] = {
    {16, convert_pixels<read_pixel_16, write_pixel_32, rgba16_to_word>,
     convert_pixels<read_pixel_32, write_pixel_16, narrow_to_rgba16>},
    {32, copy_rgba32, copy_rgba32},
};

}  // namespace
}  // namespace volkra

extern "C" int rgba_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::rgba_rows, RAW_FMT_RGBA, src, dst);
}

extern "C" int rgba32_to_rgba(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::rgba_rows, RAW_FMT_RGBA, src, dst);
}
