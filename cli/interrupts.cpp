/*
 * A signal handler stores the signal's number in one process-wide atomic that running lines poll,
 * while each thread separately remembers whether its own poll said to stop.
 */
#include "interrupts.h"

#include <atomic>

namespace {

std::atomic<int> asked{0};
static_assert(std::atomic<int>::is_always_lock_free, "request_stop runs in a signal handler");

thread_local bool stopped_here = false;

}  // namespace

int request_stop(int signal_number) { return asked.exchange(signal_number); }

int stop_signal() { return asked.load(); }

bool line_must_stop() {
  if (asked.load() == 0) return false;
  stopped_here = true;
  return true;
}

bool line_stopped() { return stopped_here; }

void forget_line_stop() { stopped_here = false; }
