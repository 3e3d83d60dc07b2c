// The command line: options, refusals, help, dispatch, and the raw input and
// output stages with the files they read and leave.
#include "cli_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;

// Builds the exact text the program is expected to print as help. The program name appears twice,
// in the first line and in the usage line, so the caller passes the name the run was started with.
// The comparison is for equality, so any change of wording, spacing or option order in the program
// has to be repeated here.
std::string help_text(const std::string &argv0) {
  // Adjacent literals are joined before the first + is applied, which also requires
  // ZEMBRIX_CONTACT to expand to a string literal.
  return argv0 + " help\n"
         "Usage: " + argv0 + " [args]\n"
         "\n"
         "Option        Usage\n"
         " -t           Translate a raw image from one format to another\n"
         " -c           Convert to or from PNG\n"
         " -a           Auto detect raw type based off filename\n"
         " -w width     Width\n"
         " -h height    Height\n"
         "Output options\n"
         " -o file      Output file\n"
         " -f fmt-spec  Output format\n"
         " -b bpp-spec  Output bits per pixel\n"
         " -p pal-spec  Output palette type\n"
         " -l file      Output palette file\n"
         "Input options\n"
         " -i file      Input file\n"
         " -e fmt-spec  Input format\n"
         " -d bpp-spec  Input bits per pixel\n"
         " -q pal-spec  Input palette type\n"
         " -g file      Input palette file\n"
         "Valid values for fmt-spec:\n"
         " i\n"
         " ia\n"
         " rgba\n"
         "Valid values for bpp-spec: (if not '4', '8', '16' or '32')\n"
         " 4bpp\n"
         " 8bpp\n"
         " 16bpp\n"
         " 32bpp\n"
         "Valid values for pal-spec: (if not '16' or '256')\n"
         " none\n"
         " pal16\n"
         " pal256\n"
         "Format for auto detection raw filenames:\n"
         "   ...*_property1.value_property2.value..._propertyN.value*...\n"
         " Where properties are prefixed with a '_' charachter, and their value is predictable\n"
         " Properties, and their potential values are:\n"
         "   fmt.{rgba|ia|i}    To set the pixel format\n"
         "   bpp.{4|8|16|32}    To set the bits per pixel\n"
         "   pal.{none|16|256}  To set the palette length\n"
         "   w.{UNSIGNED}       To set the width of the image\n"
         "   h.{UNSIGNED}       To set the height of the image\n"
         " Unknown tokens are ignored. All of the following are valid names:\n"
         "   fmt.ia_bpp.8_w.32_h.16_texture.raw\n"
         "   fmt.rgba_bpp.16_pal.256_w.16_h.32_texture.bin\n"
         "   fmt.i_bpp.4_w.16_h.16.raw\n"
         "   fmt.rgba_bpp.16_pal.none_w.32_h.16\n"
         "   texture_0x06001000_fmt.rgba_bpp.16_w.32_h.32.raw\n"
         "\n"
         "Report bugs to " ZEMBRIX_CONTACT "\n";
}

// An 8 x 1 i8 image and what it becomes as i8 again (unchanged).
const bytes grey8 = {0, 1, 2, 3, 250, 251, 254, 255};
// Input half of a command line for grey8. It leaves out the operation and the width, so each case
// adds -t or -c and picks a width that fits, undershoots or exceeds the 8 bytes of the file.
const std::vector<std::string> grey8_in = {"-i", "in.raw", "-e", "i", "-d", "8", "-h", "1"};


// A palette file of n entries, entry k = 0x0100 * k + 1 (least significant byte first).
bytes palette(int entries, int extra_bytes = 0) {
  bytes p;
  for (int k = 0; k < entries; ++k) {
    p.push_back(1);
    // The low byte is the constant 1 and the high byte is the index, so entry 3 is stored as 01
    // 03. The cast wraps at 256, so entries are distinct only for counts up to 256.
    p.push_back(uint8_t(k));
  }
  // Filler after the last whole entry. palette(8, 1) gives 17 bytes and palette(256, 88) gives
  // 600. The value 0xEE does not occur in the expected outputs, so filler taken for a colour would
  // show.
  p.insert(p.end(), size_t(extra_bytes), 0xEE);
  return p;
}

