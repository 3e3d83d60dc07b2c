// The floors for translations: one tight loop per pixel and nothing else (no
// checks beyond the file calls, no working copy), in two ways:
//   whole   read the whole file, convert it into one output buffer, write it
//   stream  the same loop through one reused 1 MiB input buffer and its output
//
//   floor_translate whole|stream rgba32-rgba16|rgba16-rgba32 in out
//   floor_translate whole|stream ci8-rgba32 in palette out
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using convert_fn = void (*)(const uint8_t *in, uint8_t *out, size_t n);

// The rgba32 bytes of each ci8 index, from the palette file.
std::array<std::array<uint8_t, 4>, 256> palette{};

// Five bits to eight by a truncating v * 255 / 31, so both ends are exact (0 gives 0, 31 gives
// 255) and 16 gives 131. Being built at compile time, the table costs the loops only a lookup.
constexpr std::array<uint8_t, 32> widen5 = [] {
  std::array<uint8_t, 32> t{};
  for (uint32_t v = 0; v < 32; ++v) t[v] = uint8_t(v * 255 / 31);
  return t;
}();

void rgba32_to_rgba16(const uint8_t *in, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = &in[4 * i];
    // Red lands in bits 15 to 11, green in 10 to 6, blue in 5 to 1 and alpha in bit 0, which is
    // set from alpha 128 up. The pixel 255, 128, 8, 127 gives 31, 16, 1, 0, hence 0xFC02, stored
    // as FC 02.
    const uint32_t v = uint32_t(p[0] >> 3) << 11 | uint32_t(p[1] >> 3) << 6 |
                       uint32_t(p[2] >> 3) << 1 | uint32_t(p[3] >> 7);
    out[2 * i] = uint8_t(v >> 8);
    out[2 * i + 1] = uint8_t(v);
  }
}

void rgba16_to_rgba32(const uint8_t *in, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
    uint8_t *p = &out[4 * i];
    p[0] = widen5[v >> 11 & 31];
    p[1] = widen5[v >> 6 & 31];
    p[2] = widen5[v >> 1 & 31];
    p[3] = (v & 1) ? 255 : 0;
  }
}

// Needs the palette filled beforehand. Indices beyond the entries read keep the zeros of static
// storage, so they come out as transparent black.
void ci8_to_rgba32(const uint8_t *in, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) std::memcpy(&out[4 * i], palette[in[i]].data(), 4);
}

struct job {
  const char *name;
  size_t in_bytes;  // per pixel
  size_t out_bytes;
  convert_fn convert;
};

constexpr job jobs[] = {
    {"rgba32-rgba16", 4, 2, rgba32_to_rgba16},
    {"rgba16-rgba32", 2, 4, rgba16_to_rgba32},
    {"ci8-rgba32", 1, 4, ci8_to_rgba32},
};

bool read_palette(const char *name) {
  std::FILE *f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  uint8_t bytes[512] = {};
  // At most 256 entries are taken. A shorter file is accepted, and an odd last byte is dropped by
  // the division.
  const size_t n = std::fread(bytes, 1, sizeof bytes, f) / 2;
  std::fclose(f);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t v = uint32_t(bytes[2 * k]) | uint32_t(bytes[2 * k + 1]) << 8;
    palette[k] = {widen5[v >> 11 & 31], widen5[v >> 6 & 31], widen5[v >> 1 & 31],
                  uint8_t((v & 1) ? 255 : 0)};
  }
  return n > 0;
}

int whole(const job &j, std::FILE *in, std::FILE *out) {
  if (std::fseek(in, 0, SEEK_END) != 0) return 1;
  const long length = std::ftell(in);
  if (length < 0) return 1;
  std::rewind(in);
  // Bytes after the last whole pixel are neither read nor converted. An empty file gives n = 0 and
  // succeeds with empty output.
  const size_t n = size_t(length) / j.in_bytes;
  auto src = std::make_unique_for_overwrite<uint8_t[]>(n * j.in_bytes);
  if (std::fread(src.get(), 1, n * j.in_bytes, in) != n * j.in_bytes) return 1;
  auto dst = std::make_unique_for_overwrite<uint8_t[]>(n * j.out_bytes);
  j.convert(src.get(), dst.get(), n);
  return std::fwrite(dst.get(), 1, n * j.out_bytes, out) == n * j.out_bytes ? 0 : 1;
}

int stream(const job &j, std::FILE *in, std::FILE *out) {
  // Four-byte pixels give 262144 per chunk, ci8 gives 1048576, whose rgba32 output buffer then
  // takes 4 MiB.
  const size_t chunk = (size_t{1} << 20) / j.in_bytes;  // pixels per 1 MiB of input
  auto src = std::make_unique_for_overwrite<uint8_t[]>(chunk * j.in_bytes);
  auto dst = std::make_unique_for_overwrite<uint8_t[]>(chunk * j.out_bytes);
  for (;;) {
    // fread falls short only at the end of the file or on an error, so a pixel is never split
    // between two full chunks. The zero count that ends the loop covers both cases, and ferror
    // tells them apart.
    const size_t n = std::fread(src.get(), 1, chunk * j.in_bytes, in) / j.in_bytes;
    if (n == 0) return std::ferror(in) ? 1 : 0;
    j.convert(src.get(), dst.get(), n);
    if (std::fwrite(dst.get(), 1, n * j.out_bytes, out) != n * j.out_bytes) return 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  const job *j = nullptr;
  if (argc >= 3)
    for (const job &candidate : jobs)
      if (std::strcmp(argv[2], candidate.name) == 0) j = &candidate;
  // Only the ci8 job takes a palette argument, which moves the output name from argv[4] to
  // argv[5].
  const bool indexed = j != nullptr && j->convert == ci8_to_rgba32;
  const std::string how = argc >= 2 ? argv[1] : "";
  if (j == nullptr || argc != (indexed ? 6 : 5) || (how != "whole" && how != "stream")) {
    std::fprintf(stderr, "usage: %s whole|stream JOB in [palette] out\n", argv[0]);
    return 2;
  }
  // The palette is loaded before the output is opened, so an unreadable one leaves an existing
  // output file untouched.
  if (indexed && !read_palette(argv[4])) return 1;
  std::FILE *in = std::fopen(argv[3], "rb");
  if (in == nullptr) return 1;
  std::FILE *out = std::fopen(argv[argc - 1], "wb");
  if (out == nullptr) return 1;
  const int status = how == "whole" ? whole(*j, in, out) : stream(*j, in, out);
  std::fclose(in);
  // Closing flushes the last buffered bytes, so a write that fails only there still turns into a
  // failing exit status.
  return std::fclose(out) == 0 ? status : 1;
}
