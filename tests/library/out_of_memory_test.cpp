// Every exported function with memory running out: each call is made once
// for every allocation it reaches, with that one allocation failing (the
// fault shim, tests/faults, linked in), until a call runs whole. Each time
// the call returns, no exception leaves it, and:
//   - a failure has the function's result (-1, or the errno value for the
//     functions whose result is one) and errno ENOMEM (the plain PNG import,
//     whose every failure but the open's is EINVAL, may give EINVAL);
//   - the source is unchanged; the destination is consistent and holds
//     what it claims, and is unchanged where a failed call keeps it (the PNG
//     imports); a failed export leaves the target file as it was and no
//     temporary beside it;
//   - a call that succeeds in spite of a failed allocation gives what it
//     gives without one.
// The functions that do only arithmetic and C library calls reach no
// allocation at all. The allocator is the shim's, so under the sanitizers
// (whose runtimes replace it) the tests skip.
#include "cli_harness.h"
#include "fault_shim.h"
#include "record_snapshot.h"
#include "test_record.h"

#include "core/record.h"
#include "libvolkra.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using zembrix_test::params;
using zembrix_test::scratch_dir;
using zembrix_test::snapshot;
using bytes = std::vector<uint8_t>;

#define SKIP_UNDER_SANITIZERS()                                                          \
  do {                                                                                   \
    if (std::strlen(ZEMBRIX_SANITIZE) > 0)                                               \
      GTEST_SKIP() << "the fault shim's allocator is replaced by the sanitizers' ("      \
                   << ZEMBRIX_SANITIZE << ")";                                           \
  } while (0)

// The library's diagnostics (libpng's messages about the memory it lacked)
// are taken away from the test's output while a test runs.
struct quiet_library {
  quiet_library() { volkra_set_diagnostics([](const char *, void *) {}, nullptr); }
  ~quiet_library() { volkra_set_diagnostics(nullptr, nullptr); }
};

// An allocated record of this form, its bytes from a fixed sequence.
void fill(raw_image &img, int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height,
          int32_t entries = 0) {
  raw_clean(&img);
  img = params(fmt, bpp, pal, width, height);
  ASSERT_EQ(raw_alloc_structures(&img), 0);
  uint32_t state = uint32_t(fmt * 131 + bpp * 17 + pal + width);
  for (int32_t i = 0; i < raw_get_stored_size(&img); ++i) {
    state = state * 1664525u + 1013904223u;
    img.data[i] = uint8_t(state >> 24);
  }
  if (pal != 0) {
    // Indices below the entries, so that the image expands.
    const int32_t n = width * height;
    for (int32_t i = 0; i < n; ++i) {
      const auto k = uint8_t(uint32_t(i) * 7 % uint32_t(entries));
      if (pal == RAW_PAL_16) write_pixel_4(&img, i, k);
      else write_pixel_8(&img, i, k);
    }
    for (int32_t k = 0; k < entries; ++k) write_pal(&img, k, uint16_t(k * 0x0841 + 1));
    img.pal_entries = entries;
  }
}

// What one call works on: two records, a fit, a name buffer and a folder.
struct world {
  raw_image src{};
  raw_image dst{};
  raw_png_fit fit{7, 7, 7, 7};
  char text[96] = {};
  scratch_dir dir;
  std::string target = (dir / "out.png").string();
  std::string png = (dir / "in.png").string();
  ~world() {
    raw_clean(&src);
    raw_clean(&dst);
  }
};

// The PNG file of a record, made by the library before the sweep.
void write_png(world &w, int32_t fmt, int32_t bpp, int32_t pal, int32_t width, int32_t height,
               int32_t entries = 0) {
  raw_image img{};
  fill(img, fmt, bpp, pal, width, height, entries);
  ASSERT_EQ(pal != 0 ? raw_to_png_indexed(&img, w.png.c_str()) : raw_to_png(&img, w.png.c_str()),
            0);
  raw_clean(&img);
}

enum class result_kind {
  minus_one,    // -1 with errno: the library's own functions
  errno_value,  // errno's value: raw_alloc_structures, the pipeline
  either,       // raw_to_png: an allocation's errno value, or -1 with the open's errno
};

enum class on_failure {
  consistent,  // the destination consistent, holding what it claims
  kept,        // the destination (and fit) as it was
  file_kept,   // the target file as it was, nothing else in its folder
};