// One run of the program and all that must be true afterwards. It is an aggregate filled by
// position, so the order of the fields is part of every table below.
struct cli_case {
  // Serves as the test name suffix and as the trace label. Within one instantiation it must be
  // unique and made of letters, digits or underscores, or the test framework rejects it.
  std::string name;
  std::vector<std::string> args;
  // Written into the scratch folder before the run. Their names must still be there afterwards; an
  // empty map means the program starts in an empty folder.
  std::map<std::string, bytes> files;
  // The exit status as the parent process sees it. Only the low 8 bits survive, so a return of -1
  // is written as 255 here.
  int status;
  // The complete expected diagnostics, final newline included. An empty string demands a silent
  // run.
  std::string err;
  // This field and the next have defaults, so a row for a failing run can stop after err. A row
  // that lists made files has to spell out false here first.
  bool prints_help = false;
  // Files expected afterwards besides the inputs, with their bytes when given.
  std::map<std::string, std::optional<bytes>> made = {};
};

// Cases show by their names in test listings.
void PrintTo(const cli_case &c, std::ostream *out) { *out << c.name; }

// Sets up the folder, runs the program once and compares status, diagnostics, standard output and
// the folder listing. The checks are EXPECT rather than ASSERT, so one failing run reports every
// mismatch together.
void run_case(const cli_case &c) {
  SCOPED_TRACE(c.name);
  scratch_dir dir;
  for (const auto &[name, content] : c.files) dir.write(name, content);
  // The program works relative to the scratch folder, which is why the tables can use bare names
  // such as in.raw.
  const cli_result r = run_zembrix(c.args, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.messages, c.err);
  // Checked in both directions: without prints_help the program must write nothing at all to
  // standard output, even when it succeeds.
  EXPECT_EQ(r.out, c.prints_help ? help_text("zembrix") : "");

  // The set of names that may exist after the run. Inputs go in first, by name only; their
  // contents are not compared again.
  std::set<std::string> expected;
  for (const auto &[name, content] : c.files) expected.insert(name);
  for (const auto &[name, content] : c.made) {
    expected.insert(name);
    // A missing file is not read here, because the comparison of folder entries below already
    // reports it. A name without bytes only has to exist.
    if (content && dir.exists(name)) {
      EXPECT_EQ(dir.read(name), *content) << name;
    }
  }
  // Equality of the whole set catches stray files as well as missing ones. A failing case with an
  // empty made therefore also proves that no out.raw was left behind.
  EXPECT_EQ(dir.entries(), expected);
}

// One fixture and one body serve all the cli_case tables. The instantiation prefix keeps them
// apart, so names such as Empty and Missing can occur in both PaletteFile and RawFile.
class CliCases : public testing::TestWithParam<cli_case> {};
TEST_P(CliCases, Run) { run_case(GetParam()); }

// Without this generator the framework would number the cases, and a failing row would have to be
// counted out in its table.
std::string case_name(const testing::TestParamInfo<cli_case> &info) { return info.param.name; }

const std::map<std::string, bytes> grey8_file = {{"in.raw", grey8}};

