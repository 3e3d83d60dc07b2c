// Several output files put in place as one (see output_set.h).
#include "output/output_set.h"

#include "core/diagnostics.h"
#include "output/temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <tuple>
#include <vector>

namespace volkra {

// What commit_all sees of an output file.
struct output_commit {
  static bool takes_part(const output_file &f) {
    return f.kind_ == output_file::kind::replacing && !f.temporary_.empty();
  }
  static bool closed(const output_file &f) { return f.closed_; }
  static const std::string &temporary(const output_file &f) { return f.temporary_; }
  static const std::string &target(const output_file &f) { return f.target_; }
  // The temporary is gone: renamed over its target (or taken back with it).
  static void renamed(output_file &f) {
    temporaries::forget_file(f.temporary_.c_str());
    f.temporary_.clear();
  }
};

namespace {

// Commits under way in the process, and the signal that a handler held back
// (0: none). A commit counts itself before it looks at the signal, and the
// handler records the signal before it looks at the count, so that one of
// the two always sees the other.
std::atomic<int> commits_under_way{0};
std::atomic<int> held_signal{0};

bool signal_held() { return held_signal.load() != 0; }

// The end of a commit: the last one under way raises the held signal again.
void end_of_commit() {
  if (commits_under_way.fetch_sub(1) == 1)
    if (const int signal_number = held_signal.load()) std::raise(signal_number);
}

// The folders of a commit, locked in the order of their device and inode
// numbers, the same for every caller, so that commits that share folders
// cannot wait for each other in a circle; unlocked (closed) at scope exit.
class folder_locks {
 public:
  folder_locks() = default;
  folder_locks(const folder_locks &) = delete;
  folder_locks &operator=(const folder_locks &) = delete;
  ~folder_locks() {
    for (const held &h : held_) ::close(h.fd);
  }

