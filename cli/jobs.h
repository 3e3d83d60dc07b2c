// A run of many command lines (--jobs FILE): the lines of a job list
// (job_list.h), each run as that command line alone would run, on every
// core, in an order that respects the files they share.
//
// The lines are parsed one after another, then run on worker threads: a
// line that reads a file which an earlier line writes waits for that line,
// and fails as if the file were missing when that line failed; two lines
// that write the same file, or a line that writes a file an earlier line
// reads, are refused before any line runs. Each line's standard output is
// printed unchanged in the order of the lines, its standard error with each
// line prefixed by "FILE:LINE: "; then "zembrix: N jobs, K failed" on
// standard error. On a terminal a progress line shows on standard error
// (not with --quiet). An interrupt (SIGINT, SIGTERM, SIGHUP) starts no new
// line and stops the running ones before they write; the summary says how
// many did not run, and the run then ends as the signal would.
#pragma once

#include <cstdint>

struct jobs_request {
  const char *program = nullptr;  // the tool's argv[0], also each line's
  const char *file = nullptr;     // the job list; "-" for standard input
  int32_t threads = 0;            // lines at once; 0: the CPUs the run may use
  bool quiet = false;             // no progress line
};

// The exit status: 0 when every line succeeded.
int run_jobs(const jobs_request &request);
