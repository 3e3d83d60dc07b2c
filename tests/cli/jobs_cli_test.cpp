// Many command lines in one run (--jobs): each line as it runs alone, the
// order of lines that share files, the refusals, the summary and status,
// the progress line on a terminal, interrupts; and the note on the words a
// single run ignores.
#include "cli_harness.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// Runs the zembrix binary in scratch folders and compares its status, its two output streams and
// the files it leaves. The equivalence tests run command lines singly in one folder and as a job
// list in another that starts from equal inputs, then compare both folders through tree(). That
// needs inputs which can be made again, so they come from a seeded generator: the same size and
// seed give the same bytes. Runs that need a terminal, a file as standard input or a signal go
// through child, which forks the program itself; its wait() collects the result.
bytes noise(size_t n, uint32_t seed) {
  bytes out(n);
  for (uint8_t &b : out) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

// Every file under a folder with its bytes, by path relative to it.
std::map<std::string, bytes> tree(const scratch_dir &dir) {
  std::map<std::string, bytes> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
    // Folders are left out, so an empty one makes no difference between two trees. A link to a
    // regular file counts as a file, because the check follows links.
    if (!entry.is_regular_file()) continue;
    const std::string text = slurp(entry.path());
    files[fs::relative(entry.path(), dir.path()).string()] = bytes(text.begin(), text.end());
  }
  return files;
}

// Puts the prefix before each line and ends each with a newline, even a last line that had none:
// "a\nb" with prefix "l:1: " becomes "l:1: a\nl:1: b\n". Empty text stays empty, so a line that
// printed nothing adds nothing to the expected errors.
std::string prefixed(const std::string &prefix, const std::string &text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // With no newline left, end is npos and the length is huge; substr cuts it at the end of the
    // text, and the check below then leaves the loop.
    out += prefix + text.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// ---- A child with its standard input from a file and its standard error,
// perhaps, on a pseudo-terminal -------------------------------------------

struct child_options {
  std::optional<fs::path> input;  // standard input (default /dev/null)
  bool terminal = false;          // standard error on a pseudo-terminal
  bool ignore_hangup = false;     // started as nohup starts it
};

// Owns one forked run: the process, the master end of its terminal if it has one, and the folder
// its output is captured in. Copying is deleted because two owners would kill the same process and
// close the same descriptor. Call wait() once: a second call finds no process to collect and
// throws.
class child {
 public:
  child(const args &arguments, const fs::path &cwd, const child_options &options = {}) {
    out_path_ = capture_ / "stdout";
    err_path_ = capture_ / "stderr";
    std::vector<std::string> text = {"zembrix"};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of text, so text must be complete before this loop;
    // adding to it later could move them. execv needs the null pointer that follows as the end of
    // the list.
    for (std::string &a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    if (options.terminal && openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const fs::path input = options.input.value_or("/dev/null");
      const int in = open(input.c_str(), O_RDONLY);
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err =
          terminal >= 0 ? terminal : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // chdir comes after the opens, so a relative input path is still resolved against the folder
      // of the test process. A failure leaves through _exit, which neither runs the exit handlers
      // nor flushes the stdio buffers that fork copied from the test process. Status 127 stands
      // apart from the 0 and 255 that the tests expect.
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
        _exit(127);
      // Only the test process reads the master end; the program must not hold that end of its own
      // terminal across execv.
      if (master_ >= 0) close(master_);
      // An ignored signal stays ignored across execv, while a handler would be reset. This is how
      // the program inherits the setting, as it would from nohup.
      if (options.ignore_hangup) signal(SIGHUP, SIG_IGN);
      // The tests compare system error texts such as "No such file or directory" word for word, so
      // the locale must not translate them.
      setenv("LC_ALL", "C", 1);
      // This variable makes GNU getopt stop at the first word that is no option, which would let
      // the caller's environment change how mixed words are parsed.
      unsetenv("POSIXLY_CORRECT");
      execv(ZEMBRIX_BIN, argv.data());
      _exit(127);
    }
    // The parent must drop its copy of the terminal's other end: while any copy is open, the
    // reading loop in wait() would not see the end.
    if (terminal >= 0) close(terminal);
  }
  ~child() {
    // A test that leaves early through an ASSERT gets here with the process still running. SIGKILL
    // cannot be ignored, so the waitpid returns and no zombie stays.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  child(const child &) = delete;
  child &operator=(const child &) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end: the status (128 + the signal when one ended it),
  // standard output and standard error (as the terminal received it).
  cli_result wait() {
    std::string terminal_text;
    // The terminal is drained before waitpid. A program that fills the terminal's buffer blocks
    // until someone reads, so waiting for its end first could hang both sides.
    if (master_ >= 0) {
      char buf[4096];
      // On Linux the read fails with EIO once the last copy of the other end is closed, so a
      // negative result is the normal end here, just as 0 is.
      for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) terminal_text.append(buf, size_t(n));
    }
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, 0) != pid_) throw std::runtime_error("waitpid failed");
    reaped_ = true;
    cli_result r;
    // A run ended by SIGINT, signal 2, gives 130, and one ended by SIGTERM, signal 15, gives 143,
    // as a shell reports them.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(out_path_);
    r.err = master_ >= 0 ? terminal_text : slurp(err_path_);
    split_notes(r);
    return r;
  }

 private:
  // A folder apart from the run's own, so the captured streams do not show up in its entries or in
  // tree().
  scratch_dir capture_;
  fs::path out_path_, err_path_;
  pid_t pid_ = -1;
  // Stays -1 when standard error goes to a file; wait() and the destructor tell the two modes
  // apart by it.
  int master_ = -1;
  // Set once waitpid has collected the process. Its number may then be given to another process,
  // so the destructor must not signal it.
  bool reaped_ = false;
};

