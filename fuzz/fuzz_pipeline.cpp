// The conversion pipeline on arbitrary records: raw_to_raw from any input
// form into any output form, with dimensions, pixels and palettes from the
// fuzz input. Valid forms come most often, so that every route runs: direct,
// colour-indexed in, colour-indexed out, and the quantizer with merging when
// the image has more colours than the palette holds. Forms that no codec
// takes, missing buffers and empty images come too.
//
// Checked: the result is 0, -1 with EINVAL, or the errno value; it is 0
// exactly when the records allow a conversion; the input never changes; a
// refusal at the start leaves the output as it was; a success gives the
// output its form, buffers and palette, every index names an entry, a direct
// form converted to itself comes back unchanged, and an indexed output holds
// min(colours, palette size) entries and, when nothing had to be merged,
// exactly the image's RGBA16 colours. rgba32_to_raw is also called on its
// own with the same records. Sizes of out-of-model dimensions follow the
// signed 32-bit rule.
//
// Input: input form, output form, flags, dimensions, pal_entries, then the
// pixel and palette bytes.
#include "fuzz_support.h"
#include "libvolkra.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

struct form {
  int32_t fmt, bpp, pal;
};

constexpr form valid_forms[] = {
    {RAW_FMT_I, 4, 0},   {RAW_FMT_I, 8, 0},     {RAW_FMT_IA, 4, 0},
    {RAW_FMT_IA, 8, 0},  {RAW_FMT_IA, 16, 0},   {RAW_FMT_RGBA, 16, 0},
    {RAW_FMT_RGBA, 32, 0}, {RAW_FMT_RGBA, 16, RAW_PAL_16}, {RAW_FMT_RGBA, 16, RAW_PAL_256},
};
constexpr int32_t odd_depths[] = {0, 4, 8, 16, 32, 12, 1, -8, 64};
constexpr int32_t palette_types[] = {RAW_PAL_NONE, RAW_PAL_16, RAW_PAL_256};

// Images beyond these are only sized, not converted, to keep runs fast.
constexpr int32_t max_bytes = 1 << 16;
constexpr int64_t max_pixels = 1 << 16;

// Mostly one of the valid forms; now and then any format code and depth.
form read_form(fuzz::reader &in) {
  const uint8_t pick = in.byte();
  if (pick < 9 * 26) return valid_forms[pick % 9];
  return {int32_t(int8_t(in.byte())) % 5, odd_depths[in.byte() % 9], palette_types[in.byte() % 3]};
}

enum flags : uint8_t {
  no_pixel_buffer = 1,   // the input's pixel buffer is absent
  any_dimensions = 2,    // full 32-bit width and height
  indices_in_range = 4,  // indices wrapped into the palette entries held
  used_output = 8,       // the output holds buffers of another form
};

int64_t pixel_count(const raw_image &img) { return int64_t{img.width} * img.height; }

int64_t stored_bits(const raw_image &img) {
  if (img.pal != 0) return img.pal == RAW_PAL_16 ? 4 : 8;
  return img.bpp;
}

// The size rule in 64 bits: -1 when the bit total is negative or reaches 2^31.
int32_t expected_size(const raw_image &img) {
  if (img.width < 0 || img.height < 0) return -1;
  const __int128 bits = __int128{pixel_count(img)} * stored_bits(img);
  if (bits < 0 || bits >= (__int128{1} << 31)) return -1;
  return int32_t(bits / 8);
}

// The bytes a record's buffers really have, as raw_alloc_structures made them.
struct extent {
  size_t pixels = 0, palette = 0;
};

extent extent_of(const raw_image &img) {
  const int64_t bits = pixel_count(img) * stored_bits(img);
  return {size_t((bits + 7) / 8), size_t(2 * img.pal)};
}

// A record's fields and the bytes of its buffers.
struct snapshot {
  raw_image fields;
  std::vector<uint8_t> pixels, palette;
  snapshot(const raw_image &img, extent e) : fields(img) {
    if (img.data != nullptr) pixels.assign(img.data, img.data + e.pixels);
    if (img.palette != nullptr) {
      const auto *p = reinterpret_cast<const uint8_t *>(img.palette);
      palette.assign(p, p + e.palette);
    }
  }
  bool operator==(const snapshot &other) const {
    return std::memcmp(&fields, &other.fields, sizeof fields) == 0 && pixels == other.pixels &&
           palette == other.palette;
  }
};

