// The long-option pass: which words it takes out of the argument vector,
// which it leaves for getopt, and how it refuses a misused option; then
// --help and --version as the tool prints them.
#include "cli_harness.h"
#include "long_options.h"

#include "libvolkra.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace {

using words = std::vector<std::string>;

// One row of the table below: args goes in, and the test compares the words left over and the
// values read. A row describes a pass that succeeds; refusals and usage errors have tests of their
// own further down.
struct pass_case {
  const char *name;
  words args;                // after argv[0]
  // Handed to the pass as an argument, so rows of both modes can run in one process without
  // touching its environment.
  bool posixly_correct;
  words left;                // what getopt gets after argv[0]
  long_option_values values;
};

// Cases show by their names in test listings.
void PrintTo(const pass_case &c, std::ostream *out) { *out << c.name; }

// Sets the four flags and leaves the other members of long_option_values at their defaults.
long_option_values flags(bool help, bool version, bool any_png, bool indexed_png) {
  long_option_values v;
  v.help = help;
  v.version = version;
  v.any_png = any_png;
  v.indexed_png = indexed_png;
  return v;
}

// Stands above pass_cases because objects of one translation unit are initialised in order, and
// the table copies this one.
const long_option_values none = flags(false, false, false, false);

// Builds an argument vector and runs the pass over it. The words live in the caller's store, which
// must outlive the scan, because the pointers handed over point into its strings.
long_option_scan scan_of(const words &args, bool posixly_correct, std::vector<std::string> &store) {
  store = {"zembrix"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers are taken after the last insertion: if store grew later, its strings could move
  // and leave them dangling.
  for (std::string &word : store) argv.push_back(word.data());
  // argv has no closing null here, so the count alone tells the pass where the words end.
  return take_long_options(int(argv.size()), argv.data(), posixly_correct);
}

class LongOptionPass : public testing::TestWithParam<pass_case> {};

TEST_P(LongOptionPass, TakesWhatGetoptWouldReadAsAnOption) {
  const pass_case &c = GetParam();
  std::vector<std::string> store;
  const long_option_scan scan = scan_of(c.args, c.posixly_correct, store);
  ASSERT_TRUE(scan.usage_error.empty()) << scan.usage_error;
  ASSERT_TRUE(scan.refusal.empty()) << scan.refusal;
  // The result must end in a null pointer, as a C argv does. The loop below relies on that entry
  // when it stops one short of the end.
  ASSERT_EQ(scan.argv.back(), nullptr);
  words left;
  // Skips argv[0] and the closing null. With -c -i a.png -o b.raw left, the vector holds 7 entries
  // and i runs from 1 to 5. Comparing i + 1 avoids size() - 1, which would wrap around on an empty
  // vector.
  for (size_t i = 1; i + 1 < scan.argv.size(); ++i) left.emplace_back(scan.argv[i]);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(scan.argc(), int(c.left.size()) + 1);
  EXPECT_EQ(scan.values.help, c.values.help);
  EXPECT_EQ(scan.values.version, c.values.version);
  EXPECT_EQ(scan.values.any_png, c.values.any_png);
  EXPECT_EQ(scan.values.indexed_png, c.values.indexed_png);
}

// The rows turn on whether a short option swallows the next word. In -tcao the o ends the cluster
// and still wants its argument, so --help becomes that argument and stays. In -tcaofile the
// argument is already attached as "file", so the --help after it is an option and is taken out.
const pass_case pass_cases[] = {
    {"Alone", {"--help"}, false, {}, flags(true, false, false, false)},
    {"AmongShortOptions", {"-c", "--any-png", "-i", "a.png", "-o", "b.raw"}, false,
     {"-c", "-i", "a.png", "-o", "b.raw"}, flags(false, false, true, false)},
    {"AfterNonOptionWords", {"junk", "--indexed-png", "-t"}, false, {"junk", "-t"},
     flags(false, false, false, true)},
    {"SeveralAndRepeated", {"--any-png", "--version", "--any-png"}, false, {},
     flags(false, true, true, false)},
    {"AsTheArgumentOfAShortOption", {"-o", "--help"}, false, {"-o", "--help"}, none},
    {"AsTheArgumentOfAClusterEndingInAnArgumentOption", {"-tcao", "--help"}, false,
     {"-tcao", "--help"}, none},
    {"AfterAClusterWhoseArgumentIsAttached", {"-tcaofile", "--help"}, false, {"-tcaofile"},
     flags(true, false, false, false)},
    {"AfterAnUnknownShortLetter", {"-x", "--any-png"}, false, {"-x"},
     flags(false, false, true, false)},
    {"AfterALoneDash", {"-", "--any-png"}, false, {"-"}, flags(false, false, true, false)},
    {"AfterDoubleDashIsAWord", {"-t", "--", "--help"}, false, {"-t", "--", "--help"}, none},
    {"BeforeDoubleDash", {"--any-png", "--", "--help"}, false, {"--", "--help"},
     flags(false, false, true, false)},
    {"UnknownLongWordStays", {"--force", "--any-png", "--he", "--helpx"}, false,
     {"--force", "--he", "--helpx"}, flags(false, false, true, false)},
    {"NoAbbreviations", {"--any"}, false, {"--any"}, none},
    {"CaseMatters", {"--HELP"}, false, {"--HELP"}, none},
    {"TripleDash", {"---help"}, false, {"---help"}, none},
    {"PosixlyCorrectStopsAtTheFirstWord", {"-t", "junk", "--help"}, true, {"-t", "junk", "--help"},
     none},
    {"PosixlyCorrectBeforeTheFirstWord", {"--any-png", "-t", "junk", "--help"}, true,
     {"-t", "junk", "--help"}, flags(false, false, true, false)},
    {"PosixlyCorrectAnOptionArgumentIsNoWord", {"-o", "x", "--any-png"}, true, {"-o", "x"},
     flags(false, false, true, false)},
    {"ShortOptionArgumentMissingAtTheEnd", {"--any-png", "-o"}, false, {"-o"},
     flags(false, false, true, false)},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cli, LongOptionPass, testing::ValuesIn(pass_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// Where the last -t or -c stands among the options, counted one letter at a
// time, so that a long option can tell whether it came after it.
TEST(LongOptionPass, CountsTheLastShortOperation) {
  const struct {
    words args;
    // Zero-based position, or -1 when neither letter occurs as an option. A long option takes one
    // position as well: in --any-png -t it has 0 and t has 1.
    int last;
  } cases[] = {
      {{"-i", "a"}, -1},
      {{"-o", "-t"}, -1},              // an argument, not an option
      {{"-t", "--any-png"}, 0},
      {{"--any-png", "-t"}, 1},
      {{"-at", "--any-png", "-xc"}, 4},  // a, t, --any-png, x, c
      {{"-tca", "-oc"}, 1},            // the c of -oc is the argument
      {{"-t", "--", "-c"}, 0},
  };
  for (const auto &c : cases) {
    std::vector<std::string> store;
    EXPECT_EQ(scan_of(c.args, false, store).last_short_operation, c.last)
        << testing::PrintToString(c.args);
  }
}

// --guess takes a number of rows only after "=", so a word after it stays
// for getopt; --guess-png takes its folder either way.
TEST(LongOptionPass, GuessRowsAndPreviewFolder) {
  const struct {
    words args;
    words left;
    // Position of the last --guess in the same count of options, -1 without one. An option's
    // argument takes no position: in --guess-png dir --guess, the folder option has 0 and --guess
    // has 1.
    int order;
    // 10 unless the last --guess brings its own number; a bare --guess after --guess=2 sets it
    // back to 10.
    int32_t rows;
    // Null when no folder was given. EXPECT_STREQ accepts a null pointer as equal to another null
    // pointer, so such rows need no branch.
    const char *png_dir;
  } cases[] = {
      {{"--guess"}, {}, 0, 10, nullptr},
      {{"-a", "--guess=3"}, {"-a"}, 1, 3, nullptr},
      {{"--guess", "5", "-i", "x"}, {"5", "-i", "x"}, 0, 10, nullptr},
      {{"--guess=2", "-t", "--guess"}, {"-t"}, 2, 10, nullptr},
      {{"--guess-png", "dir", "--guess"}, {}, 1, 10, "dir"},
      {{"--guess-png=d", "-c"}, {"-c"}, -1, 10, "d"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> store;
    const long_option_scan scan = scan_of(c.args, false, store);
    ASSERT_TRUE(scan.refusal.empty()) << scan.refusal;
    words left;
    for (size_t i = 1; i + 1 < scan.argv.size(); ++i) left.emplace_back(scan.argv[i]);
    EXPECT_EQ(left, c.left) << testing::PrintToString(c.args);
    EXPECT_EQ(scan.values.guess_order, c.order) << testing::PrintToString(c.args);
    EXPECT_EQ(scan.values.guess_rows, c.rows) << testing::PrintToString(c.args);
    EXPECT_STREQ(scan.values.guess_png_dir, c.png_dir) << testing::PrintToString(c.args);
  }
  // Zero, a negative number, no digits, trailing text, a well-formed number that is too large, and
  // one that does not fit in 64 bits.
  for (const char *refused : {"--guess=0", "--guess=-1", "--guess=", "--guess=3x", "--guess=100001",
                              "--guess=99999999999999999999"}) {
    std::vector<std::string> store;
    // "--guess=" is 8 characters long, so what remains is the value as typed, which the message
    // must quote unchanged.
    const std::string value = std::string(refused).substr(8);
    EXPECT_EQ(scan_of({refused}, false, store).refusal,
              "Error: Invalid number of guesses '" + value + "'\n");
  }
  std::vector<std::string> store;
  EXPECT_EQ(scan_of({"--guess-png"}, false, store).usage_error,
            "zembrix: option '--guess-png' requires an argument\n");
}

TEST(LongOptionPass, AFlagRefusesAValue) {
  std::vector<std::string> store;
  const long_option_scan scan = scan_of({"-t", "--any-png=yes"}, false, store);
  EXPECT_EQ(scan.usage_error, "zembrix: option '--any-png' doesn't allow an argument\n");
}

// ---- The tool ------------------------------------------------------------------

using namespace zembrix_test;

TEST(LongOptionRun, HelpIsTheHelpThenTheLongOptionsAndNothingElseRuns) {
  scratch_dir dir;
  const cli_result plain = run_zembrix({}, dir.path());
  // The input does not exist, so had the translation been tried, the checks on status and standard
  // error would fail.
  const cli_result r = run_zembrix({"-t", "-i", "missing.raw", "-o", "x.raw", "--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Must stop the test on a mismatch: the next substr throws if the output is shorter than the
  // plain help.
  ASSERT_EQ(r.out.substr(0, plain.out.size()), plain.out);
  const std::string section = r.out.substr(plain.out.size());
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(section.rfind("Long options\n", 0), 0u) << section;
  // The spaces on both sides keep a name from matching as part of a longer one.
  for (const char *name : {"--help", "--version", "--any-png", "--indexed-png", "--guess-png"})
    EXPECT_NE(section.find(std::string(" ") + name + " "), std::string::npos) << name;
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

TEST(LongOptionRun, VersionNamesTheToolTheLibraryAndLibpng) {
  scratch_dir dir;
  const cli_result r = run_zembrix({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // FullMatch covers the whole output, so an extra line or a missing newline fails too.
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      r.out, "zembrix [0-9]+\\.[0-9]+\\.[0-9]+ \\(libvolkra [0-9]+\\.[0-9]+\\.[0-9]+, "
             "libpng [0-9]+\\.[0-9]+\\.[0-9]+\\)\n"))
      << r.out;
  // The library's and libpng's versions are those found at run time.
  EXPECT_NE(r.out.find(std::string("(libvolkra ") + volkra_version_string() + ", libpng " +
                       png_get_libpng_ver(nullptr) + ")"),
            std::string::npos)
      << r.out;
}

TEST(LongOptionRun, AMisusedOptionIsRefusedWithTheHelp) {
  scratch_dir dir;
  const cli_result plain = run_zembrix({}, dir.path());
  // --version is a flag, so the "=2" makes it a misuse: no version is printed, the message goes to
  // standard error and the plain help to standard output.
  const cli_result r = run_zembrix({"--version=2"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "zembrix: option '--version' doesn't allow an argument\n");
  EXPECT_EQ(r.out, plain.out);
}

}  // namespace
