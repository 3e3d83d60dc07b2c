// zembrix's entry point.
#include "zembrix.h"

#include <csignal>

int main(int argc, char **argv) {
  // A closed pipe on standard output is a failed write, reported as one,
  // not a signal that ends the run unexplained.
  std::signal(SIGPIPE, SIG_IGN);
  return zembrix_main(argc, argv);
}
