// The files a command line reads and writes, as its stages will decide: a
// run of many (--jobs) orders its lines by them and refuses lines that would
// write the same file.
#pragma once

#include <vector>

struct file_read {
  const char *name;
  // The run's "Error: " message when the file cannot be read: a format that
  // takes the name and then the text of the cause.
  const char *unreadable;
};

struct file_uses {
  std::vector<file_read> reads;
  std::vector<const char *> writes;
  // Folders that the run writes files into, whose names it chooses as it
  // runs (--guess-png DIR).
  std::vector<const char *> folders;

  // Each takes a name that may be absent (null): then nothing.
  void read(const char *name, const char *unreadable) {
    if (name != nullptr) reads.push_back({name, unreadable});
  }
  void write(const char *name) {
    if (name != nullptr) writes.push_back(name);
  }
};
