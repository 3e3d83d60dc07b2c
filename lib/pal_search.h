// Exact nearest-colour search over the bins of a quantization.
#pragma once

#include "pal.h"

#include <cstdint>
#include <vector>

namespace volkra {

// The non-empty bins, filed by colour in a grid of 8 x 8 x 8 x 8 cells of 32
// levels per channel. nearest() gives exactly the bin that a scan of every
// filed bin in position order would choose: the lowest color_distance, and of
// equal distances the lowest position. It looks only at cells that can hold
// such a bin, nearest cells first, so that the search stays local while bins
// are dense and the grid's few thousand cells bound it when they are sparse.
class bin_grid {
 public:
  // A grid that can file the positions 0 to positions - 1.
  explicit bin_grid(int32_t positions);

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

  std::vector<std::vector<entry>> cells_;
  std::vector<uint16_t> cell_of_;  // by position: the cell that holds it
  std::vector<int32_t> slot_of_;   // by position: its place in that cell
};

}  // namespace volkra
