// Encoding with options on arbitrary images: raw_to_raw_ex from an rgba32
// image into every output form, with any flags and, now and then, a given
// palette of any length.
//
// Checked: the result is 0 or -1 with EINVAL; it is 0 exactly when the
// options suit the output; the input never changes; a success gives a
// colour-indexed output at most as many entries as its palette holds and as
// the image has RGBA16 colours, every index below them, a given palette
// unchanged, the alpha bit of every pixel kept whenever the palette has an
// entry of that bit (except where the default quantizer merged it), and the
// same bytes from a second run. The sanitizers
// check the rest.
//
// Input: output form, flags, palette length, width, height, then palette
// entries and pixel bytes.
#include "fuzz_support.h"
#include "libvolkra.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

struct form {
  int32_t fmt, bpp, pal;
};

constexpr form forms[] = {
    {RAW_FMT_I, 4, 0},      {RAW_FMT_I, 8, 0},    {RAW_FMT_IA, 4, 0},
    {RAW_FMT_IA, 8, 0},     {RAW_FMT_IA, 16, 0},  {RAW_FMT_RGBA, 16, 0},
    {RAW_FMT_RGBA, 32, 0},  {RAW_FMT_RGBA, 16, RAW_PAL_16}, {RAW_FMT_RGBA, 16, RAW_PAL_256},
};

constexpr uint32_t known_flags = RAW_ENCODE_ROUND | RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE;

int32_t read_index(const raw_image &img, int32_t i) {
  return img.pal == RAW_PAL_16 ? read_pixel_4(&img, i) : read_pixel_8(&img, i);
}

bool options_suit(const form &f, uint32_t flags, size_t entries) {
  if ((flags & ~known_flags) != 0) return false;
  if (f.pal == 0) return entries == 0 && (flags & ~uint32_t(RAW_ENCODE_ROUND)) == 0;
  if (entries > 0 && (flags & RAW_ENCODE_BEST_PALETTE) != 0) return false;
  return entries <= size_t(f.pal == RAW_PAL_16 ? 16 : 256);
}

struct result {
  int status;
  int error;
  std::vector<uint8_t> pixels;
  std::vector<uint16_t> palette;
};

result encode(const raw_image &src, const form &f, uint32_t flags,
              const std::vector<uint16_t> &given) {
  raw_image out{};
  out.fmt = f.fmt;
  out.bpp = f.bpp;
  out.pal = f.pal;
  errno = 0;
  result r{raw_to_raw_ex(&src, &out, flags, given.empty() ? nullptr : given.data(),
                         int32_t(given.size())),
           errno, {}, {}};
  if (r.status == 0) {
    r.pixels.assign(out.data, out.data + raw_get_size(&out));
    for (int32_t k = 0; k < out.pal_entries; ++k) r.palette.push_back(read_pal(&out, k));
    if (f.pal != 0) {
      FUZZ_CHECK(out.pal_entries >= 1 && out.pal_entries <= (f.pal == RAW_PAL_16 ? 16 : 256));
      // Every mapping matches alpha first; only the default quantizer's own
      // merging may average it away.
      const bool alpha_first =
          !given.empty() || (flags & (RAW_ENCODE_DITHER | RAW_ENCODE_BEST_PALETTE)) != 0;
      bool has_alpha[2] = {false, false};
      for (uint16_t e : r.palette) has_alpha[e & 1] = true;
      for (int32_t i = 0; i < src.width * src.height; ++i) {
        const int32_t index = read_index(out, i);
        FUZZ_CHECK(index < out.pal_entries);
        const uint32_t bit = (read_pixel_32(&src, i) & 0xFF) >= 128 ? 1 : 0;
        if (alpha_first && has_alpha[bit]) FUZZ_CHECK((r.palette[size_t(index)] & 1) == bit);
      }
    }
  }
  raw_clean(&out);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::reader in(data, size);
  const form f = forms[in.byte() % 9];
  const uint32_t flags = in.byte() % 16;  // now and then an unknown flag
  const uint8_t length = in.byte();
  const size_t entries = length == 255 ? 300 : length % 20;  // now and then too many
  const int32_t width = 1 + in.byte() % 48, height = 1 + in.byte() % 48;

  std::vector<uint16_t> given;
  for (size_t k = 0; k < entries; ++k) given.push_back(in.u16());
  raw_image src{};
  src.fmt = RAW_FMT_RGBA;
  src.bpp = 32;
  src.width = width;
  src.height = height;
  FUZZ_CHECK(raw_alloc_structures(&src) == 0);
  const std::span<const uint8_t> pixels = in.bytes(size_t(width) * size_t(height) * 4);
  std::memcpy(src.data, pixels.data(), pixels.size());
  const std::vector<uint8_t> before(src.data, src.data + raw_get_size(&src));

  const result first = encode(src, f, flags, given);
  FUZZ_CHECK((first.status == 0) == options_suit(f, flags, given.size()));
  FUZZ_CHECK(first.status == 0 || (first.status == -1 && first.error == EINVAL));
  FUZZ_CHECK(std::memcmp(before.data(), src.data, before.size()) == 0);
  if (first.status == 0) {
    if (!given.empty()) FUZZ_CHECK(first.palette == given);
    if (f.pal != 0 && given.empty()) {
      std::set<uint16_t> colours;
      raw_image rgba16{};
      rgba16.fmt = RAW_FMT_RGBA;
      rgba16.bpp = 16;
      FUZZ_CHECK(raw_to_raw_ex(&src, &rgba16, flags & RAW_ENCODE_ROUND, nullptr, 0) == 0);
      for (int32_t i = 0; i < width * height; ++i) colours.insert(read_pixel_16(&rgba16, i));
      raw_clean(&rgba16);
      FUZZ_CHECK(first.palette.size() <= colours.size());
    }
    const result second = encode(src, f, flags, given);
    FUZZ_CHECK(second.pixels == first.pixels && second.palette == first.palette);
  }
  raw_clean(&src);
  return 0;
}
