// RGBA codecs: rgba at 16 (RGBA5551) and 32 bits per pixel.
#include "codecs/rgba.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace volkra {

void rgba16_decode_run(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // Eight pixels at a time, the steps of rgba16_to_channels in 16-bit lanes.
  const __m128i five_bits = _mm_set1_epi16(0x1F);
  const __m128i widen = _mm_set1_epi16(2106);  // widen5_of
  const __m128i low_bit = _mm_set1_epi16(1);
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  const auto channel = [&](__m128i v, int shift) {
    const __m128i bits = _mm_and_si128(_mm_srl_epi16(v, _mm_cvtsi32_si128(shift)), five_bits);
    return _mm_srli_epi16(_mm_mullo_epi16(bits, widen), 8);
  };
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // most significant first
    const __m128i alpha =
        _mm_and_si128(_mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(v, low_bit)), low_byte);
    // Lanes of R | G << 8 and B | A << 8 interleave to R, G, B, A bytes.
    const __m128i rg = _mm_or_si128(channel(v, 11), _mm_slli_epi16(channel(v, 6), 8));
    const __m128i ba = _mm_or_si128(channel(v, 1), _mm_slli_epi16(alpha, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i + 16), _mm_unpackhi_epi16(rg, ba));
  }
#endif
  decode_run<16, rgba16_to_channels>(src + 2 * i, dst + 4 * i, n - i);
}

namespace {

constexpr codec_row rgba_rows[] = {
    {16, rgba16_decode_run, encode_run<16, channels_to_rgba16>},
    {32, copy_rgba32_run, copy_rgba32_run},
};

}  // namespace

constinit const std::span<const codec_row> rgba_codecs = rgba_rows;

}  // namespace volkra

extern "C" int rgba_to_rgba32(const raw_image *src, raw_image *dst) {
  return volkra::run_decoder(volkra::rgba_codecs, RAW_FMT_RGBA, src, dst);
}

extern "C" int rgba32_to_rgba(const raw_image *src, raw_image *dst) {
  return volkra::run_encoder(volkra::rgba_codecs, RAW_FMT_RGBA, src, dst);
}
