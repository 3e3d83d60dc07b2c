// The shape shared by every direct-colour codec: a table of the depths a
// format has, each with a run that converts pixels between its stored form
// and rgba32, and the checks that the exported codecs make once per call.
#pragma once

#include "core/readwrite.h"
#include "core/record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace volkra {

using codec_fn = int (*)(const raw_image *src, raw_image *dst);

// Converts n pixels from src to dst, both buffers in their stored form and
// holding all n pixels; a 4-bit buffer starts on a byte boundary.
using pixel_run = void (*)(const uint8_t *src, uint8_t *dst, size_t n);

// One depth of a format: its run to rgba32 and its run from rgba32.
struct codec_row {
  int32_t bpp;
  pixel_run decode;
  pixel_run encode;
};

// dst pixel i = Convert(src pixel i) for every pixel, src's pixels SrcBits
// wide and dst's DstBits, exactly as the checked accessors would do it one by
// one (a pixel beyond what src stores reads as 0, a store beyond what dst
// stores is dropped), with the bounds checked once; the caller has checked
// that both hold the same number of pixels. (The codecs' own loops are the
// pixel runs below.)
template <int SrcBits, int DstBits, auto Convert>
void convert_pixels(const raw_image &src, raw_image &dst) {
  if (dst.data == nullptr) return;  // every store would be dropped
  // Pixel indices are signed 32-bit, so a count beyond their range (only a
  // record without a real buffer can claim one) stops at INT32_MAX.
  const int64_t n = std::min<int64_t>(pixel_count(src), INT32_MAX);
  const int64_t writable = std::min(n, accessible_pixels<DstBits>(dst));
  const int64_t readable = src.data != nullptr ? accessible_pixels<SrcBits>(src) : 0;
  const int64_t both = std::min(readable, writable);
  const uint8_t *in = src.data;
  uint8_t *out = dst.data;
  for (int64_t i = 0; i < both; ++i)
    set_pixel_at<DstBits>(out, i, Convert(pixel_at<SrcBits>(in, i)));
  for (int64_t i = both; i < writable; ++i) set_pixel_at<DstBits>(out, i, Convert(0));
}

// ---- Pixel runs, for loops whose bounds are checked once ----------------------

// An rgba32 pixel: its R, G, B and A bytes in buffer order. The codecs'
// conversions take and give these rather than 0xRRGGBBAA words, so that the
// loops move bytes and never swap a word's bytes (which SSE2 vector units
// cannot).
struct channels {
  uint32_t r, g, b, a;
};

// A stored pixel of 16 bits, most significant byte first.
inline uint32_t load_pixel16(const uint8_t *p, size_t i) {
  return uint32_t{p[2 * i]} << 8 | p[2 * i + 1];
}

// A stored pixel of 8 or 16 bits.
template <int Bits>
inline void store_pixel(uint8_t *p, size_t i, uint32_t v) {
  static_assert(Bits == 8 || Bits == 16);
  if constexpr (Bits == 8) {
    p[i] = uint8_t(v);
  } else {
    p[2 * i] = uint8_t(v >> 8);
    p[2 * i + 1] = uint8_t(v);
  }
}

inline channels load_rgba32(const uint8_t *p, size_t i) {
  const uint8_t *q = p + 4 * i;
  return {q[0], q[1], q[2], q[3]};
}

// The four bytes of an rgba32 pixel as one native word, so that a store
// (or a table entry) moves them at once.
constexpr uint32_t stored_rgba32(channels c) {
  if constexpr (std::endian::native == std::endian::little)
    return (c.r & 0xFF) | (c.g & 0xFF) << 8 | (c.b & 0xFF) << 16 | c.a << 24;
  else
    return (c.r & 0xFF) << 24 | (c.g & 0xFF) << 16 | (c.b & 0xFF) << 8 | (c.a & 0xFF);
}

inline void store_word(uint8_t *p, size_t i, uint32_t stored) {
  std::memcpy(p + 4 * i, &stored, 4);
}

// The stored rgba32 pixel that Decode gives for each 8-bit value.
template <auto Decode>
inline constexpr std::array<uint32_t, 256> decoded_words = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t v = 0; v < 256; ++v) t[v] = stored_rgba32(Decode(v));
  return t;
}();

// The two stored rgba32 pixels of every byte of 4-bit pixels, high nibble
// first.
template <auto Decode>
inline constexpr std::array<std::array<uint32_t, 2>, 256> decoded_pairs = [] {
  std::array<std::array<uint32_t, 2>, 256> t{};
  for (uint32_t v = 0; v < 256; ++v)
    t[v] = {stored_rgba32(Decode(v >> 4)), stored_rgba32(Decode(v & 0x0F))};
  return t;
}();

// A stored form of Bits bits per pixel to rgba32: Decode(value) for every
// pixel. Forms of 4 and 8 bits look their few values up in a table made at
// compile time; 4-bit pixels go two to a byte, high nibble first.
template <int Bits, auto Decode>
void decode_run(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t n) {
  if constexpr (Bits == 4) {
    constexpr const auto &pairs = decoded_pairs<Decode>;
    for (size_t k = 0; k < n / 2; ++k) std::memcpy(dst + 8 * k, pairs[src[k]].data(), 8);
    if (n % 2 != 0) store_word(dst, n - 1, pairs[src[n / 2]][0]);
  } else if constexpr (Bits == 8) {
    constexpr const auto &words = decoded_words<Decode>;
    for (size_t i = 0; i < n; ++i) store_word(dst, i, words[src[i]]);
  } else {
    for (size_t i = 0; i < n; ++i)
      store_word(dst, i, stored_rgba32(Decode(load_pixel16(src, i))));
  }
}

