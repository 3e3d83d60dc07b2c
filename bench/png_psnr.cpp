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
// Prints "PSNR_RGB PSNR_ALPHA" in dB ("inf" when equal); the first counts the
// colour of the pixels whose reference alpha is 128 or more, those that the
// reference shows.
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

std::string decibels(double squared_sum, double samples) {
  if (squared_sum == 0) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 10 * std::log10(255.0 * 255.0 * samples / squared_sum));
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

  double colour = 0, alpha = 0, visible = 0;
  for (size_t i = 0; i < bytes; i += 4) {
    const double d = (test[i + 3] >= 128 ? 255.0 : 0.0) - reference[i + 3];
    alpha += d * d;
    // The colour of a pixel that the reference shows: behind a transparent
    // one it is free, and programs drop it.
    if (reference[i + 3] < 128) continue;
    ++visible;
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t v = round ? round5(test[i + c]) : truncate5(test[i + c]);
      const double e = double(widen5(v)) - reference[i + c];
      colour += e * e;
    }
  }
  const double pixels = double(width) * height;
  std::printf("%s %s\n", decibels(colour, 3 * visible).c_str(), decibels(alpha, pixels).c_str());
  return 0;
}
