// Intensity-alpha codecs: ia4 (IIIA), ia8 (IIII AAAA), ia16 (8-bit I, 8-bit A).
#include "codecs/ia.h"

namespace volkra {
namespace {

// The top three bits are the intensity and index widen3; the low bit is all or nothing alpha. For
// v = 11 (1011) the index is 5, giving grey 182 with alpha 255.
constexpr channels decode_ia4(uint32_t v) { return grey(widen3[v >> 1], (v & 1) ? 255 : 0); }
constexpr channels decode_ia8(uint32_t v) { return grey((v >> 4) * 17, (v & 0xF) * 17); }
constexpr channels decode_ia16(uint32_t v) { return grey(v >> 8, v & 0xFF); }

// Dividing the sum by 96 takes the mean and drops its low five bits at once. The largest sum, 765,
// gives 7, so intensity fits three bits above the alpha bit, which is set from 128 up.
constexpr uint32_t encode_ia4(channels p) { return (channel_sum(p) / 96) << 1 | p.a >> 7; }
constexpr uint32_t encode_ia8(channels p) { return (channel_sum(p) / 48) << 4 | p.a >> 4; }
constexpr uint32_t encode_ia16(channels p) { return (channel_sum(p) / 3) << 8 | p.a; }

constexpr codec_row ia_rows[] = {
    {4, decode_run<4, decode_ia4>, encode_run<4, encode_ia4>},
    {8, decode_run<8, decode_ia8>, encode_run<8, encode_ia8>},
    {16, decode_run<16, decode_ia16>, encode_run<16, encode_ia16>},
};

}  // namespace

constinit const std::span<const codec_row> ia_codecs = ia_rows;

}  // namespace volkra

extern "C" int ia_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::ia_codecs, RAW_FMT_IA, src, dst);
}

extern "C" int rgba32_to_ia(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::ia_codecs, RAW_FMT_IA, src, dst);
}
