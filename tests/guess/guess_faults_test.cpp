// The guess when allocations fail: every failure the ranking can meet ends
// in -1 with errno ENOMEM and no row written, never in an exception that
// crosses the C interface, or, where it only kept one of the ranking's own
// threads from starting, in the ranking itself, the others doing its share.
#include "fault_shim.h"
#include "libvolkra.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// An empty palette leaves the constraints open. Otherwise its entries are passed on as the palette
// known for the data.
struct guess_input {
  const char *what;
  std::vector<uint8_t> data;
  std::vector<uint16_t> palette;
  bool named;
};

// Smooth data climbs by one every three bytes plus a jitter of 0 to 3 from the generator's top two
// bits; otherwise each byte is the generator's top eight bits. The attribute is needed because the
// only caller is compiled out under ZEMBRIX_SANITIZED.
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
    // At one byte per index, 16 x 32 takes exactly the 512 bytes of the input that uses it.
    raw_guess named{RAW_FMT_RGBA, 16, RAW_PAL_256, 16, 32, 0, 0, 0};
    const raw_guess *name = in.named ? &named : nullptr;
    // Ranked before any fault is armed, so later runs have an undisturbed result to match.
    raw_guess reference[10];
    const int32_t rows = raw_guess_rank(in.data.data(), int32_t(in.data.size()), &known, name,
                                        reference, 10);
    ASSERT_GT(rows, 0) << in.what;
    const auto same_rows = [&](const raw_guess *out, int32_t n) {
      if (n != rows) return false;
      for (int32_t k = 0; k < n; ++k) {
        const raw_guess &a = out[k], &b = reference[k];
        if (a.fmt != b.fmt || a.bpp != b.bpp || a.pal != b.pal || a.width != b.width ||
            a.height != b.height || a.score != b.score || a.bytes_left != b.bytes_left)
          return false;
      }
      return true;
    };
    int failures = 0;
    // Fails the first allocation, then the second, and so on. If a run makes 40 allocations, the
    // 41st is never reached, calls stays below nth and the loop ends.
    for (long nth = 1;; ++nth) {
      raw_guess out[10];
      // A width no ranking yields, so a written first row shows.
      for (raw_guess &g : out) g.width = -7;
      errno = 0;
      fault_arm("malloc", nth);
      const int32_t n = raw_guess_rank(in.data.data(), int32_t(in.data.size()), &known, name,
                                       out, 10);
      // Saved at once, since disarming or a later check may change errno.
      const int saved = errno;
      const long calls = fault_disarm();
      if (calls < nth) {
        EXPECT_GT(n, 0) << in.what << ": without a failure the ranking succeeds";
        break;
      }
      ++failures;
      if (n != -1) {
        EXPECT_TRUE(same_rows(out, n)) << in.what << ", allocation " << nth << ": a wrong ranking";
        continue;
      }
      EXPECT_EQ(saved, ENOMEM) << in.what << ", allocation " << nth;
      EXPECT_EQ(out[0].width, -7) << in.what << ", allocation " << nth << ": a row was written";
    }
    // Without this, a shim that intercepted nothing would end the loop at once and pass.
    EXPECT_GT(failures, 0) << in.what << ": the ranking allocates";
  }
#endif
}

}  // namespace
