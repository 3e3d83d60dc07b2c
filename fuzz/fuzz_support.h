// What the fuzz targets share: a reader over the fuzz input, the check that
// stops a run on a broken promise, and files in memory that the library can
// open by name.
#pragma once

#include "libvolkra.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace fuzz {

// A broken promise of the library is a finding, like a crash: report it
// where it was seen and abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// Takes values from the front of the input; an exhausted input gives zeros,
// so that every input, however short, is a complete case.
class reader {
 public:
  reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }
  uint16_t u16() {
    const uint16_t low = byte();
    return uint16_t(low | byte() << 8);
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | uint32_t{u16()} << 16;
  }
  // Up to n bytes, fewer when the input ends first.
  std::span<const uint8_t> bytes(size_t n) {
    n = std::min(n, size_ - pos_);
    const std::span<const uint8_t> taken(data_ + pos_, n);
    pos_ += n;
    return taken;
  }
  std::span<const uint8_t> rest() { return bytes(size_ - pos_); }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// A file that lives in memory and is opened by its /proc name, so that the
// library reads and writes it through the ordinary file calls.
class memory_file {
 public:
  explicit memory_file(const char *name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~memory_file() { close(fd_); }
  memory_file(const memory_file &) = delete;
  memory_file &operator=(const memory_file &) = delete;

  const char *path() const { return path_.c_str(); }

  // The file emptied and its descriptor at its start, for a writer that
  // writes through the descriptor's name (as the library writes to a name
  // of an open descriptor: where it stands, without truncating).
  const char *emptied_path() {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    FUZZ_CHECK(lseek(fd_, 0, SEEK_SET) == 0);
    return path_.c_str();
  }

  void assign(std::span<const uint8_t> content) {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    FUZZ_CHECK(pwrite(fd_, content.data(), content.size(), 0) == ssize_t(content.size()));
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace fuzz
