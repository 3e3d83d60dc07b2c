// Output files put in place as a set: all of them or none, each failed
// rename taken back with the files before it, commits of many threads that
// share folders, a signal that a commit holds back, folders made for
// outputs, and names of open descriptors.
#include "cli_harness.h"
#include "output/output_set.h"
#include "staged_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zembrix_test;

// The temporary that an open output file holds beside `target` in `dir`.
std::string temporary_of(const scratch_dir &dir, const std::string &target) {
  for (const std::string &name : dir.entries())
    if (name.rfind("." + target + ".volkra-", 0) == 0) return name;
  return "";
}

// Commits `files`, which must fail with `error` at the file `index`.
void expect_commit_fails(std::span<volkra::output_file *const> files, int error, size_t index) {
  size_t failed = 99;
  errno = 0;
  EXPECT_EQ(volkra::commit_all(files, &failed), -1);
  EXPECT_EQ(errno, error);
  EXPECT_EQ(failed, index);
}

TEST(OutputSet, PutsEveryFileInPlace) {
  scratch_dir dir;
  dir.write("img", "old image");
  volkra::output_file palette, image;
  ASSERT_TRUE(stage_file(palette, dir / "pal", "new palette"));
  ASSERT_TRUE(stage_file(image, dir / "img", "new image"));
  volkra::output_file *const both[] = {&palette, &image};
  ASSERT_EQ(volkra::commit_all(both), 0);
  EXPECT_EQ(slurp(dir / "pal"), "new palette");
  EXPECT_EQ(slurp(dir / "img"), "new image");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"img", "pal"})) << "no way back is left";
}

// The last file's rename fails (its temporary has gone): the palette put in
// place before it is taken back, an old one restored, a new one removed.
TEST(OutputSet, AFailedRenameTakesBackTheFilesBeforeIt) {
  for (const bool palette_existed : {true, false}) {
    SCOPED_TRACE(palette_existed ? "old palette" : "no palette before");
    scratch_dir dir;
    if (palette_existed) dir.write("pal", "old palette");
    dir.write("img", "old image");
    volkra::output_file palette, image;
    ASSERT_TRUE(stage_file(palette, dir / "pal", "new palette"));
    ASSERT_TRUE(stage_file(image, dir / "img", "new image"));
    ASSERT_EQ(fs::remove(dir / temporary_of(dir, "img")), true);
    volkra::output_file *const both[] = {&palette, &image};
    expect_commit_fails(both, ENOENT, 1);
    EXPECT_EQ(slurp(dir / "img"), "old image");
    if (palette_existed) {
      EXPECT_EQ(slurp(dir / "pal"), "old palette");
    } else {
      EXPECT_FALSE(dir.exists("pal"));
    }
    std::set<std::string> expected{"img"};
    if (palette_existed) expected.insert("pal");
    EXPECT_EQ(dir.entries(), expected) << "no temporary and no way back is left";
  }
}

TEST(OutputSet, AFileNotClosedIsRefusedBeforeAnythingMoves) {
  scratch_dir dir;
  dir.write("a", "old a");
  volkra::output_file a, b;
  ASSERT_TRUE(stage_file(a, dir / "a", "new a"));
  ASSERT_EQ(b.open((dir / "b").c_str()), 0);  // still open
  volkra::output_file *const both[] = {&a, &b};
  expect_commit_fails(both, EINVAL, 1);
  EXPECT_EQ(slurp(dir / "a"), "old a");
}

// Files written directly (a device) have their bytes already: a set of
// them alone, or beside replaced files, commits.
TEST(OutputSet, FilesWrittenDirectlyTakeNoPart) {
  scratch_dir dir;
  volkra::output_file device, file;
  ASSERT_TRUE(stage_file(device, "/dev/null", "x"));
  ASSERT_TRUE(stage_file(file, dir / "f", "new"));
  volkra::output_file *const both[] = {&device, &file};
  ASSERT_EQ(volkra::commit_all(both), 0);
  EXPECT_EQ(slurp(dir / "f"), "new");
}

