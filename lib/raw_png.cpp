// PNG bridge: raw images to and from PNG files through libpng.
#include "raw_png.h"

#include <cerrno>

extern "C" int raw_to_png(const raw_image *, const char *) {
  errno = EINVAL;  // not built yet
  return -1;
}

extern "C" int png_to_raw(const char *, raw_image *) {
  errno = EINVAL;  // not built yet
  return -1;
}
