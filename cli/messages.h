// The "Error: " messages of a failed run: printed on the run's standard
// error, each giving the run's failure status; and where a run writes.
#pragma once

#include <cstdio>

// The status of a run that did not do what it was asked (255 as an exit
// status).
constexpr int failure = -1;

// Prints one message on standard error and gives `failure`.
[[gnu::format(printf, 1, 2)]] int fail(const char *format, ...);

// The text of the current errno, for the line under a message.
const char *error_text();

// ---- Failures that are exceptions ---------------------------------------------
//
// The tool's own code and the library's C++ layer throw std::bad_alloc when
// memory runs out. No exception leaves a run: each step of a run names the
// message that ends it then, and the run's outermost catch prints it with
// the text of ENOMEM, as for a failed allocation that a call reports.

// A step of a run and its message: `format` as fail() takes it, with a %s
// for `name` when that is not null, and a last %s for the error's text. Of
// the steps that an exception leaves, the innermost gives the message.
class stage {
 public:
  explicit stage(const char *format, const char *name = nullptr);
  ~stage();
  stage(const stage &) = delete;
  stage &operator=(const stage &) = delete;

 private:
  const char *format_;
  const char *name_;
  int exceptions_;  // those under way when the step began
};

// Says that the run's outputs are in place: what fails after it (a note)
// is dropped, and the run still succeeds.
void outputs_in_place();

// Forgets what an earlier run on this thread left: the step an exception
// left, the outputs in place.
void start_of_run();

// In the run's outermost catch: the message of the step that the exception
// left, and the run's status (failure; 0 when its outputs are in place).
int end_by_exception();

// A run's standard output and standard error: the process's own streams,
// unless the thread that runs it has set others with run_streams (a line of
// a run of many writes into buffers of its own).
std::FILE *run_out();
std::FILE *run_err();

// Sets the streams of the runs on this thread for the object's lifetime.
class run_streams {
 public:
  run_streams(std::FILE *out, std::FILE *err);
  ~run_streams();
  run_streams(const run_streams &) = delete;
  run_streams &operator=(const run_streams &) = delete;

 private:
  std::FILE *previous_out_;
  std::FILE *previous_err_;
};
