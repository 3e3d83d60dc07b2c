// Mapping pixels to a palette: the exact nearest entry, alpha bit first,
// with or without Floyd-Steinberg error diffusion.
//
// A pixel goes to an entry of its own alpha bit (opaque when its alpha is 128
// or more) whenever the palette has one, and to the nearest of those by the
// distance of its colour channels; among equal distances the lowest index
// wins. Within one alpha bit every entry has the same alpha, so leaving alpha
// out of the distance changes no choice.
#pragma once

#include "libvolkra.h"

#include <cstdint>
#include <span>
#include <vector>

namespace volkra {

// How far apart two colours are, over their 8-bit R, G and B: the default
// quantizer's sum of absolute differences, or the sum of squared differences
// (the error that PSNR counts).
enum class colour_metric { absolute, squared };

// Exact nearest-entry search over a palette of RGBA5551 entries (widened as
// the decoder widens them). The space of each alpha bit is cut into cubic
// cells; a cell keeps the entries that can be nearest to some point in it
// (those whose distance from the cell is at most the least distance within
// which one entry reaches all of the cell), nearest first, built the first
// time a query falls into it. A query stops at the first entry farther from
// the cell than the best distance found, so it looks at a handful. Cells
// have 32 levels per side.
class palette_search {
 public:
  palette_search(std::span<const uint16_t> entries, colour_metric metric);

  // The entry nearest to (r, g, b), each 0 to 255, of alpha bit `opaque`.
  // `guess`, an index or -1, is an entry that is likely near (a neighbour's):
  // it only makes the search shorter.
  int32_t nearest(int32_t r, int32_t g, int32_t b, bool opaque, int32_t guess = -1);
  // The same answer by a scan of every entry, for queries that do not repeat.
  int32_t nearest_by_scan(int32_t r, int32_t g, int32_t b, bool opaque) const;

 private:
  struct entry {
    int32_t r, g, b;
    int32_t index;
    int32_t near;  // in a cell's list: its least distance from the cell
  };
  // The cells of one size: where each one's list lies in the pool.
  struct cell_grid {
    int bits = 0;
    int32_t per_side = 0;
    std::vector<int32_t> first;  // -1 until built
    std::vector<int32_t> count;
    std::vector<entry> pool;

    void reset(int side_bits);
    int32_t cell_of(int32_t r, int32_t g, int32_t b) const;
  };
  struct alpha_class {
    std::vector<entry> entries;  // in index order
    cell_grid cells;
  };

  // The class that serves a pixel of alpha bit `opaque`: its own, or the
  // other when its own has no entry.
  size_t class_of(bool opaque) const;
  // The list of the cell of `grid` that holds (r, g, b), built from `source`.
  std::span<const entry> cell_list(cell_grid &grid, std::span<const entry> source, int32_t r,
                                   int32_t g, int32_t b);
  int32_t distance(const entry &e, int32_t r, int32_t g, int32_t b) const;

  colour_metric metric_;
  std::vector<entry> all_;               // every entry, by index
  std::vector<uint8_t> class_of_entry_;  // by index: its alpha bit
  alpha_class classes_[2];               // [0] transparent entries, [1] opaque ones
};

// Writes into the colour-indexed dst (allocated, of the same pixel count)
// the index that the table gives for each pixel's value of the RGBA16 image
// src.
void write_indices(const raw_image &src, std::span<const uint8_t> index_of_value,
                   raw_image &dst);

// Writes into the colour-indexed dst (allocated, of the same pixel count)
// the index of the nearest entry for every pixel of the RGBA16 image src.
void map_to_palette(const raw_image &src, std::span<const uint16_t> entries, colour_metric metric,
                    raw_image &dst);

// The same from the rgba32 image src with Floyd-Steinberg error diffusion:
// each pixel plus the error that reached it is narrowed to RGBA16 as the
// encoder narrows (its top bits, or to the nearest with `round`) and goes to
// the entry nearest to that value, as a plain pixel would; the difference
// between the pixel plus error and that entry, widened, is the error passed
// on. Rows alternate in direction (serpentine), starting left to right; the
// error of R, G and B passes to the unvisited neighbours in sixteenths
// (7 ahead, 3, 5 and 1 on the next row), and alpha only chooses the entries.
void dither_to_palette(const raw_image &src, std::span<const uint16_t> entries,
                       colour_metric metric, bool round, raw_image &dst);

}  // namespace volkra
