// Palettes: colour-indexed images to RGBA16 and back.
#include "palettes/pal.h"

#include "palettes/pal_search.h"
#include "core/c_boundary.h"
#include "palettes/value_strips.h"
#include "core/readwrite.h"
#include "core/record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <queue>
#include <span>

using volkra::refuse;

namespace {

// Expands the indices of IndexBits bits up to the first one beyond the
// palette: whether there was none.
template <int IndexBits>
bool expand_indices(const raw_image &src_record, raw_image &dst_record) {
  // Copies, so that the compiler knows that pixel stores cannot change the
  // records and checks their bounds once.
  const raw_image src = src_record;
  raw_image dst = dst_record;
  const auto n = int32_t(volkra::pixel_count(src));
  const uint8_t *indices = src.data;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = IndexBits == 8 ? indices[i]
                          : i % 2 == 0   ? indices[i / 2] >> 4
                                         : indices[i / 2] & 0x0F;
    if (index >= src.pal_entries) return false;
    volkra::write_pixel_16(&dst, i, volkra::read_pal(&src, index));
  }
  return true;
}

}  // namespace

extern "C" int rgba_pal_to_rgba(const raw_image *src, raw_image *dst) {
  // dst takes 16-bit pixels: an RGBA16 image without palette, as large as src.
  if (!volkra::usable_pair(src, dst, volkra::destination::written) || dst->fmt != RAW_FMT_RGBA ||
      dst->bpp != 16 || dst->pal != RAW_PAL_NONE || src->pal == 0 ||
      volkra::pixel_count(*src) <= 0 || src->pal_entries == 0 || src->bpp != 16 ||
      src->fmt != RAW_FMT_RGBA || src->palette == nullptr || src->data == nullptr ||
      volkra::pixel_count(*src) > INT32_MAX ||
      volkra::pixel_count(*dst) != volkra::pixel_count(*src))
    return refuse();
  const bool expanded =
      src->pal == RAW_PAL_16 ? expand_indices<4>(*src, *dst) : expand_indices<8>(*src, *dst);
  return expanded ? 0 : refuse();
}

// ---- The bin helpers ----------------------------------------------------------

