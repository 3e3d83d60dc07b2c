// Writes the images of the palette benchmarks into a folder, each as a raw
// rgba32 file (NAME_512.rgba32) and as an RGBA PNG (NAME_512.png) for other
// programs to read; all are 512 x 512 and the same on every run:
//   photo      soft shading, hard edges and sensor grain, opaque
//   gradient   a rendered gradient of hue and brightness, no noise
//   logo       flat shapes with smooth edges on white
//   sprite     a texture with soft alpha: a blob fading out, holes
//   noise      high-frequency colour noise over a coarse pattern
//   pixelart   24 colours in 8 x 8 blocks
//   third      a stone texture whose left third is transparent
//   hole       bricks with a transparent round hole in the middle
//   cutout     a sprite of shaded shapes on a transparent ground
// In the three cut-outs the transparent pixels (alpha 0) keep colours that
// nobody sees, as editors leave them.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int size = 512;

struct lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

uint8_t clamp8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

using image = std::vector<uint8_t>;

template <typename Pixel>
image render(Pixel pixel) {
  image out(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) pixel(x, y, &out[(size_t(y) * size + x) * 4]);
  return out;
}

image photo() {
  lcg noise{7};
  return render([&](int x, int y, uint8_t *p) {
    double r = 130 + 85 * std::sin(x / 70.0) * std::cos(y / 95.0);
    double g = 115 + 75 * std::sin((x + y) / 120.0);
    double b = 95 + 65 * std::cos(std::hypot(x - 300, y - 200) / 45.0);
    if ((x / 64 + y / 80) % 5 == 0) r += 45, g -= 35;
    const double grain = double(noise.next() % 13) - 6.0;
    p[0] = clamp8(r + grain), p[1] = clamp8(g + grain), p[2] = clamp8(b + grain), p[3] = 255;
  });
}

image gradient() {
  return render([](int x, int y, uint8_t *p) {
    // Full hue across, dark to bright down (HSV with saturation 1).
    const double hue = x * 6.0 / size, value = 0.25 + 0.75 * y / (size - 1);
    const double offsets[3] = {5, 3, 1};
    for (int c = 0; c < 3; ++c) {
      const double k = std::fmod(offsets[c] + hue, 6.0);
      p[c] = clamp8(255 * value * (1 - std::fmax(0.0, std::min({k, 4 - k, 1.0}))));
    }
    p[3] = 255;
  });
}

// Coverage of a disc of radius r at (cx, cy) for the pixel at (x, y): a ramp
// one pixel wide, as an antialiasing renderer gives.
double disc(int x, int y, double cx, double cy, double r) {
  return std::fmin(1.0, std::fmax(0.0, r - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5));
}

image logo() {
  return render([](int x, int y, uint8_t *p) {
    double c[3] = {255, 255, 255};
    const auto paint = [&](double cover, double r, double g, double b) {
      c[0] += (r - c[0]) * cover, c[1] += (g - c[1]) * cover, c[2] += (b - c[2]) * cover;
    };
    paint(disc(x, y, 180, 200, 130), 200, 30, 40);
    paint(disc(x, y, 180, 200, 80), 255, 255, 255);
    paint(disc(x, y, 330, 300, 110), 20, 90, 180);
    paint(x > 60 && x < 460 && y > 420 && y < 470 ? 1.0 : 0.0, 40, 40, 40);
    paint(disc(x, y, 400, 120, 50), 250, 190, 20);
    for (int k = 0; k < 3; ++k) p[k] = clamp8(c[k]);
    p[3] = 255;
  });
}

image sprite() {
  return render([](int x, int y, uint8_t *p) {
    const double d = std::hypot(x - 256.0, y - 256.0) / 230.0;
    const double hole = disc(x, y, 200, 210, 40) + disc(x, y, 320, 300, 30);
    const double alpha = std::fmax(0.0, 1.0 - d * d) * (1.0 - std::fmin(1.0, hole));
    p[0] = clamp8(60 + 150 * (1 - d) + 30 * std::sin(x / 9.0));
    p[1] = clamp8(140 + 80 * std::sin(y / 23.0));
    p[2] = clamp8(40 + 60 * d);
    p[3] = clamp8(255 * alpha);
  });
}

image noise() {
  lcg noise{11};
  return render([&](int x, int y, uint8_t *p) {
    const bool cell = (x / 32 + y / 32) % 2 == 0;
    for (int k = 0; k < 3; ++k)
      p[k] = clamp8((cell ? 70 : 150) + k * 20 + double(noise.next() % 97) - 48.0);
    p[3] = 255;
  });
}