  // Opens the folders (index: the file each belongs to): 0, or -1 with
  // errno and the file in *failed. A folder that may not be read is not
  // locked.
  int open(const std::vector<std::pair<std::string, size_t>> &folders, size_t *failed) {
    held_.reserve(folders.size());
    for (const auto &[folder, index] : folders) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st{};
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (error == EACCES) continue;
        if (failed != nullptr) *failed = index;
        errno = error;
        return -1;
      }
      held_.push_back({st.st_dev, st.st_ino, fd});
    }
    std::sort(held_.begin(), held_.end(), [](const held &a, const held &b) {
      return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino);
    });
    // One lock per folder: a second descriptor of the same folder would
    // wait for the first.
    auto same = [](const held &a, const held &b) { return a.dev == b.dev && a.ino == b.ino; };
    for (size_t k = 1; k < held_.size();) {
      if (same(held_[k - 1], held_[k])) {
        ::close(held_[k].fd);
        held_.erase(held_.begin() + std::ptrdiff_t(k));
      } else {
        ++k;
      }
    }
    return 0;
  }

  // Lets the folders go before the scope's end: the locks end with their
  // descriptors.
  void unlock() {
    for (const held &h : held_) ::close(h.fd);
    held_.clear();
  }

  // Waits for each lock in turn. A file system that has no such locks
  // (EOPNOTSUPP, ENOLCK, a network one's EBADF) is committed unlocked.
  void lock() {
    for (const held &h : held_)
      while (::flock(h.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  struct held {
    dev_t dev;
    ino_t ino;
    int fd;
  };
  std::vector<held> held_;
};

// Whether a link failed because the folder takes no hard link here.
bool no_hard_links(int error) {
  return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EXDEV || error == ENOSYS;
}

// One file of a commit, with its way back.
struct step {
  output_file *file = nullptr;
  size_t index = 0;      // its place among the files given
  std::string way_back;  // the old file's name while the commit lasts
  bool had_old = false;  // the target existed
  bool linked = false;   // way_back is a hard link of it
  bool moved = false;    // the old file itself has been moved to way_back
  bool renamed = false;  // the new file is in place
};

// Moves the old file out of the way without replacing anything at the
// way back's name: 0, or -1 with errno.
int move_aside(const step &s) {
  const std::string &target = output_commit::target(*s.file);
  if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, s.way_back.c_str(), RENAME_NOREPLACE) ==
      0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st{};
  if (::lstat(s.way_back.c_str(), &st) == 0) {  // a file system without that flag
    errno = EEXIST;
    return -1;
  }
  return ::rename(target.c_str(), s.way_back.c_str());
}

// A commit's files and their ways back. Whatever way back is left when it
// ends (the commit failed, or succeeded) is removed.
class transaction {
 public:
  explicit transaction(std::vector<step> steps) : steps_(std::move(steps)) {}
  transaction(const transaction &) = delete;
  transaction &operator=(const transaction &) = delete;
  ~transaction() {
    for (const step &s : steps_)
      if (s.linked || (s.moved && s.renamed)) ::unlink(s.way_back.c_str());
  }

  // Keeps a way back for every file but the last (and a spare link of the
  // last where one can be made): 0, or -1 with errno and
  // the file in *failed. Names are made here, so that the renames that
  // follow allocate nothing.
  int keep_ways_back(size_t *failed) {
    size_t k = 0;
    try {
      for (; k + 1 < steps_.size(); ++k)
        if (keep_way_back(steps_[k]) != 0) return fail_at(k, failed);
    } catch (const std::bad_alloc &) {
      errno = ENOMEM;
      return fail_at(k, failed);
    }
    keep_spare_way_back(steps_.back());
    return 0;
  }

  // The place among the files given of step k's file.
  size_t file_index(size_t k) const { return steps_[k].index; }

  // The renames, in order: 0, or -1 with errno and the file in *failed,
  // after taking back those done. A held signal stops the commit (EINTR).
  int rename_all(size_t *failed) {
    for (size_t k = 0; k < steps_.size(); ++k) {
      step &s = steps_[k];
      if (signal_held()) {
        errno = EINTR;
        return take_back(k, failed);
      }
      if (s.had_old && !s.linked) {
        if (move_aside(s) != 0) return take_back(k, failed);
        s.moved = true;
      }
      if (::rename(output_commit::temporary(*s.file).c_str(),
                      output_commit::target(*s.file).c_str()) != 0) {
        const int error = errno;
        if (s.moved) {
          const std::string &target = output_commit::target(*s.file);
          if (::rename(s.way_back.c_str(), target.c_str()) != 0)
            diagnose("could not put back '%s': its old content is kept as '%s'", target.c_str(),
                     s.way_back.c_str());
          s.moved = false;
        }
        errno = error;
        return take_back(k, failed);
      }
      s.renamed = true;
      output_commit::renamed(*s.file);
    }
    return 0;
  }

 private:
  // A way back for one file: a hard link of its old file, or a free name
  // that the old file moves to just before its replacement. 0, or -1 with
  // errno.
  static int keep_way_back(step &s) {
    const std::string &target = output_commit::target(*s.file);
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0)  // none: taking back removes the new file
      return errno == ENOENT ? 0 : -1;
    if (S_ISDIR(st.st_mode)) {  // made there since the file was opened
      errno = EISDIR;
      return -1;
    }
    s.had_old = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      s.way_back = temporaries::beside(target);
      int linked = ::link(target.c_str(), s.way_back.c_str());
      if (linked != 0 && errno == ENAMETOOLONG) {
        s.way_back = temporaries::beside(target, true);
        linked = ::link(target.c_str(), s.way_back.c_str());
      }
      if (linked == 0) {
        s.linked = true;
        return 0;
      }
      if (errno != EEXIST) return no_hard_links(errno) ? 0 : -1;
    }
    return -1;
  }

  // The last file needs no way back, but a link of its old file, where one
  // can be made, lets the old content go (the costly part of replacing a
  // file) after the folders are unlocked instead of in the rename. Where it
  // cannot be made the commit goes on as without it.
  static void keep_spare_way_back(step &s) {
    const int error = errno;
    bool kept = false;
    try {
      kept = keep_way_back(s) == 0 && s.linked;
    } catch (const std::bad_alloc &) {
    }
    if (!kept) {
      s.had_old = s.linked = false;
      s.way_back.clear();
    }
    errno = error;
  }

  int fail_at(size_t k, size_t *failed) {
    if (failed != nullptr) *failed = k;
    return -1;
  }

  // Puts back the targets of the files before `k`, last first.
  int take_back(size_t k, size_t *failed) {
    const int error = errno;
    for (size_t j = k; j-- > 0;) {
      step &s = steps_[j];
      const std::string &target = output_commit::target(*s.file);
      if (!s.had_old) {
        ::unlink(target.c_str());
      } else if (::rename(s.way_back.c_str(), target.c_str()) == 0) {
        s.linked = s.moved = false;
      } else {
        // The old file stays under the way back's name, which is said
        // rather than removed.
        diagnose("could not put back '%s': its old content is kept as '%s'", target.c_str(),
                 s.way_back.c_str());
        s.linked = s.moved = false;
      }
      s.renamed = false;
    }
    errno = error;
    return fail_at(k, failed);
  }

  std::vector<step> steps_;
};

