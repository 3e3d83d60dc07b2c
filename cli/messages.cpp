/*
 * Keeps, for each thread, where a run prints and which step an exception broke off. While an
 * exception unwinds, the stage destructors record the failing step, and end_by_exception, called
 * from the outermost catch, turns that record into a message and a status. start_of_run clears the
 * record so that one run's failure does not reach the next on the same thread.
 */
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace {

thread_local std::FILE *thread_out = nullptr;
thread_local std::FILE *thread_err = nullptr;

// The step that an exception left, kept without allocating: the name is
// copied, as it may not outlive the step.
struct failed_step {
  bool set = false;
  // Only the pointer is kept, so the format must outlive the stage, as a string literal does.
  const char *format = nullptr;
  bool has_name = false;
  char name[4096] = "";
  bool outputs_in_place = false;
};
thread_local failed_step failed;

}  // namespace

std::FILE *run_out() { return thread_out != nullptr ? thread_out : stdout; }
std::FILE *run_err() { return thread_err != nullptr ? thread_err : stderr; }

run_streams::run_streams(std::FILE *out, std::FILE *err)
    : previous_out_(thread_out), previous_err_(thread_err) {
  thread_out = out;
  thread_err = err;
}

// Puts back what the constructor found, so nested objects must end in reverse order.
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

stage::stage(const char *format, const char *name)
    : format_(format), name_(name), exceptions_(std::uncaught_exceptions()) {}

stage::~stage() {
  // Comparing counts lets a stage that begins and ends normally during another unwinding record
  // nothing. Inner stages are destroyed first, so the first record stands.
  if (std::uncaught_exceptions() <= exceptions_ || failed.set) return;
  failed.set = true;
  failed.format = format_;
  failed.has_name = name_ != nullptr;
  if (name_ != nullptr) std::snprintf(failed.name, sizeof failed.name, "%s", name_);
}

void outputs_in_place() { failed.outputs_in_place = true; }

void start_of_run() {
  failed.set = false;
  failed.outputs_in_place = false;
}

int end_by_exception() {
  // What ran out: memory, for the exceptions that the code throws.
  const char *text = nullptr;
  try {
    // Rethrows the exception being handled to sort it by type; outside a catch this would
    // terminate the program.
    throw;
  } catch (const std::bad_alloc &) {
  } catch (const std::length_error &) {
  } catch (const std::exception &e) {
    text = e.what();
  } catch (...) {
    text = "unknown failure";
  }
  const bool in_place = failed.outputs_in_place;
  // Copied before start_of_run clears the flags.
  const failed_step step = failed;
  start_of_run();
  if (in_place) return 0;
  errno = ENOMEM;
  if (text == nullptr) text = error_text();
  if (!step.set) return fail("Error: could not finish the run:\n%s\n", text);
  if (step.has_name) return fail(step.format, step.name, text);
  return fail(step.format, text);
}