struct sweep_case {
  const char *what;
  std::function<void(world &)> setup;
  // The call: 0 for success, else its result; errno as the call left it.
  std::function<int(world &)> call;
  result_kind kind = result_kind::minus_one;
  on_failure rule = on_failure::consistent;
  std::set<int> errnos = {ENOMEM};
};

// What a successful call made: the destination's fields and bytes, the
// target file, the text.
bytes made_by(const world &w) {
  bytes out;
  const snapshot s(w.dst);
  raw_image fields = w.dst;
  fields.data = nullptr;
  fields.palette = nullptr;
  const auto *f = reinterpret_cast<const uint8_t *>(&fields);
  out.insert(out.end(), f, f + sizeof fields);
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  out.insert(out.end(), s.palette.begin(), s.palette.end());
  const auto *fit = reinterpret_cast<const uint8_t *>(&w.fit);
  out.insert(out.end(), fit, fit + sizeof w.fit);
  out.insert(out.end(), w.text, w.text + sizeof w.text);
  if (std::filesystem::exists(w.target)) {
    const std::string file = zembrix_test::slurp(w.target);
    out.insert(out.end(), file.begin(), file.end());
  }
  return out;
}

const std::string old_target = "the target as it was";

// Sweeps one call: returns the number of allocations it makes.
long sweep(const sweep_case &c) {
  SCOPED_TRACE(c.what);
  quiet_library quiet;
  world reference;
  c.setup(reference);
  if (testing::Test::HasFatalFailure()) return 0;
  std::ofstream(reference.target) << old_target;
  fault_arm("malloc", 0);
  EXPECT_EQ(c.call(reference), 0) << "without failures";
  const long allocations = fault_disarm();
  const bytes expected = made_by(reference);

  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << allocations);
    world w;
    c.setup(w);
    std::ofstream(w.target) << old_target;
    const snapshot src_before(w.src), dst_before(w.dst);
    const raw_png_fit fit_before = w.fit;
    const bool was_consistent = volkra::consistent(w.dst);
    const std::set<std::string> entries_before = w.dir.entries();

    fault_arm("malloc", n);
    errno = 0;
    const int result = c.call(w);
    const int error = errno;
    fault_disarm();

    EXPECT_TRUE(snapshot(w.src) == src_before) << "the source changed";
    EXPECT_TRUE(zembrix_test::holds_what_it_claims(w.dst));
    if (was_consistent) {
      EXPECT_TRUE(volkra::consistent(w.dst));
    }
    if (result == 0) {
      EXPECT_EQ(made_by(w), expected) << "a success that differs";
      continue;
    }
    EXPECT_TRUE(c.errnos.count(error) == 1) << "errno " << error << ": " << std::strerror(error);
    switch (c.kind) {
      case result_kind::minus_one: EXPECT_EQ(result, -1); break;
      case result_kind::errno_value: EXPECT_EQ(result, error); break;
      case result_kind::either: EXPECT_TRUE(result == -1 || result == error) << result; break;
    }
    switch (c.rule) {
      case on_failure::consistent: break;
      case on_failure::kept:
        EXPECT_TRUE(snapshot(w.dst) == dst_before) << "a failed call changed its record";
        EXPECT_EQ(std::memcmp(&w.fit, &fit_before, sizeof fit_before), 0);
        break;
      case on_failure::file_kept:
        EXPECT_EQ(zembrix_test::slurp(w.target), old_target);
        EXPECT_EQ(w.dir.entries(), entries_before);
        break;
    }
  }
  return allocations;
}

// ---- The functions that allocate ----------------------------------------------

void rgba32_noise(world &w) { fill(w.src, RAW_FMT_RGBA, 32, 0, 9, 7); }
void ci4_source(world &w) { fill(w.src, RAW_FMT_RGBA, 16, RAW_PAL_16, 7, 5, 11); }
void ci8_source(world &w) { fill(w.src, RAW_FMT_RGBA, 16, RAW_PAL_256, 9, 7, 200); }
// A destination that holds buffers already, for a form whose 3 x 3 pixels
// they have room for.
void holding_dst(world &w, int32_t fmt, int32_t bpp, int32_t pal) {
  fill(w.dst, RAW_FMT_IA, 8, 0, 3, 3);
  w.dst.fmt = fmt;
  w.dst.bpp = bpp;
  w.dst.pal = pal;
}

const uint16_t given_palette[] = {0x0001, 0xF801, 0x07C1, 0x003F, 0xFFFF, 0x8421};

