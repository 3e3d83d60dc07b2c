// Diagnostics: where the library's lines go (see libvolkra.h). By default
// to standard error, each with its newline, as libpng's own handlers and
// the library have always printed them.
#include "core/diagnostics.h"

#include "libvolkra.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<volkra_diagnostics_fn> handler{nullptr};
std::atomic<void *> handler_context{nullptr};

}  // namespace

extern "C" void volkra_set_diagnostics(volkra_diagnostics_fn fn, void *ctx) {
  handler_context.store(ctx);
  handler.store(fn);
}

namespace volkra {

void diagnose(const char *format, ...) {
  // libpng's messages are short; a longer line is cut rather than
  // allocated for, since this runs inside libpng's callbacks.
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (const volkra_diagnostics_fn fn = handler.load()) {
    fn(line, handler_context.load());
    return;
  }
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
}

}  // namespace volkra
