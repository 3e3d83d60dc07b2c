// The floor for translating rgba32 to rgba16: read the whole file, narrow
// every pixel with one tight loop, write the result. Nothing else: no checks
// beyond the file calls, no working copy.
//
//   floor_translate in.rgba32 out.rgba16
#include <cstdint>
#include <cstdio>
#include <memory>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s in.rgba32 out.rgba16\n", argv[0]);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fseek(in, 0, SEEK_END) != 0) return 1;
  const long length = std::ftell(in);
  if (length < 0) return 1;
  std::rewind(in);
  const size_t n = size_t(length) / 4;
  auto src = std::make_unique_for_overwrite<uint8_t[]>(n * 4);
  const bool read = std::fread(src.get(), 1, n * 4, in) == n * 4;
  std::fclose(in);
  if (!read) return 1;

  auto dst = std::make_unique_for_overwrite<uint8_t[]>(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = &src[4 * i];
    const uint32_t v = uint32_t(p[0] >> 3) << 11 | uint32_t(p[1] >> 3) << 6 |
                       uint32_t(p[2] >> 3) << 1 | uint32_t(p[3] >> 7);
    dst[2 * i] = uint8_t(v >> 8);
    dst[2 * i + 1] = uint8_t(v);
  }

  std::FILE *out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(dst.get(), 1, n * 2, out) == n * 2;
  return std::fclose(out) == 0 && written ? 0 : 1;
}
