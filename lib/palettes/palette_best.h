// The better quantizer: a palette that keeps the squared colour error of an
// RGBA16 image small.
//
// The distinct RGBA16 values are the points, weighted by their pixel counts,
// each at the mean of the 8-bit pixels that it stands for, so that the
// error counted is the error against the image as read. Wu's variance-based split
// cuts the 32 x 32 x 32 grid of each alpha bit into boxes, always the box of
// the largest variance next, at the cut that leaves the least error; each
// box's mean becomes an entry. k-means rounds then move every entry to the
// RGBA5551 colour nearest to the mean of the points nearest to it, until no
// point changes its entry; an entry left without points takes the point of
// the largest error. Points and entries keep their alpha bit throughout, so
// the alpha bit of every pixel survives.
//
// Everything is deterministic. An image of no more distinct values than the
// palette holds gets exactly those values, and every palette has at most as
// many entries as the image has distinct values, each of them used.
#pragma once

#include "libvolkra.h"
#include "palettes/palette_map.h"

#include <cstdint>
#include <vector>

namespace volkra {

struct best_palette_result {
  std::vector<uint16_t> entries;
  std::vector<uint8_t> index_of_value;  // by RGBA16 value: the entry of its pixels
};

// The palette, at most `size` entries, for the image whose pixels `narrow`
// takes to RGBA16. Each distinct RGBA16 value is a point at the
// mean of its 8-bit pixels, weighted by their number. Entries are ordered by the number of pixels that go to each (most
// first; of equal numbers the one whose first pixel comes first). Throws
// std::bad_alloc when memory runs out.
best_palette_result best_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                                 int32_t size);

}  // namespace volkra
