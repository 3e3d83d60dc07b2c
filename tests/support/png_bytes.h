// PNG files byte by byte, for tests that need files libpng would not write:
// chunks with any type, length or content, under correct CRCs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace png_bytes {

using bytes = std::vector<uint8_t>;

inline const bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The CRC-32 of PNG chunks (and zlib), continued from `crc`.
inline uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  while (n-- > 0) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void append_be32(bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

struct chunk {
  std::string type;
  bytes data;
};

// The signature and the chunks, each with its length and CRC.
inline bytes png_of(const std::vector<chunk> &chunks) {
  bytes out = signature;
  for (const chunk &c : chunks) {
    append_be32(out, uint32_t(c.data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    append_be32(out, crc32(&out[type_at], 4 + c.data.size()));
  }
  return out;
}

// A zlib stream that stores `data` uncompressed, in blocks of at most
// 65535 bytes: what an IDAT needs without a compressor.
inline bytes zlib_stored(const bytes &data) {
  bytes out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 65535);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;  // Adler-32
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  append_be32(out, b << 16 | a);
  return out;
}

// The 13 data bytes of an IHDR chunk.
inline bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type,
                  uint8_t interlace) {
  bytes data;
  append_be32(data, width);
  append_be32(data, height);
  data.insert(data.end(), {depth, colour_type, 0, 0, interlace});
  return data;
}

// A whole PNG of one colour type and depth, rows given without their filter
// bytes (each gets filter 0).
inline bytes simple_png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type,
                        const std::vector<bytes> &rows, uint8_t interlace = 0) {
  bytes filtered;
  for (const bytes &row : rows) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), row.begin(), row.end());
  }
  return png_of({{"IHDR", ihdr(width, height, depth, colour_type, interlace)},
                 {"IDAT", zlib_stored(filtered)},
                 {"IEND", {}}});
}

}  // namespace png_bytes
