// The notes that follow a message (or a success) and name the cause: one
// row per kind, each with the run's status and messages, which the notes
// never change.
#include "cli_harness.h"
#include "png_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// One run of the tool with the folder it starts in and what it must report. The last two members
// have defaults, so a row that needs no link or folder can end at expected.
struct note_case {
  std::string name;
  args argv;
  // File name to content, written into the scratch folder before the run; a row whose input is
  // meant to be absent or to be a folder leaves this empty.
  std::map<std::string, bytes> files;
  int status;
  // Compared with the end of the messages, so a row need not spell out lines that come before it.
  std::string messages;               // all of standard error but the notes (or its end)
  // Fragments in any order. They hold the figures and names that matter, which leaves the rest of
  // a note's wording free to change.
  std::vector<std::string> expected;  // each must stand in one of the notes
  // Link name to target. The full-disk row points out.png at /dev/full, where Linux fails each
  // write with "No space left on device".
  std::map<std::string, std::string> links = {};
  std::vector<std::string> folders = {};
};

void PrintTo(const note_case &c, std::ostream *out) { *out << c.name; }

class Notes : public testing::TestWithParam<note_case> {};

// Sets up the folder, runs the tool once, then checks status and messages before the notes, so a
// note that altered either of them would show here.
TEST_P(Notes, NameTheCause) {
  const note_case &c = GetParam();
  scratch_dir dir;
  for (const auto &[name, content] : c.files) dir.write(name, content);
  // Creating a link or a folder fails if the name is taken, so a row must not list one name both
  // here and among its files.
  for (const auto &[name, target] : c.links) fs::create_symlink(target, dir / name);
  for (const std::string &name : c.folders) fs::create_directory(dir / name);
  const cli_result r = run_zembrix(c.argv, dir.path());
  EXPECT_EQ(r.status, c.status);
  // Must hold before the next line: the subtraction there is unsigned and would wrap around if the
  // output were shorter than expected.
  ASSERT_GE(r.messages.size(), c.messages.size()) << r.err;
  EXPECT_EQ(r.messages.substr(r.messages.size() - c.messages.size()), c.messages) << r.err;
  // A row without any note fails here, even if its list of expected fragments were empty.
  ASSERT_FALSE(r.notes.empty()) << r.err;
  // One cause may take two notes, but no more, so a run cannot bury its message under
  // explanations.
  EXPECT_LE(r.notes.size(), 2u) << r.err;
  for (const std::string &part : c.expected) {
    // A fragment may stand in any note, but it must lie within a single one; text split over two
    // notes does not count.
    bool found = false;
    for (const std::string &line : r.notes) found = found || line.find(part) != std::string::npos;
    EXPECT_TRUE(found) << "no note holds '" << part << "':\n" << r.err;
  }
}

// Exactly the pixels of a 4 x 2 image at 8 bits, so rows that use it with that size fail or
// succeed for some reason other than the file's length.
const bytes eight(8, 0x42);
// The input description that fits eight. Like the other constants here it stands above note_cases,
// which copies it while being initialised in order.
const args i8_4x2 = {"-e", "i", "-d", "8", "-w", "4", "-h", "2"};

bytes rgba_png(uint32_t width, uint32_t height) {
  // Bit depth 8 and colour type 6, which is red, green, blue and alpha in the PNG standard; hence
  // the width * 4 bytes in each row.
  return png_bytes::simple_png(width, height, 8, 6,
                               std::vector<bytes>(height, bytes(width * 4, 0x80)));
}

bytes noise(size_t n) {
  // Repeatable bytes that hardly compress. A PNG of them stays about as large as its pixels, so
  // exporting it to a full disk has plenty to write.
  bytes out(n);
  uint32_t x = 12345;
  for (uint8_t &b : out) {
    x = x * 1664525u + 1013904223u;
    // The top byte of the state, whose bits vary far more than the low ones.
    b = uint8_t(x >> 24);
  }
  return out;
}

// Shared by the rows whose PNG cannot be read. The message is the same for all of them, so the
// note alone tells the causes apart.
const std::string read_refused = "Error: Could not successfully read 'in.png' as png image:\n"
                                 "Invalid argument\n";
// The counterpart for writing; even the full-disk row ends in "Invalid argument", and its note
// supplies the real cause.
const std::string write_refused = "Error: Could not successfully write to 'out.png' as png image:\n"
                                  "Invalid argument\n";
