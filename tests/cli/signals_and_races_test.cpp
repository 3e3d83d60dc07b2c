// Runs cut short by a signal, and runs that write the same files at once.
//
// A run stopped by SIGINT, SIGTERM or SIGHUP while it waits (its image goes
// to a FIFO that nobody reads, its palette already written to a temporary)
// ends as the signal would and leaves no temporary and every target as it
// was. Two runs that write one image and palette pair at the same time leave
// a pair that comes whole from one of them.
#include "cli_harness.h"
#include "png_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zembrix_test;
using args = std::vector<std::string>;

// Starts the tool in `cwd` with standard input from /dev/null and its
// output streams thrown away: its process id.
pid_t start_zembrix(const args &arguments, const fs::path &cwd) {
  exec_args command("zembrix", arguments);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(127);
    setenv("LC_ALL", "C", 1);
    execv(ZEMBRIX_BIN, command.argv.data());
    _exit(127);
  }
  return pid;
}

// Waits until `folder` holds a temporary (a ".NAME.volkra-" file): true,
// or false after ten seconds.
bool wait_for_temporary(const fs::path &folder) {
  for (int k = 0; k < 1000; ++k) {
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".volkra-") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every name under `dir`, folders' contents as "folder/name".
std::set<std::string> names_under(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

const bytes grey8 = {0x00, 0x10, 0x20, 0x30, 0xC0, 0xD0, 0xE0, 0xF0};

class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, RemovesItsTemporariesAndEndsAsTheSignalWould) {
  const int signal_number = GetParam();
  scratch_dir dir;
  dir.write("in.raw", grey8);
  dir.write("out.pal", bytes{0x01, 0x02});
  ASSERT_EQ(::mkfifo((dir / "img.fifo").c_str(), 0600), 0);
  const pid_t pid = start_zembrix({"-t", "-i", "in.raw", "-e", "i", "-d", "8", "-w", "4", "-h",
                                   "2", "-o", "img.fifo", "-f", "rgba", "-b", "16", "-p", "256",
                                   "-l", "out.pal"},
                                  dir.path());
  ASSERT_GT(pid, 0);
  const bool waiting = wait_for_temporary(dir.path());
  ::kill(pid, signal_number);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(waiting) << "the run made no temporary for its palette";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"img.fifo", "in.raw", "out.pal"}));
  EXPECT_EQ(dir.read("out.pal"), (bytes{0x01, 0x02}));
}

INSTANTIATE_TEST_SUITE_P(Cli, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// The previews of a guess: the first is written to its temporary, the second
// is a FIFO that nobody reads. Interrupted, the run leaves only what was
// there.
TEST(InterruptedGuess, LeavesNoPreview) {
  scratch_dir dir;
  bytes texture(2048);
  for (size_t k = 0; k < texture.size(); ++k) texture[k] = uint8_t(k * 7 % 251);
  dir.write("tex.bin", texture);
  const args guess = {"--guess=2", "-i", "tex.bin", "--guess-png", "prev"};
  const cli_result first = run_zembrix(guess, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::string> previews;
  for (const auto &entry : fs::directory_iterator(dir / "prev"))
    previews.push_back(entry.path().filename().string());
  std::sort(previews.begin(), previews.end());
  ASSERT_EQ(previews.size(), 2u);
  fs::remove_all(dir / "prev");
  fs::create_directory(dir / "prev");
  ASSERT_EQ(::mkfifo((dir / "prev" / previews[1]).c_str(), 0600), 0);

  const pid_t pid = start_zembrix(guess, dir.path());
  ASSERT_GT(pid, 0);
  const bool waiting = wait_for_temporary(dir / "prev");
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(waiting) << "the run made no temporary for its first preview";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(names_under(dir.path()),
            (std::set<std::string>{"prev", "prev/" + previews[1], "tex.bin"}));
}

// ---- Two runs, one pair ------------------------------------------------------------

// A 64 x 64 RGBA PNG of made-up colours, different for each seed.
void write_png(const fs::path &path, uint32_t seed) {
  png_files::png_fixture f;
  f.width = f.height = 64;
  f.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  f.samples = png_files::noise(64 * 64 * 4, seed);
  png_files::write_fixture(path, f);
}

TEST(TwoRuns, OnePairComesWholeFromOneOfThem) {
  scratch_dir dir;
  write_png(dir / "A.png", 1);
  write_png(dir / "B.png", 2);
  const auto command = [](const std::string &input) {
    return args{"-c", "-i", input, "-o", "race.ci", "-f", "rgba", "-b", "16", "-p", "256", "-l",
                "race.pal"};
  };
  // Each run's pair, made alone.
  std::map<std::string, std::pair<bytes, bytes>> made;
  for (const std::string input : {"A.png", "B.png"}) {
    const cli_result r = run_zembrix(command(input), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    made[input] = {dir.read("race.ci"), dir.read("race.pal")};
  }
  ASSERT_NE(made["A.png"], made["B.png"]);

  int mixed = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t a = start_zembrix(command("A.png"), dir.path());
    const pid_t b = start_zembrix(command("B.png"), dir.path());
    int status_a = 0, status_b = 0;
    ASSERT_EQ(waitpid(a, &status_a, 0), a);
    ASSERT_EQ(waitpid(b, &status_b, 0), b);
    ASSERT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0);
    ASSERT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0);
    const std::pair<bytes, bytes> pair{dir.read("race.ci"), dir.read("race.pal")};
    if (pair != made["A.png"] && pair != made["B.png"]) ++mixed;
  }
  EXPECT_EQ(mixed, 0) << "rounds whose image and palette came from different runs";
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"A.png", "B.png", "race.ci", "race.pal"}));
}

}  // namespace
