// Long options: the one table of them, and the pass that takes them out of
// the argument vector before getopt reads the short options.
//
// A word is a long option only where getopt would read an option: after the
// program name, before a "--" word, not as the argument of a short option
// ("-o --help" names the output file "--help"), and, when POSIXLY_CORRECT is
// set, not after the first word that is not an option. A word that begins
// with "--" but is not in the table stays where it is, for getopt to refuse.
// Each option is spelled out in full; one with a value takes it as
// "--name=VALUE" or as the next word, and one whose value may be left out
// takes it only as "--name=VALUE".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// What the long options of one run ask for.
struct long_option_values {
  bool help = false;
  bool version = false;
  bool any_png = false;
  bool indexed_png = false;
  // Palettes and quality (palette_options.h).
  const char *use_palette = nullptr;  // the file of a given palette
  bool best_palette = false;
  bool dither = false;
  bool round = false;
  bool report = false;
  // --guess: its place among the options (-1 when absent), compared with
  // long_option_scan::last_short_operation, and the rows it asks for.
  int guess_order = -1;
  int32_t guess_rows = 10;
  // --guess-png: the folder for the previews (null when absent).
  const char *guess_png_dir = nullptr;
  // --make-palette: its place among the options (-1 when absent), as
  // guess_order.
  int make_palette_order = -1;
  // Many command lines in one run: --jobs FILE (null when absent, "-" for
  // standard input), --threads N (0: the CPUs the process may run on) and
  // --quiet (no progress line).
  const char *jobs_file = nullptr;
  int32_t threads = 0;
  bool quiet = false;
  // --png-compression: RAW_PNG_COMPRESSION_*, and whether it was given.
  int32_t png_compression = 0;
  bool png_compression_given = false;
  // --guess-json: the table as JSON lines.
  bool guess_json = false;
  // --guess-scale: how many times the previews are enlarged (0: so that
  // their smaller side is at least 64 pixels).
  int32_t guess_scale = 0;
  // --offset: the byte of a raw input where its image starts (-1 when
  // absent).
  int64_t offset = -1;
};

// The result of the pass: the words left for getopt (argv[0] first, then a
// null pointer, as getopt wants them) and the values. A misused long option
// (a value missing or not allowed) gives a diagnostic in getopt's manner,
// after which the help follows; a refused value gives an "Error: " message.
// Both end the run with a failure; the first one met ends the pass.
struct long_option_scan {
  std::vector<char *> argv;
  long_option_values values;
  std::string usage_error;
  std::string refusal;
  // Options are counted in the order given, short letters of a cluster one
  // by one and long options alike: the count of the last -t or -c (-1 when
  // there is none), so that an operation given as a long option can tell
  // whether it came later.
  int last_short_operation = -1;
  // The long options given, in order, by name (without "--").
  std::vector<std::string_view> given;
  // The first word that begins with "--" but names no long option (getopt
  // refuses it), and the word after an optional-value option that looks like
  // its value ("--guess 3", which takes no value so): null when none.
  const char *unknown_long = nullptr;
  const char *detached_value = nullptr;
  std::string_view detached_option;  // the option before detached_value

  int argc() const { return int(argv.size()) - 1; }
};

// Takes the long options out of argv[1..argc-1]. The words themselves are not
// copied: the result points into argv.
long_option_scan take_long_options(int argc, char **argv, bool posixly_correct);

// The help's section on long options, one line each, from the table, and
// how the nine forms are spelled.
void print_long_option_help(std::FILE *out);

// The long option nearest to a word that names none ("--hel", "--any_png"):
// its name, or null when none is near enough to suggest.
const char *nearest_long_option(const char *word);

// What --version prints: the tool's, the library's and libpng's versions.
void print_version(std::FILE *out);
