// Whole-file transfer between raw image or palette files and buffers.
#include "file_transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads exactly n bytes from byte `from` of the file; a short read that is
// not a read error means the file is too short, reported as EINVAL.
bool read_exactly(std::FILE *file, uint8_t *buffer, int64_t n, int64_t from = 0) {
  if (from == 0) std::rewind(file);
  else if (std::fseek(file, long(from), SEEK_SET) != 0) return false;
  if (std::fread(buffer, 1, size_t(n), file) == size_t(n)) return true;
  if (!std::ferror(file)) errno = EINVAL;
  return false;
}

// Opens the file and checks that it reaches `size` bytes, as the fixed-size
// read does: the stream, or null with errno set.
file_ptr open_reaching(const char *name, int64_t size) {
  file_ptr file(std::fopen(name, "rb"));
  if (!file) return nullptr;
  if (std::fseek(file.get(), long(size), SEEK_SET) != 0) return nullptr;
  if (std::ftell(file.get()) != size) {
    errno = EINVAL;
    return nullptr;
  }
  return file;
}

}  // namespace

int32_t read_file_to_buffer(uint8_t *buffer, int32_t size, const char *name, int32_t capacity) {
  if (buffer == nullptr || name == nullptr || size < -1 || capacity < 0) {
    errno = EINVAL;
    return -1;
  }
  if (size != -1) {
    const file_ptr file = open_reaching(name, size);
    return file && read_exactly(file.get(), buffer, size) ? 0 : -1;
  }

  const file_ptr file(std::fopen(name, "rb"));
  if (!file) return -1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(file.get());
  if (length < 0) return -1;
  const int64_t taken = std::min<int64_t>(length, capacity);
  if (!read_exactly(file.get(), buffer, taken)) return -1;
  return int32_t(taken);
}

int read_raw_image(uint8_t *buffer, int32_t size, int32_t stored, const char *name,
                   int64_t offset) {
  if (buffer == nullptr || name == nullptr || size < 0 || stored < size || stored > size + 1 ||
      offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // A file that does not reach the image's end (fseek past the end
  // succeeds, ftell then tells) fails as a short one does.
  const file_ptr file = open_reaching(name, offset + size);
  if (!file || !read_exactly(file.get(), buffer, size, offset)) return -1;
  if (stored == size) return 0;
  // The last pixel's byte: a file of the truncated size lacks it, which is
  // no failure (that pixel reads as 0), but a read error is.
  if (std::fread(buffer + size, 1, 1, file.get()) == 1) return 0;
  buffer[size] = 0;
  return std::ferror(file.get()) ? -1 : 0;
}

int32_t write_buffer_to_file(const uint8_t *buffer, int32_t size, const char *name,
                             volkra::output_file &file) {
  if (buffer == nullptr || name == nullptr || size < 0) {
    errno = EINVAL;
    return -1;
  }
  if (file.open(name) != 0) return -1;
  const size_t written = std::fwrite(buffer, 1, size_t(size), file.stream());
  const int write_errno = errno;
  // Data may sit in the stream's buffer until the close: its failure counts.
  if (file.close() != 0) return -1;
  if (written != size_t(size)) {
    errno = write_errno;
    return -1;
  }
  return 0;
}
