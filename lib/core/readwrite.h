// Pixel and palette access, inline for the codecs' loops.
//
// These share their names with the exported C functions; inside the library
// call them qualified (volkra::read_pixel_4), since argument-dependent lookup
// also finds the C ones.
//
// The exported C accessors of readwrite.cpp are thin wrappers around these.
// Every access is checked: a missing record or buffer, or an index outside
// the image (or palette), reads as 0 and drops the write.
#pragma once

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

inline bool has_pixel(const raw_image *img, int32_t i) {
  return img != nullptr && img->data != nullptr && i >= 0 && i < pixel_count(*img);
}

inline uint8_t read_pixel_4(const raw_image *img, int32_t i) {
  if (!has_pixel(img, i)) return 0;
  const uint8_t byte = img->data[i / 2];
  return (i % 2 == 0) ? uint8_t(byte >> 4) : uint8_t(byte & 0x0F);
}

inline uint8_t read_pixel_8(const raw_image *img, int32_t i) {
  return has_pixel(img, i) ? img->data[i] : uint8_t{0};
}

inline uint16_t read_pixel_16(const raw_image *img, int32_t i) {
  if (!has_pixel(img, i)) return 0;
  const uint8_t *p = img->data + 2 * int64_t{i};
  return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t read_pixel_32(const raw_image *img, int32_t i) {
  if (!has_pixel(img, i)) return 0;
  const uint8_t *p = img->data + 4 * int64_t{i};
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void write_pixel_4(raw_image *img, int32_t i, uint8_t value) {
  if (!has_pixel(img, i)) return;
  const uint8_t v = value & 0x0F;
  uint8_t &byte = img->data[i / 2];
  byte = (i % 2 == 0) ? uint8_t(v << 4 | (byte & 0x0F)) : uint8_t((byte & 0xF0) | v);
}

inline void write_pixel_8(raw_image *img, int32_t i, uint8_t value) {
  if (has_pixel(img, i)) img->data[i] = value;
}

inline void write_pixel_16(raw_image *img, int32_t i, uint16_t value) {
  if (!has_pixel(img, i)) return;
  uint8_t *p = img->data + 2 * int64_t{i};
  p[0] = uint8_t(value >> 8);
  p[1] = uint8_t(value);
}

inline void write_pixel_32(raw_image *img, int32_t i, uint32_t value) {
  if (!has_pixel(img, i)) return;
  uint8_t *p = img->data + 4 * int64_t{i};
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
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