const sweep_case cases[] = {
    {"raw_alloc_structures",
     [](world &w) { w.dst = params(RAW_FMT_RGBA, 16, RAW_PAL_256, 30, 20); },
     [](world &w) { return raw_alloc_structures(&w.dst); }, result_kind::errno_value},
    {"raw_to_raw rgba32 to ci4",
     [](world &w) {
       rgba32_noise(w);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_16);
     },
     [](world &w) { return raw_to_raw(&w.src, &w.dst); }, result_kind::errno_value},
    {"raw_to_raw ci8 to ci4",
     [](world &w) {
       ci8_source(w);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_16);
     },
     [](world &w) { return raw_to_raw(&w.src, &w.dst); }, result_kind::errno_value},
    {"raw_to_raw ci4 to i8",
     [](world &w) {
       ci4_source(w);
       holding_dst(w, RAW_FMT_I, 8, 0);
     },
     [](world &w) { return raw_to_raw(&w.src, &w.dst); }, result_kind::errno_value},
    {"raw_to_rgba32 of ci8",
     [](world &w) {
       ci8_source(w);
       holding_dst(w, 0, 0, 0);
     },
     [](world &w) { return raw_to_rgba32(&w.src, &w.dst); }, result_kind::errno_value},
    {"rgba32_to_raw to ci8",
     [](world &w) {
       rgba32_noise(w);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_256);
     },
     [](world &w) { return rgba32_to_raw(&w.src, &w.dst); }, result_kind::errno_value},
    {"rgba_to_rgba_pal",
     [](world &w) {
       fill(w.src, RAW_FMT_RGBA, 16, 0, 9, 7);
       fill(w.dst, RAW_FMT_RGBA, 16, RAW_PAL_16, 9, 7, 1);
     },
     [](world &w) { return rgba_to_rgba_pal(&w.src, &w.dst); }},
    {"raw_to_raw_ex ci8 to ci4 dithered",
     [](world &w) {
       ci8_source(w);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_16);
     },
     [](world &w) { return raw_to_raw_ex(&w.src, &w.dst, RAW_ENCODE_DITHER, nullptr, 0); }},
    {"raw_to_raw_ex rgba16 to ia8 rounded",
     [](world &w) {
       fill(w.src, RAW_FMT_RGBA, 16, 0, 9, 7);
       holding_dst(w, RAW_FMT_IA, 8, 0);
     },
     [](world &w) { return raw_to_raw_ex(&w.src, &w.dst, RAW_ENCODE_ROUND, nullptr, 0); }},
    {"raw_to_raw_ex ci4 to ci8, no options",
     [](world &w) {
       ci4_source(w);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_256);
     },
     [](world &w) { return raw_to_raw_ex(&w.src, &w.dst, 0, nullptr, 0); }},
    {"rgba32_to_raw_ex best palette dithered",
     [](world &w) {
       rgba32_noise(w);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_16);
     },
     [](world &w) {
       return rgba32_to_raw_ex(&w.src, &w.dst, RAW_ENCODE_BEST_PALETTE | RAW_ENCODE_DITHER,
                               nullptr, 0);
     }},
    {"rgba32_to_raw_ex given palette, a source without pixels",
     [](world &w) {
       w.src = params(RAW_FMT_RGBA, 32, 0, 9, 7);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_256);
     },
     [](world &w) {
       return rgba32_to_raw_ex(&w.src, &w.dst, RAW_ENCODE_ROUND, given_palette,
                               int32_t(std::size(given_palette)));
     }},
    {"raw_to_png of rgba32",
     [](world &w) { rgba32_noise(w); },
     [](world &w) { return raw_to_png(&w.src, w.target.c_str()); }, result_kind::either,
     on_failure::file_kept},
    {"raw_to_png of ci4, in strips",
     [](world &w) { ci4_source(w); },
     [](world &w) { return raw_to_png(&w.src, w.target.c_str()); }, result_kind::either,
     on_failure::file_kept},
    {"raw_to_png_indexed of ci4 of an odd width",
     [](world &w) { ci4_source(w); },
     [](world &w) { return raw_to_png_indexed(&w.src, w.target.c_str()); },
     result_kind::minus_one, on_failure::file_kept},
    {"raw_to_png_indexed of ia8",
     [](world &w) { fill(w.src, RAW_FMT_IA, 8, 0, 5, 3); },
     [](world &w) { return raw_to_png_indexed(&w.src, w.target.c_str()); },
     result_kind::minus_one, on_failure::file_kept},
    {"png_to_raw",
     [](world &w) {
       write_png(w, RAW_FMT_RGBA, 32, 0, 9, 7);
       holding_dst(w, RAW_FMT_RGBA, 16, RAW_PAL_16);
       ASSERT_EQ(raw_alloc_structures(&w.dst), 0);
     },
     [](world &w) { return png_to_raw(w.png.c_str(), &w.dst); }, result_kind::minus_one,
     on_failure::kept, {ENOMEM, EINVAL}},
    {"png_to_raw_flags of an indexed file",
     [](world &w) {
       write_png(w, RAW_FMT_RGBA, 16, RAW_PAL_16, 7, 5, 11);
       fill(w.dst, RAW_FMT_IA, 8, 0, 3, 3);
     },
     [](world &w) { return png_to_raw_flags(w.png.c_str(), &w.dst, RAW_PNG_ANY); },
     result_kind::minus_one, on_failure::kept},
    {"png_to_raw_indexed keeping the indices",
     [](world &w) {
       write_png(w, RAW_FMT_RGBA, 16, RAW_PAL_16, 7, 5, 11);
       fill(w.dst, RAW_FMT_IA, 8, 0, 3, 3);
     },
     [](world &w) { return png_to_raw_indexed(w.png.c_str(), &w.dst, RAW_PAL_16, &w.fit); },
     result_kind::minus_one, on_failure::kept},
    {"png_to_raw_indexed expanding what does not fit",
     [](world &w) {
       write_png(w, RAW_FMT_RGBA, 16, RAW_PAL_256, 9, 7, 200);
       fill(w.dst, RAW_FMT_IA, 8, 0, 3, 3);
     },
     [](world &w) { return png_to_raw_indexed(w.png.c_str(), &w.dst, RAW_PAL_16, &w.fit); },
     result_kind::minus_one, on_failure::kept},
    {"png_to_raw_indexed_compact dropping unused entries",
     [](world &w) {
       // 20 entries of which the pixels use 16.
       raw_image img{};
       fill(img, RAW_FMT_RGBA, 16, RAW_PAL_256, 9, 7, 16);
       for (int32_t k = 16; k < 20; ++k) write_pal(&img, k, uint16_t(k * 0x0841));
       img.pal_entries = 20;
       ASSERT_EQ(raw_to_png_indexed(&img, w.png.c_str()), 0);
       raw_clean(&img);
       fill(w.dst, RAW_FMT_IA, 8, 0, 3, 3);
     },
     [](world &w) {
       return png_to_raw_indexed_compact(w.png.c_str(), &w.dst, RAW_PAL_16, &w.fit);
     },
     result_kind::minus_one, on_failure::kept},
    {"raw_explain_palette_alpha",
     [](world &w) {
       fill(w.src, RAW_FMT_RGBA, 16, 0, 9, 7);
       fill(w.dst, RAW_FMT_RGBA, 16, RAW_PAL_16, 9, 7, 11);
       for (int32_t k = 0; k < 11; ++k) write_pal(&w.dst, k, uint16_t(k << 6 | 1));  // opaque
     },
     [](world &w) {
       return raw_explain_palette_alpha(&w.src, &w.dst, "the palette", w.text, sizeof w.text) > 0
                  ? 0
                  : -1;
     }},
    {"raw_palette_maker new, add and make",
     [](world &w) { ci4_source(w); },
     [](world &w) {
       raw_palette_maker *maker = raw_palette_maker_new(RAW_ENCODE_ROUND);
       if (maker == nullptr) return -1;
       int result = raw_palette_maker_add(maker, &w.src);
       if (result == 0)
         result = raw_palette_maker_make(maker, RAW_PAL_16, reinterpret_cast<uint8_t *>(w.text)) > 0
                      ? 0
                      : -1;
       raw_palette_maker_free(maker);
       return result;
     }},
    {"raw_explain_name",
     [](world &) {},
     [](world &w) {
       return raw_explain_name("wall_fmt.ia_w.64_h.8_bpp.12.raw", w.text, sizeof w.text) > 0
                  ? 0
                  : -1;
     }},
    {"raw_explain_png_import",
     [](world &w) { std::ofstream(w.png) << "no png"; },
     [](world &w) {
       // A file that cannot be opened has no explanation (0, an empty text),
       // and errno says why.
       return raw_explain_png_import(w.png.c_str(), "in.png", 0, "--any-png", w.text,
                                     sizeof w.text) > 0
                  ? 0
                  : -1;
     }},
};

