// Every allocation and every file operation of a run made to fail in turn.
//
// For each command line of the table the tool runs once cleanly, with the
// fault shim preloaded but failing nothing, which counts the calls that the
// run makes (allocations, opens, reads, writes, closes, renames, and links,
// whose failure is that of a file system without hard links). Then it
// runs again once for each n up to that count, in a fresh copy of the
// folder, with the n-th call failing. Each of those runs must end either
// with status 255 and an "Error: " message, every file of the folder byte
// for byte as before and nothing new (no temporary), or with status 0 and
// exactly the files and output of the clean run; never by a signal (an
// abort), never with another status.
#include "cli_harness.h"
#include "png_files.h"

#include "libvolkra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// The folder's contents: each file's bytes, each folder as "/".
using snapshot = std::map<std::string, std::string>;

snapshot snapshot_of(const fs::path &dir) {
  snapshot s;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) s[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) s[name + "/"] = "";
    else s[name] = slurp(entry.path());
  }
  return s;
}

// What differs between two snapshots, for a failure's message.
std::string differences(const snapshot &expected, const snapshot &found) {
  std::string text;
  for (const auto &[name, content] : expected) {
    const auto it = found.find(name);
    if (it == found.end()) text += " missing " + name + ";";
    else if (it->second != content) text += " changed " + name + ";";
  }
  for (const auto &[name, content] : found)
    if (!expected.contains(name)) text += " new " + name + ";";
  return text;
}

// ---- Fixtures ------------------------------------------------------------------

bytes noise(size_t n, uint32_t seed) { return png_files::noise(n, seed); }

// A palette of `entries` RGBA16 colours, least significant byte first.
bytes palette_file(int entries) {
  bytes p;
  for (int k = 0; k < entries; ++k) {
    const uint16_t colour = uint16_t(k * 0x0841 + 1);
    p.push_back(uint8_t(colour));
    p.push_back(uint8_t(colour >> 8));
  }
  return p;
}

// Indices below `entries`.
bytes indices(size_t n, int entries, uint32_t seed) {
  bytes b = noise(n, seed);
  for (uint8_t &v : b) v = uint8_t(v % entries);
  return b;
}

// A 16 x 16 RGBA PNG written by the library.
void write_rgba_png(const fs::path &path) {
  raw_image img{};
  img.fmt = RAW_FMT_RGBA;
  img.bpp = 16;
  img.width = 16;
  img.height = 16;
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  const bytes pixels = noise(512, 7);
  std::copy(pixels.begin(), pixels.end(), img.data);
  ASSERT_EQ(raw_to_png(&img, path.c_str()), 0);
  raw_clean(&img);
}

// An interlaced 8 x 8 RGBA PNG and a 4-bit indexed one, written with libpng.
void write_interlaced_png(const fs::path &path) {
  png_files::png_fixture f;
  f.width = f.height = 8;
  f.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  f.interlace = PNG_INTERLACE_ADAM7;
  f.samples = noise(8 * 8 * 4, 11);
  png_files::write_fixture(path, f);
}

void write_indexed_png(const fs::path &path) {
  png_files::png_fixture f;
  f.width = f.height = 8;
  f.depth = 4;
  f.colour_type = PNG_COLOR_TYPE_PALETTE;
  f.samples = noise(8 * 8 / 2, 13);
  png_files::write_fixture(path, f);
}

const bytes old_bytes = {'o', 'l', 'd'};

// 16 x 16 rgba16 input, and the options that describe it.
const args rgba16_in = {"-i", "in.raw", "-e", "rgba", "-d", "16", "-w", "16", "-h", "16"};

struct sweep_case {
  std::string name;
  args argv;
  std::function<void(const scratch_dir &)> setup;
  // Every how many-th n is tried (1: all of them), for runs that make many
  // calls of which most are alike.
  long every = 1;
};

void PrintTo(const sweep_case &c, std::ostream *out) { *out << c.name; }

void small_inputs(const scratch_dir &dir) {
  dir.write("in.raw", noise(512, 1));
  dir.write("out.raw", old_bytes);
  dir.write("out.ci", old_bytes);
  dir.write("out.pal", bytes{1, 2});
}

