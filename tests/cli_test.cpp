/*
 * Checks that a run without arguments reports an error, prints the help and still exits with 0.
 */
#include "cli_harness.h"

#include <gtest/gtest.h>

using namespace zembrix_test;

TEST(Cli, NoArguments) {
  scratch_dir dir;
  const cli_result r = run_zembrix({}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Error: No operation specified\n");
  EXPECT_EQ(r.out.substr(0, 13), "zembrix help\n");
}
