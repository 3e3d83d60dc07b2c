// PNG files for the PNG suites: fixtures written with libpng, the samples of
// a file as stored (libpng's reader with no transformation but interlace
// handling), the real files of the shared test data, and what a call printed
// on standard error.
#pragma once

#include "cli_harness.h"
#include "libvolkra.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace png_files {

// The pixel bytes a record holds (none without a buffer).
inline zembrix_test::bytes pixels_of(const raw_image &img) {
  if (img.data == nullptr) return {};
  return zembrix_test::bytes(img.data, img.data + raw_get_size(&img));
}

namespace fs = std::filesystem;
using zembrix_test::bytes;

inline const fs::path testdata = ZEMBRIX_TESTDATA_DIR;

#define SKIP_WITHOUT(dir)                      \
  if (!fs::is_directory(dir))                  \
  GTEST_SKIP() << "test data folder " << (dir) \
               << " is absent (set ZEMBRIX_TESTDATA_DIR to the shared testdata folder)"

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

inline bytes read_file(const fs::path &path) {
  const std::string text = zembrix_test::slurp(path);
  return bytes(text.begin(), text.end());
}

inline bytes noise(size_t n, uint32_t seed) {
  bytes out(n);
  for (uint8_t &b : out) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

inline std::vector<fs::path> png_files_in(const fs::path &dir) {
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Runs `action` with standard error sent to a temporary file and returns
// what was printed there.
template <typename Action>
std::string stderr_of(Action &&action) {
  file_ptr sink(std::tmpfile());
  if (!sink) throw std::runtime_error("tmpfile failed");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(sink.get()), STDERR_FILENO);
  action();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(sink.get());
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink.get())) > 0;) text.append(buf, n);
  return text;
}

// What a call returned, the errno it left and what it printed.
struct outcome {
  int result = 0;
  int error = 0;
  std::string printed;
};

template <typename Call>
outcome outcome_of(Call &&call) {
  outcome o;
  o.printed = stderr_of([&] {
    errno = 0;
    o.result = call();
    o.error = errno;
  });
  return o;
}

// ---- libpng for the tests' own reads and writes -----------------------------

// libpng's messages for the tests' own decodes would only repeat those of
// the library's read.
[[noreturn]] inline void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void quiet_warning(png_structp, png_const_charp) {}

struct read_structs {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  read_structs() = default;
  read_structs(const read_structs &) = delete;
  read_structs &operator=(const read_structs &) = delete;
  ~read_structs() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Nothing with a destructor lives here: libpng's errors jump back to setjmp.
inline bool read_whole_image(png_structp png, png_infop info, std::FILE *file) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  // The samples are all this decode wants: skipping the ancillary chunks
  // spares it libpng's zero-filled buffer for each, up to 2 GiB for a
  // damaged length.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // With no transformation asked, the whole-image reader still undoes
  // interlacing: rows come out in image order.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// A file's header, its rows as stored (packed samples at the file's depth,
// in image order) and its palette and transparency.
struct stored_png {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0;
  size_t row_bytes = 0;
  bytes samples;                   // the rows back to back
  std::vector<png_color> palette;  // PLTE
  bytes palette_alpha;             // tRNS of a palette file
  std::optional<png_color_16> key;  // tRNS of a grey or RGB file

  const uint8_t *row(size_t y) const { return samples.data() + y * row_bytes; }
};

inline std::optional<stored_png> read_stored(const fs::path &path) {
  file_ptr file(std::fopen(path.c_str(), "rb"));
  read_structs s;
  if (!file || s.info == nullptr || !read_whole_image(s.png, s.info, file.get()))
    return std::nullopt;
  stored_png d;
  png_get_IHDR(s.png, s.info, &d.width, &d.height, &d.depth, &d.colour_type, &d.interlace, nullptr,
               nullptr);
  d.row_bytes = png_get_rowbytes(s.png, s.info);
  const png_bytepp rows = png_get_rows(s.png, s.info);
  for (png_uint_32 y = 0; y < d.height; ++y)
    d.samples.insert(d.samples.end(), rows[y], rows[y] + d.row_bytes);
  png_colorp colours = nullptr;
  int entries = 0;
  if (png_get_PLTE(s.png, s.info, &colours, &entries) != 0)
    d.palette.assign(colours, colours + entries);
  png_bytep alpha = nullptr;
  int alpha_entries = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(s.png, s.info, &alpha, &alpha_entries, &key) != 0) {
    if (d.colour_type == PNG_COLOR_TYPE_PALETTE)
      d.palette_alpha.assign(alpha, alpha + alpha_entries);
    else if (key != nullptr)
      d.key = *key;
  }
  return d;
}

