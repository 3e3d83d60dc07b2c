// Rounding narrowing: the direct-colour encoders with every narrowing to the
// nearest value.
#include "codecs/rounding.h"

#include "core/record.h"

namespace volkra {
namespace {

// Intensity sum S = R + G + B (0 to 765) to the nearest value of each depth:
// the mean S / 3 is compared with the widened levels in thirds.
constexpr uint32_t round_i4(uint32_t s) { return (s + 25) / 51; }  // nearest v * 17 to S / 3
constexpr uint32_t round_i8(uint32_t s) { return (s + 1) / 3; }    // nearest integer to S / 3

inline constexpr std::array<uint8_t, 766> round_i3 = [] {
  std::array<uint8_t, 766> t{};
  for (int32_t s = 0; s < 766; ++s) t[size_t(s)] = uint8_t(nearest_level(widen3, s, 3));
  return t;
}();

constexpr uint32_t round_alpha4(uint32_t a) { return (a + 8) / 17; }  // nearest v * 17

constexpr uint8_t encode_i4(uint32_t p) { return uint8_t(round_i4(channel_sum(p))); }
constexpr uint8_t encode_i8(uint32_t p) { return uint8_t(round_i8(channel_sum(p))); }
constexpr uint8_t encode_ia4(uint32_t p) {
  return uint8_t(round_i3[channel_sum(p)] << 1 | alpha_of(p) >> 7);
}
constexpr uint8_t encode_ia8(uint32_t p) {
  return uint8_t(round_i4(channel_sum(p)) << 4 | round_alpha4(alpha_of(p)));
}
constexpr uint16_t encode_ia16(uint32_t p) {
  return uint16_t(round_i8(channel_sum(p)) << 8 | alpha_of(p));
}
constexpr uint16_t encode_rgba16(uint32_t p) { return uint16_t(word_to_rgba16_rounded(p)); }

struct rounding_row {
  int32_t fmt;
  int32_t bpp;
  void (*encode)(const raw_image &src, raw_image &dst);
};

// rgba32 itself narrows nothing: its row is the plain copy.
void copy_rgba32(const raw_image &src, raw_image &dst) { rgba32_to_rgba(&src, &dst); }

constexpr rounding_row rounding_rows[] = {
    {RAW_FMT_I, 4, convert_pixels<32, 4, encode_i4>},
    {RAW_FMT_I, 8, convert_pixels<32, 8, encode_i8>},
    {RAW_FMT_IA, 4, convert_pixels<32, 4, encode_ia4>},
    {RAW_FMT_IA, 8, convert_pixels<32, 8, encode_ia8>},
    {RAW_FMT_IA, 16, convert_pixels<32, 16, encode_ia16>},
    {RAW_FMT_RGBA, 16, convert_pixels<32, 16, encode_rgba16>},
    {RAW_FMT_RGBA, 32, copy_rgba32},
};

}  // namespace

int rgba32_to_direct_rounded(const raw_image &src, raw_image &dst) {
  if (!is_rgba32(src) || dst.pal != RAW_PAL_NONE || pixel_count(src) != pixel_count(dst))
    return refuse();
  for (const rounding_row &row : rounding_rows) {
    if (row.fmt == dst.fmt && row.bpp == dst.bpp) {
      row.encode(src, dst);
      return 0;
    }
  }
  return refuse();
}

int rgba32_to_rgba16_rounded(const raw_image &src, raw_image &dst) {
  if (dst.fmt != RAW_FMT_RGBA || dst.bpp != 16) return refuse();
  return rgba32_to_direct_rounded(src, dst);
}

}  // namespace volkra
