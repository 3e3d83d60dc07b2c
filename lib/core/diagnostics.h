// Diagnostics: the lines the library has to say (libpng's warnings and
// errors, its own), sent where volkra_set_diagnostics says.
#pragma once

namespace volkra {

// Formats one line (without its newline) and hands it on.
[[gnu::format(printf, 1, 2)]] void diagnose(const char *format, ...);

}  // namespace volkra
