// Output files replaced whole or not at all (see output_file.h).
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace volkra {
namespace {

// The folder part of a path ("." for a bare name) and its last component.
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters that make a temporary's name unlikely to be taken; the
// exclusive create below settles the rest.
std::string random_suffix() {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 40 ^
               counter.fetch_add(0x9E3779B97F4A7C15u);
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(6, 'x');
  for (char &c : suffix) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 29;
    c = letters[x % (sizeof letters - 1)];
  }
  return suffix;
}

// Creates a new temporary file beside `target`: its descriptor, or -1 with
// errno. The mode passes through the umask as for any new file.
int create_temporary(const std::string &target, std::string &name) {
  const std::string folder = folder_of(target);
  const std::string prefix = folder + "/." + base_of(target) + ".volkra-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + random_suffix();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENAMETOOLONG) {  // the target's name leaves no room
      name = folder + "/.volkra-" + random_suffix();
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The temporaries that exist now, for remove_temporaries: each slot the
// name of one, or null. Only loads, stores and unlink touch it, which a
// signal handler may do.
constexpr size_t temporary_slots = 1024;
std::atomic<const char *> temporaries[temporary_slots];

void remember_temporary(const char *name) {
  for (std::atomic<const char *> &slot : temporaries) {
    const char *empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) return;
  }
}

void forget_temporary(const char *name) {
  for (std::atomic<const char *> &slot : temporaries) {
    const char *held = name;
    if (slot.compare_exchange_strong(held, nullptr)) return;
  }
}

}  // namespace

void remove_temporaries() {
  for (std::atomic<const char *> &slot : temporaries)
    if (const char *name = slot.load()) ::unlink(name);
}

output_file::~output_file() { discard(); }

int output_file::open(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  discard();
  kind_ = kind::direct;

  struct stat target{};
  const bool exists = ::stat(path, &target) == 0;
  struct stat link{};
  const bool is_new = !exists && errno == ENOENT && path[0] != '\0' && ::lstat(path, &link) != 0;
  if ((exists && S_ISREG(target.st_mode)) || is_new) {
    int fd = -1;  // an existing target, opened to show that it may be written
    if (exists) {
      fd = ::open(path, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return -1;
      char resolved[PATH_MAX];
      target_ = ::realpath(path, resolved) != nullptr ? resolved : path;
    } else {
      target_ = path;
    }
    const int temporary = create_temporary(target_, temporary_);
    if (temporary >= 0) {
      remember_temporary(temporary_.c_str());
      if (fd >= 0) {
        ::fchmod(temporary, target.st_mode & 07777);
        ::close(fd);
      }
      fd = temporary;
      kind_ = kind::replacing;
    } else {
      temporary_.clear();
      if (fd >= 0) kind_ = kind::in_place;
    }
    if (fd >= 0) {
      stream_ = ::fdopen(fd, "wb");
      if (stream_ == nullptr) {
        ::close(fd);
        discard();
        return -1;
      }
      return 0;
    }
    // No temporary in a folder for a new file: creating the file itself
    // fails in the same way, and says why.
  }
  stream_ = std::fopen(path, "wb");
  return stream_ != nullptr ? 0 : -1;
}

int output_file::close() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  std::FILE *stream = stream_;
  stream_ = nullptr;
  // A write that failed before (the stream's error flag) fails the close too.
  bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  int error = errno != 0 ? errno : EIO;
  // Written in place: what lies beyond the new content goes only now.
  if (ok && kind_ == kind::in_place && ::ftruncate(fileno(stream), ftello(stream)) != 0) {
    ok = false;
    error = errno;
  }
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  closed_ = ok;
  errno = error;
  return ok ? 0 : -1;
}

int output_file::commit() {
  if (!closed_) {
    errno = EINVAL;
    return -1;
  }
  if (kind_ == kind::replacing) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return -1;
    forget_temporary(temporary_.c_str());
    temporary_.clear();
  }
  return 0;
}

void output_file::discard() {
  const int error = errno;  // a failure's cause outlives the clean-up
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    forget_temporary(temporary_.c_str());
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
  target_.clear();
  closed_ = false;
  errno = error;
}

}  // namespace volkra