// A plain import of in.png without --any-png, which the notes on grey and interlaced files then
// suggest.
const args from_png = {"-c", "-i", "in.png", "-o", "out.raw", "-f", "rgba", "-b", "32"};

// The figures follow from the sizes. 32 x 32 at 16 bits needs 2048 bytes, so 1608 lack 440. 3 x 3
// at 4 bits is 9 half bytes, so 5 bytes. 8192 x 8192 is exactly 2^26 and already too large. A
// palette of 8 bytes holds 4 colours, so index 7 is out of range, and pixel 4 at width 4 is x 0, y
// 1. At 4 bits, 0x01 and 0x20 hold the indices 0, 1, 2, 0, so pixel 2 is the first beyond 2
// colours.
const note_case note_cases[] = {
    // Raw input files of the wrong length.
    {"ShortRawInput",
     {"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-w", "32", "-h", "32", "-o", "out.raw",
      "-f", "i", "-b", "8"},
     {{"in.raw", bytes(1608, 0)}},
     255,
     "Error: could not read in raw image 'in.raw':\nInvalid argument\n",
     {"1608 bytes", "32 x 32 rgba16 image needs 2048", "440 more"}},
    {"LongRawInputOnSuccess",
     args{"-t", "-i", "in.raw", "-o", "out.raw", "-f", "i", "-b", "8"} + i8_4x2,
     {{"in.raw", bytes(12, 0)}},
     0,
     "",
     {"12 bytes, 4 more than the 4 x 2 i8 image needs", "not read"}},
    // An odd 4-bit image stores its last pixel in a byte of its own.
    {"LongerThanTheLastPixelsByte",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "4", "-w", "3", "-h", "3", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", bytes(7, 0)}},
     0,
     "",
     {"7 bytes, 2 more than the 3 x 3 i4 image needs"}},
    {"LastPixelsHalfByteMissing",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "4", "-w", "3", "-h", "3", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", bytes(4, 0)}},
     0,
     "",
     {"4 bytes, one less than the 5 of the 3 x 3 i4 image", "last pixel is missing"}},
    {"RawPixelsUnderAPngName",
     {"-c", "-i", "in.png", "-o", "out.png", "-f", "i", "-b", "8"},
     {{"in.png", rgba_png(2, 2)}},
     0,
     "",
     {"'out.png' holds raw pixels, not a PNG"}},
    // What -w and -h read, and a side of 0.
    {"ZeroWidthNamesItsOption",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "0", "-h", "2", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", eight}},
     255,
     "Error: could not successfully translate:\nInvalid argument\n",
     {"the width is 0 (-w 0)"}},
    {"HeightWithoutDigits",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "4", "-h", "abc", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", eight}},
     255,
     "Error: could not successfully translate:\nInvalid argument\n",
     {"the height is 0: -h 'abc' holds no number"}},
    {"NoWidthGiven",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-h", "2", "-o", "out.raw", "-f", "i", "-b",
      "8"},
     {{"in.raw", eight}},
     255,
     "Error: could not successfully translate:\nInvalid argument\n",
     {"no width was given: -w gives it"}},
    {"OnlyTheLeadingNumberIsRead",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "4e3", "-h", "2", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", eight}},
     0,
     "",
     {"-w '4e3' was read as 4", "'e3' was ignored"}},
    // Long options spelled or given as the table does not take them.
    {"MisspelledLongOption", {"--hel"}, {}, 255, "zembrix: invalid option -- '-'\n",
     {"'--hel' is no option: did you mean --help?"}},
    {"GuessCountAsAWordOfItsOwn",
     {"--guess", "3", "-i", "in.raw"},
     {{"in.raw", eight}},
     0,
     "",
     {"'3' is not the value of --guess, which takes one only as --guess=3"}},
    // PNG names and files that the plain conversion reads as it must.
    {"TransparentKeyIgnored",
     {"-c", "-i", "in.png", "-o", "out.raw", "-f", "rgba", "-b", "32"},
     {{"in.png", png_bytes::png_of({{"IHDR", png_bytes::ihdr(1, 1, 8, 2, 0)},
                                    {"tRNS", {0, 1, 0, 2, 0, 3}},
                                    {"IDAT", png_bytes::zlib_stored({0, 1, 2, 3})},
                                    {"IEND", {}}})}},
     0,
     "",
     {"gives a transparent colour (tRNS), which the plain import ignores", "--any-png"}},
    {"UpperCasePngName",
     {"-c", "-i", "in.raw", "-o", "out.PNG"},
     {{"in.raw", eight}},
     255,
     "Error: No png image for input or output specified for conversion\n",
     {"'out.PNG' ends in '.PNG', not '.png'"}},
    // Names and combinations.
    {"RefusedNameProperty",
     {"-t", "-a", "-i", "tex_fmt.rgba_bpp.24_w.4_h.4.raw", "-o", "out.raw", "-f", "i", "-b", "8"},
     {{"tex_fmt.rgba_bpp.24_w.4_h.4.raw", eight}},
     255,
     "Error: problem generating paramaters from name 'tex_fmt.rgba_bpp.24_w.4_h.4.raw':\n"
     "Invalid argument\n",
     {"'bpp.24'", "4, 8, 16 or 32"}},
    {"NamePropertyOutOfRange",
     {"-t", "-a", "-i", "in.raw", "-o", "x_w.99999999999.raw", "-f", "i", "-b", "8", "-e", "i",
      "-d", "8", "-w", "4", "-h", "2"},
     {{"in.raw", eight}},
     255,
     "Error: problem generating paramaters from name 'x_w.99999999999.raw':\n"
     "Numerical result out of range\n",
     {"'w.99999999999.raw' of the name is out of range", "1 to 2147483647"}},
    {"RefusedCombination",
     {"-t", "-i", "in.raw", "-e", "rgba", "-d", "8", "-w", "4", "-h", "2", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", eight}},
     255,
     "Error: invalid input format/bpp/palette combination\n",
     {"fmt rgba (3), bpp 8, pal 0", "rgba at 16 or 32"}},
    {"NameWithoutFormat",
     {"-t", "-a", "-i", "tex_w.4_h.2.raw", "-o", "out_fmt.i_bpp.8.raw"},
     {{"tex_w.4_h.2.raw", eight}},
     255,
     "Error: invalid input format/bpp/palette combination\n",
     {"the name 'tex_w.4_h.2.raw' gives no format"}},
    // Sizes beyond the model.
    {"SizeBeyondTheModel",
     {"-t", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "70000", "-h", "70000", "-o",
      "out.raw", "-f", "i", "-b", "8"},
     {{"in.raw", eight}},
     255,
     "Error: could not allocate structures for input:\nCannot allocate memory\n",
     {"70000 x 70000 pixels of rgba32", "2^26 pixels"}},
    {"NegativeSize",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "-1", "-h", "4", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", eight}},
     255,
     "Error: could not allocate structures for input:\nCannot allocate memory\n",
     {"the width -1 is negative"}},
    {"BothSidesNegative",
     {"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "-2", "-h", "-4", "-o", "out.raw", "-f",
      "i", "-b", "8"},
     {{"in.raw", eight}},
     255,
     "Error: could not allocate structures for input:\nCannot allocate memory\n",
     {"the width -2 and the height -4 are negative"}},
    // PNG files that are not read.
    {"PngOfFewerThanEightBytes", from_png, {{"in.png", bytes{0x89, 'P', 'N'}}}, 255, read_refused,
     {"not a PNG file: it holds only 3 bytes"}},
    {"FolderNamedPng", from_png, {}, 255, read_refused, {"'in.png' is a folder, not a file"}, {},
     {"in.png"}},
    {"TextFileNamedPng", from_png, {{"in.png", bytes(40, 'x')}}, 255, read_refused,
     {"does not begin with the PNG signature"}},
    {"JpegNamedPng", from_png, {{"in.png", bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I'}}},
     255, read_refused, {"it is a JPEG file"}},
    {"GreyPng", from_png, {{"in.png", png_bytes::simple_png(2, 1, 8, 0, {bytes{1, 2}})}}, 255,
     read_refused, {"a grey PNG at 8 bits", "--any-png"}},
    {"GreyAlphaPng", from_png,
     {{"in.png", png_bytes::simple_png(1, 1, 16, 4, {bytes{1, 2, 3, 4}})}}, 255, read_refused,
     {"a grey-alpha PNG at 16 bits"}},
    {"InterlacedPng", from_png,
     {{"in.png", png_bytes::simple_png(1, 1, 8, 6, {bytes{1, 2, 3, 4}}, 1)}}, 255, read_refused,
     {"interlaced", "--any-png"}},
    // The header is enough: the import refuses the size before any row.
    {"PngBeyondTheModel", from_png,
     {{"in.png", png_bytes::png_of({{"IHDR", png_bytes::ihdr(8192, 8192, 8, 6, 0)}})}}, 255,
     read_refused,
     {"8192 x 8192 pixels", "2^26 pixels"}},
    {"TruncatedPng", from_png,
     {{"in.png", [] {
         // A lambda, because the row needs the length of a complete PNG before it can cut it.
         const bytes png = rgba_png(4, 4);
         // The first half keeps the 8 bytes of the signature, so the file is still recognised as a
         // PNG and the note must speak of damage instead. The cast gives the signed offset that
         // iterators take.
         return bytes(png.begin(), png.begin() + long(png.size() / 2));
       }()}},
     255, read_refused, {"damaged or cut short"}},
    // PNG files that are not written.
    {"PngExportOfNoWidth",
     {"-c", "-i", "in.raw", "-e", "rgba", "-d", "16", "-h", "46", "-o", "out.png"},
     {{"in.raw", eight}},
     255,
     write_refused,
     {"1 to 1000000 pixels on a side", "0 x 46"}},
    {"PngExportOntoAFullDisk",
     {"-c", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "256", "-h", "256", "-o", "out.png"},
     {{"in.raw", noise(256 * 256 * 4)}},
     255,
     write_refused,
     {"No space left on device"},
     {{"out.png", "/dev/full"}}},
    // Palettes.
    {"IndexBeyondThePalette",
     {"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "256", "-g", "in.pal", "-w", "4", "-h",
      "2", "-o", "out.raw", "-f", "rgba", "-b", "16"},
     {{"in.raw", bytes{0, 1, 2, 3, 7, 0, 0, 0}}, {"in.pal", bytes(8, 1)}},
     255,
     "Error: could not successfully translate:\nInvalid argument\n",
     {"pixel 4 (x 0, y 1) holds index 7, but the palette 'in.pal' holds 4 colours"}},
    {"IndexBeyondThePaletteToPng",
     {"-c", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "16", "-g", "in.pal", "-w", "2", "-h",
      "2", "-o", "out.png"},
     {{"in.raw", bytes{0x01, 0x20}}, {"in.pal", bytes(4, 1)}},
     255,
     write_refused,
     {"pixel 2 (x 0, y 1) holds index 2, but the palette 'in.pal' holds 2 colours"}},
    // An output name that says another size than the image written.
    {"OutputNameOfAnotherSize",
     args{"-t", "-a", "-i", "in.raw", "-o", "out_fmt.i_bpp.8_w.16_h.16.raw"} + i8_4x2,
     {{"in.raw", eight}},
     0,
     "",
     {"says 16 x 16, but the image written is 4 x 2"}},
};

// GoogleTest builds each test's name from the row's, so these must be unique and hold letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cli, Notes, testing::ValuesIn(note_cases),
                         [](const auto &test) { return test.param.name; });

// The counterpart of the OutputNameOfAnotherSize row: the same image, but the output name says 4 x
// 2, as written, so standard error must stay empty.
TEST(Notes, AbsentWhenThereIsNothingToExplain) {
  scratch_dir dir;
  dir.write("in.raw", eight);
  const cli_result r = run_zembrix(
      args{"-t", "-a", "-i", "in.raw", "-o", "out_fmt.i_bpp.8_w.4_h.2.raw"} + i8_4x2, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Standard output that cannot take what the run prints fails the run.
TEST(ExitStatus, StandardOutputThatCannotBeWritten) {
  scratch_dir dir;
  // A full device accepts no bytes, and a closed pipe has no reader. Writing to such a pipe raises
  // SIGPIPE by default, which would end the run before it could print its message and return 255.
  for (const output_sink sink : {output_sink::full_device, output_sink::closed_pipe}) {
    const cli_result help = run_zembrix({"--help"}, dir.path(), "zembrix", sink);
    EXPECT_EQ(help.status, 255);
    // A prefix test, which leaves open whatever text follows the first line.
    EXPECT_EQ(help.messages.rfind("Error: could not write to standard output:\n", 0), 0u)
        << help.err;
    // A run that prints nothing there is not affected.
    dir.write("in.raw", eight);
    // The translation writes its result to out.raw and nothing to standard output, so the same
    // broken sink must not turn its success into a failure.
    const cli_result quiet = run_zembrix(
        args{"-t", "-i", "in.raw", "-o", "out.raw", "-f", "i", "-b", "8"} + i8_4x2, dir.path(),
        "zembrix", sink);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
  }
}

}  // namespace
