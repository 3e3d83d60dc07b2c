// The better quantizer: a palette that keeps the squared colour error of an
// RGBA16 image small where it is seen.
//
// The distinct RGBA16 values are the points, each at the mean of the 8-bit
// pixels that it stands for, so that the error counted is the error
// against the image as read, and weighted by those pixels' alphas: a pixel
// counts as much as it is seen, a transparent one (alpha bit 0) not at all.
// Wu's variance-based split cuts the 32 x 32 x 32 grid of the visible
// values into boxes, always the box of the largest variance next, at the
// cut that leaves the least error; each box's mean becomes an entry. The
// transparent values share one entry (transparency.h). k-means rounds then
// move every visible entry to the RGBA5551 colour nearest to the mean of the
// points nearest to it, until no point changes its entry; an entry left
// without points takes the point of the largest error. Points and entries
// keep their alpha bit throughout, so the alpha bit of every pixel survives.
//
// Everything is deterministic. An image of no more distinct values than the
// palette holds gets exactly those values, and every palette has at most as
// many entries as the image has distinct values, each of them used.
#pragma once

#include "libvolkra.h"
#include "palettes/palette_map.h"
#include "palettes/transparency.h"

#include <cstdint>
#include <vector>

namespace volkra {

struct best_palette_result {
  std::vector<uint16_t> entries;
  std::vector<uint8_t> index_of_value;  // by RGBA16 value: the entry of its pixels
  int32_t clear = -1;  // the entry that all transparent pixels share, if they do
};

// One distinct RGBA16 value of the images, with the 8-bit pixels that it
// stands for. A visible pixel weighs its alpha, so that a pixel counts as
// much as it is seen; a transparent one weighs nothing.
struct colour_point {
  uint16_t value;
  int32_t r, g, b;  // the weighted mean of its pixels, rounded
  int64_t count;    // of its pixels
  int64_t weight;   // of its pixels
  int64_t sum[3];   // of its pixels' channels, weighted
  int64_t squares;  // of its pixels' channels, squared, weighted and added
  int64_t first;    // its first pixel
};

// The pixels of one image or of many, gathered for the better quantizer:
// every pixel of every image alike, as if the images were one, in the order
// they were added.
class colour_census {
 public:
  colour_census();

  // Adds the pixels of an image, narrowed by `narrow`. Throws
  // std::bad_alloc when memory runs out.
  void add(rgba32_strips &pixels, const channel_narrowing &narrow);
  // Adds the fringe of an image added before (its visible pixels next to
  // transparent ones), which gives the transparent entry its colour.
  void add_fringe_of(rgba32_strips &pixels);
  // Adds the census of one more image, as if its pixels had been added
  // here; when memory runs out (std::bad_alloc) nothing has changed.
  void merge(const colour_census &image);

  // The number of distinct RGBA16 values.
  int64_t distinct() const { return int64_t(points_.size()); }
  bool has_transparent() const;

  // The palette, at most `size` entries. Entries are ordered by the number
  // of pixels that go to each (most first; of equal numbers the one whose
  // first pixel comes first). When the values do not all fit, the
  // transparent pixels share one entry, the fringe's colour.
  best_palette_result palette(int32_t size) const;

 private:
  std::vector<uint16_t> slot_;  // by value: its point, when that point holds it
  std::vector<colour_point> points_;
  int64_t offset_ = 0;  // the pixels added so far
  bool full_alpha_ = true;  // every visible pixel so far of alpha 255
  fringe_sums fringe_;
};

// The palette, at most `size` entries, for one image whose pixels `narrow`
// takes to RGBA16, as colour_census::palette gives it. Throws
// std::bad_alloc when memory runs out.
best_palette_result best_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                                 int32_t size);

}  // namespace volkra
