// Palettes: expansion of colour-indexed images and palette quantization.
#pragma once

#include "libvolkra.h"
