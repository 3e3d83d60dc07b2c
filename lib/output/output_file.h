// Output files replaced whole or not at all.
//
// A regular file, or one that does not exist yet, is written to a new
// temporary file in the same folder (".NAME.volkra-XXXXXX", the folder of
// the file a symbolic link points to) and renamed over its target by
// commit(), or by commit_all() together with the other outputs of a run
// (output_set.h); until then the target is untouched, and a file that is
// never committed is removed. The new file keeps an existing target's
// permission bits; a new one gets 0666 less the umask. Hard links to a
// replaced file keep the old content. Nothing is synced: this survives a
// failing run, not a power cut.
//
// What cannot be replaced so is written directly, as a plain open for
// writing would: a device, FIFO or terminal (/dev/null, /dev/full), a
// symbolic link whose target does not exist, a name that cannot be a file (a
// folder, an empty name: the open fails as it would). A name of one of the
// process's open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, or a link to one) is written through that descriptor as
// it stands: from its offset, appending when it appends, never truncated or
// replaced. An existing regular file must be writable, else the open fails
// with that error; when no temporary can be made beside it, it is written in
// place, truncated only to the length written once the writing is complete.
#pragma once

#include <cstdio>
#include <string>

namespace volkra {

// Removes every temporary file that the output files of this process hold
// at this moment, then every folder made for them that is empty
// (new_folder, output_set.h), so that a run ended by a signal leaves none
// behind. It is async-signal-safe: a signal handler may call it. (It knows
// up to 1024 temporaries and 64 folders at once; more are removed only by
// their own objects.) A signal handler that ends the process calls
// defer_signal (output_set.h) first, so that no commit is cut in half.
void remove_temporaries();

class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  // Opens `path` for writing: 0, or -1 with errno as opening the target
  // for writing would set it.
  int open(const char *path);
  // The open stream, for the writer.
  std::FILE *stream() const { return stream_; }
  // Flushes and closes the stream: 0, or -1 with errno (a full disk shows
  // here when the data sat in the stream's buffer).
  int close();
  // Puts the closed file in place of its target: 0, or -1 with errno. The
  // same as commit_all() of this file alone.
  int commit();

 private:
  friend struct output_commit;  // commit_all (output_set.cpp)
  enum class kind { direct, replacing, in_place };

  int open_file(const char *path);

  void discard();

  std::FILE *stream_ = nullptr;
  kind kind_ = kind::direct;
  std::string temporary_;  // replacing: the file written
  std::string target_;     // replacing: the file it replaces
  bool closed_ = false;
};

}  // namespace volkra
