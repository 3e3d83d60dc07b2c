// One palette for many images: the better quantizer over all their pixels
// at once, each pixel of each image weighing as it would in one image.
#include "codecs/pixel_strips.h"
#include "core/c_boundary.h"
#include "core/readwrite.h"
#include "core/record.h"
#include "palettes/palette_best.h"
#include "palettes/palette_map.h"

#include <cerrno>
#include <memory>

// A handle kept across C calls: creation fixes the rounding, each add merges one image's census
// into it, and making a palette only reads that census, so more images can be added afterwards and
// another palette made.
struct raw_palette_maker {
  volkra::colour_census census;
  bool round = false;
};

namespace {

// The best-palette flag is accepted but not stored, as this quantizer runs either way.
constexpr uint32_t maker_flags = RAW_ENCODE_ROUND | RAW_ENCODE_BEST_PALETTE;

}  // namespace

extern "C" raw_palette_maker *raw_palette_maker_new(uint32_t flags) {
  if ((flags & ~maker_flags) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return volkra::guard(static_cast<raw_palette_maker *>(nullptr), [&] {
    auto maker = std::make_unique<raw_palette_maker>();
    maker->round = (flags & RAW_ENCODE_ROUND) != 0;
    // Ownership passes to the caller, who ends it with raw_palette_maker_free.
    return maker.release();
  });
}

extern "C" int raw_palette_maker_add(raw_palette_maker *maker, const raw_image *img) {
  // Null data is accepted only for an image of no pixels.
  if (maker == nullptr || img == nullptr || !volkra::consistent(*img) ||
      (volkra::pixel_count(*img) > 0 && img->data == nullptr))
    return volkra::refuse();
  // The image's own census first, merged only when whole: a failure adds
  // nothing.
  return volkra::guard(-1, [&] {
    volkra::rgba32_strips pixels;
    if (pixels.prepare(*img) != 0) return -1;
    volkra::colour_census image;
    image.add(pixels, volkra::narrowing(maker->round));
    // The fringe only colours the transparent entry, so opaque images skip this second pass.
    if (image.has_transparent()) image.add_fringe_of(pixels);
    maker->census.merge(image);
    return 0;
  });
}

extern "C" int32_t raw_palette_maker_make(const raw_palette_maker *maker, int32_t pal,
                                          uint8_t *palette) {
  if (maker == nullptr || palette == nullptr || (pal != RAW_PAL_16 && pal != RAW_PAL_256))
    return volkra::refuse();
  return volkra::guard(int32_t{-1}, [&] {
    // `pal` doubles as the limit on entries.
    const volkra::best_palette_result made = maker->census.palette(pal);
    for (size_t k = 0; k < made.entries.size(); ++k) {
      // Low byte first on any host: 0xF801 becomes 01 F8. Bytes past the returned count stay
      // untouched.
      palette[2 * k] = uint8_t(made.entries[k]);
      palette[2 * k + 1] = uint8_t(made.entries[k] >> 8);
    }
    return int32_t(made.entries.size());
  });
}

extern "C" void raw_palette_maker_free(raw_palette_maker *maker) {
  // Null is harmless here.
  std::unique_ptr<raw_palette_maker> released(maker);
}
