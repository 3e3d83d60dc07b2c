// PNG bridge: raw images to and from PNG files through libpng.
#pragma once

#include "libvolkra.h"
