// zembrix's entry point.
#include "messages.h"
#include "zembrix.h"

#include "libvolkra.h"
#include "volkra_cxx.h"

#include <csignal>
#include <cstdio>

namespace {

// The library's lines (libpng's warnings and errors among them) go where the
// run's messages go, in order with them.
void to_run_err(const char *line, void *) {
  std::fputs(line, run_err());
  std::fputc('\n', run_err());
}

// An interrupt, a kill or a hang-up removes the run's temporary files and
// then ends the run as the signal would, so that the shell sees it. A
// commit under way takes back what it has put in place first and raises the
// signal again.
void end_by_signal(int signal_number) {
  if (volkra::defer_signal(signal_number)) return;
  volkra::remove_temporaries();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

int main(int argc, char **argv) {
  // A closed pipe on standard output is a failed write, reported as one,
  // not a signal that ends the run unexplained.
  std::signal(SIGPIPE, SIG_IGN);
  // A signal that the run was started to ignore (nohup's hang-up, a
  // background job's interrupt) stays ignored.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    if (std::signal(signal_number, end_by_signal) == SIG_IGN) std::signal(signal_number, SIG_IGN);
  volkra_set_diagnostics(to_run_err, nullptr);
  return zembrix_main(argc, argv);
}
