// Output files replaced whole or not at all: what each kind of target gets,
// what a file that is never committed leaves, and what a replaced file keeps.
#include "cli_harness.h"
#include "output/output_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace zembrix_test;

// Writes `content` through a new output_file for `path`; commits when asked.
// The open's, close's or commit's result, the first that fails.
int write_through(const fs::path &path, const std::string &content, bool commit = true) {
  volkra::output_file file;
  if (file.open(path.c_str()) != 0) return -1;
  std::fputs(content.c_str(), file.stream());
  if (file.close() != 0) return -1;
  return commit ? file.commit() : 0;
}

mode_t mode_of(const fs::path &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OutputFile, AnExistingFileIsReplacedOnlyByTheCommit) {
  scratch_dir dir;
  dir.write("f", "old");
  volkra::output_file file;
  ASSERT_EQ(file.open((dir / "f").c_str()), 0);
  std::fputs("new content", file.stream());
  ASSERT_EQ(file.close(), 0);
  // The temporary lies beside its target, named for it and for the tool.
  const std::set<std::string> during = dir.entries();
  ASSERT_EQ(during.size(), 2u);
  const std::string temporary = *during.rbegin() == "f" ? *during.begin() : *during.rbegin();
  EXPECT_EQ(temporary.rfind(".f.volkra-", 0), 0u) << temporary;
  EXPECT_EQ(slurp(dir / "f"), "old");
  ASSERT_EQ(file.commit(), 0);
  EXPECT_EQ(slurp(dir / "f"), "new content");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"f"});
}

TEST(OutputFile, WhatIsNeverCommittedLeavesNothing) {
  scratch_dir dir;
  dir.write("f", "old");
  EXPECT_EQ(write_through(dir / "f", "new", false), 0);
  EXPECT_EQ(write_through(dir / "g", "new", false), 0);
  {
    volkra::output_file open_only;  // not even closed
    ASSERT_EQ(open_only.open((dir / "h").c_str()), 0);
    std::fputs("partial", open_only.stream());
  }
  EXPECT_EQ(dir.entries(), std::set<std::string>{"f"});
  EXPECT_EQ(slurp(dir / "f"), "old");
}

TEST(OutputFile, PermissionsPassToTheReplacementAndNewFilesFollowTheUmask) {
  scratch_dir dir;
  dir.write("script", "old");
  fs::permissions(dir / "script", fs::perms(0751));
  ASSERT_EQ(write_through(dir / "script", "new"), 0);
  EXPECT_EQ(mode_of(dir / "script"), 0751u);

  const mode_t old_mask = ::umask(027);
  const int result = write_through(dir / "fresh", "new");
  ::umask(old_mask);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(mode_of(dir / "fresh"), 0640u);
}

TEST(OutputFile, ALinkKeepsPointingAtTheReplacedFile) {
  scratch_dir dir;
  fs::create_directory(dir / "elsewhere");
  dir.write("elsewhere/target", "old");
  fs::create_symlink("elsewhere/target", dir / "link");
  ASSERT_EQ(write_through(dir / "link", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(slurp(dir / "elsewhere/target"), "new");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"elsewhere", "link"}));

  // A link to nothing yet is written through: the file it names is made.
  fs::create_symlink("made", dir / "dangling");
  ASSERT_EQ(write_through(dir / "dangling", "new"), 0);
  EXPECT_EQ(slurp(dir / "made"), "new");
}

TEST(OutputFile, AHardLinkKeepsTheOldContent) {
  scratch_dir dir;
  dir.write("f", "old");
  fs::create_hard_link(dir / "f", dir / "twin");
  ASSERT_EQ(write_through(dir / "f", "new"), 0);
  EXPECT_EQ(slurp(dir / "f"), "new");
  EXPECT_EQ(slurp(dir / "twin"), "old");
}

TEST(OutputFile, TargetsThatAreNoFilesFailOrAreWrittenAsTheyStand) {
  scratch_dir dir;
  fs::create_directory(dir / "folder");
  const struct {
    fs::path path;
    int error;  // 0: written directly
  } cases[] = {
      {dir / "folder", EISDIR},
      {"", ENOENT},
      {dir / "missing/f", ENOENT},
      {"/dev/null", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    volkra::output_file file;
    EXPECT_EQ(file.open(c.path.c_str()), c.error == 0 ? 0 : -1);
    EXPECT_EQ(errno, c.error);
  }
  // A full device fails when the buffered bytes leave at the close.
  volkra::output_file full;
  ASSERT_EQ(full.open("/dev/full"), 0);
  std::fputs("x", full.stream());
  errno = 0;
  EXPECT_EQ(full.close(), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"folder"});
}

TEST(OutputFile, AFifoIsWrittenDirectly) {
  scratch_dir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that waits for nothing, so that opening the writer end returns.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(write_through(fifo, "through"), 0);
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_EQ(std::string(got), "through");
  ::close(reader);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"fifo"});
}

TEST(OutputFile, ReadOnlyTargetsAndFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files; permissions cannot be tested";
  scratch_dir dir;
  dir.write("ro_file", "old");
  fs::permissions(dir / "ro_file", fs::perms(0444));
  errno = 0;
  EXPECT_EQ(write_through(dir / "ro_file", "new"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(slurp(dir / "ro_file"), "old");

  // A writable file in a folder that takes no new file is written in place,
  // cut to the new length only once it is complete.
  fs::create_directory(dir / "ro");
  dir.write("ro/f", "old and long");
  fs::permissions(dir / "ro", fs::perms(0555));
  EXPECT_EQ(write_through(dir / "ro/f", "new"), 0);
  EXPECT_EQ(slurp(dir / "ro/f"), "new");
  errno = 0;
  EXPECT_EQ(write_through(dir / "ro/g", "new"), -1);
  EXPECT_EQ(errno, EACCES);
  fs::permissions(dir / "ro", fs::perms(0755));
}

// A disk that fills part way through the write: only a small filesystem of
// its own shows it, so the test needs to mount one.
TEST(OutputFile, AWriteThatFailsPartWayLeavesTheOldFile) {
  scratch_dir dir;
  fs::create_directory(dir / "small");
  if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  const std::string old(6000, 'o');
  dir.write("small/f", old);
  errno = 0;  // the failed write's cause is what the close reports
  EXPECT_EQ(write_through(dir / "small/f", std::string(64 * 1024, 'n')), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(slurp(dir / "small/f"), old);
  std::set<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir / "small"))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"f"});
  ::umount((dir / "small").c_str());
}

}  // namespace
