// Exact nearest-colour search over the bins of a quantization.
#include "palettes/pal_search.h"

#include <array>
#include <climits>

namespace volkra {
namespace {

constexpr int32_t max_cells_per_axis = 8;
constexpr int32_t finest_cell_bits = 5;  // 32 levels per cell and channel

// The cells along one channel in order of their distance from a value, which
// is the distance from the value to the cell's nearest level.
struct axis_order {
  std::array<int32_t, max_cells_per_axis> cell;
  std::array<int32_t, max_cells_per_axis> distance;
};

axis_order order_along(uint8_t value, int32_t cell_bits) {
  const int32_t cells_per_axis = 256 >> cell_bits;
  axis_order order{};
  const int32_t own = value >> cell_bits;
  int32_t below = own - 1;
  int32_t above = own + 1;
  order.cell[0] = own;
  order.distance[0] = 0;
  for (size_t k = 1; k < size_t(cells_per_axis); ++k) {
    const int32_t to_below = below >= 0 ? value - ((below + 1) << cell_bits) + 1 : INT_MAX;
    const int32_t to_above = above < cells_per_axis ? (above << cell_bits) - value : INT_MAX;
    const bool take_below = to_below <= to_above;
    order.cell[k] = take_below ? below-- : above++;
    order.distance[k] = take_below ? to_below : to_above;
  }
  return order;
}

}  // namespace

// The coarsest grid with at least about one bin per cell: N^4 <= bins.
int32_t bin_grid::cell_bits_for(int32_t bins) {
  int32_t bits = 8;
  while (bits > finest_cell_bits && int64_t{256 >> (bits - 1)} * (256 >> (bits - 1)) *
                                            (256 >> (bits - 1)) * (256 >> (bits - 1)) <=
                                        bins)
    --bits;
  return bits;
}

bin_grid::bin_grid(int32_t positions, int32_t bins)
    : cell_bits_(cell_bits_for(bins)),
      cells_per_axis_(256 >> cell_bits_),
      cells_(size_t(cells_per_axis_ * cells_per_axis_ * cells_per_axis_ * cells_per_axis_)),
      cell_of_(size_t(positions)),
      slot_of_(size_t(positions)) {}

int32_t bin_grid::cell_index(pixel_color c) const {
  int32_t index = 0;
  for (uint8_t channel : c) index = index * cells_per_axis_ + (channel >> cell_bits_);
  return index;
}

void bin_grid::insert(int32_t position, pixel_color color) {
  const int32_t index = cell_index(color);
  std::vector<entry> &cell = cells_[size_t(index)];
  cell.push_back({color, position});
  cell_of_[size_t(position)] = uint16_t(index);
  slot_of_[size_t(position)] = int32_t(cell.size() - 1);
}

void bin_grid::erase(int32_t position) {
  std::vector<entry> &cell = cells_[cell_of_[size_t(position)]];
  const int32_t slot = slot_of_[size_t(position)];
  cell[size_t(slot)] = cell.back();
  slot_of_[size_t(cell[size_t(slot)].position)] = slot;
  cell.pop_back();
}

int32_t bin_grid::nearest(pixel_color color) const {
  std::array<axis_order, 4> axes;
  for (size_t c = 0; c < 4; ++c) axes[c] = order_along(color[c], cell_bits_);
  const auto cells_per_axis = size_t(cells_per_axis_);

  int32_t best = INT_MAX;
  int32_t best_position = -1;
  // A cell can hold the answer only when its distance is at most the best so
  // far (equal: a lower position may tie), and along each axis the distances
  // only grow, so every loop stops at the first cell beyond the best.
  for (size_t r = 0; r < cells_per_axis; ++r) {
    const int32_t dr = axes[0].distance[r];
    if (dr > best) break;
    const int32_t base_r = axes[0].cell[r] * cells_per_axis_;
    for (size_t g = 0; g < cells_per_axis; ++g) {
      const int32_t drg = dr + axes[1].distance[g];
      if (drg > best) break;
      const int32_t base_rg = (base_r + axes[1].cell[g]) * cells_per_axis_;
      for (size_t b = 0; b < cells_per_axis; ++b) {
        const int32_t drgb = drg + axes[2].distance[b];
        if (drgb > best) break;
        const int32_t base_rgb = (base_rg + axes[2].cell[b]) * cells_per_axis_;
        for (size_t a = 0; a < cells_per_axis; ++a) {
          if (drgb + axes[3].distance[a] > best) break;
          for (const entry &e : cells_[size_t(base_rgb + axes[3].cell[a])]) {
            const int32_t d = color_distance(color, e.color);
            if (d < best || (d == best && e.position < best_position)) {
              best = d;
              best_position = e.position;
            }
          }
        }
      }
    }
  }
  return best_position;
}

}  // namespace volkra
