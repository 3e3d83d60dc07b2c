// Writes the benchmark images into a folder:
//   photo_1024.rgba32    1024 x 1024 rgba32: smooth areas, edges and noise
//   photo_4096.rgba32    4096 x 4096 rgba32, made the same way
//   every16_512.rgba16   512 x 512 RGBA16 holding every 16-bit value 4 times
//   texture_32.rgba16    32 x 32 RGBA16 texture
//   photo_1024_cut.raw   photo_1024.rgba32 less its last 3 bytes: a length
//                        that no texture's shape fits
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A small deterministic generator, so that every run sees the same images.
struct lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

uint8_t clamp8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A photograph-like picture: soft gradients and blobs, a few hard edges,
// sensor-like noise, and a translucent band.
std::vector<uint8_t> photo(int size, uint32_t seed) {
  std::vector<uint8_t> out(size_t(size) * size * 4);
  lcg noise{seed};
  const double s = 1024.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double fx = x * s, fy = y * s;
      double r = 120 + 90 * std::sin(fx / 150.0) * std::cos(fy / 210.0);
      double g = 110 + 80 * std::sin((fx + fy) / 260.0);
      double b = 100 + 70 * std::cos(std::hypot(fx - 600, fy - 400) / 90.0);
      if ((int(fx) / 128 + int(fy) / 160) % 5 == 0) r += 40, g -= 30;  // hard edges
      const double grain = double(noise.next() % 17) - 8.0;
      uint8_t *p = &out[(size_t(y) * size + x) * 4];
      p[0] = clamp8(r + grain);
      p[1] = clamp8(g + grain);
      p[2] = clamp8(b + grain);
      p[3] = (fy > 700 && fy < 760) ? 100 : 255;
    }
  }
  return out;
}

// Every 16-bit value exactly `copies` times, scattered (an odd multiplier is
// a bijection modulo 2^16), stored most significant byte first.
std::vector<uint8_t> every_rgba16(int copies) {
  std::vector<uint8_t> out(size_t(65536) * copies * 2);
  for (uint32_t i = 0; i < 65536u * copies; ++i) {
    const uint32_t v = (i * 40503u) & 0xFFFF;
    out[2 * i] = uint8_t(v >> 8);
    out[2 * i + 1] = uint8_t(v);
  }
  return out;
}

std::vector<uint8_t> texture_rgba16() {
  std::vector<uint8_t> out(32 * 32 * 2);
  for (int i = 0; i < 32 * 32; ++i) {
    const int x = i % 32, y = i / 32;
    const uint32_t v = uint32_t(x) << 11 | uint32_t(y) << 6 | uint32_t((x ^ y) & 31) << 1 | 1;
    out[2 * i] = uint8_t(v >> 8);
    out[2 * i + 1] = uint8_t(v);
  }
  return out;
}

bool save(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<uint8_t> photo_1024 = photo(1024, 1);
  const std::vector<uint8_t> photo_1024_cut(photo_1024.begin(), photo_1024.end() - 3);
  const bool ok = save(dir + "/photo_1024.rgba32", photo_1024) &&
                  save(dir + "/photo_1024_cut.raw", photo_1024_cut) &&
                  save(dir + "/photo_4096.rgba32", photo(4096, 2)) &&
                  save(dir + "/every16_512.rgba16", every_rgba16(4)) &&
                  save(dir + "/texture_32.rgba16", texture_rgba16());
  if (!ok) std::perror("make_images");
  return ok ? 0 : 1;
}
