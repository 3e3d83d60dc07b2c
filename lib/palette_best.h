// The better quantizer: a palette that keeps the squared colour error of an
// RGBA16 image small.
//
// The distinct RGBA16 values are the points, weighted by their pixel counts,
// in the colour space of their widened channels. Wu's variance-based split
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

#include <cstdint>
#include <vector>

namespace volkra {

// The palette for the RGBA16 image src, at most `size` entries, ordered by
// the number of pixels nearest to each (most first; of equal numbers the one
// whose first pixel comes first). Throws std::bad_alloc when memory runs out.
std::vector<uint16_t> best_palette(const raw_image &src, int32_t size);

}  // namespace volkra
