// PNG bridge: raw images to and from PNG files through libpng.
//
//   raw_to_png  writes any raw image as 8-bit RGBA (colour type 6), not
//               interlaced: the chunks IHDR, IDAT and IEND, nothing else.
//   png_to_raw  reads RGB and RGBA files (colour types 2 and 6) of 8 or 16
//               bits per sample, not interlaced, into an rgba32 record; a
//               16-bit sample keeps its high byte, RGB pixels are opaque and
//               samples are taken as stored (no tRNS, gamma or background).
//
// Both refuse an image of 2^26 pixels or more, which an rgba32 record cannot
// hold. libpng reports its own errors and warnings on standard error.
#pragma once

#include "libvolkra.h"

namespace volkra {

// raw_to_png, which also gives the errno of a failed write or close of the
// file (0 when none failed): the result of a fatal libpng error is EINVAL
// whatever its cause.
int png_export(const raw_image *img, const char *path, int *system_error);

}  // namespace volkra
