// Raw image core: the bytes a raw image file holds. raw_get_size truncates,
// so a 4-bit image of an odd pixel count stores one byte more: its last
// pixel in the high half, the low half zero.
#include "core/readwrite.h"
#include "core/record.h"

extern "C" int32_t raw_get_stored_size(const raw_image *img) {
  // No record, or one whose size is beyond the model, has no file size.
  if (img == nullptr || raw_get_size(img) < 0) return volkra::refuse();
  return volkra::stored_size_for_bits(volkra::pixel_count(*img), volkra::stored_pixel_bits(*img));
}
