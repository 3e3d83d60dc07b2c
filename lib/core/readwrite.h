// Pixel and palette access, inline for the codecs' loops.
//
// These share their names with the exported C functions; inside the library
// call them qualified (volkra::read_pixel_4), since argument-dependent lookup
// also finds the C ones.
//
// The exported C accessors of readwrite.cpp are thin wrappers around these.
// Every access is checked: a missing record or buffer, an index outside the
// image (or palette), or a pixel whose bytes lie beyond what the record's
// form stores, reads as 0 and drops the write.
#pragma once

#include "core/record.h"
#include "libvolkra.h"

#include <cstdint>

namespace volkra {

// width * height in 64 bits, so that no pair of dimensions overflows it.
constexpr int64_t pixel_count(const raw_image &img) {
  return int64_t{img.width} * int64_t{img.height};
}

// The palette entries a record has room for and an index can name:
// min(pal, 256), 0 without palette type. Every palette access is held to it.
constexpr int32_t palette_capacity(const raw_image &img) {
  return img.pal <= 0 ? 0 : img.pal < 256 ? img.pal : 256;
}

// The pixels, Bits wide, that an access may reach: the indices 0 to the
// result less one. They are the image's pixels (width * height) whose bytes
// lie within what the record's form stores (raw_get_stored_size, which is what
// raw_alloc_structures allocates), so that an accessor of another width than
// the form's, such as read_pixel_16 on a 16-colour image, stays inside the
// buffer. A form of no bits stores nothing.
template <int Bits>
constexpr int64_t accessible_pixels(const raw_image &img) {
  static_assert(Bits == 4 || Bits == 8 || Bits == 16 || Bits == 32);
  const int64_t n = pixel_count(img);
  const int64_t bits = stored_pixel_bits(img);
  if (n <= 0) return 0;
  if (bits >= Bits) return n;  // every pixel's bytes lie within its own
  if (bits <= 0) return 0;
  // Pixel indices are below 2^31, so no access reaches 2^40 bits.
  int64_t total = 0;
  if (__builtin_mul_overflow(n, bits, &total) || total > int64_t{1} << 40) return n;
  const int64_t stored_bytes = (total + 7) / 8;
  const int64_t reachable = stored_bytes * 8 / Bits;
  return reachable < n ? reachable : n;
}

template <int Bits>
inline bool has_pixel(const raw_image *img, int32_t i) {
  if (img == nullptr || img->data == nullptr || i < 0 || i >= pixel_count(*img)) return false;
  // The common case first: pixels no wider than the form's.
  return stored_pixel_bits(*img) >= Bits || i < accessible_pixels<Bits>(*img);
}

// Pixel i of a buffer of Bits-wide pixels, unchecked: for loops that have
// kept their indices below accessible_pixels.
template <int Bits>
inline uint32_t pixel_at(const uint8_t *data, int64_t i) {
  if constexpr (Bits == 4) {
    const uint8_t byte = data[i / 2];
    return i % 2 == 0 ? uint32_t(byte >> 4) : uint32_t(byte & 0x0F);
  } else if constexpr (Bits == 8) {
    return data[i];
  } else if constexpr (Bits == 16) {
    const uint8_t *p = data + 2 * i;
    return uint32_t(p[0]) << 8 | p[1];
  } else {
    const uint8_t *p = data + 4 * i;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
}

// Stores the low Bits bits of value as pixel i, unchecked; the other half of
// a 4-bit pixel's byte stays.
template <int Bits>
inline void set_pixel_at(uint8_t *data, int64_t i, uint32_t value) {
  if constexpr (Bits == 4) {
    const uint8_t v = value & 0x0F;
    uint8_t &byte = data[i / 2];
    byte = (i % 2 == 0) ? uint8_t(v << 4 | (byte & 0x0F)) : uint8_t((byte & 0xF0) | v);
  } else if constexpr (Bits == 8) {
    data[i] = uint8_t(value);
  } else if constexpr (Bits == 16) {
    uint8_t *p = data + 2 * i;
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
  } else {
    uint8_t *p = data + 4 * i;
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
  }
}

inline uint8_t read_pixel_4(const raw_image *img, int32_t i) {
  return has_pixel<4>(img, i) ? uint8_t(pixel_at<4>(img->data, i)) : uint8_t{0};
}

inline uint8_t read_pixel_8(const raw_image *img, int32_t i) {
  return has_pixel<8>(img, i) ? uint8_t(pixel_at<8>(img->data, i)) : uint8_t{0};
}

inline uint16_t read_pixel_16(const raw_image *img, int32_t i) {
  return has_pixel<16>(img, i) ? uint16_t(pixel_at<16>(img->data, i)) : uint16_t{0};
}

inline uint32_t read_pixel_32(const raw_image *img, int32_t i) {
  return has_pixel<32>(img, i) ? pixel_at<32>(img->data, i) : 0u;
}

inline void write_pixel_4(raw_image *img, int32_t i, uint8_t value) {
  if (has_pixel<4>(img, i)) set_pixel_at<4>(img->data, i, value);
}

inline void write_pixel_8(raw_image *img, int32_t i, uint8_t value) {
  if (has_pixel<8>(img, i)) set_pixel_at<8>(img->data, i, value);
}

inline void write_pixel_16(raw_image *img, int32_t i, uint16_t value) {
  if (has_pixel<16>(img, i)) set_pixel_at<16>(img->data, i, value);
}

inline void write_pixel_32(raw_image *img, int32_t i, uint32_t value) {
  if (has_pixel<32>(img, i)) set_pixel_at<32>(img->data, i, value);
}

// Palette entries are stored least significant byte first, the opposite of
// 16-bit pixels, so they are always accessed byte by byte.
inline uint8_t *palette_bytes(const raw_image *img) {
  return reinterpret_cast<uint8_t *>(img->palette);
}

inline uint16_t read_pal(const raw_image *img, int32_t k) {
  if (img == nullptr || img->palette == nullptr || k < 0 || k >= img->pal_entries ||
      k >= palette_capacity(*img))
    return 0;
  const uint8_t *p = palette_bytes(img) + 2 * int64_t{k};
  return uint16_t(p[0] | p[1] << 8);
}

inline void write_pal(raw_image *img, int32_t k, uint16_t value) {
  if (img == nullptr || img->palette == nullptr || k < 0 || k >= palette_capacity(*img)) return;
  uint8_t *p = palette_bytes(img) + 2 * int64_t{k};
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

inline int32_t append_pal(raw_image *img, uint16_t value) {
  if (img == nullptr || img->palette == nullptr) return -1;
  if (img->pal_entries < 0 || img->pal_entries >= palette_capacity(*img)) return -1;
  const int32_t k = img->pal_entries;
  volkra::write_pal(img, k, value);
  img->pal_entries = k + 1;
  return k;
}

}  // namespace volkra
