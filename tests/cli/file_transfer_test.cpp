// Whole-file transfer between files and buffers.
#include "file_transfer.h"

#include "cli_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

using zembrix_test::bytes;
using zembrix_test::scratch_dir;

// Runs read_file_to_buffer and write_buffer_to_file on real files and devices, mostly inside a
// scratch_dir local to the test. Reads are judged by the returned count, or by -1 with errno, and
// by the bytes in the buffer. Writes go through a volkra::output_file, whose commit() puts the
// content in place, so the target is looked at before and after that call. errno is zeroed ahead
// of each call expected to fail, so that a stale value cannot satisfy the check.
TEST(ReadFile, FixedSizeTakesTheFirstBytes) {
  scratch_dir dir;
  dir.write("f", bytes{1, 2, 3, 4, 5});
  bytes buffer(3, 0);
  EXPECT_EQ(read_file_to_buffer(buffer.data(), 3, (dir / "f").c_str()), 0);
  EXPECT_EQ(buffer, (bytes{1, 2, 3}));
}

TEST(ReadFile, FixedSizeRefusesAShortFile) {
  scratch_dir dir;
  dir.write("f", bytes{1, 2});
  bytes buffer(3, 0xEE);
  errno = 0;
  EXPECT_EQ(read_file_to_buffer(buffer.data(), 3, (dir / "f").c_str()), -1);
  EXPECT_EQ(errno, EINVAL) << "a short file is no failed call, so its cause is EINVAL";
}

TEST(ReadFile, WholeFileStopsAtTheCapacity) {
  scratch_dir dir;
  dir.write("f", bytes{1, 2, 3, 4, 5, 6});
  // The filler 0xEE differs from every byte of the file, so a write past index 3 would show.
  bytes buffer(8, 0xEE);
  // A size of -1 asks for the whole file, and the result is then the count read: 4 of the 6 bytes
  // at capacity 4, all 6 at capacity 8.
  EXPECT_EQ(read_file_to_buffer(buffer.data(), -1, (dir / "f").c_str(), 4), 4);
  EXPECT_EQ(buffer, (bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE})) << "nothing past the capacity";
  EXPECT_EQ(read_file_to_buffer(buffer.data(), -1, (dir / "f").c_str(), 8), 6);
}

TEST(ReadFile, WholeFileOfAnEmptyFileIsZero) {
  scratch_dir dir;
  dir.write("f", bytes{});
  bytes buffer(4, 0);
  EXPECT_EQ(read_file_to_buffer(buffer.data(), -1, (dir / "f").c_str(), 4), 0);
}

TEST(ReadFile, FailuresCarryTheSystemError) {
  scratch_dir dir;
  bytes buffer(4, 0);
  errno = 0;
  EXPECT_EQ(read_file_to_buffer(buffer.data(), 4, (dir / "missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(read_file_to_buffer(buffer.data(), 4, dir.path().c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  // The file is missing too, so EINVAL here shows that the null buffer is refused before the file
  // is opened; otherwise errno would be ENOENT.
  EXPECT_EQ(read_file_to_buffer(nullptr, 4, (dir / "missing").c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(WriteFile, ReplacesTheFileOnlyWhenCommitted) {
  scratch_dir dir;
  dir.write("f", bytes(100, 7));
  const bytes content{9, 8, 7};
  {
    volkra::output_file file;
    EXPECT_EQ(write_buffer_to_file(content.data(), 3, (dir / "f").c_str(), file), 0);
    EXPECT_EQ(dir.read("f"), bytes(100, 7));
    EXPECT_EQ(file.commit(), 0);
  }
  EXPECT_EQ(dir.read("f"), content);
  {
    volkra::output_file file;
    // Zero bytes is a valid size: the commit must still create the file, empty.
    EXPECT_EQ(write_buffer_to_file(content.data(), 0, (dir / "g").c_str(), file), 0);
    EXPECT_EQ(file.commit(), 0);
  }
  EXPECT_TRUE(dir.exists("g"));
  EXPECT_TRUE(dir.read("g").empty());
  {
    volkra::output_file file;  // written, never committed
    EXPECT_EQ(write_buffer_to_file(content.data(), 3, (dir / "h").c_str(), file), 0);
  }
  // The full listing shows that neither "h" nor a temporary for it stays behind.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"f", "g"}));
}

TEST(WriteFile, AFullDiskIsAFailure) {
  // A few bytes sit in the stream's buffer until the close, which fails.
  const bytes content(10, 1);
  volkra::output_file file;
  errno = 0;
  EXPECT_EQ(write_buffer_to_file(content.data(), 10, "/dev/full", file), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A megabyte is more than a usual stream buffer holds, so the failure comes up while writing,
  // not at the close.
  const bytes big(1 << 20, 1);
  errno = 0;
  EXPECT_EQ(write_buffer_to_file(big.data(), int32_t(big.size()), "/dev/full", file), -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(WriteFile, AMissingFolderIsAFailure) {
  scratch_dir dir;
  const bytes content(1, 1);
  volkra::output_file file;
  errno = 0;
  EXPECT_EQ(write_buffer_to_file(content.data(), 1, (dir / "nodir/f").c_str(), file), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
