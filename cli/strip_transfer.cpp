// Translation into a raw image file in strips of whole rows.
#include "strip_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// About this many bytes per strip on the larger side: big enough that each
// read and write is cheap, small enough to stay in the cache.
constexpr int64_t strip_bytes = 1 << 20;

int64_t stored_bits(const raw_image &img) {
  if (img.pal != 0) return img.pal == RAW_PAL_16 ? 4 : 8;
  return img.bpp;
}

// The rows of one strip: whole rows, and an even number of pixels when a
// side packs two pixels to a byte, so that every strip starts on a byte.
int64_t rows_per_strip(const raw_image &in, const raw_image &out) {
  const int64_t widest = std::max(stored_bits(in), stored_bits(out));
  const int64_t row_bytes = std::max<int64_t>(1, int64_t{in.width} * widest / 8);
  int64_t rows = std::clamp<int64_t>(strip_bytes / row_bytes, 1, in.height);
  const bool four_bit = stored_bits(in) == 4 || stored_bits(out) == 4;
  if (four_bit && in.width % 2 != 0 && rows % 2 != 0)
    rows = std::min<int64_t>(rows + 1, in.height);
  return rows;
}

// Reads exactly n bytes; a short read that is not a read error means that
// the file is shorter than it was, reported as EINVAL.
bool read_exactly(std::FILE *file, uint8_t *buffer, size_t n) {
  if (std::fread(buffer, 1, n, file) == n) return true;
  if (!std::ferror(file)) errno = EINVAL;
  return false;
}

// Reads the byte of an odd 4-bit image's last pixel, which a file of the
// truncated size lacks (the byte is then 0): false on a read error.
bool read_last_byte(std::FILE *file, uint8_t &byte) {
  if (std::fread(&byte, 1, 1, file) == 1) return true;
  byte = 0;
  return !std::ferror(file);
}

// Bytes of n pixels of `bits` each, the last one whole.
size_t bytes_of(int64_t n, int64_t bits) { return size_t((n * bits + 7) / 8); }

}  // namespace

int largest_index_in(std::FILE *file, const raw_image &img, uint32_t &largest) {
  const int index_bits = int(stored_bits(img));
  const int64_t size = raw_get_size(&img);
  std::vector<uint8_t> strip;
  try {
    strip.resize(size_t(std::min<int64_t>(strip_bytes, size)));
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
  std::rewind(file);
  largest = 0;
  for (int64_t offset = 0; offset < size; offset += strip_bytes) {
    const auto length = size_t(std::min(strip_bytes, size - offset));
    if (!read_exactly(file, strip.data(), length)) return -1;
    largest = std::max(largest, volkra::largest_index(strip.data(), length * 8 / size_t(index_bits),
                                                      index_bits));
  }
  if (raw_get_stored_size(&img) > size) {
    uint8_t last = 0;
    if (!read_last_byte(file, last)) return -1;
    largest = std::max(largest, uint32_t{last} >> 4);
  }
  return 0;
}

bool can_stream_from(std::FILE *file, const raw_image &img) {
  struct stat st{};
  const int32_t size = raw_get_size(&img);
  return file != nullptr && size >= 0 && ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size >= size;
}

strip_result write_translated_strips(const volkra::translation &translation, const raw_image &in,
                                     std::FILE *input, const raw_image &out, const char *name,
                                     volkra::output_file &output) {
  const int64_t pixels = int64_t{in.width} * in.height;
  const int64_t rows = rows_per_strip(in, out);
  const int64_t strip_pixels = rows * in.width;

  std::vector<uint8_t> read_buffer;
  std::vector<uint8_t> write_buffer;
  try {
    // One byte more on each side for an odd last pixel of 4 bits, which
    // lies past the size, as in a record's buffer.
    if (input != nullptr) read_buffer.resize(size_t(strip_pixels * stored_bits(in) / 8 + 1));
    write_buffer.resize(size_t(strip_pixels * stored_bits(out) / 8 + 1));
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return strip_result::write_failed;
  }
  if (input != nullptr) std::rewind(input);
  if (output.open(name) != 0) return strip_result::write_failed;

  // Every strip but the last holds an even number of pixels, so only the
  // last can end on half a byte.
  for (int64_t done = 0; done < pixels; done += strip_pixels) {
    const int64_t n = std::min(strip_pixels, pixels - done);
    const uint8_t *source =
        input == nullptr ? in.data + done * stored_bits(in) / 8 : read_buffer.data();
    if (input != nullptr) {
      const size_t whole = size_t(n * stored_bits(in) / 8);
      if (!read_exactly(input, read_buffer.data(), whole)) return strip_result::read_failed;
      if (bytes_of(n, stored_bits(in)) > whole && !read_last_byte(input, read_buffer[whole]))
        return strip_result::read_failed;
    }
    const size_t length = bytes_of(n, stored_bits(out));
    // The encoder keeps the low half of an odd last byte: the file has it 0.
    if (length > size_t(n * stored_bits(out) / 8)) write_buffer[length - 1] = 0;
    translation.run(source, write_buffer.data(), size_t(n));
    if (std::fwrite(write_buffer.data(), 1, length, output.stream()) != length) {
      // As for a whole buffer: the close's cause first, else the write's.
      const int write_errno = errno;
      if (output.close() == 0) errno = write_errno;
      return strip_result::write_failed;
    }
  }
  // Data may sit in the stream's buffer until the close: its failure counts.
  return output.close() == 0 ? strip_result::done : strip_result::write_failed;
}
