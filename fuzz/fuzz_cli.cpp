// The whole command line in-process: zembrix_main on an argument vector and
// files taken from the fuzz input, run in a scratch folder.
//
// Input: chunks separated by zero bytes. The first chunk holds the
// arguments, one per line, after argv[0] "zembrix". Each argument that is
// not an option (it does not begin with '-') names a file of the scratch
// folder, made with the next chunk as its content while chunks remain; so
// -i a -g b -o c gets files a and b (and c, replaced by the run) from
// chunks two to four, and a name beyond the chunks is a missing file. An
// input with an argument that holds '/' is skipped, so that every name the
// tool opens lies in the scratch folder.
//
// Checked: the status is 0 or -1; a failure says why on standard error, in
// an "Error: " line or in getopt's diagnostic before the help; standard
// output receives nothing but the help, the versions or the table of
// --guess. The sanitizers check the rest (faults, leaks), libFuzzer hangs.
#include "fuzz_support.h"
#include "zembrix.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t max_arguments = 32;

// The folder the runs happen in, emptied after each; removed at exit.
class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = (fs::temp_directory_path() / "zembrix-fuzz-cli-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~scratch_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  scratch_folder(const scratch_folder &) = delete;
  scratch_folder &operator=(const scratch_folder &) = delete;

  const fs::path &path() const { return path_; }
  void empty() const {
    for (const auto &entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
  }

 private:
  fs::path path_;
};

// One of the tool's standard streams, caught in a file in memory for the
// length of a run.
class captured_stream {
 public:
  explicit captured_stream(int fd) : fd_(fd), memory_(memfd_create("zembrix-stream", 0)) {
    FUZZ_CHECK(memory_ >= 0);
  }
  captured_stream(const captured_stream &) = delete;
  captured_stream &operator=(const captured_stream &) = delete;

  void start() {
    FUZZ_CHECK(ftruncate(memory_, 0) == 0 && lseek(memory_, 0, SEEK_SET) == 0);
    saved_ = dup(fd_);
    FUZZ_CHECK(saved_ >= 0 && dup2(memory_, fd_) == fd_);
  }
  std::string stop() {
    FUZZ_CHECK(dup2(saved_, fd_) == fd_);
    close(saved_);
    std::string text(size_t(lseek(memory_, 0, SEEK_END)), '\0');
    FUZZ_CHECK(pread(memory_, text.data(), text.size(), 0) == ssize_t(text.size()));
    return text;
  }

 private:
  int fd_;
  int memory_;
  int saved_ = -1;
};

struct environment {
  scratch_folder scratch;
  captured_stream out{STDOUT_FILENO};
  captured_stream err{STDERR_FILENO};
  int home = open(".", O_RDONLY | O_DIRECTORY);

  environment() {
    FUZZ_CHECK(home >= 0);
    // A sanitizer report during a run must not vanish with the captured
    // standard error.
    __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(dup(STDERR_FILENO))));
  }
};

environment &env() {
  static environment e;
  return e;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Makes the file unless the name is one no file can have (too long, for
// one); the tool then meets the same refusal.
void write_file(const fs::path &path, std::string_view content) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
  FUZZ_CHECK(std::fclose(file) == 0);
}

bool begins_a_line(std::string_view text, size_t pos) { return pos == 0 || text[pos - 1] == '\n'; }

bool says_error(std::string_view err) {
  for (size_t pos = err.find("Error: "); pos != std::string_view::npos;
       pos = err.find("Error: ", pos + 1))
    if (begins_a_line(err, pos)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<std::string_view> chunks =
      split({reinterpret_cast<const char *>(data), size}, '\0');
  const std::vector<std::string_view> lines = split(chunks[0], '\n');
  if (lines.size() > max_arguments) return 0;
  for (std::string_view a : lines)
    if (a.find('/') != std::string_view::npos) return 0;
  // A job list's lines may name any file; its parser has a target of its
  // own (fuzz_job_list).
  for (std::string_view a : lines)
    if (a.starts_with("--jobs")) return 0;

  environment &e = env();
  size_t next_chunk = 1;
  for (std::string_view a : lines) {
    if (a.empty() || a[0] == '-' || next_chunk >= chunks.size()) continue;
    const fs::path file = e.scratch.path() / std::string(a);
    std::error_code ignored;
    if (!fs::exists(file, ignored)) write_file(file, chunks[next_chunk++]);
  }

  std::vector<std::string> arguments = {"zembrix"};
  arguments.insert(arguments.end(), lines.begin(), lines.end());
  std::vector<char *> argv;
  for (std::string &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  FUZZ_CHECK(chdir(e.scratch.path().c_str()) == 0);
  std::fflush(stdout);
  e.out.start();
  e.err.start();
  const int status = zembrix_main(int(arguments.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string out = e.out.stop();
  const std::string err = e.err.stop();
  FUZZ_CHECK(fchdir(e.home) == 0);
  e.scratch.empty();

  // Standard output takes the help, after a refused option too, the
  // versions or the guess table; a failure says why on standard error, in
  // whole lines.
  FUZZ_CHECK(status == 0 || status == -1);
  FUZZ_CHECK(err.empty() || err.back() == '\n');
  const bool help = out.starts_with("zembrix help\n");
  const bool version = out.starts_with("zembrix ") && out.find(" (libvolkra ") != std::string::npos;
  const bool guess_table = out.starts_with(" rank  format ");
  FUZZ_CHECK(out.empty() || help || version || guess_table);
  if (status == -1) FUZZ_CHECK(says_error(err) || (help && !err.empty()));
  return 0;
}
