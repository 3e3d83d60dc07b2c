// Mapping pixels to a palette: the exact nearest entry, alpha bit first,
// with or without Floyd-Steinberg error diffusion.
//
// A pixel goes to an entry of its own alpha bit (opaque when its alpha is 128
// or more) whenever the palette has one, and to the nearest of those by the
// distance of its colour channels; among equal distances the lowest index
// wins. Within one alpha bit every entry has the same alpha, so leaving alpha
// out of the distance changes no choice.
#pragma once

#include "codecs/pixel_strips.h"
#include "libvolkra.h"

#include <array>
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
  int32_t nearest(int32_t r, int32_t g, int32_t b, bool opaque);
  // The same answer by a scan of every entry, for queries that do not repeat
  // (a palette of at most 256 entries).
  int32_t nearest_by_scan(int32_t r, int32_t g, int32_t b, bool opaque) const;
  // The entries nearest to the 64 points whose channels are rs[i], gs[j]
  // and bs[k] (i, j and k from 0 to 3, each increasing), of alpha bit
  // `opaque`, as at[16 i + 4 j + k]: what nearest() gives for each, at
  // about the cost of a few searches.
  void nearest_of_block(const std::array<int32_t, 4> &rs, const std::array<int32_t, 4> &gs,
                        const std::array<int32_t, 4> &bs, bool opaque,
                        std::array<uint8_t, 64> &at);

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
    std::vector<int32_t> rs, gs, bs;  // their channels, for scans
    std::vector<int16_t> rs16, gs16, bs16;  // the same, padded to 16 entries
    cell_grid cells;
  };

  // The class that serves a pixel of alpha bit `opaque`: its own, or the
  // other when its own has no entry.
  size_t class_of(bool opaque) const;
  // Builds the list of `cell` of `grid`, which holds (r, g, b), from `source`.
  void build_cell(cell_grid &grid, int32_t cell, std::span<const entry> source, int32_t r,
                  int32_t g, int32_t b);
  int32_t distance(const entry &e, int32_t r, int32_t g, int32_t b) const;

  colour_metric metric_;
  alpha_class classes_[2];  // [0] transparent entries, [1] opaque ones
};

// How an 8-bit channel narrows to its 5-bit field of an RGBA16 value: to its
// top bits, as the encoder narrows, or to the nearest (`round`).
using channel_narrowing = std::array<uint8_t, 256>;
const channel_narrowing &narrowing(bool round);

// The RGBA16 value of the rgba32 pixel at p: its colour narrowed by
// `narrow`, its alpha bit set from 128 up.
inline uint32_t rgba16_value(const uint8_t *p, const channel_narrowing &narrow) {
  return uint32_t{narrow[p[0]]} << 11 | uint32_t{narrow[p[1]]} << 6 |
         uint32_t{narrow[p[2]]} << 1 | uint32_t{p[3]} >> 7;
}

// Writes into the colour-indexed dst (allocated, of the same pixel count)
// the index that the table gives for the RGBA16 value, narrowed by
// `narrow`, of each pixel.
void write_indices(rgba32_strips &pixels, const channel_narrowing &narrow,
                   std::span<const uint8_t> index_of_value, raw_image &dst);

// The same with the index of the entry nearest to each pixel's RGBA16 value,
// or for a transparent pixel entry `clear` when it is not -1.
void map_to_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                    std::span<const uint16_t> entries, colour_metric metric, int32_t clear,
                    raw_image &dst);

// The same with Floyd-Steinberg error diffusion: each pixel plus the error
// that reached it is narrowed to its RGBA16 value and goes to the entry
// nearest to that value, as a plain pixel would; the difference between the
// pixel plus error and that entry, widened, is the error passed on. Rows
// alternate in direction (serpentine), starting left to right; the error of
// R, G and B passes to the unvisited neighbours in sixteenths (7 ahead, 3, 5
// and 1 on the next row), and alpha only chooses the entries. When `clear`
// is not -1, every transparent pixel takes that entry, and neither takes
// nor passes on any error.
void dither_to_palette(rgba32_strips &pixels, const channel_narrowing &narrow,
                       std::span<const uint16_t> entries, colour_metric metric, int32_t clear,
                       raw_image &dst);

}  // namespace volkra
