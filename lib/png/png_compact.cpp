// Indexed PNGs whose palette is longer than the output's but whose pixels
// use few enough of its entries: kept exactly, the unused entries dropped.
#include "png/png_export.h"

extern "C" int png_to_raw_indexed_compact(const char *path, raw_image *img, int32_t pal,
                                          raw_png_fit *fit) {
  return volkra::png_import_indexed(path, img, pal, fit, true);
}