std::vector<sweep_case> cases() {
  const args to_ci8 = {"-o", "out.ci", "-f", "rgba", "-b", "16", "-p", "256", "-l", "out.pal"};
  const args to_ci4 = {"-o", "out.ci", "-f", "rgba", "-b", "16", "-p", "16", "-l", "out.pal"};
  return {
      {"Translate", args{"-t"} + rgba16_in + args{"-o", "out.raw", "-f", "ia", "-b", "8"},
       small_inputs},
      {"TranslateByName", {"-t", "-a", "-i", "t_fmt.rgba_bpp.16_w.16_h.16.raw", "-o",
                           "out_fmt.i_bpp.4.raw"},
       [](const scratch_dir &dir) { dir.write("t_fmt.rgba_bpp.16_w.16_h.16.raw", noise(512, 2)); }},
      {"QuantizeOverAnExistingPair", args{"-t"} + rgba16_in + to_ci8, small_inputs},
      {"QuantizeToANewPair",
       args{"-t"} + rgba16_in + args{"-o", "new.ci", "-f", "rgba", "-b", "16", "-p", "16", "-l",
                                     "new.pal"},
       small_inputs},
      {"ColourIndexedInput",
       {"-t", "-i", "ci.raw", "-e", "rgba", "-d", "16", "-q", "256", "-g", "in.pal", "-w", "16",
        "-h", "16", "-o", "out.raw", "-f", "rgba", "-b", "32"},
       [](const scratch_dir &dir) {
         dir.write("ci.raw", indices(256, 40, 3));
         dir.write("in.pal", palette_file(40));
         dir.write("out.raw", old_bytes);
       }},
      {"BestPaletteDithered", args{"-t", "--best-palette", "--dither"} + rgba16_in + to_ci8,
       small_inputs},
      {"GivenPalette", args{"-t", "--use-palette", "given.pal"} + rgba16_in + to_ci4,
       [](const scratch_dir &dir) {
         small_inputs(dir);
         dir.write("given.pal", palette_file(16));
       }},
      {"GivenPaletteWrittenBack",
       args{"-t", "--use-palette", "given.pal"} + rgba16_in +
           args{"-o", "out.ci", "-f", "rgba", "-b", "16", "-p", "16", "-l", "given.pal"},
       [](const scratch_dir &dir) {
         small_inputs(dir);
         dir.write("given.pal", palette_file(16));
       }},
      {"RoundedWithReport",
       {"-t", "--round", "--report", "-i", "in.raw", "-e", "rgba", "-d", "32", "-w", "16", "-h",
        "8", "-o", "out.raw", "-f", "rgba", "-b", "16"},
       small_inputs},
      {"RawToPng", args{"-c"} + rgba16_in + args{"-o", "out.png"},
       [](const scratch_dir &dir) {
         small_inputs(dir);
         dir.write("out.png", old_bytes);
       }},
      {"RawToPngWithReport", args{"-c", "--report"} + rgba16_in + args{"-o", "out.png"},
       small_inputs},
      {"IndexedRawToIndexedPng",
       {"-c", "--indexed-png", "-i", "ci.raw", "-e", "rgba", "-d", "16", "-q", "256", "-g",
        "in.pal", "-w", "16", "-h", "16", "-o", "out.png"},
       [](const scratch_dir &dir) {
         dir.write("ci.raw", indices(256, 40, 4));
         dir.write("in.pal", palette_file(40));
       }},
      {"PngToRaw", {"-c", "-i", "in.png", "-o", "out.raw", "-f", "rgba", "-b", "16"},
       [](const scratch_dir &dir) {
         small_inputs(dir);
         write_rgba_png(dir / "in.png");
       }},
      {"PngToPair", args{"-c", "-i", "in.png"} + to_ci4,
       [](const scratch_dir &dir) {
         small_inputs(dir);
         write_rgba_png(dir / "in.png");
       }},
      {"InterlacedPngByAnyPng",
       {"-c", "--any-png", "-i", "in.png", "-o", "out.raw", "-f", "rgba", "-b", "32"},
       [](const scratch_dir &dir) {
         small_inputs(dir);
         write_interlaced_png(dir / "in.png");
       }},
      {"IndexedPngKeptAsPair", args{"-c", "--indexed-png", "-i", "in.png"} + to_ci4,
       [](const scratch_dir &dir) {
         small_inputs(dir);
         write_indexed_png(dir / "in.png");
       }},
      {"MakePaletteOverAnOldOne",
       {"--make-palette", "--report", "-a", "-p", "16", "-l", "out.pal", "in.png",
        "t_fmt.rgba_bpp.16_w.16_h.16.raw"},
       [](const scratch_dir &dir) {
         small_inputs(dir);
         write_rgba_png(dir / "in.png");
         dir.write("t_fmt.rgba_bpp.16_w.16_h.16.raw", noise(512, 2));
       }},
      {"GuessWithNewPreviews", {"--guess=3", "-i", "tex.bin", "--guess-png", "prev"},
       [](const scratch_dir &dir) { dir.write("tex.bin", noise(2048, 5)); }},
      // Previews that replace those of an earlier run, beside a file of the
      // user's: all are replaced or none.
      {"GuessOverOldPreviews", {"--guess=3", "-i", "tex.bin", "--guess-png", "prev"},
       [](const scratch_dir &dir) {
         dir.write("tex.bin", noise(2048, 5));
         const cli_result first =
             run_zembrix({"--guess=3", "-i", "tex.bin", "--guess-png", "prev"}, dir.path());
         ASSERT_EQ(first.status, 0) << first.err;
         for (const auto &entry : fs::directory_iterator(dir / "prev"))
           dir.write("prev/" + entry.path().filename().string(), old_bytes);
         dir.write("prev/mine.txt", old_bytes);
       }},
      // Over 1 MiB: translated strip by strip from the file.
      {"StripsOfABigImage",
       {"-t", "-i", "big.raw", "-e", "rgba", "-d", "16", "-w", "1024", "-h", "1024", "-o",
        "out.raw", "-f", "rgba", "-b", "32"},
       [](const scratch_dir &dir) {
         dir.write("big.raw", noise(1024 * 1024 * 2, 6));
         dir.write("out.raw", old_bytes);
       }},
      {"StripsOfABigIndexedImage",
       {"-t", "-i", "big.ci", "-e", "rgba", "-d", "16", "-q", "256", "-g", "in.pal", "-w", "1024",
        "-h", "1024", "-o", "out.raw", "-f", "ia", "-b", "16"},
       [](const scratch_dir &dir) {
         dir.write("big.ci", indices(1024 * 1024, 200, 8));
         dir.write("in.pal", palette_file(200));
       }},
  };
}