int32_t read_index(const raw_image &img, int32_t i) {
  return img.pal == RAW_PAL_16 ? read_pixel_4(&img, i) : read_pixel_8(&img, i);
}

bool indices_below(const raw_image &img, int32_t limit) {
  for (int32_t i = 0; i < int32_t(pixel_count(img)); ++i)
    if (read_index(img, i) >= limit) return false;
  return true;
}

// Whether raw_to_rgba32 can decode the record.
bool decodable(const raw_image &img) {
  if (img.pal == 0) return raw_valid_combo(img.fmt, img.bpp, 0) != 0;
  return img.fmt == RAW_FMT_RGBA && img.bpp == 16 && img.pal_entries > 0 &&
         indices_below(img, img.pal_entries);
}

bool result_follows_errno(int result, int error) {
  return result == 0 || (result == -1 && error == EINVAL) || (result > 0 && result == error);
}

std::vector<uint8_t> pixel_bytes(const raw_image &img) {
  return {img.data, img.data + raw_get_size(&img)};
}

// rgba32 of a record that must decode.
std::vector<uint8_t> decoded(const raw_image &img) {
  raw_image rgba32{};
  FUZZ_CHECK(raw_to_rgba32(&img, &rgba32) == 0);
  std::vector<uint8_t> bytes = pixel_bytes(rgba32);
  raw_clean(&rgba32);
  return bytes;
}

// An indexed output of a decodable input: its entries are the input's RGBA16
// colours, merged down to the palette's size when there are more.
void check_palette(const raw_image &in, const raw_image &out) {
  raw_image rgba32{}, rgba16{};
  FUZZ_CHECK(raw_to_rgba32(&in, &rgba32) == 0);
  rgba16.fmt = RAW_FMT_RGBA;
  rgba16.bpp = 16;
  FUZZ_CHECK(rgba32_to_raw(&rgba32, &rgba16) == 0);
  std::set<uint16_t> colours;
  for (int32_t i = 0; i < int32_t(pixel_count(rgba16)); ++i) colours.insert(read_pixel_16(&rgba16, i));

  const int32_t capacity = out.pal == RAW_PAL_16 ? 16 : 256;
  FUZZ_CHECK(out.pal_entries == std::min<int32_t>(int32_t(colours.size()), capacity));
  if (int32_t(colours.size()) <= capacity) FUZZ_CHECK(decoded(out) == decoded(rgba16));
  raw_clean(&rgba32);
  raw_clean(&rgba16);
}

void check_success(const raw_image &in, const raw_image &out, form wanted) {
  FUZZ_CHECK(out.fmt == wanted.fmt && out.bpp == wanted.bpp && out.pal == wanted.pal);
  FUZZ_CHECK(out.data != nullptr);
  FUZZ_CHECK((out.palette != nullptr) == (out.pal != 0));
  if (out.pal != 0) {
    FUZZ_CHECK(out.pal_entries >= 1 && out.pal_entries <= out.pal);
    FUZZ_CHECK(indices_below(out, out.pal_entries));
    check_palette(in, out);
  } else if (in.pal == 0 && in.fmt == out.fmt && in.bpp == out.bpp) {
    FUZZ_CHECK(pixel_bytes(out) == pixel_bytes(in));
  }
}

