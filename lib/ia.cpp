// Intensity-alpha codecs: ia4 (IIIA), ia8 (IIII AAAA), ia16 (8-bit I, 8-bit A).
#include "ia.h"

namespace volkra {
namespace {

constexpr uint32_t decode_ia4(uint32_t v) { return grey_word(widen3[v >> 1], (v & 1) ? 255 : 0); }
// Multiplying a nibble by 17 repeats it in both halves of the byte, so 0xA becomes 0xAA and 0 to
// 15 spans 0 to 255.
constexpr uint32_t decode_ia8(uint32_t v) { return grey_word((v >> 4) * 17, (v & 0xF) * 17); }
constexpr uint32_t decode_ia16(uint32_t v) { return grey_word(v >> 8, v & 0xFF); }

// The channel sum is at most 765, and 765 / 96 gives 7, so intensity fits its three bits; alpha
// keeps only its top bit, set from 128 up.
constexpr uint8_t encode_ia4(uint32_t p) {
  return uint8_t((channel_sum(p) / 96) << 1 | alpha_of(p) >> 7);
}
// A decoded grey survives re-encoding: nibble 10 becomes 170, whose sum 510 / 48 gives 10 again.
constexpr uint8_t encode_ia8(uint32_t p) {
  return uint8_t((channel_sum(p) / 48) << 4 | alpha_of(p) >> 4);
}
constexpr uint16_t encode_ia16(uint32_t p) {
  return uint16_t((channel_sum(p) / 3) << 8 | alpha_of(p));
}

// Each row holds the bits per pixel, then the decoder, then the encoder.
constexpr codec_row ia_rows[] = {
    {4, convert_pixels<read_pixel_4, write_pixel_32, decode_ia4>,
     convert_pixels<read_pixel_32, write_pixel_4, encode_ia4>},
    {8, convert_pixels<read_pixel_8, write_pixel_32, decode_ia8>,
     convert_pixels<read_pixel_32, write_pixel_8, encode_ia8>},
    {16, convert_pixels<read_pixel_16, write_pixel_32, decode_ia16>,
     convert_pixels<read_pixel_32, write_pixel_16, encode_ia16>},
};

}  // namespace
}  // namespace volkra

extern "C" int ia_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::ia_rows, RAW_FMT_IA, src, dst);
}

extern "C" int rgba32_to_ia(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::ia_rows, RAW_FMT_IA, src, dst);
}