// ---- Fixtures written with libpng -------------------------------------------

// A PNG file to write with libpng: samples at the file's depth, rows back to
// back, each row starting on a byte.
struct png_fixture {
  uint32_t width = 1, height = 1;
  int depth = 8, colour_type = PNG_COLOR_TYPE_RGB, interlace = PNG_INTERLACE_NONE;
  bool trns = false;  // grey or RGB: the first pixel's colour is transparent
  bytes samples;
  std::vector<png_color> palette;  // colour type 3; made-up colours when empty
  bytes palette_alpha;             // tRNS of a palette file; none when empty

  size_t channels() const {
    switch (colour_type) {
      case PNG_COLOR_TYPE_RGB: return 3;
      case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
      case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
      default: return 1;
    }
  }
  size_t row_bytes() const { return (width * channels() * size_t(depth) + 7) / 8; }
  std::vector<const uint8_t *> rows() const {
    std::vector<const uint8_t *> table;
    for (size_t y = 0; y < height; ++y) table.push_back(samples.data() + y * row_bytes());
    return table;
  }
};

struct write_structs {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  write_structs() = default;
  write_structs(const write_structs &) = delete;
  write_structs &operator=(const write_structs &) = delete;
  ~write_structs() { png_destroy_write_struct(&png, &info); }
};

// Nothing with a destructor lives here: libpng's errors jump back to setjmp.
inline bool write_whole_image(png_structp png, png_infop info, std::FILE *file,
                              const png_fixture &f, png_bytepp rows,
                              const png_color_16 *transparent) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, f.width, f.height, f.depth, f.colour_type, f.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (f.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // Fixtures may hold indices past PLTE on purpose.
    png_set_check_for_invalid_index(png, 0);
    png_color made_up[256];
    for (int k = 0; k < 256; ++k) made_up[k] = {png_byte(k), png_byte(255 - k), png_byte(k / 2)};
    if (f.palette.empty())
      png_set_PLTE(png, info, made_up, std::min(256, 1 << f.depth));
    else
      png_set_PLTE(png, info, f.palette.data(), int(f.palette.size()));
    if (!f.palette_alpha.empty())
      png_set_tRNS(png, info, f.palette_alpha.data(), int(f.palette_alpha.size()), nullptr);
  }
  if (transparent != nullptr) png_set_tRNS(png, info, nullptr, 0, transparent);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

inline void write_fixture(const fs::path &path, const png_fixture &f) {
  std::vector<const uint8_t *> rows = f.rows();
  png_color_16 transparent{};
  if (f.trns) {
    // The first pixel's samples; a 16-bit one is stored high byte first, one
    // below 8 bits in the top bits of the first byte.
    const auto first = [&](size_t c) {
      if (f.depth == 16) return png_uint_16(f.samples[2 * c] << 8 | f.samples[2 * c + 1]);
      if (f.depth < 8) return png_uint_16(f.samples[0] >> (8 - f.depth));
      return png_uint_16(f.samples[c]);
    };
    if (f.colour_type == PNG_COLOR_TYPE_GRAY) {
      transparent.gray = first(0);
    } else {
      transparent.red = first(0);
      transparent.green = first(1);
      transparent.blue = first(2);
    }
  }

  file_ptr file(std::fopen(path.c_str(), "wb"));
  write_structs s;
  ASSERT_TRUE(file && s.info != nullptr &&
              write_whole_image(s.png, s.info, file.get(), f, const_cast<png_bytepp>(rows.data()),
                                f.trns ? &transparent : nullptr));
}

inline png_fixture fixture(uint32_t width, uint32_t height, int depth, int colour_type,
                           int interlace = PNG_INTERLACE_NONE, bool trns = false) {
  png_fixture f{width, height, depth, colour_type, interlace, trns, {}, {}, {}};
  f.samples = noise(f.row_bytes() * height, width * 31 + height * 7 + uint32_t(depth));
  return f;
}

}  // namespace png_files