// rgba32_to_raw on its own: refuses anything but an rgba32 input and a valid
// output form before it changes the output.
void check_encoder(const raw_image &in, form wanted) {
  raw_image out{};
  out.fmt = wanted.fmt;
  out.bpp = wanted.bpp;
  out.pal = wanted.pal;
  const snapshot before(out, {});
  errno = 0;
  const int result = rgba32_to_raw(&in, &out);
  const int error = errno;
  FUZZ_CHECK(result_follows_errno(result, error));
  if (in.fmt != RAW_FMT_RGBA || in.bpp != 32 || !raw_valid_combo(out.fmt, out.bpp, out.pal)) {
    FUZZ_CHECK(result == -1 && error == EINVAL);
    FUZZ_CHECK(snapshot(out, {}) == before);
  }
  raw_clean(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::reader input(data, size);
  const form in_form = read_form(input);
  const form out_form = read_form(input);
  const uint8_t flag = input.byte();

  raw_image in{};
  in.fmt = in_form.fmt;
  in.bpp = in_form.bpp;
  in.pal = in_form.pal;
  if (flag & any_dimensions) {
    in.width = int32_t(input.u32());
    in.height = int32_t(input.u32());
  } else {
    in.width = input.byte() % 64;
    in.height = input.byte() % 64;
  }
  in.pal_entries = in.pal == 0 ? input.byte() : input.u16() % (in.pal + 1);

  FUZZ_CHECK(raw_get_size(&in) == expected_size(in));
  FUZZ_CHECK(raw_get_maxpalsize(&in) == 2 * in.pal);
  if (raw_get_size(&in) < 0) {
    FUZZ_CHECK(raw_alloc_structures(&in) == ENOMEM);
    FUZZ_CHECK(in.data == nullptr && in.palette == nullptr);
    return 0;
  }
  if (raw_get_size(&in) > max_bytes || pixel_count(in) > max_pixels || pixel_count(in) < 0)
    return 0;

  if (!(flag & no_pixel_buffer)) {
    FUZZ_CHECK(raw_alloc_structures(&in) == 0);
    const auto pixels = input.bytes(size_t(raw_get_size(&in)));
    std::memcpy(in.data, pixels.data(), pixels.size());
    if (in.palette != nullptr) {
      const auto entries = input.bytes(size_t(raw_get_maxpalsize(&in)));
      std::memcpy(in.palette, entries.data(), entries.size());
    }
    if ((flag & indices_in_range) && in.pal != 0 && in.pal_entries > 0)
      for (int32_t i = 0; i < int32_t(pixel_count(in)); ++i) {
        const auto index = uint8_t(read_index(in, i) % in.pal_entries);
        in.pal == RAW_PAL_16 ? write_pixel_4(&in, i, index) : write_pixel_8(&in, i, index);
      }
  }
  const extent in_extent = extent_of(in);
  const snapshot in_before(in, in_extent);

  raw_image out{};
  if (flag & used_output) {
    const form held = valid_forms[input.byte() % 9];
    out.fmt = held.fmt;
    out.bpp = held.bpp;
    out.pal = held.pal;
    out.width = out.height = 3;
    FUZZ_CHECK(raw_alloc_structures(&out) == 0);
    std::memset(out.data, 0x5A, size_t(raw_get_size(&out)));
    out.pal_entries = out.pal == 0 ? 0 : 1;
  }
  const extent out_extent = extent_of(out);
  out.fmt = out_form.fmt;
  out.bpp = out_form.bpp;
  out.pal = out_form.pal;
  const snapshot out_before(out, out_extent);

  errno = 0;
  const int result = raw_to_raw(&in, &out);
  const int error = errno;

  FUZZ_CHECK(snapshot(in, in_extent) == in_before);
  FUZZ_CHECK(result_follows_errno(result, error));
  if (in.fmt == 0 || in.bpp == 0 || out.fmt == 0 || out.bpp == 0 || in.data == nullptr ||
      pixel_count(in) <= 0) {
    FUZZ_CHECK(result == -1 && error == EINVAL);
    FUZZ_CHECK(snapshot(out, out_extent) == out_before);
  } else {
    FUZZ_CHECK(out.width == in.width && out.height == in.height);
    const bool convertible = decodable(in) && raw_valid_combo(out.fmt, out.bpp, out.pal);
    if (convertible) {
      FUZZ_CHECK(result == 0);
      check_success(in, out, out_form);
    } else {
      FUZZ_CHECK(result != 0 && error == EINVAL);
    }
  }
  raw_clean(&out);

  check_encoder(in, out_form);
  FUZZ_CHECK(snapshot(in, in_extent) == in_before);
  raw_clean(&in);
  return 0;
}
