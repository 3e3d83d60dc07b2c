// Explanations of what a given palette did to an image: the pixels whose
// alpha it could not keep.
#include "explain/explain.h"

#include "codecs/pixel_strips.h"
#include "core/c_boundary.h"
#include "core/readwrite.h"
#include "core/record.h"

#include <cstdint>

// Counts the source pixels whose alpha bit changed because no palette entry has it, and reports
// them in one sentence. The palette is scanned first; if both alpha bits occur in it, no pixel
// needs to be visited. Otherwise the source is read in RGBA strips, and each pixel is matched with
// the index at the same linear position in dst, which is why the pixel counts must agree.
extern "C" int32_t raw_explain_palette_alpha(const raw_image *src, const raw_image *dst,
                                             const char *palette, char *buf, size_t len) {
  if (src == nullptr || dst == nullptr || palette == nullptr || !volkra::consistent(*src) ||
      !volkra::consistent(*dst))
    return volkra::refuse();
  if (dst->pal == RAW_PAL_NONE || dst->palette == nullptr || dst->data == nullptr ||
      dst->pal_entries <= 0 || volkra::pixel_count(*src) != volkra::pixel_count(*dst))
    return volkra::no_explanation(buf, len);
  // Which alpha bits the palette has: a pixel keeps its own whenever it can.
  bool has[2] = {false, false};
  for (int32_t k = 0; k < dst->pal_entries; ++k) has[volkra::read_pal(dst, k) & 1] = true;
  if (has[0] && has[1]) return volkra::no_explanation(buf, len);

  const uint32_t missing = has[0] ? 1 : 0;  // the alpha bit that no entry has
  int64_t changed = 0;
  const int counted = volkra::guard(-1, [&] {
    volkra::rgba32_strips pixels;
    // A source that cannot be prepared gives 1, which ends as an empty text; a negative result can
    // only come from guard and is passed on as failure.
    if (pixels.prepare(*src) != 0) return 1;
    const auto read_index = dst->pal == RAW_PAL_16 ? volkra::read_pixel_4 : volkra::read_pixel_8;
    pixels.each([&](int32_t first_row, int32_t rows, const uint8_t *strip) {
      const int64_t first = int64_t{first_row} * src->width;
      const int64_t n = int64_t{rows} * src->width;
      for (int64_t i = 0; i < n; ++i) {
        // The top bit reduces 8-bit alpha to one bit: 127 counts as transparent, 128 as opaque.
        if (uint32_t{strip[4 * i + 3]} >> 7 != missing) continue;
        const uint16_t entry = volkra::read_pal(dst, read_index(dst, int32_t(first + i)));
        // read_pal gives 0 for an index beyond the entries, which reads as transparent; with an
        // all-opaque palette such a pixel is therefore not counted.
        changed += (entry & 1) != missing;
      }
    });
    return 0;
  });
  if (counted < 0) return -1;
  if (counted > 0 || changed == 0) return volkra::no_explanation(buf, len);
  const char *was = missing == 0 ? "transparent" : "opaque";
  const char *became = missing == 0 ? "opaque" : "transparent";
  return volkra::explanation(buf, len, "%lld %s pixel%s became %s: %s has no %s entry",
                             static_cast<long long>(changed), was, changed == 1 ? "" : "s",
                             became, palette, was);
}
