// PNG beyond the plain bridge: every PNG in, and colour-indexed images
// through indexed PNGs both ways.
//
//   png_to_raw_flags    with RAW_PNG_ANY, every valid PNG into an rgba32
//                       record through libpng's own transformations (expand
//                       palette and low-bit grey, tRNS to alpha, grey to RGB,
//                       strip 16, add opaque alpha, interlace handling).
//   raw_to_png_indexed  a colour-indexed record as a colour-type-3 PNG of
//                       bit depth 4 or 8, its palette in PLTE and tRNS.
//   png_to_raw_indexed  an indexed PNG into a colour-indexed record keeping
//                       its indices and palette, or rgba32 when it does not
//                       fit, with the reason; one read of the file either way.
//
// The imports refuse an image of 2^26 pixels or more, as the plain import
// does, and leave the record as it was when they fail. libpng reports its own
// errors and warnings on standard error.
#pragma once

#include "libvolkra.h"

namespace volkra {

// raw_to_png_indexed, which also gives the errno of a failed write or close
// of the file (0 when none failed), as png_export does.
int png_export_indexed(const raw_image *img, const char *path, int *system_error);

}  // namespace volkra
