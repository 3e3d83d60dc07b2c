// Output files written and closed but not yet committed, for the tests of
// output files and their sets.
#pragma once

#include "output/output_file.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace zembrix_test {

// Writes `content` into `file` for `path` and closes it: true on success.
inline bool stage_file(volkra::output_file &file, const std::filesystem::path &path,
                       const std::string &content) {
  if (file.open(path.c_str()) != 0) return false;
  std::fputs(content.c_str(), file.stream());
  return file.close() == 0;
}

}  // namespace zembrix_test
