// The yardstick of the palette benchmarks: PSNR of any PNG against the rgba32
// image it was made from, after taking every pixel of the PNG to RGBA5551
// and back as zembrix's encoder and decoder do.
//
//   png_psnr reference.rgba32 width height test.png [truncate|round]
//
// The PNG is read as 8-bit RGBA whatever it holds (palette and transparency
// expanded, grey made RGB, 16-bit samples reduced to their high byte). Each
// colour channel is narrowed to 5 bits (its top bits, or with "round" the
// value whose widening is nearest, halves up), alpha to one bit (128 and
// above), then widened (floor(v * 255 / 31); the bit to 0 or 255). A PNG that
// zembrix wrote from an RGBA5551 image passes through this unchanged, so the
// same figure serves for its output and for another program's.
//
// Prints "PSNR_RGB PSNR_ALPHA" in dB ("inf" when equal), as the tool's
// --report gives them (rgba32_quality_visible): the first weighs each
// pixel's colour error by the lesser of its two alphas, so that the colour
// under a pixel that either image shows transparent counts for nothing.
#include "libvolkra.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint8_t widen5(uint32_t v) { return uint8_t(v * 255 / 31); }

uint32_t truncate5(uint32_t c) { return c >> 3; }

uint32_t round5(uint32_t c) {
  uint32_t best = 0;
  for (uint32_t v = 1; v < 32; ++v)
    if (std::abs(int(widen5(v)) - int(c)) <= std::abs(int(widen5(best)) - int(c))) best = v;
  return best;
}

bool read_png_rgba8(const char *path, uint32_t width, uint32_t height, std::vector<uint8_t> &out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGBA;
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return false;
  }
  out.resize(PNG_IMAGE_SIZE(image));
  // No colour-map or gamma processing: samples as stored (sRGB 8-bit).
  const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

std::string decibels(double psnr) {
  if (std::isinf(psnr)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", psnr);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s reference.rgba32 width height test.png [truncate|round]\n",
                 argv[0]);
    return 2;
  }
  const uint32_t width = uint32_t(std::strtoul(argv[2], nullptr, 10));
  const uint32_t height = uint32_t(std::strtoul(argv[3], nullptr, 10));
  const bool round = argc == 6 && std::strcmp(argv[5], "round") == 0;
  const size_t bytes = size_t(width) * height * 4;

  std::vector<uint8_t> reference(bytes);
  std::FILE *f = std::fopen(argv[1], "rb");
  if (f == nullptr || std::fread(reference.data(), 1, bytes, f) != bytes) {
    std::fprintf(stderr, "%s: cannot read %zu bytes of %s\n", argv[0], bytes, argv[1]);
    return 1;
  }
  std::fclose(f);
  std::vector<uint8_t> test;
  if (!read_png_rgba8(argv[4], width, height, test)) {
    std::fprintf(stderr, "%s: cannot read %s as a %ux%u PNG\n", argv[0], argv[4], width, height);
    return 1;
  }

  // The test narrowed to RGBA5551 and widened, as zembrix's encoder and
  // decoder take it.
  for (size_t i = 0; i < bytes; i += 4) {
    for (size_t c = 0; c < 3; ++c)
      test[i + c] = widen5(round ? round5(test[i + c]) : truncate5(test[i + c]));
    test[i + 3] = test[i + 3] >= 128 ? 255 : 0;
  }
  const auto record = [&](std::vector<uint8_t> &pixels) {
    raw_image img{};
    img.fmt = RAW_FMT_RGBA;
    img.bpp = 32;
    img.width = int32_t(width);
    img.height = int32_t(height);
    img.data = pixels.data();
    return img;
  };
  const raw_image a = record(reference), b = record(test);
  raw_quality_visible q{};
  if (rgba32_quality_visible(&a, &b, &q) != 0) {
    std::fprintf(stderr, "%s: the images cannot be compared\n", argv[0]);
    return 1;
  }
  std::printf("%s %s\n", decibels(q.psnr_rgb).c_str(), decibels(q.psnr_alpha).c_str());
  return 0;
}
