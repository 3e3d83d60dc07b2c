// Pixels that nobody sees. A pixel of alpha below 128 is transparent in
// every colour-indexed form (alpha bit 0), and a renderer shows no colour of
// it. So when an image's colours do not all fit its palette, the better
// quantizer, the mapping to a given palette and dithering spend at most one
// entry on those pixels: all of them take one transparent entry, whose
// colour is the mean of the visible pixels next to them, so that filtered
// rendering blends an edge with its own colour and shows no dark fringe.
// When every distinct RGBA16 value of the image is in the palette, every
// pixel keeps its exact value instead.
#pragma once

#include "codecs/pixel_strips.h"
#include "palettes/pal.h"
#include "palettes/palette_map.h"

#include <cstdint>
#include <span>
#include <vector>

namespace volkra {

// Sums of the colours of the pixels that a transparent entry stands for.
struct fringe_sums {
  int64_t sum[3] = {0, 0, 0};  // of the visible pixels next to a transparent one
  int64_t count = 0;
  int64_t clear_sum[3] = {0, 0, 0};  // of the transparent pixels themselves
  int64_t clear_count = 0;

  fringe_sums &operator+=(const fringe_sums &o);
  // The mean of the fringe, or with none (no visible pixel next to a
  // transparent one, in no image), of the transparent pixels; black when
  // there are neither.
  pixel_color colour() const;
};

// Adds the fringe of one image, read once, to `sums`. Neighbours are the
// pixels left, right, above and below.
void add_fringe(rgba32_strips &pixels, fringe_sums &sums);

// The transparent entry nearest to `colour` by `metric` (ties: the lowest
// index), or -1 when the palette has none.
int32_t nearest_transparent_entry(std::span<const uint16_t> entries, pixel_color colour,
                                  colour_metric metric);

// The distinct RGBA16 values of an image's pixels.
class value_set {
 public:
  value_set() : bits_(65536 / 64, 0) {}
  void add(uint32_t v) { bits_[v / 64] |= uint64_t{1} << (v % 64); }
  bool has(uint32_t v) const { return (bits_[v / 64] >> (v % 64) & 1) != 0; }
  // Whether a value of alpha bit 0 is among them.
  bool any_transparent() const;
  // Whether every value is an entry of the palette.
  bool within(std::span<const uint16_t> entries) const;

 private:
  std::vector<uint64_t> bits_;
};

// The values of the pixels, narrowed by `narrow`, read once.
value_set values_of(rgba32_strips &pixels, const channel_narrowing &narrow);

// The transparent entry nearest to the fringe of the image, or -1 when the
// palette has none. Reads the pixels once when it has more than one.
int32_t transparent_entry_for(rgba32_strips &pixels, std::span<const uint16_t> entries,
                              colour_metric metric);

// The entry that every transparent pixel takes when a palette does not hold
// every value of the image, or -1 when each pixel is mapped on its own: the
// image has no transparent pixel, or all its values are entries, or the
// palette has no transparent entry. Reads the pixels for the fringe only
// when it needs it.
int32_t collapsed_transparent_entry(rgba32_strips &pixels, const value_set &values,
                                    std::span<const uint16_t> entries, colour_metric metric);

}  // namespace volkra
