// The cost of one colour-indexed encode of a small texture, per call, with
// and without dithering: what a program converting many small textures pays
// for each. The pixels are a smooth picture with a little grain, as
// textures are, in 4 x 4, 32 x 32 and 256 x 256.
#include "libvolkra.h"
#include "core/scoped_record.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

// The fixed seed gives each side length the same pixels on every run, so timings of different runs
// compare like with like.
void make_texture(volkra::scoped_record &record, int32_t side) {
  raw_image &img = record.img;
  img.fmt = RAW_FMT_RGBA;
  img.bpp = 32;
  img.width = side;
  img.height = side;
  if (raw_alloc_structures(&img) != 0) throw std::bad_alloc();
  uint32_t state = 99;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top three bits, 0 to 7, added alike to red and green; blue stays a pure ramp.
      const uint32_t grain = state >> 29;
      uint8_t *p = img.data + 4 * (size_t(y) * size_t(side) + size_t(x));
      p[0] = uint8_t(x * 255 / side + grain);
      p[1] = uint8_t(y * 255 / side + grain);
      // The largest sum, 510 at side 256, gives 253, so blue fits its byte.
      p[2] = uint8_t((x + y) * 127 / side);
      p[3] = 0xFF;
    }
}

void encode(benchmark::State &state, int32_t side, int32_t pal, uint32_t flags) {
  // Both records are set up outside the timed loop, and every iteration encodes into the same dst.
  volkra::scoped_record src, dst(RAW_FMT_RGBA, 16, pal, 0, 0);
  make_texture(src, side);
  for (auto _ : state) {
    if (rgba32_to_raw_ex(&src.img, &dst.img, flags, nullptr, 0) != 0)
      state.SkipWithError("encode refused its records");
    benchmark::DoNotOptimize(dst.img.data);
    benchmark::ClobberMemory();
  }
  // Counts pixels, so the rates of different sizes can be compared: a 256 x 256 call adds 65536.
  // The int64_t factor keeps the product in 64 bits.
  state.SetItemsProcessed(state.iterations() * int64_t{side} * side);
}

}  // namespace

int main(int argc, char **argv) {
  const struct {
    const char *name;
    uint32_t flags;
  } kinds[] = {{"plain", 0},
               {"dither", RAW_ENCODE_DITHER},
               {"best-palette", RAW_ENCODE_BEST_PALETTE},
               {"best-palette+dither", RAW_ENCODE_BEST_PALETTE | RAW_ENCODE_DITHER}};
  // Three sizes, two palettes and four kinds register 24 benchmarks, with names such as
  // encode/32x32/ci4/dither that a filter can select.
  for (const int32_t side : {4, 32, 256})
    for (const int32_t pal : {RAW_PAL_16, RAW_PAL_256})
      for (const auto &kind : kinds)
        benchmark::RegisterBenchmark((std::string("encode/") + std::to_string(side) + "x" +
                                      std::to_string(side) + "/ci" +
                                      (pal == RAW_PAL_16 ? "4/" : "8/") + kind.name)
                                         .c_str(),
                                     encode, side, pal, kind.flags);
  // Initialize removes the flags it knows from argv, so whatever remains is reported as
  // unrecognized and ends the program with status 1 before anything is timed.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
