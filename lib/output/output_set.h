// Several output files put in place as one: an image and its palette, the
// previews of a guess. Either every file of the set takes its target's
// place or every target is left as it was.
//
// commit_all() takes an advisory lock (flock) on the folder of each target,
// in one order for every caller, and holds it only while it renames: two
// runs, or two threads, that commit into the same folders take turns, so
// that a set of names always holds the files of one commit. Before the first
// rename it keeps a way back for every target but the last: a hard link of
// the old file under a temporary name (".NAME.volkra-XXXXXX"), or, where
// the folder takes no hard link, the old file itself moved to that name just
// before its replacement. The last target gets a hard link too where the
// folder takes one, so that no old file is let go (the costly part of
// replacing a file) while the folders are locked: the links go after the
// locks. When a rename fails, the files already renamed are
// taken back: the old ones return, the new ones are removed. The lock binds
// only processes that take it on one machine; where the file system has no
// such locks (many network file systems) the commit goes ahead without it.
//
// Only replaced files (output_file's regular targets) take part; a target
// written directly (a device, a FIFO, a descriptor) or in place has its
// bytes already and is left as it is.
#pragma once

#include "output/output_file.h"

#include <cstddef>
#include <span>
#include <string>

namespace volkra {

// Puts the closed files in place, in their order, all or none: 0, or -1
// with errno, and the index of the file whose step failed in *failed
// (unless null). A signal held back by defer_signal during the commit takes
// the files already renamed back and fails it with EINTR. Never throws.
int commit_all(std::span<output_file *const> files, size_t *failed = nullptr);

// For a signal handler that ends the process: true when a commit is under
// way, which then takes back what it has renamed and raises `signal_number`
// again when it ends, so that the handler runs again with nothing half done;
// the handler then returns at once. False when none is: the handler goes on
// (remove_temporaries, then the end). Either way, no commit starts after it.
// Async-signal-safe.
bool defer_signal(int signal_number);

// A folder made for outputs, removed again (when empty) unless kept: by its
// destructor, or by remove_temporaries() when a signal ends the run.
class new_folder {
 public:
  new_folder() = default;
  ~new_folder();
  new_folder(const new_folder &) = delete;
  new_folder &operator=(const new_folder &) = delete;

  // Makes the folder `path` unless it exists already (which is no failure):
  // 0, or -1 with errno as mkdir set it.
  int make(const char *path);
  // Keeps the folder, made or not, once its files are in place.
  void keep();

 private:
  std::string made_;  // the folder made, until kept
};

}  // namespace volkra
