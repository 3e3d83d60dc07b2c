// The exported pixel and palette accessors (see readwrite.h).
#include "core/readwrite.h"

extern "C" {

// Forwards to the inline function of the same name in namespace volkra, so the index checks and
// the byte order are decided there alone, for C callers and library loops alike.
uint8_t read_pixel_4(const raw_image *img, int32_t i) { return volkra::read_pixel_4(img, i); }
uint8_t read_pixel_8(const raw_image *img, int32_t i) { return volkra::read_pixel_8(img, i); }
uint16_t read_pixel_16(const raw_image *img, int32_t i) { return volkra::read_pixel_16(img, i); }
uint32_t read_pixel_32(const raw_image *img, int32_t i) { return volkra::read_pixel_32(img, i); }

// Only the low four bits are stored: 0x1F goes in as 0xF.
void write_pixel_4(raw_image *img, int32_t i, uint8_t v) { volkra::write_pixel_4(img, i, v); }
void write_pixel_8(raw_image *img, int32_t i, uint8_t v) { volkra::write_pixel_8(img, i, v); }
void write_pixel_16(raw_image *img, int32_t i, uint16_t v) { volkra::write_pixel_16(img, i, v); }
void write_pixel_32(raw_image *img, int32_t i, uint32_t v) { volkra::write_pixel_32(img, i, v); }

// Reading stops at pal_entries, writing only at the palette's capacity: with pal 16 and 3 entries,
// write_pal stores entry 5, but read_pal gives 0 for it until the count grows.
uint16_t read_pal(const raw_image *img, int32_t k) { return volkra::read_pal(img, k); }
void write_pal(raw_image *img, int32_t k, uint16_t v) { volkra::write_pal(img, k, v); }
int32_t append_pal(raw_image *img, uint16_t v) { return volkra::append_pal(img, v); }

}  // extern "C"
