// Runs the built zembrix in a scratch folder and captures what it did:
// exit status, standard output, standard error and the files it left.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zembrix_test {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents at scope exit.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "zembrix-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

  void write(const std::string &name, const bytes &content) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
  }
  void write(const std::string &name, const std::string &content) const {
    write(name, bytes(content.begin(), content.end()));
  }
  bytes read(const std::string &name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string &name) const { return fs::exists(path_ / name); }

  // Names of the entries directly in the folder.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(path_))
      names.insert(entry.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

// Argument lists joined: {"-t"} + more_args.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An argument vector for execv: argv0, then `args`, then a null pointer.
struct exec_args {
  std::vector<std::string> text;
  std::vector<char *> argv;
  exec_args(const std::string &argv0, const std::vector<std::string> &args) : text{argv0} {
    text.insert(text.end(), args.begin(), args.end());
    for (std::string &a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  exec_args(const exec_args &) = delete;
  exec_args &operator=(const exec_args &) = delete;
};

struct cli_result {
  int status = -1;  // exit status as the shell sees it (255 for -1)
  int signal = 0;   // the signal that ended the run, or 0
  std::string out;
  std::string err;
  std::string messages;            // err without its "note: " lines
  std::vector<std::string> notes;  // the text of each "note: " line
};

// Splits standard error into the messages and the notes on their causes.
inline void split_notes(cli_result &r) {
  size_t start = 0;
  while (start < r.err.size()) {
    size_t end = r.err.find('\n', start);
    end = end == std::string::npos ? r.err.size() : end + 1;
    const std::string line = r.err.substr(start, end - start);
    if (line.starts_with("note: ")) {
      std::string text = line.substr(6);
      if (text.ends_with('\n')) text.pop_back();
      r.notes.push_back(text);
    } else {
      r.messages += line;
    }
    start = end;
  }
}

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a run's standard output goes: a file that the result reads back, a
// full device, or a pipe whose reading end is already closed.
enum class output_sink { captured, full_device, closed_pipe };

// Runs the tool with `args` in folder `cwd`, argv[0] being `argv0`, with
// standard input from /dev/null, LC_ALL=C and the variables of `env`
// ("NAME=value") added to the environment.
inline cli_result run_zembrix(const std::vector<std::string> &args, const fs::path &cwd,
                              const std::string &argv0 = "zembrix",
                              output_sink sink = output_sink::captured,
                              const std::vector<std::string> &env = {}) {
  scratch_dir capture;  // outside cwd, so that cwd holds only what the run left
  const fs::path out_path = capture / "stdout";
  const fs::path err_path = capture / "stderr";

  exec_args command(argv0, args);

  int pipe_ends[2] = {-1, -1};
  if (sink == output_sink::closed_pipe) {
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    close(pipe_ends[0]);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = sink == output_sink::closed_pipe ? pipe_ends[1]
                    : sink == output_sink::full_device
                        ? open("/dev/full", O_WRONLY)
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
      _exit(127);
    setenv("LC_ALL", "C", 1);
    unsetenv("POSIXLY_CORRECT");
    for (const std::string &variable : env) putenv(const_cast<char *>(variable.c_str()));
    execv(ZEMBRIX_BIN, command.argv.data());
    _exit(127);
  }
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");

  cli_result result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  split_notes(result);
  return result;
}

}  // namespace zembrix_test