// Every value an option refuses: its message names the argument as typed,
// the run ends with -1 and no file is touched.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliCases,
    testing::Values(
        cli_case{"WidthAbove32Bits", {"-t", "-w", "4294967296"}, {}, 255,
                 "Error: Invalid width '4294967296'\n"},
        cli_case{"WidthBelow32Bits", {"-t", "-w", "-2147483649"}, {}, 255,
                 "Error: Invalid width '-2147483649'\n"},
        cli_case{"HexWidthAbove32Bits", {"-w", "0x80000000"}, {}, 255,
                 "Error: Invalid width '0x80000000'\n"},
        cli_case{"HeightAboveLong", {"-h", "99999999999999999999"}, {}, 255,
                 "Error: Invalid height '99999999999999999999'\n"},
        cli_case{"OutputFormat", {"-f", "RGBA"}, {}, 255, "Error: Invalid output format 'RGBA'\n"},
        cli_case{"OutputFormatEmpty", {"-f", ""}, {}, 255, "Error: Invalid output format ''\n"},
        cli_case{"InputFormat", {"-e", "3"}, {}, 255, "Error: Invalid input format '3'\n"},
        cli_case{"OutputDepthZero", {"-b", "0"}, {}, 255,
                 "Error: Invalid output bit per pixel '0'\n"},
        cli_case{"OutputDepthName", {"-b", "16BPP"}, {}, 255,
                 "Error: Invalid output bit per pixel '16BPP'\n"},
        cli_case{"InputDepthSigned", {"-d", "-16"}, {}, 255,
                 "Error: Invalid input bit per pixel '-16'\n"},
        cli_case{"InputDepthEmpty", {"-d", ""}, {}, 255, "Error: Invalid input bit per pixel ''\n"},
        cli_case{"OutputPaletteNumber", {"-p", "5"}, {}, 255,
                 "Error: Invalid output palette type '5'\n"},
        cli_case{"OutputPaletteName", {"-p", "pal17"}, {}, 255,
                 "Error: Invalid output palette type 'pal17'\n"},
        cli_case{"InputPaletteHuge", {"-q", "999999999999"}, {}, 255,
                 "Error: Invalid input palette type '999999999999'\n"},
        cli_case{"InputPaletteSigned", {"-q", "-16"}, {}, 255,
                 "Error: Invalid input palette type '-16'\n"},
        cli_case{"FirstRefusalEndsTheRun", {"-f", "x", "-e", "y", "-t"}, {}, 255,
                 "Error: Invalid output format 'x'\n"},
        cli_case{"RefusalComesBeforeAnyOperation",
                 grey8_in + std::vector<std::string>{"-t", "-o", "out.raw", "-f", "i", "-b",
                                                     "8", "-w", "8", "-p", "12"},
                 grey8_file, 255, "Error: Invalid output palette type '12'\n"}),
    case_name);

// getopt's own diagnostics are followed by the help; nothing was done, so
// the run fails.
INSTANTIATE_TEST_SUITE_P(
    Help, CliCases,
    testing::Values(
        cli_case{"UnknownOption", {"-x"}, {}, 255, "zembrix: invalid option -- 'x'\n", true},
        cli_case{"MissingArgument", {"-t", "-i"}, {}, 255,
                 "zembrix: option requires an argument -- 'i'\n", true},
        cli_case{"UnknownAfterValidOptions", grey8_in + std::vector<std::string>{"-t", "-Z"},
                 grey8_file, 255, "zembrix: invalid option -- 'Z'\n", true},
        cli_case{"NoOperation", {}, {}, 255, "Error: No operation specified\n", true},
        cli_case{"NoOperationWithNames", grey8_in + std::vector<std::string>{"-o", "out.raw"},
                 grey8_file, 255, "Error: No operation specified\n", true}),
    case_name);

// Output half that asks for the same format as grey8_in, so pixels pass through unchanged and the
// expected file is simply the leading part of grey8. The width is again left to the case.
const std::vector<std::string> to_i8 = {"-o", "out.raw", "-f", "i", "-b", "8"};

// When both -t and -c are given, the later one decides. The conversion then fails because neither
// in.raw nor out.raw is named as a png, while the translation writes its file. In the upper case
// row in.PNG does not exist, yet the message is about the missing png name, so names are judged,
// case-sensitively, before any file is opened.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, CliCases,
    testing::Values(
        cli_case{"TranslateThenConvertConverts",
                 std::vector<std::string>{"-t", "-c"} + grey8_in + to_i8 + std::vector<std::string>{"-w", "8"},
                 grey8_file, 255, "Error: No png image for input or output specified for conversion\n"},
        cli_case{"ConvertThenTranslateTranslates",
                 std::vector<std::string>{"-c", "-t"} + grey8_in + to_i8 + std::vector<std::string>{"-w", "8"},
                 grey8_file, 0, "", false, {{"out.raw", grey8}}},
        cli_case{"WordsThatAreNoOptionsAreIgnored",
                 std::vector<std::string>{"-t", "junk", "more junk"} + grey8_in + to_i8 +
                     std::vector<std::string>{"-w", "8"},
                 grey8_file, 0, "", false, {{"out.raw", grey8}}},
        cli_case{"TranslateWithoutInput", {"-t", "-o", "out.raw", "-a"}, {}, 255,
                 "Error: no input specified for translation\n"},
        cli_case{"TranslateWithoutOutput",
                 std::vector<std::string>{"-t", "-a", "-i", "fmt.i_bpp.8_w.8_h.1.raw"},
                 {{"fmt.i_bpp.8_w.8_h.1.raw", grey8}}, 255,
                 "Error: no output specified for translation\n"},
        cli_case{"ConvertWithoutInput", {"-c", "-o", "x.png"}, {}, 255,
                 "Error: no input specified for conversion\n"},
        cli_case{"ConvertWithoutOutput", {"-c", "-i", "x.png"}, {}, 255,
                 "Error: no output specified for conversion\n"},
        cli_case{"ConvertWithUpperCasePng", {"-c", "-i", "in.PNG", "-o", "out.raw"}, {}, 255,
                 "Error: No png image for input or output specified for conversion\n"}),
    case_name);