// rgba32 to a stored form of Bits bits per pixel: Encode(channels) for every
// pixel. An odd last pixel of a 4-bit form keeps the low nibble of its byte,
// as write_pixel_4 does.
template <int Bits, auto Encode>
void encode_run(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t n) {
  if constexpr (Bits == 4) {
    for (size_t k = 0; k < n / 2; ++k) {
      const uint32_t high = Encode(load_rgba32(src, 2 * k)) & 0x0F;
      const uint32_t low = Encode(load_rgba32(src, 2 * k + 1)) & 0x0F;
      dst[k] = uint8_t(high << 4 | low);
    }
    if (n % 2 != 0) {
      const uint32_t high = Encode(load_rgba32(src, n - 1)) & 0x0F;
      dst[n / 2] = uint8_t(high << 4 | (dst[n / 2] & 0x0F));
    }
  } else {
    for (size_t i = 0; i < n; ++i) store_pixel<Bits>(dst, i, Encode(load_rgba32(src, i)));
  }
}

// rgba32 to rgba32 is the same bytes.
inline void copy_rgba32_run(const uint8_t *src, uint8_t *dst, size_t n) {
  std::memcpy(dst, src, n * 4);
}

// Runs `run` over every pixel of src into dst, whose pixels are DstBits
// wide; the caller has checked that both hold the same number of pixels.
// A missing destination drops every store, a missing source reads as zeros.
template <int DstBits>
void run_pixels(pixel_run run, const raw_image &src, raw_image &dst) {
  if (dst.data == nullptr) return;
  // A count beyond the range of pixel indices (only a record without a real
  // buffer can claim one) stops at INT32_MAX, as the accessors do.
  const auto n = size_t(std::clamp<int64_t>(pixel_count(src), 0, INT32_MAX));
  if (src.data != nullptr) {
    run(src.data, dst.data, n);
    return;
  }
  static constexpr uint8_t zeros[1024] = {};  // 256 pixels of any depth
  for (size_t done = 0; done < n; done += 256)
    run(zeros, dst.data + done * DstBits / 8, std::min<size_t>(256, n - done));
}

inline bool is_rgba32(const raw_image &img) {
  return img.fmt == RAW_FMT_RGBA && img.bpp == 32 && img.pal == RAW_PAL_NONE;
}

inline const codec_row *find_row(std::span<const codec_row> rows, int32_t fmt,
                                 const raw_image &img) {
  if (img.fmt != fmt || img.pal != RAW_PAL_NONE) return nullptr;
  for (const codec_row &row : rows)
    if (row.bpp == img.bpp) return &row;
  return nullptr;
}

// The depths of each direct-colour format (i.cpp, ia.cpp, rgba.cpp).
extern const std::span<const codec_row> i_codecs;
extern const std::span<const codec_row> ia_codecs;
extern const std::span<const codec_row> rgba_codecs;

// The depths of a direct-colour format code, empty for any other code.
inline std::span<const codec_row> codecs_of(int32_t fmt) {
  switch (fmt) {
    case RAW_FMT_I: return i_codecs;
    case RAW_FMT_IA: return ia_codecs;
    case RAW_FMT_RGBA: return rgba_codecs;
    default: return {};
  }
}

// Decodes src, a `fmt` image of one of the rows' depths, into the rgba32 dst.
inline int run_decoder(std::span<const codec_row> rows, int32_t fmt, const raw_image *src,
                       raw_image *dst) {
  if (!usable_pair(src, dst, destination::written)) return refuse();
  const codec_row *row = find_row(rows, fmt, *src);
  if (row == nullptr || !is_rgba32(*dst) || pixel_count(*src) != pixel_count(*dst))
    return refuse();
  run_pixels<32>(row->decode, *src, *dst);
  return 0;
}

// Encodes the rgba32 src into dst, a `fmt` image of one of the rows' depths.
inline int run_encoder(std::span<const codec_row> rows, int32_t fmt, const raw_image *src,
                       raw_image *dst) {
  if (!usable_pair(src, dst, destination::written)) return refuse();
  const codec_row *row = find_row(rows, fmt, *dst);
  if (row == nullptr || !is_rgba32(*src) || pixel_count(*src) != pixel_count(*dst))
    return refuse();
  switch (row->bpp) {
    case 4: run_pixels<4>(row->encode, *src, *dst); break;
    case 8: run_pixels<8>(row->encode, *src, *dst); break;
    case 16: run_pixels<16>(row->encode, *src, *dst); break;
    default: run_pixels<32>(row->encode, *src, *dst); break;
  }
  return 0;
}

// The channels of an rgba32 word 0xRRGGBBAA, for code that keeps colours in
// words.
constexpr uint32_t red_of(uint32_t p) { return p >> 24; }
constexpr uint32_t green_of(uint32_t p) { return p >> 16 & 0xFF; }
constexpr uint32_t blue_of(uint32_t p) { return p >> 8 & 0xFF; }
constexpr uint32_t alpha_of(uint32_t p) { return p & 0xFF; }

constexpr uint32_t rgba32_word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r << 24 | g << 16 | b << 8 | a;
}

}  // namespace volkra
