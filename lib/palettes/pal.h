// Palettes: expansion of colour-indexed images and palette quantization.
//
// Quantization gathers the pixels into one bin per colour, in the order the
// colours are first met, sorts the bins by population (stably, most populated
// first), merges every bin beyond the palette's size into the bin nearest to it
// in colour, and writes one palette entry per remaining bin. The bin type and
// its helpers below are that method step by step; rgba_to_rgba_pal gives the
// same result without carrying position lists, through the shared arithmetic
// at the end of this header.
#pragma once

#include "libvolkra.h"
#include "codecs/rgba.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace volkra {

class rgba16_strips;

// A colour in 8-bit channels, in the order R, G, B, A.
using pixel_color = std::array<uint8_t, 4>;

// The pixels of one colour.
struct pixel_bin {
  pixel_color color{};
  std::vector<int32_t> indices;  // positions of the pixels, in pixel-buffer order
  int32_t num = 0;               // indices.size(); 0 marks an emptied bin
};

// The bins of one quantization; a bin's position is its identity, and merging
// empties bins instead of removing them.
struct pixel_bin_list {
  std::vector<pixel_bin> bins;
  int32_t count() const { return int32_t(bins.size()); }
};

// Adds the pixel at `position` to the first bin of exactly `color`, or to a
// new bin at the end. Returns that bin's position, or -1 with errno ENOMEM.
int32_t append_pixel(pixel_bin_list &list, pixel_color color, int32_t position);

// b.num - a.num: negative when a is the more populated, so that sorting by it
// puts the most populated bins first.
int pixel_num_cmp(const pixel_bin &a, const pixel_bin &b);

// The mean absolute channel difference, 0 to 255.
double pixel_diff_score(pixel_color a, pixel_color b);

// A new bin: the population-weighted mean colour of a and b, a's positions
// followed by b's. None when a bin is empty or memory ran out.
std::optional<pixel_bin> pixel_average(const pixel_bin &a, const pixel_bin &b);

// ---- Arithmetic shared by the helpers above and the quantizer ----------------

// An RGBA16 value widened as rgba_to_rgba32 widens it.
constexpr pixel_color color_of_rgba16(uint32_t v) {
  const channels c = rgba16_to_channels(v);
  return {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)};
}

// A colour narrowed to RGBA16 as rgba32_to_rgba narrows it.
constexpr uint16_t rgba16_of(pixel_color c) {
  return uint16_t(channels_to_rgba16({c[0], c[1], c[2], c[3]}));
}

// The sum of the absolute channel differences, 0 to 1020: four times
// pixel_diff_score, and exact in integers.
inline int32_t color_distance(pixel_color a, pixel_color b) {
  int32_t sum = 0;
  for (size_t c = 0; c < 4; ++c) sum += std::abs(int32_t{a[c]} - int32_t{b[c]});
  return sum;
}

// Each channel floor((a * a_num + b * b_num) / (a_num + b_num)). The sums are
// 64-bit: a channel of 255 times more than 2^23 pixels leaves 32 bits.
inline pixel_color weighted_mean(pixel_color a, int64_t a_num, pixel_color b, int64_t b_num) {
  pixel_color mean{};
  const int64_t total = a_num + b_num;
  for (size_t c = 0; c < 4; ++c) mean[c] = uint8_t((a[c] * a_num + b[c] * b_num) / total);
  return mean;
}

// How the quantizer narrows a palette colour to its RGBA5551 entry.
using entry_packer = uint16_t (*)(pixel_color);

// rgba_to_rgba_pal on checked records, with the entries narrowed by `pack`
// (rgba16_of for the method above). 0, or -1 with errno ENOMEM.
int quantize_rgba16(const raw_image &src, raw_image &dst, entry_packer pack);
// The same for the pixels' values in strips, of an image of dst's pixel
// count.
int quantize_values(rgba16_strips &values, raw_image &dst, entry_packer pack);
// What the quantizer found of an image's values.
struct quantized_values {
  bool merged = false;           // more distinct values than the palette holds
  bool any_transparent = false;  // a value of alpha bit 0 among them
};
// The palette that quantize_values chooses, without the indices: for a
// mapping that chooses them itself (dithering).
int quantize_values_palette(rgba16_strips &values, raw_image &dst, entry_packer pack,
                            quantized_values &facts);

}  // namespace volkra