// -w and -h: the base comes from the prefix, trailing characters are ignored.
// The width shows in the output size: w x 1 i8 pixels become 4w rgba32 bytes.
struct width_case {
  const char *name;
  const char *width;
  // Four times the parsed width, as the height is 1 and each rgba32 pixel takes 4 bytes: "010" is
  // octal 8, giving 32, and "9px" is read as 9, giving 36.
  size_t out_bytes;
};

void PrintTo(const width_case &c, std::ostream *out) { *out << c.name; }

class Widths : public testing::TestWithParam<width_case> {};

TEST_P(Widths, SetTheImageWidth) {
  scratch_dir dir;
  // The widest row, 0x20, needs 32 bytes of i8 input. 64 bytes cover every row, and the surplus is
  // harmless because a raw file longer than the image is accepted.
  dir.write("in.raw", bytes(64, 0x80));
  const cli_result r = run_zembrix({"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-h", "1", "-w",
                                    GetParam().width, "-o", "out.raw", "-f", "rgba", "-b", "32"},
                                   dir.path());
  // Messages are compared before the status and size, so a refused width shows its diagnostic
  // first in the test output.
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("out.raw").size(), GetParam().out_bytes);
}

// The rows cover the decimal, octal and hexadecimal prefixes, a leading blank and a plus sign.
// Their sizes differ from one another, so a width parsed in the wrong base cannot match by
// accident: "010" taken as decimal would give 40 bytes instead of 32.
INSTANTIATE_TEST_SUITE_P(Cli, Widths,
                         testing::Values(width_case{"Decimal", "12", 48},
                                         width_case{"Octal", "010", 32},
                                         width_case{"Hex", "0x20", 128},
                                         width_case{"UpperHex", "0X10", 64},
                                         width_case{"TrailingLetters", "9px", 36},
                                         width_case{"LeadingBlank", " 3", 12},
                                         width_case{"Plus", "+5", 20}),
                         [](const auto &param) { return std::string(param.param.name); });

