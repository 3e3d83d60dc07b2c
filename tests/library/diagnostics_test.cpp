// The library's diagnostics: libpng's warnings and errors and the library's
// own line go to standard error by default, exactly as before, and to a
// caller's function, or nowhere, once one is set.
#include "cli_harness.h"
#include "png_bytes.h"

#include "libvolkra.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;

// What the calls of `body` print on file descriptor 2.
template <typename Body>
std::string standard_error_of(Body body) {
  scratch_dir dir;
  const std::string path = (dir / "err").string();
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE *capture = std::fopen(path.c_str(), "w");
  dup2(fileno(capture), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  return slurp(path);
}

// Files that make the library speak: an interlaced RGBA file (its own line
// with the plain import), a file whose ancillary chunk has a bad CRC (a
// warning, then the image) and one cut off in its image data (an error).
struct speaking_file {
  const char *name;
  bytes png;
  uint32_t flags;
  int result;
  const char *starts;  // how its first line begins
};

std::vector<speaking_file> speaking_files() {
  using namespace png_bytes;
  const bytes pixel = {1, 2, 3, 4};
  // An ancillary chunk that libpng reads, gAMA, with a broken CRC.
  bytes bad_crc = png_of({{"IHDR", ihdr(1, 1, 8, 6, 0)},
                          {"gAMA", {0, 0, 0xB1, 0x8F}},
                          {"IDAT", zlib_stored({0, 1, 2, 3, 4})},
                          {"IEND", {}}});
  bad_crc[8 + 25 + 8 + 4] ^= 0xFF;  // after the signature, IHDR and gAMA's length, type, data
  bytes cut = simple_png(16, 16, 8, 6, std::vector<bytes>(16, bytes(64, 7)));
  cut.resize(cut.size() - 40);
  return {
      {"interlaced", simple_png(1, 1, 8, 6, {pixel}, 1), 0, -1, "libvolkra: "},
      {"bad ancillary CRC", bad_crc, RAW_PNG_ANY, 0, "libpng warning: "},
      {"cut short", cut, RAW_PNG_ANY, -1, "libpng error: "},
  };
}

struct captured {
  std::vector<std::string> lines;
};

void capture_line(const char *line, void *ctx) {
  static_cast<captured *>(ctx)->lines.emplace_back(line);
}

void drop_line(const char *, void *) {}

TEST(Diagnostics, GoToStandardErrorOrWhereTheCallerSays) {
  scratch_dir dir;
  for (const speaking_file &f : speaking_files()) {
    SCOPED_TRACE(f.name);
    dir.write("f.png", f.png);
    const std::string path = (dir / "f.png").string();
    const auto read = [&] {
      raw_image img{};
      EXPECT_EQ(png_to_raw_flags(path.c_str(), &img, f.flags), f.result);
      raw_clean(&img);
    };

    // The default: each line on standard error with its newline.
    const std::string printed = standard_error_of(read);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(printed.rfind(f.starts, 0), 0u) << printed;

    // Captured: the same lines without their newlines, nothing printed.
    captured got;
    volkra_set_diagnostics(capture_line, &got);
    EXPECT_EQ(standard_error_of(read), "");
    std::string joined;
    for (const std::string &line : got.lines) joined += line + "\n";
    EXPECT_EQ(joined, printed);

    // Silenced, then the default again.
    volkra_set_diagnostics(drop_line, nullptr);
    EXPECT_EQ(standard_error_of(read), "");
    volkra_set_diagnostics(nullptr, nullptr);
    EXPECT_EQ(standard_error_of(read), printed);
  }
}

}  // namespace
