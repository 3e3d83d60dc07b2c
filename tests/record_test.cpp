/*
 * Holds raw_valid_combo to exactly 1, not just nonzero, for one combination.
 */
#include "libvolkra.h"

#include <gtest/gtest.h>

TEST(Record, Placeholder) { EXPECT_EQ(raw_valid_combo(3, 16, 256), 1); }
