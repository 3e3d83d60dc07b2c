// A C++ program built against an installed libvolkra through
// find_package(volkra): it expands a 16-colour indexed image to RGBA32,
// writes that as a PNG file in the folder given as its argument, reads the
// file back and checks the pixels at each step. Exit status 0 when all holds.
#include <libvolkra.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

// A record that releases its buffers when it goes out of scope.
struct record {
  raw_image img{};
  record() = default;
  record(int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height) {
    img.fmt = fmt;
    img.bpp = bpp;
    img.pal = pal;
    img.width = width;
    img.height = height;
  }
  ~record() { raw_clean(&img); }
  record(const record &) = delete;
  record &operator=(const record &) = delete;

  std::span<const uint8_t> bytes() const {
    const int32_t size = raw_get_size(&img);
    if (img.data == nullptr || size <= 0) return {};
    return {img.data, static_cast<size_t>(size)};
  }
};

int failures = 0;

void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "cxx_consumer: FAILED: %s\n", what);
  ++failures;
}

bool equal(std::span<const uint8_t> a, const std::vector<uint8_t> &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s scratch-folder\n", argv[0]);
    return 2;
  }
  const std::string png = (std::filesystem::path(argv[1]) / "cxx_consumer.png").string();

  // 4 x 2 pixels indexing three RGBA5551 colours: red and green opaque,
  // blue transparent.
  record indexed(RAW_FMT_RGBA, 16, RAW_PAL_16, 4, 2);
  check(raw_alloc_structures(&indexed.img) == 0, "allocating the indexed image");
  for (const uint16_t colour : {0xF801, 0x07C1, 0x003E})
    check(append_pal(&indexed.img, colour) >= 0, "append_pal");
  const uint8_t indices[] = {0, 1, 2, 0, 1, 2, 0, 0};
  for (int32_t i = 0; i < 8; ++i) write_pixel_4(&indexed.img, i, indices[i]);
  check(equal(indexed.bytes(), {0x01, 0x20, 0x12, 0x00}), "4-bit indices, even pixel high");

  const std::vector<uint8_t> expected_rgba32 = {
      0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF,
      0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0,    0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF};
  record rgba32(RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, 0);
  check(raw_to_raw(&indexed.img, &rgba32.img) == 0, "raw_to_raw indexed -> RGBA32");
  check(equal(rgba32.bytes(), expected_rgba32), "expanded RGBA32 bytes");

  check(raw_to_png(&indexed.img, png.c_str()) == 0, "raw_to_png");
  record from_png;
  check(png_to_raw(png.c_str(), &from_png.img) == 0, "png_to_raw");
  check(from_png.img.fmt == RAW_FMT_RGBA && from_png.img.bpp == 32 && from_png.img.pal == 0 &&
            from_png.img.width == 4 && from_png.img.height == 2,
        "the PNG reads back as a 4 x 2 RGBA32 image");
  check(equal(from_png.bytes(), expected_rgba32), "the PNG holds the same pixels");

  if (failures != 0) return 1;
  std::puts("cxx_consumer: ok");
  return 0;
}