// Text with no leading digits parses as 0 and is not refused like an out-of-range number. An image
// of width 0 gets through the input stage too, and only the translation itself reports it. A
// negative width stops earlier, at allocation, as the NegativeSize case shows.
TEST(Cli, WidthWithoutDigitsIsZeroAndFailsLater) {
  scratch_dir dir;
  dir.write("in.raw", grey8);
  const cli_result r =
      run_zembrix(grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "abc"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not successfully translate:\nInvalid argument\n");
  // The failure comes before the output stage, so no file may appear, not even an empty one.
  EXPECT_FALSE(dir.exists("out.raw"));
}

// A 4 x 2 colour-indexed input with indices 0..7 translated to rgba16: the
// output pixel k is palette entry k, most significant byte first.
const bytes indices8 = {0, 1, 2, 3, 4, 5, 6, 7};
const std::vector<std::string> ci8_in = {"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q",
                                         "256", "-g", "in.pal", "-w", "4", "-h", "2",
                                         "-o", "out.raw", "-f", "rgba", "-b", "16"};
// Pairs of index and 1: entry 5 is 0x0501, read from the palette file as 01 05 and written as 05
// 01.
const bytes ci8_expanded = {0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1};

// The entry count is the file size halved and rounded down, then capped at the palette type's
// capacity: 17 bytes give 8 entries, and 600 bytes give 256. An empty file fails while being read,
// but a single byte passes that stage as 0 entries and fails in translation, just as 7 entries
// fail at index 7. Without an input palette type the -g file is never opened, so a missing one
// does no harm.
INSTANTIATE_TEST_SUITE_P(
    PaletteFile, CliCases,
    testing::Values(
        cli_case{"ExactEntries", ci8_in, {{"in.raw", indices8}, {"in.pal", palette(8)}}, 0, "",
                 false, {{"out.raw", ci8_expanded}}},
        cli_case{"OddByteDropped", ci8_in, {{"in.raw", indices8}, {"in.pal", palette(8, 1)}}, 0,
                 "", false, {{"out.raw", ci8_expanded}}},
        cli_case{"ThirtyThreeBytesAreSixteenEntries", ci8_in,
                 {{"in.raw", indices8}, {"in.pal", palette(16, 1)}}, 0, "", false,
                 {{"out.raw", ci8_expanded}}},
        cli_case{"LongerThanCapacityIsCut", ci8_in,
                 {{"in.raw", indices8}, {"in.pal", palette(256, 88)}}, 0, "", false,
                 {{"out.raw", ci8_expanded}}},
        cli_case{"TooFewEntriesForAnIndex", ci8_in,
                 {{"in.raw", indices8}, {"in.pal", palette(7)}}, 255,
                 "Error: could not successfully translate:\nInvalid argument\n"},
        cli_case{"OneByteHoldsNoEntry", ci8_in, {{"in.raw", indices8}, {"in.pal", bytes{1}}}, 255,
                 "Error: could not successfully translate:\nInvalid argument\n"},
        cli_case{"Empty", ci8_in, {{"in.raw", indices8}, {"in.pal", bytes{}}}, 255,
                 "Error: could not read in palette file 'in.pal':\nInvalid argument\n"},
        cli_case{"Missing", ci8_in, {{"in.raw", indices8}}, 255,
                 "Error: could not read in palette file 'in.pal':\nNo such file or directory\n"},
        cli_case{"NotGiven",
                 {"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "pal16", "-w", "4", "-h",
                  "2", "-o", "out.raw", "-f", "rgba", "-b", "16"},
                 {{"in.raw", indices8}}, 255, "Error: no palette file given for input\n"},
        cli_case{"IgnoredWithoutPaletteType",
                 grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "8", "-g", "missing.pal"},
                 grey8_file, 0, "", false, {{"out.raw", grey8}}},
        cli_case{"OutputNotGiven",
                 grey8_in + std::vector<std::string>{"-t", "-w", "8", "-o", "out.raw", "-f",
                                                     "rgba", "-b", "16", "-p", "16"},
                 grey8_file, 255, "Error: no palette file given for output\n"}),
    case_name);

// 16-colour input: the palette holds at most 16 entries, 4-bit indices.
TEST(Cli, SixteenColourPaletteLongerThanCapacity) {
  scratch_dir dir;
  dir.write("in.raw", bytes{0x01, 0xF0});  // indices 0, 1, 15, 0
  // 40 bytes, of which the first 32 fill the 16 entries. Index 15 in the image reaches the last
  // entry that is kept.
  dir.write("in.pal", palette(20));
  const cli_result r = run_zembrix({"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "16",
                                    "-g", "in.pal", "-w", "2", "-h", "2", "-o", "out.raw", "-f",
                                    "rgba", "-b", "16"},
                                   dir.path());
  EXPECT_EQ(r.messages, "");
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(dir.read("out.raw"), (bytes{0, 1, 1, 1, 15, 1, 0, 1}));
}

