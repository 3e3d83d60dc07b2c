// Colour-indexed outputs of the plain pipeline without working copies: the
// quantizer reads the source's pixels in strips, whatever its form.
#pragma once

#include "libvolkra.h"

namespace volkra {

// What raw_to_rgba32 and then rgba32_to_raw make of src in the
// colour-indexed dst, byte for byte, with their checks and errno: src is
// checked as raw_to_rgba32 checks it, then dst's form; dst takes src's size
// and new buffers. 0, or the errno value that it sets.
int encode_indexed(const raw_image &src, raw_image &dst);

}  // namespace volkra