// Threads that each commit pairs into two shared folders, half of them in
// one order of the folders, half in the other, and all writing one shared
// pair too: none waits for ever, and every pair holds the files of one
// commit.
TEST(OutputSet, ThreadsSharingFoldersTakeTurns) {
  scratch_dir dir;
  fs::create_directory(dir / "x");
  fs::create_directory(dir / "y");
  constexpr int threads = 8;
  constexpr int rounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const fs::path first = dir / (t % 2 == 0 ? "x" : "y");
      const fs::path second = dir / (t % 2 == 0 ? "y" : "x");
      for (int round = 0; round < rounds; ++round) {
        const std::string mark = std::to_string(t) + "." + std::to_string(round);
        volkra::output_file own_a, own_b, shared_a, shared_b;
        if (!stage_file(own_a, first / ("own" + std::to_string(t)), mark) ||
            !stage_file(own_b, second / ("own" + std::to_string(t)), mark) ||
            !stage_file(shared_a, first / "shared", mark) ||
            !stage_file(shared_b, second / "shared", mark)) {
          ++failures;
          continue;
        }
        volkra::output_file *const own[] = {&own_a, &own_b};
        volkra::output_file *const shared[] = {&shared_a, &shared_b};
        if (volkra::commit_all(own) != 0 || volkra::commit_all(shared) != 0) ++failures;
      }
    });
  }
  for (std::thread &w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(slurp(dir / "x/shared"), slurp(dir / "y/shared")) << "a pair of two commits";
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(slurp(dir / "x" / ("own" + std::to_string(t))),
              std::to_string(t) + "." + std::to_string(rounds - 1));
  for (const char *folder : {"x", "y"})
    for (const auto &entry : fs::directory_iterator(dir / folder))
      EXPECT_EQ(entry.path().filename().string().find(".volkra-"), std::string::npos)
          << entry.path();
}

// A signal that a handler held back (as the tool's does) stops every commit
// that comes after it before it moves anything, and is raised again when
// the commit ends, to end the process as the handler would. The handler
// state lasts for the process, so this runs in a child.
void holding_handler(int signal_number) {
  if (volkra::defer_signal(signal_number)) return;
  volkra::remove_temporaries();
  _exit(40 + signal_number);
}

TEST(OutputSet, AHeldSignalStopsTheCommitAndIsRaisedAgain) {
  scratch_dir dir;
  dir.write("pal", "old palette");
  dir.write("img", "old image");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGUSR1, holding_handler);
    volkra::output_file palette, image;
    if (!stage_file(palette, dir / "pal", "new") || !stage_file(image, dir / "img", "new"))
      _exit(1);
    // A signal that arrived with no commit under way: the handler goes on
    // (here it only notes it), and no commit may start after it.
    if (volkra::defer_signal(SIGUSR1)) _exit(2);
    volkra::output_file *const both[] = {&palette, &image};
    volkra::commit_all(both);  // raises SIGUSR1 again at its end
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 40 + SIGUSR1);
  EXPECT_EQ(slurp(dir / "pal"), "old palette");
  EXPECT_EQ(slurp(dir / "img"), "old image");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"img", "pal"}));
}

TEST(NewFolder, GoesAgainUnlessKept) {
  scratch_dir dir;
  {
    volkra::new_folder folder;
    ASSERT_EQ(folder.make((dir / "made").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "made"));
  }
  EXPECT_FALSE(fs::exists(dir / "made"));
  {
    volkra::new_folder folder;
    ASSERT_EQ(folder.make((dir / "kept").c_str()), 0);
    folder.keep();
  }
  EXPECT_TRUE(fs::is_directory(dir / "kept"));
  // One that was there before stays, as does one that is not empty.
  {
    volkra::new_folder folder;
    ASSERT_EQ(folder.make((dir / "kept").c_str()), 0);
  }
  EXPECT_TRUE(fs::is_directory(dir / "kept"));
  errno = 0;
  volkra::new_folder missing;
  EXPECT_EQ(missing.make((dir / "no/such").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(NewFolder, RemoveTemporariesTakesItWithItsFiles) {
  scratch_dir dir;
  volkra::new_folder folder;
  ASSERT_EQ(folder.make((dir / "made").c_str()), 0);
  volkra::output_file file;
  ASSERT_TRUE(stage_file(file, dir / "made/f", "new"));
  volkra::remove_temporaries();
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

// A name of an open descriptor is written through it: from its offset,
// appending where it appends, the file at its other name never replaced.
TEST(OutputFile, ANameOfAnOpenDescriptorIsWrittenThroughIt) {
  scratch_dir dir;
  dir.write("log", "old,");
  const int fd = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before{};
  ASSERT_EQ(::fstat(fd, &before), 0);
  fs::create_symlink("/dev/fd/" + std::to_string(fd), dir / "link");
  const std::string names[] = {"/dev/fd/" + std::to_string(fd),
                               "/proc/self/fd/" + std::to_string(fd), (dir / "link").string()};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    volkra::output_file file;
    ASSERT_TRUE(stage_file(file, name, "new,"));
    ASSERT_EQ(file.commit(), 0);
  }
  ::close(fd);
  EXPECT_EQ(slurp(dir / "log"), "old,new,new,new,");
  struct stat after{};
  ASSERT_EQ(::stat((dir / "log").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"link", "log"}));
}

}  // namespace
