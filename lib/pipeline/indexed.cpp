// Colour-indexed outputs of the plain pipeline (see indexed.h).
#include "pipeline/indexed.h"

#include "palettes/pal.h"
#include "palettes/value_strips.h"

#include <cerrno>

namespace volkra {

int encode_indexed(const raw_image &src, raw_image &dst) {
  // The pixels as rgba32_to_rgba narrows the rgba32 working image: an
  // RGBA16 or colour-indexed source gives its own values back.
  rgba16_strips values;
  if (values.prepare(src, narrowing(false)) != 0) return errno;
  if (!raw_valid_combo(dst.fmt, dst.bpp, dst.pal)) return errno = EINVAL;
  dst.width = src.width;
  dst.height = src.height;
  if (raw_alloc_structures(&dst) != 0) return errno;
  // The fresh palette holds nothing until the quantizer has filled it.
  dst.pal_entries = 0;
  return quantize_values(values, dst, rgba16_of) != 0 ? errno : 0;
}

}  // namespace volkra
