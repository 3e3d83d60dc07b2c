// The guess per call: raw_guess_rank on random bytes (compressed data in a
// dump, where no reading fits and the readings of a part are ranked too) of
// 2 KiB, 16 KiB and 64 KiB, and on textures of the same sizes, as a run of
// --guess makes it (ten rows, no constraints).
#include "libvolkra.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> data(n);
  uint32_t state = 2463534242u;
  for (uint8_t &b : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = uint8_t(state >> 24);
  }
  return data;
}

// A smooth RGBA16 picture with a little grain, square, of n bytes.
std::vector<uint8_t> texture(size_t n) {
  const int side = int(std::lround(std::sqrt(double(n) / 2)));
  std::vector<uint8_t> data;
  uint32_t state = 7;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      const int grain = int(state >> 30);
      const int r = (16 + int(12 * std::sin(x / 5.0)) + grain) & 31;
      const int g = (16 + int(12 * std::cos(y / 7.0))) & 31;
      const int b = ((x + y) / 4 + grain) & 31;
      const uint16_t v = uint16_t(r << 11 | g << 6 | b << 1 | 1);
      data.push_back(uint8_t(v >> 8));
      data.push_back(uint8_t(v));
    }
  return data;
}

void guess(benchmark::State &state, const std::vector<uint8_t> &data) {
  const raw_guess_constraints open{};
  raw_guess rows[10];
  for (auto _ : state) {
    const int32_t n = raw_guess_rank(data.data(), int32_t(data.size()), &open, nullptr, rows, 10);
    if (n <= 0) state.SkipWithError("nothing ranked");
    benchmark::DoNotOptimize(rows[0].score);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

void BM_GuessNoise(benchmark::State &state) { guess(state, noise(size_t(state.range(0)))); }
void BM_GuessTexture(benchmark::State &state) { guess(state, texture(size_t(state.range(0)))); }

}  // namespace

BENCHMARK(BM_GuessNoise)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuessTexture)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
