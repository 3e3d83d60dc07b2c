// Explanations: how the explanation functions write their text.
#pragma once

#include "libvolkra.h"

#include <cstddef>
#include <cstdint>

namespace volkra {

// Writes the formatted text into buf as snprintf does and gives its whole
// length, or -1 with errno EINVAL.
[[gnu::format(printf, 3, 4)]] int32_t explanation(char *buf, size_t len, const char *format, ...);

// Nothing to explain: an empty text, 0.
int32_t no_explanation(char *buf, size_t len);

}  // namespace volkra