// ---- Each line as it runs alone -------------------------------------------------

const std::string texture = "tex_fmt.rgba_bpp.16_w.32_h.32.raw";

// The inputs of the lines below, the same in every folder.
void make_inputs(const scratch_dir &dir) {
  // 32 by 32 pixels of 16 bits take 2048 bytes, which agrees with the size and format in the
  // file's name.
  dir.write(texture, noise(2048, 1));
  bytes indices(256);
  // 7 and 32 share no factor, so the indices run through all of 0 to 31, eight times each; k = 5
  // gives 35 % 32 = 3. The 64 bytes of ci8.pal are 32 colours of 16 bits, so each index has a
  // colour.
  for (size_t k = 0; k < indices.size(); ++k) indices[k] = uint8_t(k * 7 % 32);
  dir.write("ci8.raw", indices);
  dir.write("ci8.pal", noise(64, 2));
  // Sixteen colours of 16 bits, to match the pal.16 output that uses this palette.
  dir.write("given.pal", noise(32, 3));
  // Far fewer than the 2048 bytes that the line reading it asks for with -w 32 -h 32 -d 16.
  dir.write("short.raw", noise(100, 4));
  const cli_result made = run_zembrix({"-c", "-a", "-i", texture, "-o", "in.png"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
}

// Command lines of every operation, as a job list holds them (quoting
// included) and as words; failing ones among them, and lines that read what
// an earlier one writes.
struct line_case {
  // The same command twice: line goes through the job list's splitter, words go to the program
  // directly. Change both together, or the single run and the job run do different things and the
  // comparison fails for that reason alone.
  std::string line;
  args words;
};

// The order of the entries matters: level.pal is made from tex.png and a raw file that entries
// above it write, and the entry after it uses level.pal. The table also relies on texture being
// defined earlier in the file, since both are built at startup in order of definition.
const std::vector<line_case> every_operation = {
    {"-c -a -i " + texture + " -o tex.png", {"-c", "-a", "-i", texture, "-o", "tex.png"}},
    {"-c -a -i in.png -o from_png_fmt.rgba_bpp.16_w.32_h.32.raw",
     {"-c", "-a", "-i", "in.png", "-o", "from_png_fmt.rgba_bpp.16_w.32_h.32.raw"}},
    {"-t -a -i from_png_fmt.rgba_bpp.16_w.32_h.32.raw -o ci4_fmt.rgba_bpp.16_pal.16.raw -l ci4.pal",
     {"-t", "-a", "-i", "from_png_fmt.rgba_bpp.16_w.32_h.32.raw", "-o",
      "ci4_fmt.rgba_bpp.16_pal.16.raw", "-l", "ci4.pal"}},
    // One palette for what two lines above write, which a line after it uses.
    {"--make-palette -a -p 16 -l level.pal tex.png from_png_fmt.rgba_bpp.16_w.32_h.32.raw --report",
     {"--make-palette", "-a", "-p", "16", "-l", "level.pal", "tex.png",
      "from_png_fmt.rgba_bpp.16_w.32_h.32.raw", "--report"}},
    {"-t -a -i " + texture + " -o shared_fmt.rgba_bpp.16_pal.16.raw -l shared.pal "
     "--use-palette level.pal",
     {"-t", "-a", "-i", texture, "-o", "shared_fmt.rgba_bpp.16_pal.16.raw", "-l", "shared.pal",
      "--use-palette", "level.pal"}},
    {"-t -e rgba -d 16 -q 256 -w 16 -h 16 -i ci8.raw -g ci8.pal -o ia8.raw -f ia -b 8",
     {"-t", "-e", "rgba", "-d", "16", "-q", "256", "-w", "16", "-h", "16", "-i", "ci8.raw", "-g",
      "ci8.pal", "-o", "ia8.raw", "-f", "ia", "-b", "8"}},
    {"-t -a -i " + texture + " -o best_fmt.rgba_bpp.16_pal.256.raw -l best.pal --best-palette "
     "--dither --report",
     {"-t", "-a", "-i", texture, "-o", "best_fmt.rgba_bpp.16_pal.256.raw", "-l", "best.pal",
      "--best-palette", "--dither", "--report"}},
    {"-t -a -i " + texture + " -o given_fmt.rgba_bpp.16_pal.16.raw -l given_out.pal "
     "--use-palette=given.pal",
     {"-t", "-a", "-i", texture, "-o", "given_fmt.rgba_bpp.16_pal.16.raw", "-l", "given_out.pal",
      "--use-palette=given.pal"}},
    {"-c --indexed-png -e rgba -d 16 -q 256 -w 16 -h 16 -i ci8.raw -g ci8.pal -o ci8.png",
     {"-c", "--indexed-png", "-e", "rgba", "-d", "16", "-q", "256", "-w", "16", "-h", "16", "-i",
      "ci8.raw", "-g", "ci8.pal", "-o", "ci8.png"}},
    {"-c --any-png -i in.png -o any.raw -f i -b 4",
     {"-c", "--any-png", "-i", "in.png", "-o", "any.raw", "-f", "i", "-b", "4"}},
    {"--guess=3 -i " + texture + " --guess-png previews",
     {"--guess=3", "-i", texture, "--guess-png", "previews"}},
    {"-c -a -i " + texture + " -o fast.png --png-compression=fast",
     {"-c", "-a", "-i", texture, "-o", "fast.png", "--png-compression=fast"}},
    {"-c -a -i " + texture + " -o small.png --png-compression small",
     {"-c", "-a", "-i", texture, "-o", "small.png", "--png-compression", "small"}},
    {"-t -e rgba -d 16 -w 32 -h 32 -i short.raw -o short_out.raw -f i -b 8",
     {"-t", "-e", "rgba", "-d", "16", "-w", "32", "-h", "32", "-i", "short.raw", "-o",
      "short_out.raw", "-f", "i", "-b", "8"}},
    {"-x -t", {"-x", "-t"}},
    {"-t -f RGBA", {"-t", "-f", "RGBA"}},
    {"-a", {"-a"}},
    {"--version", {"--version"}},
    {"-c -a -i '" + texture + "' -o \"quoted name.png\" stray\\ word",
     {"-c", "-a", "-i", texture, "-o", "quoted name.png", "stray word"}},
    {"-t -a -i missing_fmt.rgba_bpp.16_w.4_h.4.raw -o m_fmt.i_bpp.8.raw",
     {"-t", "-a", "-i", "missing_fmt.rgba_bpp.16_w.4_h.4.raw", "-o", "m_fmt.i_bpp.8.raw"}},
    {"-c -i tex.png -o tex_back.raw -f rgba -b 32",
     {"-c", "-i", "tex.png", "-o", "tex_back.raw", "-f", "rgba", "-b", "32"}},
    {"--png-compression=tiny -c", {"--png-compression=tiny", "-c"}},
};

// Takes the expected streams from the single runs, then runs the list with one thread and with
// eight, each in a fresh folder. The same strings serve both, so messages must come out in the
// order of the lines whichever thread finishes first.
TEST(Jobs, EveryLineDoesWhatItDoesAlone) {
  // Alone, one after another.
  scratch_dir alone;
  make_inputs(alone);
  std::vector<cli_result> expected;
  // Run in table order, because later entries read what earlier ones wrote.
  for (const line_case &c : every_operation) expected.push_back(run_zembrix(c.words, alone.path()));

  // The job list, with a comment and a blank line among the lines.
  scratch_dir lists;
  std::string text = "# every operation\n";
  std::vector<int> numbers;
  for (size_t k = 0; k < every_operation.size(); ++k) {
    if (k == 3) text += "\n";
    text += every_operation[k].line + "\n";
    numbers.push_back(int(k) + 2 + (k >= 3));
  }
  lists.write("all.jobs", text);
  const std::string list = (lists / "all.jobs").string();

  std::string out, err;
  std::vector<int> failed;
  for (size_t k = 0; k < expected.size(); ++k) {
    out += expected[k].out;
    err += prefixed(list + ":" + std::to_string(numbers[k]) + ": ", expected[k].err);
    if (expected[k].status != 0) failed.push_back(numbers[k]);
  }
  // The summary below is written with its "and N more" ending in every case, so there must be at
  // least six failures. With fewer than five, the unsigned subtraction would wrap and the loop
  // would read past the end of failed.
  ASSERT_GT(failed.size(), 5u) << "the table lacks failing lines";
  // The summary names the first five lines that failed.
  std::string summary = "zembrix: " + std::to_string(expected.size()) + " jobs, " +
                        std::to_string(failed.size()) + " failed (lines ";
  for (size_t k = 0; k < 5; ++k) summary += (k > 0 ? ", " : "") + std::to_string(failed[k]);
  summary += " and " + std::to_string(failed.size() - 5) + " more)\n";

  for (const char *threads : {"1", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    scratch_dir dir;
    make_inputs(dir);
    const cli_result r = run_zembrix({"--jobs", list, "--threads", threads}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err + summary);
    EXPECT_EQ(tree(dir), tree(alone));
  }
}

// The summary names the first five failures.
TEST(Jobs, SummaryAndStatus) {
  scratch_dir dir;
  dir.write(texture, noise(2048, 5));
  struct summary_case {
    std::string list;
    int status;
    std::string summary;
  };
  const std::string ok = "-c -a -i " + texture + " -o ";
  const summary_case cases[] = {
      {"", 0, "zembrix: 0 jobs, 0 failed\n"},
      {"# nothing\n\n", 0, "zembrix: 0 jobs, 0 failed\n"},
      {ok + "one.png\n", 0, "zembrix: 1 job, 0 failed\n"},
      {ok + "a.png\n" + ok + "b.png\n", 0, "zembrix: 2 jobs, 0 failed\n"},
      {"-t\n" + ok + "c.png\n", 255, "zembrix: 2 jobs, 1 failed (line 1)\n"},
      {"-t\n-t\n-t\n" + ok + "d.png\n-t\n-t\n-t\n-t\n", 255,
       "zembrix: 8 jobs, 7 failed (lines 1, 2, 3, 5, 6 and 2 more)\n"},
  };
  for (const summary_case &c : cases) {
    SCOPED_TRACE(c.list);
    dir.write("list", c.list);
    const cli_result r = run_zembrix({"--jobs", "list"}, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.ends_with(c.summary)) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress line without a terminal";
  }
}

// Two kinds of refusal: words that stop the whole run with one message, and lines of a list that
// fail one by one, each with its prefix, while the run goes on to a summary. Both end in status
// 255.
TEST(Jobs, RefusesWhatCannotRun) {
  scratch_dir dir;
  dir.write("list", "-t\n");
  // The third line has -t beside --jobs, so it gets the message about mixed options and not the
  // one about nesting.
  dir.write("nested", "--jobs list\n--threads=2 --jobs list\n-t --jobs list\n");
  dir.write("broken", "-i 'open\n-i \"open\n-i x\\\n");
  struct refusal_case {
    args words;
    std::string err;  // the end of standard error
  };
  const refusal_case cases[] = {
      {{"--jobs", "list", "-t"},
       "Error: '-t' does not go with --jobs: each line of the job list gives its own options\n"},
      {{"--jobs", "list", "extra"},
       "Error: 'extra' does not go with --jobs: each line of the job list gives its own "
       "options\n"},
      {{"--any-png", "--jobs", "list"},
       "Error: '--any-png' does not go with --jobs: each line of the job list gives its own "
       "options\n"},
      {{"--jobs", "missing"},
       "Error: could not read the job list 'missing':\nNo such file or directory\n"},
      {{"--jobs", "."}, "Error: could not read the job list '.':\nIs a directory\n"},
      {{"--threads", "2", "-t"}, "Error: --threads goes with --jobs\n"},
      {{"--quiet", "-t"}, "Error: --quiet goes with --jobs\n"},
      {{"--jobs", "list", "--threads", "0"}, "Error: Invalid number of threads '0'\n"},
      {{"--jobs", "list", "--threads=2x"}, "Error: Invalid number of threads '2x'\n"},
      {{"--jobs", "nested"},
       "nested:1: Error: a line of a job list cannot run --jobs itself\n"
       "nested:2: Error: a line of a job list cannot run --jobs itself\n"
       "nested:3: Error: '-t' does not go with --jobs: each line of the job list gives its own "
       "options\n"
       "zembrix: 3 jobs, 3 failed (lines 1, 2, 3)\n"},
      {{"--jobs", "broken"},
       "broken:1: Error: a single quote (') is not closed on the line\n"
       "broken:2: Error: a double quote (\") is not closed on the line\n"
       "broken:3: Error: the line ends in a backslash: each command is one line\n"
       "zembrix: 3 jobs, 3 failed (lines 1, 2, 3)\n"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const cli_result r = run_zembrix(c.words, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
  }
}

TEST(Jobs, ReadsTheListFromStandardInput) {
  scratch_dir dir;
  dir.write(texture, noise(2048, 6));
  dir.write("list", "-c -a -i " + texture + " -o a.png\n-t\n");
  child run({"--jobs", "-"}, dir.path(), {dir / "list"});
  const cli_result r = run.wait();
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.starts_with("<stdin>:2: Error: no input specified for translation\n")) << r.err;
  EXPECT_TRUE(dir.exists("a.png"));
}

// ---- The order of lines that share files ---------------------------------------

// Each PNG goes to raw, and the raw file to CI4 on the next line: the second
// line must read what the first wrote, never the old file there.
TEST(Jobs, ALineWaitsForTheLineThatWritesItsInput) {
  constexpr int chains = 48;
  // The list gets a folder of its own, because dir and alone are compared as whole trees at the
  // end.
  scratch_dir alone, dir, lists;
  std::string text;
  std::vector<args> lines;
  for (int k = 0; k < chains; ++k) {
    const std::string n = std::to_string(k);
    const std::string png = std::string("p").append(n).append(".png");
    const std::string raw = std::string("r").append(n).append("_fmt.rgba_bpp.16_w.16_h.16.raw");
    for (const scratch_dir *d : {&alone, &dir}) {
      d->write("t.raw", noise(512, uint32_t(k + 10)));
      // 16 by 16 pixels of 16 bits are 512 bytes. Both folders use the same seed for a given k, so
      // their PNGs start out equal.
      ASSERT_EQ(run_zembrix({"-c", "-e", "rgba", "-d", "16", "-w", "16", "-h", "16", "-i", "t.raw",
                             "-o", png},
                            d->path())
                    .status,
                0);
      fs::remove(d->path() / "t.raw");
    }
    // Only dir gets an old raw file, with seeds from 1000 up against 10 to 57 for the PNGs. If the
    // second line of a pair ran too early, it would translate other pixels and its output would
    // differ from the one in alone.
    dir.write(raw, noise(512, uint32_t(k + 1000)));  // an old file, to be replaced first
    lines.push_back({"-c", "-a", "-i", png, "-o", raw});
    lines.push_back({"-t", "-a", "-i", raw, "-o",
                     std::string("c").append(n).append("_fmt.rgba_bpp.16_pal.16.raw"), "-l",
                     std::string("c").append(n).append(".pal")});
  }
  for (const args &l : lines) {
    ASSERT_EQ(run_zembrix(l, alone.path()).status, 0);
    // None of these words holds a space or a quote, so joining them with spaces gives the same
    // words back.
    for (const std::string &w : l) text += w + " ";
    text += "\n";
  }
  lists.write("chain", text);
  const cli_result r = run_zembrix({"--jobs", (lists / "chain").string(), "--threads", "8"},
                                   dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(dir), tree(alone));
}

TEST(Jobs, ALineWhoseInputsLineFailedFailsAsIfTheInputWereMissing) {
  scratch_dir dir;
  const std::string raw = "r_fmt.rgba_bpp.16_w.16_h.16.raw";
  const bytes old = noise(512, 7);
  dir.write(raw, old);  // it must not be read in place of what line 1 would write
  dir.write("list",
            "-c -a -i missing.png -o " + raw + "\n"
            "-t -a -i " + raw + " -o c_fmt.rgba_bpp.16_pal.16.raw -l c.pal\n"
            "-c -a -i c_fmt.rgba_bpp.16_pal.16_w.16_h.16.raw -g c.pal -o c.png\n"
            "-t -a -i " + raw + " -o other_fmt.i_bpp.8.raw\n");
  const cli_result r = run_zembrix({"--jobs", "list"}, dir.path());
  EXPECT_EQ(r.status, 255);
  const std::string err =
      "list:1: Error: Could not successfully read 'missing.png' as png image:\n"
      "list:1: No such file or directory\n"
      "list:2: Error: could not read in raw image '" + raw + "':\n"
      "list:2: No such file or directory\n"
      "list:2: note: line 1, which writes '" + raw + "', failed, so this line did not run\n"
      "list:4: Error: could not read in raw image '" + raw + "':\n"
      "list:4: No such file or directory\n"
      "list:4: note: line 1, which writes '" + raw + "', failed, so this line did not run\n"
      "zembrix: 4 jobs, 4 failed (lines 1, 2, 3, 4)\n";
  // Line 3 reads line 2's palette but names another image file: it waits
  // for line 2 (through c.pal) and fails after it.
  EXPECT_NE(r.err.find("list:3: note: line 2, which writes 'c.pal', failed"), std::string::npos)
      << r.err;
  std::string without_line_3;
  for (size_t start = 0; start < r.err.size();) {
    const size_t end = r.err.find('\n', start) + 1;
    if (!r.err.substr(start).starts_with("list:3: ")) without_line_3 += r.err.substr(start, end - start);
    start = end;
  }
  EXPECT_EQ(without_line_3, err);
  EXPECT_EQ(dir.read(raw), old);
  // Nothing but the two starting files may be there: no output of a skipped line, no palette, no
  // temporary.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"list", raw}));
}

// One colliding pair refuses the whole list, lines without a conflict included. The tree is
// compared before and after to show that nothing ran.
TEST(Jobs, LinesThatWouldOverwriteEachOtherAreRefusedBeforeAnyRuns) {
  struct collision {
    const char *name;
    std::string list;
    std::string err;  // after the line's prefix
  };
  const std::string in = "-c -a -i " + texture;
  const collision cases[] = {
      {"one name twice", in + " -o a.png\n" + in + " -o a.png\n",
       "list:2: Error: lines 1 and 2 both write 'a.png'\n"},
      {"two spellings", in + " -o a.png\n-t\n" + in + " -o ./sub/../a.png\n",
       "list:3: Error: lines 1 and 3 both write './sub/../a.png'\n"},
      {"through a link", in + " -o link.png\n" + in + " -o target.png\n",
       "list:2: Error: lines 1 and 2 both write 'target.png'\n"},
      {"palettes", "-t -a -i " + texture + " -o x_fmt.rgba_bpp.16_pal.16.raw -l p.pal\n" +
                       "-t -a -i " + texture + " -o y_fmt.rgba_bpp.16_pal.16.raw -l p.pal\n",
       "list:2: Error: lines 1 and 2 both write 'p.pal'\n"},
      {"a file an earlier line reads", in + " -o a.png\n-c -a -i a.png -o " + texture + "\n",
       "list:2: Error: line 2 writes '" + texture + "', which line 1 before it reads\n"},
      {"previews", "--guess -i " + texture + " --guess-png d\n--guess -i " + texture +
                       " --guess-png d/\n",
       "list:2: Error: lines 1 and 2 both write 'd/'\n"},
  };
  for (const collision &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    dir.write(texture, noise(2048, 8));
    // The folder must exist for "./sub/../a.png" to lead to a.png, and target.png must exist for
    // the link to lead to a file.
    fs::create_directory(dir / "sub");
    dir.write("target.png", "old");
    fs::create_symlink("target.png", dir / "link.png");
    dir.write("list", c.list);
    // Taken after the list itself is written, so that the list is in both trees.
    const auto before = tree(dir);
    const cli_result r = run_zembrix({"--jobs", "list"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_TRUE(r.err.ends_with(" none run: the job list was refused\n")) << r.err;
    EXPECT_EQ(tree(dir), before) << "a line ran";
  }

  // What is not a collision: a translation in place, two lines reading one
  // file, a device written by many.
  scratch_dir dir;
  dir.write(texture, noise(2048, 9));
  const std::string to_null = "-t -a -i " + texture + " -o /dev/null -f i -b 8\n";
  dir.write("list", "-t -a -i " + texture + " -o " + texture + "\n" + in + " -o a.png\n" +
                        to_null + to_null);
  const cli_result r = run_zembrix({"--jobs", "list"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.exists("a.png"));
}

// ---- The progress line -------------------------------------------------------------

TEST(Jobs, ProgressLineOnATerminalOnlyAndNotWithQuiet) {
  scratch_dir dir;
  dir.write(texture, noise(2048, 11));
  std::string text;
  for (int k = 0; k < 200; ++k) text += "-c -a -i " + texture + " -o o" + std::to_string(k) + ".png\n";
  text += "-t\n";
  dir.write("list", text);
  const std::string summary = "zembrix: 201 jobs, 1 failed (line 201)\n";

  // No input file, so standard input is /dev/null; true puts standard error on a pseudo-terminal.
  child on({"--jobs", "list", "--threads", "2"}, dir.path(), {std::nullopt, true});
  const cli_result shown = on.wait();
  EXPECT_EQ(shown.status, 255);
  // The terminal sees the progress drawn and then cleared before the
  // summary ("\r" ends each drawing; the pty turns "\n" into "\r\n").
  const size_t drawn = shown.err.find(" of 201 done, ");
  ASSERT_NE(drawn, std::string::npos) << shown.err;
  // Searched from the end, because the progress drawings come earlier in the same text and only
  // the last match is the summary.
  const size_t end = shown.err.rfind("zembrix: 201 jobs");
  ASSERT_NE(end, std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.substr(end), "zembrix: 201 jobs, 1 failed (line 201)\r\n");
  EXPECT_EQ(shown.err[end - 1], '\r') << "the progress line was not cleared";
  EXPECT_NE(shown.err.find("list:201: Error: no input specified for translation"),
            std::string::npos);

  // The terminal is kept and only --quiet is added, so the missing progress text is the option's
  // doing.
  child quiet({"--jobs", "list", "--quiet"}, dir.path(), {std::nullopt, true});
  const cli_result silent = quiet.wait();
  EXPECT_EQ(silent.err.find(" done, "), std::string::npos) << silent.err;
  EXPECT_TRUE(silent.err.ends_with("zembrix: 201 jobs, 1 failed (line 201)\r\n")) << silent.err;

  const cli_result file = run_zembrix({"--jobs", "list"}, dir.path());
  // Compared in full: one message and the summary, with no room for a progress line between them.
  EXPECT_EQ(file.err, "list:201: Error: no input specified for translation\n" + summary);
}

// ---- Interrupts ---------------------------------------------------------------------

// A job list of `lines` slow lines over one photograph of side `side`, each
// to a PNG of its own ("oK.png"), in `dir`; the photograph's name.
std::string slow_job_list(const scratch_dir &dir, int side, int lines) {
  const std::string photo = "photo_fmt.rgba_bpp.32_w." + std::to_string(side) + "_h." +
                            std::to_string(side) + ".raw";
  // 32 bits per pixel are 4 bytes, so side 256 gives 262144 bytes. The seed is fixed, so each
  // folder gets the same photograph for the same side.
  dir.write(photo, noise(size_t(side) * size_t(side) * 4, 12));
  std::string text;
  for (int k = 0; k < lines; ++k)
    text += "-c -a -i " + photo + " -o o" + std::to_string(k) + ".png --png-compression=small\n";
  dir.write("list", text);
  return photo;
}

// Waits until the file is there: the run's lines are running.
bool appears(const scratch_dir &dir, const std::string &name) {
  // The limit turns a run that never writes the file into a failed check in place of a hang. A
  // steady clock keeps changes of the system time out of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!dir.exists(name) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return dir.exists(name);
}

// A long job list stopped part way: no temporary is left, every output
// there is whole (as a single run writes it), some lines did not run, and
// the run ends by the signal.
TEST(Jobs, AnInterruptLeavesNoTemporaryAndNoHalfWrittenOutput) {
  scratch_dir reference;
  // The same photograph and options as in the interrupted runs, so this one PNG is what each
  // finished "oK.png" must equal.
  const std::string photo = slow_job_list(reference, 256, 1);
  ASSERT_EQ(run_zembrix({"-c", "-a", "-i", photo, "-o", "whole.png", "--png-compression=small"},
                        reference.path())
                .status,
            0);
  const bytes whole = reference.read("whole.png");

  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    scratch_dir dir;
    // Many more lines than can finish between the sight of o8.png and the signal, so that some are
    // left to be reported as not run.
    constexpr int lines = 2000;
    slow_job_list(dir, 256, lines);
    child run({"--jobs", "list", "--threads", "4"}, dir.path());
    // Once the ninth line's output is there, the run is well under way, and the signal arrives
    // while lines are being worked on. If the file never comes, the destructor of run ends the
    // process.
    ASSERT_TRUE(appears(dir, "o8.png"));
    kill(run.pid(), signal_number);
    const cli_result r = run.wait();
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_NE(r.err.find(" not run: interrupted\n"), std::string::npos) << r.err;

    int written = 0;
    for (const std::string &name : dir.entries()) {
      // Temporaries are hidden (".NAME.volkra-XXXXXX"); nothing else here is.
      EXPECT_NE(name[0], '.') << "a temporary was left: " << name;
      if (name.ends_with(".png")) {
        ++written;
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the bytes
        // of two images.
        EXPECT_TRUE(dir.read(name) == whole) << name << " is not whole";
      }
    }
    EXPECT_GE(written, 1);
    // Fewer outputs than lines shows that the signal really cut the run short.
    EXPECT_LT(written, lines);
  }
}

// Started under nohup, a run of many keeps running through a hang-up.
TEST(Jobs, AHangUpThatTheRunWasStartedToIgnoreIsIgnored) {
  scratch_dir dir;
  slow_job_list(dir, 128, 400);
  // The last value starts the program with SIGHUP ignored; standard error goes to a file, which
  // lets the text be compared exactly below.
  child run({"--jobs", "list", "--threads", "2"}, dir.path(), {std::nullopt, false, true});
  // The signal must arrive after the program has set up its own signal handling. Sent sooner, it
  // would only test the setting inherited at the start, not whether the program kept it.
  ASSERT_TRUE(appears(dir, "o2.png"));
  kill(run.pid(), SIGHUP);
  const cli_result r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zembrix: 400 jobs, 0 failed\n");
  // The output of the last of the 400 lines, which with status 0 shows that the list ran to its
  // end.
  EXPECT_TRUE(dir.exists("o399.png"));
}

// ---- A single run's ignored words -------------------------------------------------------

TEST(SingleRun, IgnoredWordsGetANoteAndChangeNothingElse) {
  struct ignored_case {
    args words;
    std::string named;  // what the note names
  };
  // Stray words are found before, between and after the options and are named in the order given.
  // After "--" even -t is a plain word, so the third case has four: three are named and one is
  // counted.
  const ignored_case cases[] = {
      {{"-c", "-a", "-i", texture, "-o", "a.png", "b.raw"}, "'b.raw' was ignored"},
      {{"b.raw", "-c", "-a", "-i", texture, "c.raw", "-o", "a.png"}, "'b.raw' and 'c.raw' were"},
      {{"-c", "-a", "-i", texture, "-o", "a.png", "--", "-t", "x", "y", "z"},
       "'-t', 'x', 'y' and 1 more were ignored"},
  };
  for (const ignored_case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    scratch_dir dir;
    dir.write(texture, noise(2048, 13));
    const cli_result r = run_zembrix(c.words, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.messages, "");
    ASSERT_EQ(r.notes.size(), 1u) << r.err;
    EXPECT_NE(r.notes[0].find(c.named), std::string::npos) << r.notes[0];
    // The note must also mention --jobs, not just the ignored words.
    EXPECT_NE(r.notes[0].find("--jobs"), std::string::npos) << r.notes[0];
    EXPECT_TRUE(dir.exists("a.png"));
  }
  scratch_dir dir;
  dir.write(texture, noise(2048, 14));
  // The same command without stray words must give no note at all.
  EXPECT_TRUE(run_zembrix({"-c", "-a", "-i", texture, "-o", "a.png"}, dir.path()).notes.empty());
}

}  // namespace
