// Pipes and other streams: raw images and palettes read from a pipe,
// /dev/stdin or a descriptor as far as they are needed, outputs written to
// /dev/stdout as it stands (a pipe, or a file the shell appends to), and "-"
// still a file of that name.
#include "cli_harness.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

struct piped_result {
  int status = -1;
  std::string err;
  bytes out;  // what went to standard output, when it was a pipe
};

// Runs the tool in `cwd` with `input` fed through a pipe on standard input
// (and, when `extra_fd` >= 3, through a second pipe on that descriptor),
// and standard output a pipe whose bytes are returned, or the descriptor
// `out_fd` when that is not -1.
piped_result run_piped(const args &arguments, const fs::path &cwd, const bytes &input,
                       int out_fd = -1, int extra_fd = -1, const bytes &extra = {}) {
  std::signal(SIGPIPE, SIG_IGN);  // a run that stops reading early is no failure here
  int in_pipe[2], out_pipe[2], extra_pipe[2] = {-1, -1};
  // Closed on exec: the run holds only the ends it is given, so that it sees
  // the end of its input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (extra_fd >= 3 && pipe2(extra_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  scratch_dir capture;
  const fs::path err_path = capture / "stderr";
  exec_args command("zembrix", arguments);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(in_pipe[0], 0) < 0 || dup2(out_fd >= 0 ? out_fd : out_pipe[1], 1) < 0 ||
        dup2(err, 2) < 0 || (extra_fd >= 3 && dup2(extra_pipe[0], extra_fd) < 0) ||
        chdir(cwd.c_str()) != 0)
      _exit(127);
    setenv("LC_ALL", "C", 1);
    execv(ZEMBRIX_BIN, command.argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (extra_pipe[0] >= 0) close(extra_pipe[0]);
  // Written while the run reads, so that neither waits for the other.
  const auto feed = [](int fd, const bytes &data) {
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  };
  std::thread writer(feed, in_pipe[1], input);
  std::thread extra_writer(feed, extra_pipe[1], extra);
  piped_result result;
  uint8_t buffer[65536];
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
    result.out.insert(result.out.end(), buffer, buffer + n);
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  writer.join();
  extra_writer.join();
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.err = slurp(err_path);
  return result;
}

// 4 x 2 i8 pixels, and the same as ia8 (intensity in the high half).
const bytes grey8 = {0x00, 0x10, 0x20, 0x30, 0xC0, 0xD0, 0xE0, 0xF0};
const bytes grey8_as_ia8 = {0x0F, 0x1F, 0x2F, 0x3F, 0xCF, 0xDF, 0xEF, 0xFF};
const args i8_in = {"-e", "i", "-d", "8", "-w", "4", "-h", "2"};
const args ia8_out = {"-f", "ia", "-b", "8"};

TEST(Pipes, AnImageFromAPipeToAPipe) {
  scratch_dir dir;
  // A longer stream is read only as far as the image: the rest stays unread.
  bytes longer = grey8;
  longer.resize(1 << 20, 0x55);
  for (const bytes &input : {grey8, longer}) {
    const piped_result r = run_piped(args{"-t", "-i", "/dev/stdin", "-o", "/dev/stdout"} + i8_in +
                                         ia8_out,
                                     dir.path(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, grey8_as_ia8);
  }
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

TEST(Pipes, AShortStreamIsAShortFile) {
  scratch_dir dir;
  const bytes shorter(grey8.begin(), grey8.end() - 1);
  const piped_result r = run_piped(args{"-t", "-i", "/dev/stdin", "-o", "out.raw"} + i8_in +
                                       ia8_out,
                                   dir.path(), shorter);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.substr(0, r.err.find("note: ")),
            "Error: could not read in raw image '/dev/stdin':\nInvalid argument\n");
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

// An odd 4-bit image: the byte of its last pixel may be missing, as in a
// file.
TEST(Pipes, TheLastByteOfAnOddFourBitImageIsOptional) {
  scratch_dir dir;
  const args i4_3x1 = {"-e", "i", "-d", "4", "-w", "3", "-h", "1", "-f", "i", "-b", "8"};
  const piped_result whole =
      run_piped(args{"-t", "-i", "/dev/stdin", "-o", "/dev/stdout"} + i4_3x1, dir.path(),
                bytes{0x12, 0x30});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, (bytes{0x11, 0x22, 0x33}));
  const piped_result cut =
      run_piped(args{"-t", "-i", "/dev/stdin", "-o", "/dev/stdout"} + i4_3x1, dir.path(),
                bytes{0x12});
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.out, (bytes{0x11, 0x22, 0x00}));
}

// A palette through a second pipe (as a process substitution gives it): read
// to its end, at most as many entries as the palette holds.
TEST(Pipes, APaletteFromAPipe) {
  scratch_dir dir;
  dir.write("ci.raw", bytes{0x01, 0x23});  // 2 x 2, 4-bit
  bytes palette;
  for (int k = 0; k < 40; ++k) palette.insert(palette.end(), {uint8_t(2 * k + 1), uint8_t(k)});
  const args translate = {"-t", "-i", "ci.raw", "-e", "rgba", "-d", "16", "-q", "16", "-g",
                          "/dev/fd/5", "-w", "2", "-h", "2", "-o", "/dev/stdout", "-f", "rgba",
                          "-b", "16"};
  const piped_result r = run_piped(translate, dir.path(), {}, -1, 5, palette);
  EXPECT_EQ(r.status, 0) << r.err;
  // Entries 0..3, most significant byte first.
  EXPECT_EQ(r.out, (bytes{0x00, 0x01, 0x01, 0x03, 0x02, 0x05, 0x03, 0x07}));
  const piped_result empty = run_piped(translate, dir.path(), {}, -1, 5, {});
  EXPECT_EQ(empty.status, 255);
  EXPECT_EQ(empty.err, "Error: could not read in palette file '/dev/fd/5':\nInvalid argument\n");
}

// Several runs into the one standard output of a shell's group, a file it
// appends to: each run's bytes follow the last one's, and the file is the
// same file afterwards (not one that replaced it). Named /dev/fd/1, which
// is /dev/stdout's own target: a tool that took /dev/stdout for a file to
// replace would, run by root, replace the system's /dev/stdout link.
TEST(Pipes, RunsIntoStandardOutputFollowEachOther) {
  scratch_dir dir;
  dir.write("in.raw", grey8);
  dir.write("all.raw", bytes{0xAA});
  const int out = open((dir / "all.raw").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(out, 0);
  for (const args &format : {ia8_out, args{"-f", "i", "-b", "8"}}) {
    const piped_result r =
        run_piped(args{"-t", "-i", "in.raw", "-o", "/dev/fd/1"} + i8_in + format, dir.path(),
                  {}, out);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  close(out);
  bytes expected{0xAA};
  expected.insert(expected.end(), grey8_as_ia8.begin(), grey8_as_ia8.end());
  expected.insert(expected.end(), grey8.begin(), grey8.end());
  EXPECT_EQ(dir.read("all.raw"), expected);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"all.raw", "in.raw"}));
}

// "-" names a file, as it always did: standard input is not read.
TEST(Pipes, ADashIsAFileOfThatName) {
  scratch_dir dir;
  dir.write("-", grey8);
  const piped_result r = run_piped(args{"-t", "-i", "-", "-o", "/dev/stdout"} + i8_in + ia8_out,
                                   dir.path(), bytes(8, 0x77));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, grey8_as_ia8);
}

}  // namespace
