// Intensity codecs: i4 (IIII) and i8 (IIIIIIII); alpha is dropped on encoding
// and opaque on decoding.
#include "i.h"

namespace volkra {
namespace {

constexpr uint32_t decode_i4(uint32_t v) { return grey_word(v * 17, 255); }
constexpr uint32_t decode_i8(uint32_t v) { return grey_word(v, 255); }
constexpr uint8_t encode_i4(uint32_t p) { return uint8_t(channel_sum(p) / 48); }
constexpr uint8_t encode_i8(uint32_t p) { return uint8_t(channel_sum(p) / 3); }

constexpr codec_row i_rows[] = {
    {4, convert_pixels<read_pixel_4, write_pixel_32, decode_i4>,
     convert_pixels<read_pixel_32, write_pixel_4, encode_i4>},
    {8, convert_pixels<read_pixel_8, write_pixel_32, decode_i8>,
     convert_pixels<read_pixel_32, write_pixel_8, encode_i8>},
};

}  // namespace
}  // namespace volkra

extern "C" int i_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::i_rows, RAW_FMT_I, src, dst);
}

extern "C" int rgba32_to_i(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::i_rows, RAW_FMT_I, src, dst);
}
