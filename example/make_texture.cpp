// Writes the example texture: a 32 x 32 brick wall as raw RGBA16 (RGBA5551,
// most significant byte first), named with its parameters so that
// zembrix -a can read them from the name.
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint16_t rgba5551(unsigned r, unsigned g, unsigned b, unsigned a) {
  return uint16_t(r << 11 | g << 6 | b << 1 | a);
}

uint16_t brick_pixel(int x, int y) {
  const int row = y / 8;
  const int shifted = (x + (row % 2) * 8) % 16;
  const bool mortar = y % 8 == 7 || shifted == 15;
  if (mortar) return rgba5551(22, 22, 20, 1);
  const unsigned shade = unsigned((x * 7 + y * 13) % 3);  // a little grain
  return rgba5551(20 + shade, 8 + shade, 6, 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output.raw\n", argv[0]);
    return 2;
  }
  std::FILE *out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint16_t v = brick_pixel(x, y);
      std::fputc(v >> 8, out);
      std::fputc(v & 0xFF, out);
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
