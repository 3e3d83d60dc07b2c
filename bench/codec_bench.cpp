// Throughput of every codec direction on a 1024 x 1024 image, in pixels per
// second, of the whole translation pipeline for the common rgba32 -> rgba16
// case, and of the paths that take each pixel through the checked accessors
// (rounding, palette expansion, the exported accessors themselves). The source pixels are noise, so that no codec is helped by
// repeated values.
#include "libvolkra.h"
#include "codecs/rounding.h"
#include "core/readwrite.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

constexpr int32_t side = 1024;
constexpr int64_t pixels = int64_t{side} * side;

using codec = int (*)(const raw_image *, raw_image *);

// One direct form and its two codecs.
struct form {
  const char *name;
  int32_t fmt;
  int32_t bpp;
  codec decode;  // form -> rgba32
  codec encode;  // rgba32 -> form
};

constexpr form forms[] = {
    {"i4", RAW_FMT_I, 4, i_to_rgba32, rgba32_to_i},
    {"i8", RAW_FMT_I, 8, i_to_rgba32, rgba32_to_i},
    {"ia4", RAW_FMT_IA, 4, ia_to_rgba32, rgba32_to_ia},
    {"ia8", RAW_FMT_IA, 8, ia_to_rgba32, rgba32_to_ia},
    {"ia16", RAW_FMT_IA, 16, ia_to_rgba32, rgba32_to_ia},
    {"rgba16", RAW_FMT_RGBA, 16, rgba_to_rgba32, rgba32_to_rgba},
    {"rgba32", RAW_FMT_RGBA, 32, rgba_to_rgba32, rgba32_to_rgba},
};

// An allocated side x side record of the form, filled with noise.
void make_noise(volkra::scoped_record &record, int32_t fmt, int32_t bpp) {
  raw_image &img = record.img;
  img.fmt = fmt;
  img.bpp = bpp;
  img.width = side;
  img.height = side;
  if (raw_alloc_structures(&img) != 0) throw std::bad_alloc();
  uint32_t state = 12345;
  for (int32_t i = 0; i < raw_get_size(&img); ++i) {
    state = state * 1664525u + 1013904223u;
    img.data[i] = uint8_t(state >> 24);
  }
}

void run(benchmark::State &state, codec fn, const raw_image &src, raw_image &dst) {
  for (auto _ : state) {
    if (fn(&src, &dst) != 0) state.SkipWithError("codec refused its records");
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void decode(benchmark::State &state, const form &f) {
  volkra::scoped_record src, dst;
  make_noise(src, f.fmt, f.bpp);
  make_noise(dst, RAW_FMT_RGBA, 32);
  run(state, f.decode, src.img, dst.img);
}

void encode(benchmark::State &state, const form &f) {
  volkra::scoped_record src, dst;
  make_noise(src, RAW_FMT_RGBA, 32);
  make_noise(dst, f.fmt, f.bpp);
  run(state, f.encode, src.img, dst.img);
}

// raw_to_raw allocates its output and working copy on every call, as a run
// of the tool does once.
void translate_rgba32_to_rgba16(benchmark::State &state) {
  volkra::scoped_record src, dst;
  make_noise(src, RAW_FMT_RGBA, 32);
  dst.img.fmt = RAW_FMT_RGBA;
  dst.img.bpp = 16;
  run(state, raw_to_raw, src.img, dst.img);
}

// ---- The paths that go pixel by pixel through the accessors -----------------

// Rounding into a direct form: a checked read and a checked write per pixel.
void round_encode(benchmark::State &state, const form &f) {
  volkra::scoped_record src, dst;
  make_noise(src, RAW_FMT_RGBA, 32);
  make_noise(dst, f.fmt, f.bpp);
  for (auto _ : state) {
    if (volkra::rgba32_to_direct_rounded(src.img, dst.img) != 0)
      state.SkipWithError("rounding refused its records");
    benchmark::DoNotOptimize(dst.img.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

// Palette expansion: an entry read and a 16-bit write per pixel.
void expand(benchmark::State &state, int32_t pal) {
  volkra::scoped_record src, dst;
  make_noise(src, RAW_FMT_RGBA, 16);
  raw_clean(&src.img);
  src.img.pal = pal;
  if (raw_alloc_structures(&src.img) != 0) throw std::bad_alloc();
  src.img.pal_entries = pal;
  for (int32_t k = 0; k < pal; ++k) write_pal(&src.img, k, uint16_t(k * 0x0101));
  uint32_t noise = 777;
  for (int32_t i = 0; i < raw_get_size(&src.img); ++i) {
    noise = noise * 1664525u + 1013904223u;
    src.img.data[i] = uint8_t(noise >> 24);
  }
  make_noise(dst, RAW_FMT_RGBA, 16);
  run(state, rgba_pal_to_rgba, src.img, dst.img);
}

// The exported accessors themselves, one call per pixel.
void exported_read_16(benchmark::State &state) {
  volkra::scoped_record img;
  make_noise(img, RAW_FMT_RGBA, 16);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < int32_t(pixels); ++i) sum += read_pixel_16(&img.img, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void exported_write_4(benchmark::State &state) {
  volkra::scoped_record img;
  make_noise(img, RAW_FMT_I, 4);
  for (auto _ : state) {
    for (int32_t i = 0; i < int32_t(pixels); ++i) write_pixel_4(&img.img, i, uint8_t(i));
    benchmark::DoNotOptimize(img.img.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

}  // namespace

int main(int argc, char **argv) {
  for (const form &f : forms) {
    benchmark::RegisterBenchmark((std::string("decode/") + f.name).c_str(), decode, f);
    benchmark::RegisterBenchmark((std::string("encode/") + f.name).c_str(), encode, f);
  }
  benchmark::RegisterBenchmark("raw_to_raw/rgba32->rgba16", translate_rgba32_to_rgba16);
  for (const form &f : forms)
    if (f.bpp != 32)
      benchmark::RegisterBenchmark((std::string("round/") + f.name).c_str(), round_encode, f);
  benchmark::RegisterBenchmark("expand/ci4", expand, RAW_PAL_16);
  benchmark::RegisterBenchmark("expand/ci8", expand, RAW_PAL_256);
  benchmark::RegisterBenchmark("exported/read_pixel_16", exported_read_16);
  benchmark::RegisterBenchmark("exported/write_pixel_4", exported_write_4);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