namespace volkra {

int32_t append_pixel(pixel_bin_list &list, pixel_color color, int32_t position) {
  try {
    for (int32_t k = 0; k < list.count(); ++k) {
      pixel_bin &bin = list.bins[size_t(k)];
      if (bin.color == color) {
        bin.indices.push_back(position);
        ++bin.num;
        return k;
      }
    }
    list.bins.push_back(pixel_bin{color, {position}, 1});
    return list.count() - 1;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

int pixel_num_cmp(const pixel_bin &a, const pixel_bin &b) { return b.num - a.num; }

double pixel_diff_score(pixel_color a, pixel_color b) { return color_distance(a, b) * 0.25; }

std::optional<pixel_bin> pixel_average(const pixel_bin &a, const pixel_bin &b) {
  const int64_t total = int64_t{a.num} + b.num;
  if (a.num <= 0 || b.num <= 0 || total > INT32_MAX) return std::nullopt;
  try {
    pixel_bin merged{weighted_mean(a.color, a.num, b.color, b.num), {}, int32_t(total)};
    merged.indices.reserve(size_t(total));
    merged.indices.insert(merged.indices.end(), a.indices.begin(), a.indices.end());
    merged.indices.insert(merged.indices.end(), b.indices.begin(), b.indices.end());
    return merged;
  } catch (const std::bad_alloc &) {
    return std::nullopt;
  }
}

}  // namespace volkra

// ---- Quantization ---------------------------------------------------------------
//
// The result is the method of the bin helpers, bit for bit, at a cost that
// grows linearly with the pixels and gently with the colours:
// - Every bin holds one RGBA16 value until merging starts, so binning is a
//   table lookup by that value, which keeps the bins in first-seen order.
// - A merge only needs the bins' colours and populations; which pixels a bin
//   holds follows from the chain of merges, resolved once per colour at the
//   end, so no position list is built or copied.
// - The partner search is the exact nearest-bin search of bin_grid.

namespace volkra {
namespace {

// An int32 for each RGBA16 value, -1 until set: a table of every value for
// a big image, and for a small one a hash table sized to its pixels, so that
// it touches no more memory than its few values need.
class value_table {
 public:
  explicit value_table(int64_t pixels) {
    if (pixels >= 8192) {
      slots_.assign(65536, -1);
      return;
    }
    size_t capacity = 16;  // at least twice the values that can occur
    while (capacity < size_t(2 * pixels)) capacity *= 2;
    mask_ = capacity - 1;
    keys_.assign(capacity, no_key);
    slots_.assign(capacity, -1);
  }

  int32_t &operator[](uint16_t value) {
    if (keys_.empty()) return slots_[value];
    size_t k = (value * 0x9E3779B1u >> 16) & mask_;
    while (keys_[k] != value && keys_[k] != no_key) k = (k + 1) & mask_;
    keys_[k] = value;
    return slots_[k];
  }

 private:
  static constexpr uint32_t no_key = 0x10000;
  std::vector<uint32_t> keys_;  // empty: slots_ is indexed by value
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
};

// A bin as the quantizer keeps it.
struct color_bin {
  pixel_color color;
  int32_t num;         // 0 once merged into another bin
  uint16_t value;      // the RGBA16 value the bin started with
  int32_t merged_into; // where its pixels went when emptied, else -1
};

class quantizer {
 public:
  quantizer(rgba16_strips &values, int64_t pixels, int32_t palette_size, entry_packer pack)
      : values_(values), palette_size_(palette_size), pack_(pack), bin_of_value_(pixels) {}

  // The palette and every pixel's index.
  void run(raw_image &dst) {
    choose();
    write_indices(dst, write_palette(dst));
  }

  // The palette alone, for a caller that maps the pixels itself.
  void run_palette(raw_image &dst) {
    choose();
    write_palette(dst);
  }

  // Whether the image has more distinct values than the palette holds, and
  // whether one of them is transparent, after run_palette.
  bool merged() const { return count() > palette_size_; }
  bool any_transparent() const {
    return std::any_of(bins_.begin(), bins_.end(),
                       [](const color_bin &b) { return (b.value & 1) == 0; });
  }

 private:
  int32_t count() const { return int32_t(bins_.size()); }

  void choose() {
    gather();
    // Stable: bins of equal population keep their first-seen order.
    std::stable_sort(bins_.begin(), bins_.end(),
                     [](const color_bin &a, const color_bin &b) { return a.num > b.num; });
    for (int32_t k = 0; k < count(); ++k) bin_of_value_[bins_[size_t(k)].value] = k;
    if (count() > palette_size_) merge_down();
  }

  void gather() {
    values_.each([&](int32_t, std::span<const uint16_t> values) {
      for (const uint16_t v : values) {
        int32_t &bin = bin_of_value_[v];
        if (bin < 0) {
          bin = count();
          bins_.push_back({color_of_rgba16(v), 0, v, -1});
        }
        ++bins_[size_t(bin)].num;
      }
    });
  }

  // The merge pass from the last bin down to the palette's size, then, while
  // bins that were emptied before their turn leave more than the palette
  // holds, merges of the least populated bin (ties: the highest position).
  void merge_down() {
    int32_t filled = count();
    bin_grid grid = grid_of_filled_bins(filled);

    for (int32_t c = count() - 1; c >= palette_size_; --c) {
      if (bins_[size_t(c)].num == 0) continue;
      merge_into(grid, c);
      if (grid.finer_than_needed(--filled)) grid = grid_of_filled_bins(filled);
    }
    if (filled <= palette_size_) return;

    // (num, position), least num first and of equal nums the highest position.
    using candidate = std::pair<int32_t, int32_t>;
    const auto after = [](const candidate &a, const candidate &b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    std::priority_queue<candidate, std::vector<candidate>, decltype(after)> smallest(after);
    for (int32_t k = 0; k < count(); ++k)
      if (bins_[size_t(k)].num != 0) smallest.push({bins_[size_t(k)].num, k});
    while (filled > palette_size_) {
      const auto [num, c] = smallest.top();
      smallest.pop();
      // Populations only grow and emptied bins stay empty, so an entry whose
      // num is not the bin's is out of date.
      if (bins_[size_t(c)].num != num) continue;
      merge_into(grid, c);
      if (grid.finer_than_needed(--filled)) grid = grid_of_filled_bins(filled);
      smallest.push({bins_[size_t(c)].num, c});
    }
  }

  // A grid as fine as `filled` bins need, holding every bin not emptied.
  bin_grid grid_of_filled_bins(int32_t filled) const {
    bin_grid grid(count(), filled);
    for (int32_t k = 0; k < count(); ++k)
      if (bins_[size_t(k)].num != 0) grid.insert(k, bins_[size_t(k)].color);
    return grid;
  }

  // Merges the nearest other bin into the bin at c, which keeps its position.
  void merge_into(bin_grid &grid, int32_t c) {
    color_bin &bin = bins_[size_t(c)];
    grid.erase(c);
    const int32_t p = grid.nearest(bin.color);
    color_bin &partner = bins_[size_t(p)];
    grid.erase(p);
    bin.color = weighted_mean(partner.color, partner.num, bin.color, bin.num);
    bin.num += partner.num;
    partner = {pixel_color{}, 0, partner.value, c};
    grid.insert(c, bin.color);
  }

  // The bin that holds the pixels of the bin at k now.
  int32_t holder(int32_t k) {
    int32_t top = k;
    while (bins_[size_t(top)].merged_into >= 0) top = bins_[size_t(top)].merged_into;
    while (k != top) {  // shorten the chain for the bins merged into this one
      const int32_t next = bins_[size_t(k)].merged_into;
      bins_[size_t(k)].merged_into = top;
      k = next;
    }
    return top;
  }

  // The entries of the bins that hold pixels, in bin order; gives each bin's
  // entry (-1: emptied).
  std::vector<int32_t> write_palette(raw_image &dst) {
    std::vector<int32_t> entry_of_bin(bins_.size(), -1);
    int32_t entries = 0;
    for (int32_t k = 0; k < count(); ++k) {
      if (bins_[size_t(k)].num == 0) continue;
      volkra::write_pal(&dst, entries, pack_(bins_[size_t(k)].color));
      entry_of_bin[size_t(k)] = entries++;
    }
    dst.pal_entries = entries;
    return entry_of_bin;
  }

  void write_indices(raw_image &dst, const std::vector<int32_t> &entry_of_bin) {
    std::vector<uint8_t> index_of_bin(bins_.size());
    for (int32_t k = 0; k < count(); ++k)
      index_of_bin[size_t(k)] = uint8_t(entry_of_bin[size_t(holder(k))]);

    if (dst.pal == RAW_PAL_16) write_indices<volkra::write_pixel_4>(dst, index_of_bin);
    else write_indices<volkra::write_pixel_8>(dst, index_of_bin);
  }

  // Every pixel's palette index, through the accessor of its width.
  template <auto WriteIndex>
  void write_indices(raw_image &dst, const std::vector<uint8_t> &index_of_bin) {
    values_.each([&](int32_t first, std::span<const uint16_t> values) {
      for (size_t i = 0; i < values.size(); ++i)
        WriteIndex(&dst, first + int32_t(i), index_of_bin[size_t(bin_of_value_[values[i]])]);
    });
  }

  rgba16_strips &values_;
  const int32_t palette_size_;
  const entry_packer pack_;
  value_table bin_of_value_;
  std::vector<color_bin> bins_;
};

}  // namespace
}  // namespace volkra

namespace volkra {

namespace {

template <void (quantizer::*Run)(raw_image &)>
int quantize_with(rgba16_strips &values, raw_image &dst, entry_packer pack,
                  quantized_values *facts = nullptr) {
  dst.fmt = RAW_FMT_RGBA;
  dst.bpp = 16;
  try {
    quantizer q(values, pixel_count(dst), palette_capacity(dst), pack);
    (q.*Run)(dst);
    if (facts != nullptr) *facts = {q.merged(), q.any_transparent()};
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

}  // namespace

int quantize_rgba16(const raw_image &src, raw_image &dst, entry_packer pack) {
  rgba16_strips values;
  if (values.prepare(src, narrowing(false)) != 0) return -1;
  return quantize_values(values, dst, pack);
}

int quantize_values(rgba16_strips &values, raw_image &dst, entry_packer pack) {
  return quantize_with<&quantizer::run>(values, dst, pack);
}

int quantize_values_palette(rgba16_strips &values, raw_image &dst, entry_packer pack,
                            quantized_values &facts) {
  return quantize_with<&quantizer::run_palette>(values, dst, pack, &facts);
}

}  // namespace volkra

extern "C" int rgba_to_rgba_pal(const raw_image *src, raw_image *dst) {
  // src is read as 16-bit pixels: an RGBA16 image without palette. dst takes
  // an index per pixel of src and up to palette_capacity entries, so it has
  // src's pixel count and, when there are pixels, both buffers.
  if (!volkra::usable_pair(src, dst, volkra::destination::written) || src->fmt != RAW_FMT_RGBA ||
      src->bpp != 16 || src->pal != RAW_PAL_NONE || dst->pal <= 0 ||
      volkra::pixel_count(*src) > INT32_MAX ||
      volkra::pixel_count(*dst) != volkra::pixel_count(*src) ||
      (volkra::pixel_count(*src) > 0 && (dst->data == nullptr || dst->palette == nullptr)))
    return refuse();
  return volkra::guard(-1, [&] { return volkra::quantize_rgba16(*src, *dst, volkra::rgba16_of); });
}