void PrintTo(const sweep_case &c, std::ostream *os) { *os << c.what; }

class OutOfMemory : public testing::TestWithParam<sweep_case> {};

TEST_P(OutOfMemory, EveryFailedAllocationIsAFailureOfItsCall) {
  SKIP_UNDER_SANITIZERS();
  EXPECT_GT(sweep(GetParam()), 0) << "the call allocates nothing: it belongs to the list below";
}

INSTANTIATE_TEST_SUITE_P(Library, OutOfMemory, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<sweep_case> &param) {
                           return zembrix_test::case_name(param.param.what);
                         });

// ---- The functions that never allocate -------------------------------------------

TEST(OutOfMemory, TheOtherFunctionsAllocateNothing) {
  SKIP_UNDER_SANITIZERS();
  world w;
  ci4_source(w);
  fill(w.dst, RAW_FMT_RGBA, 16, 0, 7, 5);
  raw_image rgba32{};
  fill(rgba32, RAW_FMT_RGBA, 32, 0, 7, 5);
  raw_image i8{};
  fill(i8, RAW_FMT_I, 8, 0, 7, 5);
  raw_quality q{};
  raw_quality_visible seen{};
  const raw_png_fit fit{RAW_PNG_INDEX_BEYOND, 3, 4, 5};
  const raw_image *src = &w.src;
  raw_image *dst = &w.dst;
  char name[64] = "tex_";
  const std::function<void()> calls[] = {
      [&] { (void)raw_get_size(src); },
      [&] { (void)raw_get_stored_size(src); },
      [&] { (void)raw_get_palsize(src); },
      [&] { (void)raw_get_maxpalsize(src); },
      [&] { (void)raw_get_maxpalentries(src); },
      [&] { (void)raw_valid_combo(3, 16, 16); },
      [&] { (void)read_pixel_4(src, 3); },
      [&] { (void)read_pixel_8(src, 3); },
      [&] { (void)read_pixel_16(src, 3); },
      [&] { (void)read_pixel_32(src, 3); },
      [&] { write_pixel_4(dst, 3, 1); },
      [&] { write_pixel_8(dst, 3, 1); },
      [&] { write_pixel_16(dst, 3, 1); },
      [&] { write_pixel_32(dst, 3, 1); },
      [&] { (void)read_pal(src, 1); },
      [&] { write_pal(&w.src, 20, 1); },
      [&] { (void)append_pal(&w.src, 1); },
      [&] { (void)rgba_pal_to_rgba(src, dst); },
      [&] { (void)rgba_to_rgba32(dst, &rgba32); },
      [&] { (void)rgba32_to_rgba(&rgba32, dst); },
      [&] { (void)rgba32_to_i(&rgba32, &i8); },
      [&] { (void)i_to_rgba32(&i8, &rgba32); },
      [&] { (void)rgba32_quality(&rgba32, &rgba32, &q); },
      [&] { (void)rgba32_quality_visible(&rgba32, &rgba32, &seen); },
      [&] { (void)name_gen_raw("a_fmt.ia_bpp.8_w.3_h.3_b", dst); },
      [&] { (void)raw_gen_name(src, name, sizeof name); },
      [&] { (void)volkra_version_string(); },
      [&] { (void)raw_form_name(3, 16, 16); },
      [&] { (void)raw_explain_length(src, 3, "the data", name, sizeof name); },
      [&] { (void)raw_explain_combination(1, 16, 0, name, sizeof name); },
      [&] { (void)raw_explain_size(src, name, sizeof name); },
      [&] { (void)raw_explain_index(src, "the palette", name, sizeof name); },
      [&] { (void)raw_explain_png_export(src, name, sizeof name); },
      [&] { (void)raw_explain_png_fit(&fit, "x.png", 16, 7, name, sizeof name); },
      [&] { volkra_set_diagnostics(nullptr, nullptr); },
      [&] { raw_clean(&i8); },
  };
  for (size_t k = 0; k < std::size(calls); ++k) {
    fault_arm("malloc", 0);
    calls[k]();
    EXPECT_EQ(fault_disarm(), 0) << "call " << k << " allocates";
  }
  raw_clean(&rgba32);
}

}  // namespace
