// The thread rule: distinct records may be used from different threads at
// once. Four threads each convert their own image through every form, the
// quantizer, a PNG file of their own and the guess of what the raw bytes
// hold, and must get what one thread alone gets. And the guess, which codes
// the readings of a large file on threads of its own when called on the
// main thread, ranks as it does alone on another. Built with
// ThreadSanitizer (.ci/sanitize), this shows that the library keeps no state
// that the threads share.
#include "cli_harness.h"
#include "libvolkra.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using zembrix_test::record;
using zembrix_test::scratch_dir;
using bytes = std::vector<uint8_t>;

struct form {
  int32_t fmt, bpp, pal;
};

constexpr form forms[] = {
    {RAW_FMT_I, 4, 0},     {RAW_FMT_I, 8, 0},   {RAW_FMT_IA, 4, 0},
    {RAW_FMT_IA, 8, 0},    {RAW_FMT_IA, 16, 0}, {RAW_FMT_RGBA, 16, 0},
    {RAW_FMT_RGBA, 16, RAW_PAL_16}, {RAW_FMT_RGBA, 16, RAW_PAL_256},
};

// An rgba32 image of many colours, different for each seed.
void paint(record &img, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t i = 0; i < img.img.width * img.img.height; ++i) {
    state = state * 1664525u + 1013904223u;
    write_pixel_32(&img.img, i, state);
  }
}

// Everything one image goes through: rgba32 into each form and back, and
// out to a PNG file and in again. The bytes of every result, in order.
bytes work_through(uint32_t seed, const std::string &png) {
  record source(RAW_FMT_RGBA, 32, 0, 48, 40);
  paint(source, seed);
  bytes results;
  for (const form &f : forms) {
    raw_image out = zembrix_test::params(f.fmt, f.bpp, f.pal, 0, 0);
    raw_image back = zembrix_test::params(RAW_FMT_RGBA, 32, 0, 0, 0);
    EXPECT_EQ(raw_to_raw(&source.img, &out), 0);
    EXPECT_EQ(raw_to_raw(&out, &back), 0);
    results.insert(results.end(), back.data, back.data + raw_get_size(&back));
    EXPECT_EQ(raw_to_png(&out, png.c_str()), 0);
    EXPECT_EQ(png_to_raw(png.c_str(), &back), 0);
    results.insert(results.end(), back.data, back.data + raw_get_size(&back));
    if (f.pal == 0) {
      const raw_guess_constraints open{};
      raw_guess ranked[4];
      const int32_t n = raw_guess_rank(out.data, raw_get_size(&out), &open, nullptr, ranked, 4);
      EXPECT_EQ(n, 4);
      for (int32_t k = 0; k < n; ++k) {
        const auto *raw = reinterpret_cast<const uint8_t *>(&ranked[k].score);
        results.insert(results.end(), raw, raw + sizeof ranked[k].score);
        results.push_back(uint8_t(ranked[k].width));
      }
    }
    raw_clean(&out);
    raw_clean(&back);
  }
  return results;
}

TEST(Threads, DistinctRecordsConvertAtOnce) {
  constexpr int threads = 4;
  scratch_dir work;
  std::vector<bytes> alone(threads), together(threads);
  for (int t = 0; t < threads; ++t)
    alone[size_t(t)] = work_through(uint32_t(t), (work / ("alone.png")).string());

  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      together[size_t(t)] =
          work_through(uint32_t(t), (work / ("thread" + std::to_string(t) + ".png")).string());
    });
  for (std::thread &thread : running) thread.join();

  for (int t = 0; t < threads; ++t) {
    EXPECT_FALSE(together[size_t(t)].empty());
    EXPECT_TRUE(together[size_t(t)] == alone[size_t(t)]) << "thread " << t;
  }
}

// The readings of a file coded on the guess's own threads (a ranking called
// on the main thread) and on one (called on another thread) rank alike, to
// the last bit of every score: noise (every screen), a picture, and indices
// through a palette with a short tail.
TEST(Threads, AGuessRanksAlikeOnItsOwnThreadsAndOnOne) {
  struct input {
    const char *what;
    bytes data;
    bytes palette;
  };
  std::vector<input> inputs;
  uint32_t state = 2463534242u;
  const auto next = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return uint8_t(state);
  };
  bytes noise(65536);
  for (uint8_t &b : noise) b = next();
  inputs.push_back({"noise", noise, {}});
  record picture(RAW_FMT_RGBA, 32, 0, 128, 128);
  for (int32_t i = 0; i < 128 * 128; ++i) {
    const uint32_t x = uint32_t(i % 128), y = uint32_t(i / 128);
    write_pixel_32(&picture.img, i, (2 * x) << 24 | (2 * y) << 16 | ((x ^ y) & 0xF0) << 8 | 0xFF);
  }
  inputs.push_back({"picture", bytes(picture.img.data, picture.img.data + raw_get_size(&picture.img)), {}});
  bytes indices(64 * 64 + 3), palette(2 * 256);
  for (size_t i = 0; i < 64 * 64; ++i) indices[i] = uint8_t((i % 64) / 4 + (i / 64) / 8 * 16);
  for (uint8_t &b : palette) b = next();
  inputs.push_back({"indices", indices, palette});

  for (const input &in : inputs) {
    raw_guess_constraints known{};
    if (!in.palette.empty()) {
      known.palette = reinterpret_cast<const uint16_t *>(in.palette.data());
      known.pal_entries = 256;
    }
    const auto rank = [&](std::vector<raw_guess> &out) {
      out.resize(10);
      const int32_t n = raw_guess_rank(in.data.data(), int32_t(in.data.size()), &known, nullptr,
                                       out.data(), int32_t(out.size()));
      out.resize(size_t(std::max(n, 0)));
    };
    std::vector<raw_guess> on_main, on_other;
    rank(on_main);
    std::thread([&] { rank(on_other); }).join();
    ASSERT_EQ(on_main.size(), 10u) << in.what;
    ASSERT_EQ(on_other.size(), on_main.size()) << in.what;
    const auto fields = [](const raw_guess &g) {
      return std::tuple(g.fmt, g.bpp, g.pal, g.width, g.height, g.score, g.bytes_left, g.named);
    };
    for (size_t k = 0; k < on_main.size(); ++k)
      EXPECT_EQ(fields(on_main[k]), fields(on_other[k])) << in.what << " row " << k;
  }
}

}  // namespace
