// Intensity codecs: i4 (IIII) and i8 (IIIIIIII); alpha is dropped on encoding
// and opaque on decoding.
#include "codecs/i.h"

namespace volkra {
namespace {

constexpr channels decode_i4(uint32_t v) { return grey(v * 17, 255); }
constexpr channels decode_i8(uint32_t v) { return grey(v, 255); }
constexpr uint32_t encode_i4(channels p) { return channel_sum(p) / 48; }
constexpr uint32_t encode_i8(channels p) { return channel_sum(p) / 3; }

constexpr codec_row i_rows[] = {
    {4, decode_run<4, decode_i4>, encode_run<4, encode_i4>},
    {8, decode_run<8, decode_i8>, encode_run<8, encode_i8>},
};

}  // namespace

constinit const std::span<const codec_row> i_codecs = i_rows;

}  // namespace volkra

extern "C" int i_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::i_codecs, RAW_FMT_I, src, dst);
}

extern "C" int rgba32_to_i(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::i_codecs, RAW_FMT_I, src, dst);
}
