// Exact nearest-colour search over the bins of a quantization.
#pragma once

#include "palettes/pal.h"

#include <cstdint>
#include <vector>

namespace volkra {

// The non-empty bins, filed by colour in a grid of N x N x N x N cells (N is
// 1, 2, 4 or 8; 256 / N levels per channel). nearest() gives exactly the bin
// that a scan of every filed bin in position order would choose: the lowest
// color_distance, and of equal distances the lowest position. It looks only
// at cells that can hold such a bin, nearest cells first, so that the search
// stays local while bins are dense; a grid about as fine as the bins are
// many keeps it from sweeping empty cells when they are few.
class bin_grid {
 public:
  // A grid that can file the positions 0 to positions - 1, fine enough for
  // about `bins` bins.
  bin_grid(int32_t positions, int32_t bins);

  // Whether a grid for `bins` bins would be coarser than this one.
  bool finer_than_needed(int32_t bins) const { return cell_bits_for(bins) > cell_bits_; }

  // Files `position`, which is not filed, under `color`.
  void insert(int32_t position, pixel_color color);
  // Removes the filed `position`.
  void erase(int32_t position);
  // The filed position nearest to `color`, or -1 when nothing is filed.
  int32_t nearest(pixel_color color) const;

 private:
  struct entry {
    pixel_color color;
    int32_t position;
  };

  static int32_t cell_bits_for(int32_t bins);
  int32_t cell_index(pixel_color c) const;

  int32_t cell_bits_;       // 8 - log2(N): the levels of a cell are 2^cell_bits_
  int32_t cells_per_axis_;  // N
  std::vector<std::vector<entry>> cells_;
  std::vector<uint16_t> cell_of_;  // by position: the cell that holds it
  std::vector<int32_t> slot_of_;   // by position: its place in that cell
};

}  // namespace volkra
