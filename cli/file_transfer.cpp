// Whole-file transfer between raw image or palette files and buffers.
#include "file_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

namespace {

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Whether the open file is read as a stream, from where it stands and
// without seeking: a pipe, a socket, a terminal or another character device.
bool is_stream(std::FILE *file) {
  struct stat st{};
  if (::fstat(fileno(file), &st) != 0) return false;  // the read says what is wrong
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

// Reads n bytes from where the file stands; a short read that is not a read
// error means the file is too short, reported as EINVAL.
bool read_on(std::FILE *file, uint8_t *buffer, int64_t n) {
  if (std::fread(buffer, 1, size_t(n), file) == size_t(n)) return true;
  if (!std::ferror(file)) errno = EINVAL;
  return false;
}

// Reads exactly n bytes from the start of the file.
bool read_exactly(std::FILE *file, uint8_t *buffer, int64_t n) {
  std::rewind(file);
  return read_on(file, buffer, n);
}

// Opens the file, checks that it reaches byte `from` + `size`, as the
// fixed-size read does (a file that does not: EINVAL, since fseek past the
// end succeeds and ftell then tells), and leaves it at byte `from`: the
// stream, or null with errno set. A stream is not sought but read on to
// `from`, and its length shows only as it is read.
file_ptr open_reaching(const char *name, int64_t size, int64_t from = 0) {
  file_ptr file(std::fopen(name, "rb"));
  if (!file) return nullptr;
  if (is_stream(file.get())) {
    uint8_t skipped[4096];
    for (int64_t left = from; left > 0;) {
      const auto n = size_t(std::min<int64_t>(left, sizeof skipped));
      if (!read_on(file.get(), skipped, int64_t(n))) return nullptr;
      left -= int64_t(n);
    }
    return file;
  }
  if (std::fseek(file.get(), long(from + size), SEEK_SET) != 0) return nullptr;
  if (std::ftell(file.get()) != from + size) {
    errno = EINVAL;
    return nullptr;
  }
  if (std::fseek(file.get(), long(from), SEEK_SET) != 0) return nullptr;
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
    return file && read_on(file.get(), buffer, size) ? 0 : -1;
  }

  const file_ptr file(std::fopen(name, "rb"));
  if (!file) return -1;
  if (is_stream(file.get())) {
    // To its end, or as far as the buffer holds.
    const size_t n = std::fread(buffer, 1, size_t(capacity), file.get());
    return std::ferror(file.get()) ? -1 : int32_t(n);
  }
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
  const file_ptr file = open_reaching(name, size, offset);
  if (!file || !read_on(file.get(), buffer, size)) return -1;
  if (stored == size) return 0;
  // The last pixel's byte: a file of the truncated size lacks it, which is
  // no failure (that pixel reads as 0), but a read error is.
  if (std::fread(buffer + size, 1, 1, file.get()) == 1) return 0;
  buffer[size] = 0;
  return std::ferror(file.get()) ? -1 : 0;
}

int read_whole_file(const char *name, std::vector<uint8_t> &bytes) {
  bytes.clear();
  const file_ptr file(std::fopen(name, "rb"));
  if (!file) return -1;
  struct stat st{};
  if (::fstat(fileno(file.get()), &st) != 0) return -1;
  if (!is_stream(file.get())) {
    if (st.st_size > INT32_MAX) {
      errno = EFBIG;
      return -1;
    }
    bytes.resize(size_t(st.st_size));
    if (!read_on(file.get(), bytes.data(), int64_t(bytes.size()))) return -1;
    return 0;
  }
  // A stream: in growing pieces to its end.
  size_t length = 0;
  for (;;) {
    if (bytes.size() - length < 65536) {
      if (bytes.size() >= size_t(INT32_MAX)) {
        errno = EFBIG;
        return -1;
      }
      bytes.resize(std::min<size_t>(std::max<size_t>(2 * bytes.size(), 65536), INT32_MAX));
    }
    const size_t n = std::fread(bytes.data() + length, 1, bytes.size() - length, file.get());
    length += n;
    if (n == 0 || std::feof(file.get()) || std::ferror(file.get())) break;
  }
  if (std::ferror(file.get())) return -1;
  bytes.resize(length);
  return 0;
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
