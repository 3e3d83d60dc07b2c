#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

thread_local std::FILE *thread_out = nullptr;
thread_local std::FILE *thread_err = nullptr;

}  // namespace

std::FILE *run_out() { return thread_out != nullptr ? thread_out : stdout; }
std::FILE *run_err() { return thread_err != nullptr ? thread_err : stderr; }

run_streams::run_streams(std::FILE *out, std::FILE *err)
    : previous_out_(thread_out), previous_err_(thread_err) {
  thread_out = out;
  thread_err = err;
}

run_streams::~run_streams() {
  thread_out = previous_out_;
  thread_err = previous_err_;
}

int fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(run_err(), format, args);
  va_end(args);
  return failure;
}

const char *error_text() { return std::strerror(errno); }