image pixelart() {
  uint8_t colours[24][3];
  lcg pick{5};
  for (auto &c : colours)
    for (uint8_t &v : c) v = uint8_t(pick.next() % 256);
  return render([&](int x, int y, uint8_t *p) {
    const int bx = x / 8, by = y / 8;
    const int k = (bx * 7 + by * 13 + (bx * by) / 5) % 24;
    p[0] = colours[k][0], p[1] = colours[k][1], p[2] = colours[k][2], p[3] = 255;
  });
}

// Cut-out textures: parts fully transparent (alpha 0), over the colours
// that an editor leaves under erased pixels, which nobody sees.

// A stone texture whose left third is cut away; the picture goes on under
// it.
image third() {
  lcg noise{23};
  return render([&](int x, int y, uint8_t *p) {
    const double grain = double(noise.next() % 21) - 10.0;
    const double vein = 40 * std::sin(x / 17.0 + 3 * std::sin(y / 41.0));
    p[0] = clamp8(120 + vein + grain + 60 * std::sin(y / 90.0));
    p[1] = clamp8(110 + 0.6 * vein + grain);
    p[2] = clamp8(90 + 0.3 * vein + grain + 50 * std::cos(x / 70.0));
    p[3] = x < size / 3 ? 0 : 255;
  });
}

// Bricks with a round hole in the middle, keyed out of a magenta ground
// that still shows its noise under the hole.
image hole() {
  lcg noise{31};
  return render([&](int x, int y, uint8_t *p) {
    const int row = y / 32, bx = (x + (row % 2) * 32) % 64, by = y % 32;
    const bool mortar = bx < 3 || by < 3;
    const double shade = 30 * std::sin((x + y * 3) / 50.0) + double(noise.next() % 17) - 8.0;
    const bool cut = std::hypot(x - 256.0, y - 256.0) < 110;
    if (cut) {
      p[0] = clamp8(230 + double(noise.next() % 50) - 25), p[1] = clamp8(noise.next() % 60);
      p[2] = clamp8(200 + double(noise.next() % 50) - 25), p[3] = 0;
      return;
    }
    p[0] = clamp8((mortar ? 170 : 150) + shade + (row % 3) * 12);
    p[1] = clamp8((mortar ? 165 : 70) + shade * 0.6);
    p[2] = clamp8((mortar ? 150 : 50) + shade * 0.4);
    p[3] = 255;
  });
}

// A sprite of hard-edged shaded shapes on a transparent ground, which holds
// a leftover backdrop: a green gradient with noise.
image cutout() {
  lcg noise{41};
  return render([&](int x, int y, uint8_t *p) {
    const double body = std::hypot((x - 256.0) / 150.0, (y - 300.0) / 190.0);
    const double head = std::hypot(x - 256.0, y - 120.0) / 80.0;
    const double light = std::fmax(0.0, 1.0 - std::hypot(x - 210.0, y - 170.0) / 260.0);
    if (body < 1.0) {
      const bool belt = y > 300 && y < 330;
      p[0] = clamp8(belt ? 90 : 40 + 150 * light), p[1] = clamp8(belt ? 60 : 70 + 120 * light);
      p[2] = clamp8(belt ? 30 : 160 + 90 * light), p[3] = 255;
    } else if (head < 1.0) {
      p[0] = clamp8(190 + 60 * light), p[1] = clamp8(140 + 60 * light);
      p[2] = clamp8(110 + 50 * light), p[3] = 255;
    } else {
      const double n = double(noise.next() % 40);
      p[0] = clamp8(20 + n), p[1] = clamp8(80 + y / 3.0 + n), p[2] = clamp8(30 + x / 8.0);
      p[3] = 0;
    }
  });
}

bool save_raw(const std::string &path, const image &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool save_png(const std::string &path, const image &bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = size;
  png.height = size;
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const struct {
    const char *name;
    image (*make)();
  } images[] = {{"photo", photo},   {"gradient", gradient}, {"logo", logo},
                {"sprite", sprite}, {"noise", noise},       {"pixelart", pixelart},
                {"third", third},   {"hole", hole},         {"cutout", cutout}};
  for (const auto &entry : images) {
    const image bytes = entry.make();
    const std::string base = std::string(argv[1]) + "/" + entry.name + "_512";
    if (!save_raw(base + ".rgba32", bytes) || !save_png(base + ".png", bytes)) {
      std::perror(base.c_str());
      return 1;
    }
  }
  return 0;
}
