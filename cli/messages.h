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
