// Bad input on the command line, one table: sizes outside the model, PNG
// headers that declare more than the model holds, palette indices and files
// that do not fit, raw files of the wrong length, outputs that cannot be
// written, existing files that a failed run must leave as they were, outputs
// that would destroy each other or an input, and names that look like
// anything but a name. Each row gives the status and message, and the files
// left after the run, which must be exactly the ones named.
#include "cli_harness.h"
#include "png_bytes.h"
#include "libvolkra.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// ---- Fixtures ------------------------------------------------------------------

// 4 x 2 i8 pixels; as i8 again they stay as they are.
const bytes grey8 = {0, 1, 2, 3, 250, 251, 254, 255};
args i8_in(const std::string &name) {
  return {"-i", name, "-e", "i", "-d", "8", "-w", "4", "-h", "2"};
}
args i8_out(const std::string &name) { return {"-o", name, "-f", "i", "-b", "8"}; }

// grey8 as rgba32: (v, v, v, 255) per pixel.
bytes grey8_as_rgba32() {
  bytes out;
  for (uint8_t v : grey8) out.insert(out.end(), {v, v, v, 255});
  return out;
}

// A palette file of n entries, entry k = 0x0100 * k + 1, least significant
// byte first, then `extra` bytes.
bytes palette(int entries, int extra = 0) {
  bytes p;
  for (int k = 0; k < entries; ++k) {
    p.push_back(1);
    p.push_back(uint8_t(k));
  }
  p.insert(p.end(), size_t(extra), 0xEE);
  return p;
}

// 4 x 2 colour-indexed pixels with the indices 0 to 7, and what they expand
// to as rgba16: entry k, most significant byte first.
const bytes indices8 = {0, 1, 2, 3, 4, 5, 6, 7};
const bytes indices8_expanded = {0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1};
const args ci8_in = {"-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "256", "-g", "in.pal",
                     "-w", "4", "-h", "2"};
const args rgba16_out = {"-o", "out.raw", "-f", "rgba", "-b", "16"};