int commit_files(std::span<output_file *const> files, size_t *failed) {
  std::vector<step> steps;
  std::vector<std::pair<std::string, size_t>> folders;
  for (size_t k = 0; k < files.size(); ++k) {
    output_file *f = files[k];
    if (f == nullptr || !output_commit::closed(*f)) {
      if (failed != nullptr) *failed = k;
      errno = EINVAL;
      return -1;
    }
    if (!output_commit::takes_part(*f)) continue;
    step s;
    s.file = f;
    s.index = k;
    steps.push_back(std::move(s));
    folders.emplace_back(temporaries::folder_of(output_commit::target(*f)), k);
  }
  if (steps.empty()) return 0;

  folder_locks locks;
  if (locks.open(folders, failed) != 0) return -1;
  locks.lock();
  commits_under_way.fetch_add(1);
  int result = -1;
  int error = 0;
  {
    transaction t(std::move(steps));
    size_t step_failed = 0;
    if (signal_held()) {
      errno = EINTR;
    } else if (t.keep_ways_back(&step_failed) == 0) {
      result = t.rename_all(&step_failed);
    }
    if (result != 0 && failed != nullptr) *failed = t.file_index(step_failed);
    error = errno;
    // The targets hold this commit's files (or their old ones again): other
    // commits into these folders may go on while the ways back go.
    locks.unlock();
  }  // the ways back left go here
  end_of_commit();
  errno = error;
  return result;
}

}  // namespace

int commit_all(std::span<output_file *const> files, size_t *failed) {
  try {
    return commit_files(files, failed);
  } catch (const std::bad_alloc &) {  // before the first rename: nothing moved
    errno = ENOMEM;
    return -1;
  }
}

bool defer_signal(int signal_number) {
  held_signal.store(signal_number);
  return commits_under_way.load() > 0;
}

new_folder::~new_folder() {
  if (made_.empty()) return;
  temporaries::forget_folder(made_.c_str());
  ::rmdir(made_.c_str());
}

int new_folder::make(const char *path) {
  keep();
  std::string name = path != nullptr ? path : "";
  if (::mkdir(name.c_str(), 0777) != 0) return errno == EEXIST ? 0 : -1;
  made_.swap(name);  // no allocation once the folder exists
  temporaries::remember_folder(made_.c_str());
  return 0;
}

void new_folder::keep() {
  if (made_.empty()) return;
  temporaries::forget_folder(made_.c_str());
  made_.clear();
}

}  // namespace volkra
