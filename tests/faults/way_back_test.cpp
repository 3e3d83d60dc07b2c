// The way back of a replaced palette where the folder takes no hard link
// (the fault shim's failing link says EPERM, as such a file system does):
// the old file itself moves aside just before its replacement, and comes
// back, the same file, when the image's rename fails.
#include "cli_harness.h"
#include "fault_shim.h"
#include "staged_output.h"
#include "output/output_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

using namespace zembrix_test;

ino_t inode_of(const fs::path &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(WayBack, WithoutHardLinksTheOldFileMovesAsideAndBack) {
  for (const bool image_fails : {false, true}) {
    SCOPED_TRACE(image_fails ? "the image's rename fails" : "both renames succeed");
    scratch_dir dir;
    dir.write("pal", "old palette");
    dir.write("img", "old image");
    const ino_t old_palette = inode_of(dir / "pal");
    volkra::output_file palette, image;
    ASSERT_TRUE(stage_file(palette, dir / "pal", "new palette"));
    ASSERT_TRUE(stage_file(image, dir / "img", "new image"));
    if (image_fails) {
      for (const std::string &name : dir.entries())
        if (name.rfind(".img.volkra-", 0) == 0) fs::remove(dir / name);
    }
    volkra::output_file *const both[] = {&palette, &image};
    fault_arm("link", 1);
    const int result = volkra::commit_all(both);
    // The palette's way back, and the image's spare link (which lets its
    // old content go after the folder is unlocked).
    EXPECT_EQ(fault_disarm(), 2) << "one way back, for the palette, and the image's link";
    if (image_fails) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(slurp(dir / "pal"), "old palette");
      EXPECT_EQ(inode_of(dir / "pal"), old_palette) << "the old file itself is back";
      EXPECT_EQ(slurp(dir / "img"), "old image");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(slurp(dir / "pal"), "new palette");
      EXPECT_EQ(slurp(dir / "img"), "new image");
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"img", "pal"}));
  }
}

}  // namespace