// A PNG of a header, one IDAT chunk and IEND. Only the header matters to
// these rows; the import stops before the image data.
bytes png_header_only(uint32_t width, uint32_t height) {
  return png_bytes::png_of({{"IHDR", png_bytes::ihdr(width, height, 8, 6, 0)},
                            {"IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
                            {"IEND", {}}});
}

// A real 2 x 1 RGBA PNG, made by the library's own export.
bytes small_png() {
  scratch_dir dir;
  raw_image img{};
  img.fmt = RAW_FMT_RGBA;
  img.bpp = 32;
  img.width = 2;
  img.height = 1;
  if (raw_alloc_structures(&img) != 0) return {};
  write_pixel_32(&img, 0, 0x11223344);
  write_pixel_32(&img, 1, 0xAABBCCDD);
  const std::string path = (dir / "p.png").string();
  const int result = raw_to_png(&img, path.c_str());
  raw_clean(&img);
  return result == 0 ? dir.read("p.png") : bytes{};
}

// ---- The table -------------------------------------------------------------------

struct bad_input {
  std::string name;
  args argv;
  std::map<std::string, bytes> files;  // made before the run
  int status;
  // The tool's message: all of standard error, or with libpng_first its
  // end, after lines of libpng's own.
  std::string err;
  // Files present after the run besides the inputs, with their bytes when
  // given (an input named here must have these bytes afterwards).
  std::map<std::string, std::optional<bytes>> left = {};
  bool libpng_first = false;
  std::vector<std::string> folders = {};      // made before the run
  std::vector<std::string> full_links = {};   // links to /dev/full
  std::vector<std::string> read_only = {};    // folders made read-only
  std::map<std::string, std::string> links = {};  // symbolic links: name to target
  std::map<std::string, std::string> hard_links = {};  // name to an existing file
};

// Rows show by their names in test listings.
void PrintTo(const bad_input &row, std::ostream *out) { *out << row.name; }

// Everything before `tail` must be whole lines of libpng's.
void expect_libpng_then(const std::string &err, const std::string &tail) {
  ASSERT_GE(err.size(), tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
  std::istringstream before(err.substr(0, err.size() - tail.size()));
  for (std::string line; std::getline(before, line);)
    EXPECT_EQ(line.rfind("libpng ", 0), 0u) << line;
}

class BadInput : public testing::TestWithParam<bad_input> {};

TEST_P(BadInput, FailsAsPromisedAndLeavesOnlyWhatItShould) {
  const bad_input &c = GetParam();
  if (!c.read_only.empty() && geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders; permissions cannot be tested";

  scratch_dir dir;
  std::set<std::string> expected;
  for (const auto &[name, content] : c.files) {
    dir.write(name, content);
    expected.insert(name);
  }
  for (const std::string &name : c.folders) {
    std::filesystem::create_directory(dir / name);
    expected.insert(name);
  }
  for (const std::string &name : c.full_links) {
    std::filesystem::create_symlink("/dev/full", dir / name);
    expected.insert(name);
  }
  for (const auto &[name, target] : c.links) {
    std::filesystem::create_symlink(target, dir / name);
    expected.insert(name);
  }
  for (const auto &[name, target] : c.hard_links) {
    std::filesystem::create_hard_link(dir / target, dir / name);
    expected.insert(name);
  }
  for (const std::string &name : c.read_only)
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);

  const cli_result r = run_zembrix(c.argv, dir.path());
  for (const std::string &name : c.read_only)
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);

  EXPECT_EQ(r.status, c.status);
  if (c.libpng_first) {
    expect_libpng_then(r.messages, c.err);
  } else {
    EXPECT_EQ(r.messages, c.err);
  }
  EXPECT_EQ(r.out, "");
  for (const auto &[name, content] : c.left) {
    expected.insert(name);
    if (content && dir.exists(name)) {
      EXPECT_EQ(dir.read(name), *content) << name;
    }
  }
  std::set<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    found.insert(entry.path().filename().string());
  for (const std::string &name : c.read_only)
    for (const auto &entry : std::filesystem::directory_iterator(dir / name))
      found.insert(name + "/" + entry.path().filename().string());
  EXPECT_EQ(found, expected);
}

const std::string nomem = "Cannot allocate memory\n";
const std::string einval = "Invalid argument\n";
const std::string enoent = "No such file or directory\n";
const std::string eisdir = "Is a directory\n";
const std::string enospc = "No space left on device\n";
const std::string eacces = "Permission denied\n";

const std::map<std::string, bytes> grey8_file = {{"in.raw", grey8}};

std::vector<bad_input> sizes() {
  const args rgba32_huge = {"-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "70000", "-h",
                            "70000"};
  return {
      {"HugeWidthAndHeight", args{"-t"} + rgba32_huge + i8_out("out.raw"), grey8_file, 255,
       "Error: could not allocate structures for input:\n" + nomem},
      {"HugeWidthAndHeightToPng", args{"-c"} + rgba32_huge + args{"-o", "out.png"}, grey8_file,
       255, "Error: could not allocate structures for input:\n" + nomem},
      {"NegativeWidth", args{"-t"} + i8_in("in.raw") + args{"-w", "-4"} + i8_out("out.raw"),
       grey8_file, 255, "Error: could not allocate structures for input:\n" + nomem},
      {"NegativeHeightToPng", args{"-c"} + i8_in("in.raw") + args{"-h", "-2", "-o", "out.png"},
       grey8_file, 255, "Error: could not allocate structures for input:\n" + nomem},
      // Two negative sides make a positive pixel count, but no image.
      {"BothNegative",
       args{"-t"} + i8_in("in.raw") + args{"-w", "-4", "-h", "-2"} + i8_out("out.raw"),
       grey8_file, 255, "Error: could not allocate structures for input:\n" + nomem},
      {"BothNegativeToPng",
       args{"-c"} + i8_in("in.raw") + args{"-w", "-4", "-h", "-2", "-o", "out.png"}, grey8_file,
       255, "Error: could not allocate structures for input:\n" + nomem},
      {"NegativeWidthInName",
       {"-t", "-a", "-i", "t_fmt.i_bpp.8_w.-4_h.2.raw", "-o", "out_fmt.i_bpp.8.raw"},
       {{"t_fmt.i_bpp.8_w.-4_h.2.raw", grey8}}, 255,
       "Error: problem generating paramaters from name 't_fmt.i_bpp.8_w.-4_h.2.raw':\n" + einval},
      {"WidthBeyondThirtyTwoBitsInName",
       {"-t", "-a", "-i", "t_fmt.i_bpp.8_w.99999999999_h.2.raw", "-o", "out_fmt.i_bpp.8.raw"},
       {{"t_fmt.i_bpp.8_w.99999999999_h.2.raw", grey8}}, 255,
       "Error: problem generating paramaters from name 't_fmt.i_bpp.8_w.99999999999_h.2.raw':\n"
       "Numerical result out of range\n"},
  };
}

std::vector<bad_input> png_headers() {
  const args from_png = {"-c", "-i", "big.png", "-o", "out.raw", "-f", "rgba", "-b", "32"};
  const std::string refused = "Error: Could not successfully read 'big.png' as png image:\n" + einval;
  return {
      // 10^10 pixels: refused from the header, before any row is taken.
      {"PngOfTenBillionPixels", from_png, {{"big.png", png_header_only(100000, 100000)}}, 255,
       refused},
      // 2^26 pixels are 2^31 bits as rgba32: one pixel too many.
      {"PngOfTwoToTheTwentySixPixels", from_png, {{"big.png", png_header_only(8192, 8192)}},
       255, refused},
      {"PngWiderThanLibpngAllows", from_png, {{"big.png", png_header_only(2000000, 1)}}, 255,
       refused, {}, true},
      {"PngOfZeroWidth", from_png, {{"big.png", png_header_only(0, 4)}}, 255, refused, {}, true},
  };
}

std::vector<bad_input> palettes() {
  const args ci8_to_rgba16 = args{"-t"} + ci8_in + rgba16_out;
  const args ci4_to_rgba16 = {"-t", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "16",
                              "-g", "in.pal", "-w", "2", "-h", "2"};
  const std::string no_translation = "Error: could not successfully translate:\n" + einval;
  return {
      {"IndexBeyondTheEntries", ci8_to_rgba16, {{"in.raw", indices8}, {"in.pal", palette(7)}},
       255, no_translation},
      {"FourBitIndexBeyondTheEntries", ci4_to_rgba16 + rgba16_out,
       {{"in.raw", bytes{0x01, 0x0F}}, {"in.pal", palette(2)}}, 255, no_translation},
      // The PNG export fails while forming its working copy: no file.
      {"IndexBeyondTheEntriesToPng", args{"-c"} + ci8_in + args{"-o", "out.png"},
       {{"in.raw", indices8}, {"in.pal", palette(7)}}, 255,
       "Error: Could not successfully write to 'out.png' as png image:\n" + einval},
      {"PaletteOfNoBytes", ci8_to_rgba16, {{"in.raw", indices8}, {"in.pal", bytes{}}}, 255,
       "Error: could not read in palette file 'in.pal':\n" + einval},
      {"PaletteOfOneByte", ci8_to_rgba16, {{"in.raw", indices8}, {"in.pal", bytes{0x01}}}, 255,
       no_translation},
      {"PaletteOfThirtyThreeBytes", ci8_to_rgba16,
       {{"in.raw", indices8}, {"in.pal", palette(16, 1)}}, 0, "",
       {{"out.raw", indices8_expanded}}},
      {"PaletteOfSixHundredBytes", ci8_to_rgba16,
       {{"in.raw", indices8}, {"in.pal", palette(256, 88)}}, 0, "",
       {{"out.raw", indices8_expanded}}},
      {"SixteenColourPaletteOfSixHundredBytes", ci4_to_rgba16 + rgba16_out,
       {{"in.raw", bytes{0x01, 0xF0}}, {"in.pal", palette(256, 88)}}, 0, "",
       {{"out.raw", bytes{0, 1, 1, 1, 15, 1, 0, 1}}}},
      {"PaletteMissing", ci8_to_rgba16, {{"in.raw", indices8}}, 255,
       "Error: could not read in palette file 'in.pal':\n" + enoent},
  };
}

std::vector<bad_input> raw_files() {
  const args translate = args{"-t"} + i8_in("in.raw") + i8_out("out.raw");
  const args to_png = args{"-c"} + i8_in("in.raw") + args{"-o", "out.png"};
  const bytes shorter(grey8.begin(), grey8.end() - 1);
  bytes longer = grey8;
  longer.push_back(0x42);
  const std::string too_short = "Error: could not read in raw image 'in.raw':\n" + einval;
  return {
      {"RawFileShorter", translate, {{"in.raw", shorter}}, 255, too_short},
      {"RawFileLonger", translate, {{"in.raw", longer}}, 0, "", {{"out.raw", grey8}}},
      {"RawFileShorterToPng", to_png, {{"in.raw", shorter}}, 255, too_short},
      {"RawFileLongerToPng", to_png, {{"in.raw", longer}}, 0, "", {{"out.png", std::nullopt}}},
      {"RawFileMissing", translate, {}, 255,
       "Error: could not read in raw image 'in.raw':\n" + enoent},
  };
}

std::vector<bad_input> outputs() {
  const args ci8_from_grey = args{"-t"} + i8_in("in.raw") +
                             args{"-o", "out.raw", "-f", "rgba", "-b", "16", "-p", "256"};
  const args translate = args{"-t"} + i8_in("in.raw");
  const args to_png = args{"-c"} + i8_in("in.raw");
  return {
      {"IntoMissingFolder", translate + i8_out("nodir/out.raw"), grey8_file, 255,
       "Error: could not write image to file 'nodir/out.raw':\n" + enoent},
      // The palette goes first; when it fails no image file is made.
      {"PaletteIntoMissingFolder", ci8_from_grey + args{"-l", "nodir/out.pal"}, grey8_file, 255,
       "Error: could not write palette to file 'nodir/out.pal':\n" + enoent},
      {"PngIntoMissingFolder", to_png + args{"-o", "nodir/out.png"}, grey8_file, 255,
       "Error: Could not successfully write to 'nodir/out.png' as png image:\n" + enoent},
      {"IntoReadOnlyFolder", translate + i8_out("ro/out.raw"), grey8_file, 255,
       "Error: could not write image to file 'ro/out.raw':\n" + eacces, {}, false, {"ro"}, {},
       {"ro"}},
      {"PaletteIntoReadOnlyFolder", ci8_from_grey + args{"-l", "ro/out.pal"}, grey8_file, 255,
       "Error: could not write palette to file 'ro/out.pal':\n" + eacces, {}, false, {"ro"}, {},
       {"ro"}},
      {"PngIntoReadOnlyFolder", to_png + args{"-o", "ro/out.png"}, grey8_file, 255,
       "Error: Could not successfully write to 'ro/out.png' as png image:\n" + eacces, {}, false,
       {"ro"}, {}, {"ro"}},
      {"OntoFolder", translate + i8_out("outdir"), grey8_file, 255,
       "Error: could not write image to file 'outdir':\n" + eisdir, {}, false, {"outdir"}},
      {"PaletteOntoFolder", ci8_from_grey + args{"-l", "outdir"}, grey8_file, 255,
       "Error: could not write palette to file 'outdir':\n" + eisdir, {}, false, {"outdir"}},
      {"PngOntoFolder", to_png + args{"-o", "dir.png"}, grey8_file, 255,
       "Error: Could not successfully write to 'dir.png' as png image:\n" + eisdir, {}, false,
       {"dir.png"}},
      {"OntoFullDisk", translate + i8_out("/dev/full"), grey8_file, 255,
       "Error: could not write image to file '/dev/full':\n" + enospc},
      {"PaletteOntoFullDisk", ci8_from_grey + args{"-l", "/dev/full"}, grey8_file, 255,
       "Error: could not write palette to file '/dev/full':\n" + enospc},
      // The whole PNG fits the stream's buffer: only the close can tell.
      {"PngOntoFullDisk", to_png + args{"-o", "full.png"}, grey8_file, 255,
       "Error: Could not successfully write to 'full.png' as png image:\n" + enospc, {}, false,
       {}, {"full.png"}},
  };
}

std::vector<bad_input> paths_and_names() {
  const bytes png = small_png();
  const std::string spaced = "my \"odd\" 'file'.raw";
  const std::string spaced_out = "out put 'x'.raw";
  return {
      // The input is read whole before the output replaces it.
      {"InputIsOutput",
       args{"-t"} + i8_in("in.raw") + args{"-o", "in.raw", "-f", "rgba", "-b", "32"},
       grey8_file, 0, "", {{"in.raw", grey8_as_rgba32()}}},
      // A conversion changes the kind of file: it never replaces its input.
      {"PngInputIsOutput", {"-c", "-i", "in.png", "-o", "in.png", "-f", "rgba", "-b", "32"},
       {{"in.png", png}}, 255, "Error: output image 'in.png' is the input image\n",
       {{"in.png", png}}},
      // The palette and the image would replace each other: refused.
      {"PaletteIsImage",
       args{"-t"} + i8_in("in.raw") +
           args{"-o", "out.raw", "-f", "rgba", "-b", "16", "-p", "256", "-l", "out.raw"},
       grey8_file, 255, "Error: output image and output palette are the same file 'out.raw'\n"},
      // Eight distinct colours, each once: the palette comes back in its order.
      {"InputPaletteIsOutputPalette",
       args{"-t"} + ci8_in +
           args{"-o", "out.raw", "-f", "rgba", "-b", "16", "-p", "256", "-l", "in.pal"},
       {{"in.raw", indices8}, {"in.pal", palette(8)}}, 0, "",
       {{"out.raw", indices8}, {"in.pal", palette(8)}}},
      {"NamesWithSpacesAndQuotes", args{"-t"} + i8_in(spaced) + i8_out(spaced_out),
       {{spaced, grey8}}, 0, "", {{spaced_out, grey8}}},
      {"MissingNameWithQuotes", args{"-t"} + i8_in("no such 'file'.raw") + i8_out("out.raw"),
       {}, 255, "Error: could not read in raw image 'no such 'file'.raw':\n" + enoent},
      {"NamesWithLeadingDashes", args{"-t"} + i8_in("-in.raw") + i8_out("-out.raw"),
       {{"-in.raw", grey8}}, 0, "", {{"-out.raw", grey8}}},
      // An option letter after -i is the input's name, not an option.
      {"OptionTakenAsName", {"-t", "-i", "-o", "out.raw"}, {}, 255,
       "Error: no output specified for translation\n"},
      {"AutoDetectedNamesWithSpaces",
       {"-t", "-a", "-i", "my tex_fmt.i_bpp.8_w.4_h.2.raw", "-o", "my out_fmt.i_bpp.8.raw"},
       {{"my tex_fmt.i_bpp.8_w.4_h.2.raw", grey8}}, 0, "",
       {{"my out_fmt.i_bpp.8.raw", grey8}}},
  };
}

// Existing files that a failed run leaves as they were, and outputs that
// would destroy each other or an input, refused before anything is written.
std::vector<bad_input> existing_files() {
  const bytes old{0x0D, 0x0E, 0x0A, 0x0D};
  const bytes old_pal{0x01, 0x02};
  const args to_ci8 = {"-o", "out.raw", "-f", "rgba", "-b", "16", "-p", "256"};
  const args translate = args{"-t"} + i8_in("in.raw");
  const std::map<std::string, bytes> grey8_and_old = {{"in.raw", grey8}, {"out.raw", old}};
  const std::map<std::string, bytes> grey8_old_png = {{"in.raw", grey8}, {"old.png", old}};
  return {
      // libpng refuses a width of 0: the existing PNG keeps its bytes.
      {"PngOfNoWidthLeavesTheOldPng",
       {"-c", "-i", "in.raw", "-e", "i", "-d", "8", "-h", "2", "-o", "old.png"}, grey8_old_png,
       255, "Error: Could not successfully write to 'old.png' as png image:\n" + einval,
       {{"old.png", old}}, true},
      {"ShortInputLeavesTheOldOutput", args{"-t"} + i8_in("in.raw") + i8_out("out.raw"),
       {{"in.raw", bytes{1, 2}}, {"out.raw", old}}, 255,
       "Error: could not read in raw image 'in.raw':\n" + einval, {{"out.raw", old}}},
      {"ImageIntoMissingFolderLeavesTheOldPalette",
       translate + args{"-o", "nodir/x.ci8", "-f", "rgba", "-b", "16", "-p", "256", "-l",
                        "keep.pal"},
       {{"in.raw", grey8}, {"keep.pal", old_pal}}, 255,
       "Error: could not write image to file 'nodir/x.ci8':\n" + enoent, {{"keep.pal", old_pal}}},
      {"ImageOntoFullDiskLeavesTheOldPalette",
       translate + args{"-o", "/dev/full", "-f", "rgba", "-b", "16", "-p", "256", "-l",
                        "keep.pal"},
       {{"in.raw", grey8}, {"keep.pal", old_pal}}, 255,
       "Error: could not write image to file '/dev/full':\n" + enospc, {{"keep.pal", old_pal}}},
      {"SuccessReplacesTheOldOutput", translate + i8_out("out.raw"), grey8_and_old, 0, "",
       {{"out.raw", grey8}}},
      // Through a link: the file it points to is replaced, the link stays.
      {"OutputThroughALink", translate + i8_out("link.raw"), grey8_and_old, 0, "",
       {{"out.raw", grey8}}, false, {}, {}, {}, {{"link.raw", "out.raw"}}},
      {"OutputThroughADanglingLink", translate + i8_out("link.raw"), grey8_file, 0, "",
       {{"made.raw", grey8}}, false, {}, {}, {}, {{"link.raw", "made.raw"}}},
      {"ReadOnlyOutputIsRefused", translate + i8_out("ro/out.raw"),
       {{"in.raw", grey8}}, 255, "Error: could not write image to file 'ro/out.raw':\n" + eacces,
       {}, false, {"ro"}, {}, {"ro"}},
      // Both outputs the same file, by name or through a link.
      {"ImageIsPaletteByName", translate + to_ci8 + args{"-l", "out.raw"}, grey8_and_old, 255,
       "Error: output image and output palette are the same file 'out.raw'\n",
       {{"out.raw", old}}},
      {"ImageIsPaletteThroughALink", translate + to_ci8 + args{"-l", "alias"}, grey8_and_old, 255,
       "Error: output image and output palette are the same file 'out.raw'\n", {{"out.raw", old}},
       false, {}, {}, {}, {{"alias", "out.raw"}}},
      {"ImageIsPaletteNotYetMade", translate + args{"-o", "new.raw", "-f", "rgba", "-b", "16",
                                                    "-p", "16", "-l", "new.raw"},
       grey8_file, 255, "Error: output image and output palette are the same file 'new.raw'\n"},
      {"PaletteIsTheInputImage", translate + to_ci8 + args{"-l", "in.raw"}, grey8_file, 255,
       "Error: output palette 'in.raw' is the input image\n", {{"in.raw", grey8}}},
      {"PaletteIsTheInputPng",
       {"-c", "-i", "in.png", "-o", "out.raw", "-f", "rgba", "-b", "16", "-p", "16", "-l",
        "in.png"},
       {{"in.png", small_png()}}, 255, "Error: output palette 'in.png' is the input image\n"},
      {"ImageIsTheInputPalette", args{"-t"} + ci8_in + args{"-o", "in.pal", "-f", "i", "-b", "8"},
       {{"in.raw", indices8}, {"in.pal", palette(8)}}, 255,
       "Error: output image 'in.pal' is the input palette\n", {{"in.pal", palette(8)}}},
      {"PngIsTheInputPalette",
       {"-c", "-i", "in.raw", "-e", "rgba", "-d", "16", "-q", "256", "-g", "p.png", "-w", "4",
        "-h", "2", "-o", "p.png"},
       {{"in.raw", indices8}, {"p.png", palette(8)}}, 255,
       "Error: output image 'p.png' is the input palette\n", {{"p.png", palette(8)}}},
      // The first of the three checks that fits is the one reported.
      {"ImageIsPaletteComesFirst", translate + to_ci8 + args{"-l", "out.raw", "-i", "out.raw"},
       {{"out.raw", grey8}}, 255,
       "Error: output image and output palette are the same file 'out.raw'\n"},
      // A conversion's output is not its input through a link or as a
      // second name of it either; a translation in place stays allowed.
      {.name = "ConversionOntoItsRawInputThroughALink",
       .argv = args{"-c"} + i8_in("in.raw") + args{"-o", "link.png"},
       .files = grey8_file,
       .status = 255,
       .err = "Error: output image 'link.png' is the input image\n",
       .left = {{"in.raw", grey8}},
       .links = {{"link.png", "in.raw"}}},
      {.name = "ConversionOntoAHardLinkOfItsInput",
       .argv = {"-c", "-i", "a.png", "-o", "b.png", "-f", "rgba", "-b", "16"},
       .files = {{"a.png", small_png()}},
       .status = 255,
       .err = "Error: output image 'b.png' is the input image\n",
       .left = {{"a.png", small_png()}, {"b.png", small_png()}},
       .hard_links = {{"b.png", "a.png"}}},
      {.name = "PngToRawNamedPng",
       .argv = {"-c", "-i", "in.png", "-o", "out.png", "-f", "rgba", "-b", "32"},
       .files = {{"in.png", small_png()}},
       .status = 0,
       .err = "",
       .left = {{"out.png", bytes{0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}}}},
      {.name = "TranslationInPlace",
       .argv = args{"-t"} + i8_in("in.raw") + i8_out("in.raw"),
       .files = grey8_file,
       .status = 0,
       .err = "",
       .left = {{"in.raw", grey8}}},
      // A palette read but not written, or written but not read, is no clash.
      {"InputPaletteNotReadIsNoInput", translate + i8_out("in.pal") + args{"-g", "in.pal"},
       grey8_file, 0, "", {{"in.pal", grey8}}},
      {"PaletteNotWrittenIsNoOutput", translate + i8_out("out.raw") + args{"-l", "out.raw"},
       grey8_file, 0, "", {{"out.raw", grey8}}},
      // A device is never the same file: it takes both outputs.
      {"DeviceTakesBothOutputs",
       translate + args{"-o", "/dev/null", "-f", "rgba", "-b", "16", "-p", "16", "-l",
                        "/dev/null"},
       grey8_file, 0, ""},
      // The palette that --use-palette reads is an input too: the image may
      // not replace it, by name or through a second name; the output
      // palette may, and writes back what it read.
      {"ImageIsTheGivenPalette",
       translate + args{"--use-palette", "given.pal", "-o", "given.pal", "-f", "rgba", "-b", "16",
                        "-p", "16", "-l", "out.pal"},
       {{"in.raw", grey8}, {"given.pal", palette(16)}}, 255,
       "Error: output image 'given.pal' is the given palette\n", {{"given.pal", palette(16)}}},
      {.name = "ImageIsTheGivenPaletteThroughAHardLink",
       .argv = translate + args{"--use-palette", "given.pal", "-o", "twin", "-f", "rgba", "-b",
                                "16", "-p", "16", "-l", "out.pal"},
       .files = {{"in.raw", grey8}, {"given.pal", palette(16)}},
       .status = 255,
       .err = "Error: output image 'twin' is the given palette\n",
       .left = {{"given.pal", palette(16)}, {"twin", palette(16)}},
       .hard_links = {{"twin", "given.pal"}}},
      {"PaletteIsTheGivenPalette",
       translate + args{"--use-palette", "given.pal", "-o", "out.raw", "-f", "rgba", "-b", "16",
                        "-p", "16", "-l", "given.pal"},
       {{"in.raw", grey8}, {"given.pal", palette(16)}}, 0, "",
       {{"given.pal", palette(16)}, {"out.raw", std::nullopt}}},
      // Its own kind of input may be overwritten.
      {"PaletteOverTheInputPalette",
       args{"-t"} + ci8_in + args{"-o", "out.raw", "-f", "rgba", "-b", "16", "-p", "16", "-l",
                                  "in.pal"},
       {{"in.raw", bytes{0, 0, 1, 1, 0, 0, 1, 1}}, {"in.pal", palette(2)}}, 0, "",
       {{"out.raw", bytes{0x00, 0x11, 0x00, 0x11}}, {"in.pal", palette(2)}}},
  };
}

std::vector<bad_input> all_rows() {
  std::vector<bad_input> rows;
  for (auto group : {sizes(), png_headers(), palettes(), raw_files(), outputs(),
                     paths_and_names(), existing_files()})
    rows.insert(rows.end(), group.begin(), group.end());
  return rows;
}

std::string row_name(const testing::TestParamInfo<bad_input> &row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Cli, BadInput, testing::ValuesIn(all_rows()), row_name);

}  // namespace
