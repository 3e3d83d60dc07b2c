// Notes: "note: " lines on standard error.
#include "notes.h"

#include <cstdarg>
#include <cstdio>

void note(const char *format, ...) {
  std::fputs("note: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}
