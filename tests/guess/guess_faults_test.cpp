// The guess when allocations fail: every failure the ranking can meet ends
// in -1 with errno ENOMEM and no row written, never in an exception that
// crosses the C interface.
#include "fault_shim.h"
#include "libvolkra.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

struct guess_input {
  const char *what;
  std::vector<uint8_t> data;
  std::vector<uint16_t> palette;
  bool named;
};

[[maybe_unused]] std::vector<uint8_t> bytes(size_t n, uint32_t seed, bool smooth) {
  std::vector<uint8_t> data(n);
  uint32_t state = seed;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    data[i] = smooth ? uint8_t(i / 3 + (state >> 30)) : uint8_t(state >> 24);
  }
  return data;
}

TEST(GuessFaults, EveryFailedAllocationEndsInEnomem) {
#ifdef ZEMBRIX_SANITIZED
  GTEST_SKIP() << "the fault shim replaces malloc, as the sanitizers do";
#else
  const guess_input inputs[] = {
      {"an exact fit", bytes(2048, 1, true), {}, false},
      {"noise, read in part", bytes(1021, 2, false), {}, false},
      {"indices with a named reading", bytes(512, 3, true),
       std::vector<uint16_t>(256, uint16_t(0xF00F)), true},
  };
  for (const guess_input &in : inputs) {
    raw_guess_constraints known{};
    if (!in.palette.empty()) {
      known.palette = in.palette.data();
      known.pal_entries = int32_t(in.palette.size());
    }
    raw_guess named{RAW_FMT_RGBA, 16, RAW_PAL_256, 16, 32, 0, 0, 0};
    const raw_guess *name = in.named ? &named : nullptr;
    int failures = 0;
    for (long nth = 1;; ++nth) {
      raw_guess out[10];
      for (raw_guess &g : out) g.width = -7;
      errno = 0;
      fault_arm("malloc", nth);
      const int32_t n = raw_guess_rank(in.data.data(), int32_t(in.data.size()), &known, name,
                                       out, 10);
      const int saved = errno;
      const long calls = fault_disarm();
      if (calls < nth) {
        EXPECT_GT(n, 0) << in.what << ": without a failure the ranking succeeds";
        break;
      }
      ++failures;
      EXPECT_EQ(n, -1) << in.what << ", allocation " << nth;
      EXPECT_EQ(saved, ENOMEM) << in.what << ", allocation " << nth;
      EXPECT_EQ(out[0].width, -7) << in.what << ", allocation " << nth << ": a row was written";
    }
    EXPECT_GT(failures, 0) << in.what << ": the ranking allocates";
  }
#endif
}

}  // namespace
