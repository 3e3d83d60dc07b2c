// Raw image core: what the library's areas share about records: sizes, the
// record invariant, and the refusal of an argument.
#pragma once

#include "libvolkra.h"

#include <cerrno>
#include <cstdint>

namespace volkra {

// Bytes taken by `count` items of `bits` bits each, truncated; -1 when the
// bit total is negative or does not fit a signed 32-bit size.
int32_t size_for_bits(int64_t count, int64_t bits);
// The same rounded up to whole bytes: what a file of them holds.
int32_t stored_size_for_bits(int64_t count, int64_t bits);

// Bits that one stored pixel of the record's form takes: an index for
// colour-indexed images, else bpp.
constexpr int64_t stored_pixel_bits(const raw_image &img) {
  if (img.pal != 0) return img.pal == RAW_PAL_16 ? 4 : 8;
  return img.bpp;
}

// ---- The record invariant ---------------------------------------------------
//
// A record may only claim what it holds. The library cannot see how large a
// caller's buffers are; it keeps them as raw_alloc_structures made them for
// the parameters of the time, and checks here everything the parameters and
// the buffers' presence can tell. Every entry point that takes a record
// checks it with these before it relies on it, and leaves it so on failure.

// The invariant: pal, width and height are not negative; a record with a pixel buffer has a
// pixel size within the model; a record with a palette buffer and a palette
// type holds from 0 to palette_capacity (readwrite.h) entries (without a
// palette type the buffer is not used). Beyond its palette type, a record
// without buffers claims nothing.
bool consistent(const raw_image &img);

// What a conversion does with its destination's buffers: writes into them,
// or releases them and allocates new ones for the form it sets.
enum class destination { written, replaced };

// Source and destination of one conversion: both present, the source
// consistent, and so the destination when its buffers are written into;
// and two records, not one record twice nor two that share a buffer (which
// a conversion would free or overwrite while it reads the source).
bool usable_pair(const raw_image *src, const raw_image *dst, destination use);

// The result of a refused argument: -1 with errno EINVAL.
inline int refuse() {
  errno = EINVAL;
  return -1;
}

}  // namespace volkra