const std::string every_kind = "malloc,open,fopen,fread,fwrite,fclose,rename,link";

std::vector<std::string> fault_env(const std::string &kinds, long nth,
                                   const fs::path &count_file) {
  return {std::string("LD_PRELOAD=") + FAULT_SHIM, "FAULT_KINDS=" + kinds,
          "FAULT_NTH=" + std::to_string(nth), "FAULT_COUNT_FILE=" + count_file.string()};
}

// The sweep of case `c` over the calls of `kinds`. With `says_no_memory`,
// each failed run's message ends in the text of ENOMEM.
void sweep(const sweep_case &c, const std::string &kinds, bool says_no_memory) {
  scratch_dir counts;
  const fs::path count_file = counts / "count";

  scratch_dir clean;
  c.setup(clean);
  if (testing::Test::HasFatalFailure()) return;
  const snapshot before = snapshot_of(clean.path());
  const cli_result reference = run_zembrix(c.argv, clean.path(), "zembrix", output_sink::captured,
                                           fault_env(kinds, 0, count_file));
  ASSERT_EQ(reference.status, 0) << reference.err;
  const snapshot after = snapshot_of(clean.path());
  ASSERT_NE(after, before) << "the clean run wrote nothing";
  const long calls = std::atol(slurp(count_file).c_str());
  ASSERT_GT(calls, 0);

  long failures = 0;
  for (long n = 1; n <= calls; n += c.every) {
    scratch_dir dir;
    c.setup(dir);
    const cli_result r = run_zembrix(c.argv, dir.path(), "zembrix", output_sink::captured,
                                     fault_env(kinds, n, count_file));
    const snapshot found = snapshot_of(dir.path());
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " failing");
    EXPECT_EQ(r.signal, 0) << r.err;
    if (r.status == 255) {
      ++failures;
      EXPECT_TRUE(r.messages.starts_with("Error: ") ||
                  r.messages.find("\nError: ") != std::string::npos)
          << r.err;
      EXPECT_EQ(found, before) << differences(before, found) << "\n" << r.err;
      if (says_no_memory) {
        EXPECT_TRUE(r.messages.ends_with("\nCannot allocate memory\n")) << r.err;
      }
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(found, after) << differences(after, found) << "\n" << r.err;
      EXPECT_EQ(r.out, reference.out);
    }
    if (testing::Test::HasFailure()) return;  // the first failing call says enough
  }
  EXPECT_GT(failures, 0) << "no failing call was noticed";
  testing::Test::RecordProperty("calls", std::to_string(calls));
  testing::Test::RecordProperty("failed_runs", std::to_string(failures));
}

bool under_sanitizers() { return !std::string(ZEMBRIX_SANITIZE).empty(); }

class FaultSweep : public testing::TestWithParam<sweep_case> {};

TEST_P(FaultSweep, EveryFailureEndsCleanlyAndLeavesTheFilesAsTheyWere) {
  if (under_sanitizers())
    GTEST_SKIP() << "the fault shim replaces malloc, as the sanitizers' runtimes do";
  sweep(GetParam(), every_kind, false);
}

// Allocations alone, in runs that involve no libpng (whose own failures are
// the fatal errors that PNG export reports as EINVAL): every failure says
// that memory ran out.
TEST(FaultSweepOfAllocations, EveryFailedAllocationSaysSo) {
  if (under_sanitizers())
    GTEST_SKIP() << "the fault shim replaces malloc, as the sanitizers' runtimes do";
  for (const sweep_case &c : cases()) {
    if (c.name != "Translate" && c.name != "QuantizeToANewPair" && c.name != "GivenPalette" &&
        c.name != "StripsOfABigImage")
      continue;
    SCOPED_TRACE(c.name);
    sweep(c, "malloc", true);
  }
}

std::string case_name(const testing::TestParamInfo<sweep_case> &c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Tool, FaultSweep, testing::ValuesIn(cases()), case_name);

}  // namespace
