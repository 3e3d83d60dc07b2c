// Output files replaced whole or not at all (see output_file.h).
#include "output/output_file.h"
#include "output/output_set.h"
#include "output/temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

namespace volkra {

namespace temporaries {

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string base_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters that make a temporary's name unlikely to be taken; the
// exclusive create (or link) settles the rest.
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

// The names that exist now, for remove_temporaries: each slot the name of
// one, or null.
constexpr size_t file_slots = 1024;
constexpr size_t folder_slots = 64;
std::atomic<const char *> files[file_slots];
std::atomic<const char *> folders[folder_slots];

template <size_t n>
void remember(std::atomic<const char *> (&slots)[n], const char *name) {
  for (std::atomic<const char *> &slot : slots) {
    const char *empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) return;
  }
}

template <size_t n>
void forget(std::atomic<const char *> (&slots)[n], const char *name) {
  for (std::atomic<const char *> &slot : slots) {
    const char *held = name;
    if (slot.compare_exchange_strong(held, nullptr)) return;
  }
}

}  // namespace

std::string beside(const std::string &target, bool short_form) {
  const std::string folder = folder_of(target);
  if (short_form) return folder + "/.volkra-" + random_suffix();
  return folder + "/." + base_of(target) + ".volkra-" + random_suffix();
}

void remember_file(const char *name) { remember(files, name); }
void forget_file(const char *name) { forget(files, name); }
void remember_folder(const char *name) { remember(folders, name); }
void forget_folder(const char *name) { forget(folders, name); }

void remove_all() {
  for (std::atomic<const char *> &slot : files)
    if (const char *name = slot.load()) ::unlink(name);
  // The folders made last (inside the others) first.
  for (size_t k = folder_slots; k-- > 0;)
    if (const char *name = folders[k].load()) ::rmdir(name);
}

}  // namespace temporaries

namespace {

// Creates a new temporary file beside `target`: its descriptor, with its
// name in `name`, or -1 with errno (and `name` untouched). The mode passes
// through the umask as for any new file.
int create_temporary(const std::string &target, std::string &name) try {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporaries::beside(target);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENAMETOOLONG) {  // the target's name leaves no room
      candidate = temporaries::beside(target, true);
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd >= 0) {
      name.swap(candidate);  // no allocation once the file exists
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
} catch (const std::bad_alloc &) {
  errno = ENOMEM;
  return -1;
}

// Whether a temporary failed because the folder takes no new file (a
// read-only folder), where an existing file may still be written in place.
bool folder_refuses_new_files(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The descriptor that `name` itself spells: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or
// /proc/PID/fd/N of this process; -1 for any other name.
int descriptor_spelled(const std::string &name) {
  static const char *const standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; ++fd)
    if (name == standard[fd]) return fd;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string &prefix : prefixes) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    long fd = 0;
    for (size_t k = prefix.size(); k < name.size(); ++k) {
      if (name[k] < '0' || name[k] > '9' || fd > INT_MAX / 10) return -1;
      fd = fd * 10 + (name[k] - '0');
    }
    return fd <= INT_MAX ? int(fd) : -1;
  }
  return -1;
}

// The open descriptor of this process that `path` names, itself or through
// symbolic links; -1 when it names none that is open.
int descriptor_through_links(const char *path) {
  std::string name = path;
  for (int depth = 0; depth < 8; ++depth) {
    const int fd = descriptor_spelled(name);
    if (fd >= 0) return ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link) return -1;
    const std::string next(link, size_t(n));
    name = next[0] == '/' ? next : temporaries::folder_of(name) + "/" + next;
  }
  return -1;
}

int descriptor_named(const char *path) {
  const int error = errno;  // a name that is no link is no failure
  const int fd = descriptor_through_links(path);
  errno = error;
  return fd;
}

}  // namespace

void remove_temporaries() { temporaries::remove_all(); }

output_file::~output_file() { discard(); }

int output_file::open(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  discard();
  kind_ = kind::direct;
  try {
    return open_file(path);
  } catch (const std::bad_alloc &) {  // a name that could not be held
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    discard();
    errno = ENOMEM;
    return -1;
  }
}

int output_file::open_file(const char *path) {
  if (const int fd = descriptor_named(path); fd >= 0) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    stream_ = ::fdopen(copy, "wb");
    if (stream_ == nullptr) {
      const int error = errno;
      ::close(copy);
      errno = error;
      return -1;
    }
    return 0;
  }

  struct stat target{};
  const bool exists = ::stat(path, &target) == 0;
  struct stat link{};
  const bool is_new = !exists && errno == ENOENT && path[0] != '\0' && ::lstat(path, &link) != 0;
  if ((exists && S_ISREG(target.st_mode)) || is_new) {
    if (exists) {
      char resolved[PATH_MAX];
      if (::realpath(path, resolved) != nullptr) {
        target_ = resolved;
      } else if (::lstat(path, &link) == 0 && !S_ISLNK(link.st_mode)) {
        target_ = path;
      } else {
        // A link whose file cannot be named: written through, as it stands.
        stream_ = std::fopen(path, "wb");
        return stream_ != nullptr ? 0 : -1;
      }
    } else {
      target_ = path;
    }
    int fd = -1;  // an existing target, opened to show that it may be written
    if (exists) {
      fd = ::open(path, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return -1;
    }
    const int temporary = create_temporary(target_, temporary_);
    if (temporary >= 0) {
      temporaries::remember_file(temporary_.c_str());
      if (fd >= 0) {
        ::fchmod(temporary, target.st_mode & 07777);
        ::close(fd);
      }
      fd = temporary;
      kind_ = kind::replacing;
    } else if (fd < 0 || !folder_refuses_new_files(errno)) {
      // A new file fails as creating it would; an existing one is not
      // written where there is no room, no memory.
      const int error = errno;
      if (fd >= 0) ::close(fd);
      errno = error;
      return -1;
    } else {
      kind_ = kind::in_place;
    }
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
      const int error = errno;
      ::close(fd);
      discard();
      errno = error;
      return -1;
    }
    return 0;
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
  output_file *const self[] = {this};
  return commit_all(self);
}

void output_file::discard() {
  const int error = errno;  // a failure's cause outlives the clean-up
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    temporaries::forget_file(temporary_.c_str());
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
  target_.clear();
  closed_ = false;
  errno = error;
}

}  // namespace volkra