// The rows follow the stages of a run: format combinations, allocation, reading, writing. Each
// expected message names the stage, and where a system error is involved its text follows on a
// second line. A width of 4 takes the first 4 of the 8 bytes, while 9 needs one byte too many.
// 70000 x 70000 is 4.9 billion pixels and is turned down at allocation, before the 8-byte file
// could be found too short. Writing to /dev/full fails with a full disk error on Linux.
INSTANTIATE_TEST_SUITE_P(
    RawFile, CliCases,
    testing::Values(
        cli_case{"LongerIsAccepted", grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "4"},
                 grey8_file, 0, "", false, {{"out.raw", bytes{0, 1, 2, 3}}}},
        cli_case{"Shorter", grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "9"},
                 grey8_file, 255, "Error: could not read in raw image 'in.raw':\nInvalid argument\n"},
        cli_case{"Empty", grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "2"},
                 {{"in.raw", bytes{}}}, 255,
                 "Error: could not read in raw image 'in.raw':\nInvalid argument\n"},
        cli_case{"Missing", grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "2"}, {}, 255,
                 "Error: could not read in raw image 'in.raw':\nNo such file or directory\n"},
        cli_case{"DevNull",
                 {"-t", "-i", "/dev/null", "-e", "i", "-d", "8", "-w", "2", "-h", "1", "-o",
                  "out.raw", "-f", "i", "-b", "8"},
                 {}, 255, "Error: could not read in raw image '/dev/null':\nInvalid argument\n"},
        cli_case{"InvalidInputCombination",
                 {"-t", "-i", "in.raw", "-e", "i", "-d", "16", "-w", "2", "-h", "1", "-o",
                  "out.raw", "-f", "i", "-b", "8"},
                 grey8_file, 255, "Error: invalid input format/bpp/palette combination\n"},
        cli_case{"InvalidOutputCombination",
                 grey8_in + std::vector<std::string>{"-t", "-w", "8", "-o", "out.raw", "-f", "ia",
                                                     "-b", "32"},
                 grey8_file, 255, "Error: invalid output format/bpp/palette combination\n"},
        cli_case{"OutOfModelSize",
                 {"-t", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "70000", "-h", "70000",
                  "-o", "out.raw", "-f", "i", "-b", "8"},
                 grey8_file, 255,
                 "Error: could not allocate structures for input:\nCannot allocate memory\n"},
        cli_case{"NegativeSize",
                 {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "-8", "-h", "1", "-o",
                  "out.raw", "-f", "i", "-b", "8"},
                 grey8_file, 255,
                 "Error: could not allocate structures for input:\nCannot allocate memory\n"},
        cli_case{"OutputIntoMissingFolder",
                 grey8_in + std::vector<std::string>{"-t", "-w", "8", "-o", "nodir/out.raw", "-f",
                                                     "i", "-b", "8"},
                 grey8_file, 255,
                 "Error: could not write image to file 'nodir/out.raw':\nNo such file or directory\n"},
        cli_case{"OutputOntoFullDisk",
                 grey8_in + std::vector<std::string>{"-t", "-w", "8", "-o", "/dev/full", "-f", "i",
                                                     "-b", "8"},
                 grey8_file, 255,
                 "Error: could not write image to file '/dev/full':\nNo space left on device\n"}),
    case_name);

// Stands apart from the table because cli_case can only create regular files with contents. The
// folder takes the name of the input, and the system's own error for reading a directory must
// reach the message.
TEST(Cli, InputThatIsAFolder) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "in.raw");
  const cli_result r = run_zembrix(grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "8"},
                                   dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not read in raw image 'in.raw':\nIs a directory\n");
}

TEST(Cli, UnreadableInput) {
  // The superuser bypasses permission bits, so the read would succeed and the expected error could
  // not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file; permissions cannot be tested";
  scratch_dir dir;
  dir.write("in.raw", grey8);
  // Permissions are removed only after the contents are written, since the file cannot be opened
  // for writing afterwards.
  std::filesystem::permissions(dir / "in.raw", std::filesystem::perms::none);
  const cli_result r = run_zembrix(grey8_in + to_i8 + std::vector<std::string>{"-t", "-w", "8"},
                                   dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "Error: could not read in raw image 'in.raw':\nPermission denied\n");
}

// The third argument replaces the program name handed to the run. Both the getopt diagnostic and
// the help must repeat it whole, with its folder part, rather than a fixed or shortened name.
TEST(Cli, HelpNamesTheProgramAsInvoked) {
  scratch_dir dir;
  // '?' is not among the accepted options, so it is reported as invalid. The help still appears,
  // but the run counts as failed.
  const cli_result r = run_zembrix({"-?"}, dir.path(), "./tools/zembrix-1.0");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.messages, "./tools/zembrix-1.0: invalid option -- '?'\n");
  EXPECT_EQ(r.out, help_text("./tools/zembrix-1.0"));
}

}  // namespace
