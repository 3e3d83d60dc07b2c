// The checks that keep a run's outputs from destroying each other or an
// input. Writing an output over its own kind of input stays allowed: -t's
// -i and -o may name one file (a translation in place), as may -g and -l.
#include "output_files.h"
#include "messages.h"

#include "interrupts.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

bool same_file(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  struct stat sa{};
  struct stat sb{};
  const bool a_exists = ::stat(a, &sa) == 0;
  if (std::strcmp(a, b) == 0) return !a_exists || S_ISREG(sa.st_mode);
  return a_exists && ::stat(b, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int check_outputs(const run_files &files) {
  // A line of an interrupted run of many writes nothing from here on.
  if (line_must_stop()) return -1;
  if (same_file(files.output_image, files.output_palette)) {
    std::fprintf(run_err(), "Error: output image and output palette are the same file '%s'\n",
                 files.output_image);
    return -1;
  }
  if (same_file(files.output_palette, files.input_image)) {
    std::fprintf(run_err(), "Error: output palette '%s' is the input image\n", files.output_palette);
    return -1;
  }
  if (same_file(files.output_image, files.input_palette)) {
    std::fprintf(run_err(), "Error: output image '%s' is the input palette\n", files.output_image);
    return -1;
  }
  if (files.converts && same_file(files.output_image, files.input_image)) {
    std::fprintf(run_err(), "Error: output image '%s' is the input image\n", files.output_image);
    return -1;
  }
  if (same_file(files.output_image, files.given_palette)) {
    std::fprintf(run_err(), "Error: output image '%s' is the given palette\n",
                 files.output_image);
    return -1;
  }
  return 0;
}
