// The zembrix run: options, one operation, messages and exit status. A run
// may be repeated in one process (the fuzz target does so); each starts with
// no state from the one before.
#pragma once

#include "file_uses.h"

#include <memory>
#include <optional>

int zembrix_main(int argc, char **argv);

struct run_state;

// One command line in two steps, for a run of many (--jobs). parse() takes
// its options: getopt keeps its state in the process, so one parse at a
// time. run() then does what they ask, on any thread, touching nothing of
// the process but files. Both print where zembrix_main prints (run_out(),
// run_err()), so that parse() and then run() print what zembrix_main prints
// for the same words, and end as it does.
class command_line {
 public:
  command_line();
  ~command_line();
  command_line(command_line &&) noexcept;
  command_line &operator=(command_line &&) noexcept;

  // argv[0] is the program's name; the words are used in place, and must
  // outlive the run. The exit status when the parse itself ends the run
  // (the help, the versions, a refused or unknown option), or nothing when
  // run() goes on.
  std::optional<int> parse(int argc, char **argv);
  // The exit status.
  int run();

  // The files the run reads and writes, from the options parsed (as far as
  // the parse went).
  file_uses files() const;
  // Whether the command line is itself a run of many.
  bool runs_jobs() const;

 private:
  std::unique_ptr<run_state> state_;
};
