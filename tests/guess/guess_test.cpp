// The guess: which interpretations raw_guess_rank considers (sizes, the
// constraints, prefixes, the named one, palettes), how it refuses bad
// arguments, and --guess on the command line (rows, status, ties, notes,
// the previews and which operation wins).
#include "cli_harness.h"

#include "guess/guess.h"
#include "guess_corpus.h"
#include "libvolkra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// An interpretation as (form, width, height, bytes left).
using shape = std::tuple<std::string, int, int, int>;

std::string form_of(const raw_guess &g) {
  if (g.pal != 0) return g.pal == RAW_PAL_16 ? "ci4" : "ci8";
  static const char *names[] = {"", "i", "ia", "rgba"};
  std::string name(names[g.fmt]);
  name.append(std::to_string(g.bpp));
  return name;
}

std::vector<raw_guess> rank(const std::vector<uint8_t> &data, const raw_guess_constraints &known,
                            const raw_guess *named = nullptr) {
  std::vector<raw_guess> out(100000);
  const int32_t n = raw_guess_rank(data.data(), int32_t(data.size()), &known, named, out.data(),
                                   int32_t(out.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::set<shape> shapes_of(const std::vector<raw_guess> &ranked) {
  std::set<shape> s;
  for (const raw_guess &g : ranked) s.insert({form_of(g), g.width, g.height, g.bytes_left});
  return s;
}

// Bytes with some structure, so that no two interpretations tie by chance.
std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 7 + i / 5);
  return data;
}

raw_guess_constraints open_constraints() { return {}; }

struct enumeration_case {
  const char *name;
  size_t length;
  raw_guess_constraints known;
  std::set<shape> expected;
  uint8_t fill = 0x11;  // every byte of the data
};

raw_guess_constraints with(int32_t fmt, int32_t bpp, int32_t width, int32_t height) {
  raw_guess_constraints c{};
  c.fmt = fmt;
  c.bpp = bpp;
  c.width = width;
  c.height = height;
  return c;
}

// Each case has a texture's shape among its exact fits.
const enumeration_case enumeration_cases[] = {
    // 16 pixels, or at 4 bits also the odd 15, whose last pixel takes the
    // eighth byte alone, its low half zero as such a file stores it.
    {"EverySizeOfAFourBitForm", 8, with(RAW_FMT_I, 4, 0, 0),
     {{"i4", 1, 16, 0}, {"i4", 16, 1, 0}, {"i4", 2, 8, 0}, {"i4", 8, 2, 0}, {"i4", 4, 4, 0},
      {"i4", 1, 15, 0}, {"i4", 15, 1, 0}, {"i4", 3, 5, 0}, {"i4", 5, 3, 0}},
     0x10},
    // A last byte whose low half is set holds two pixels: no odd count.
    {"OneByteOfAFourBitForm", 1, with(RAW_FMT_I, 4, 0, 0), {{"i4", 1, 2, 0}, {"i4", 2, 1, 0}}},
    {"EverySizeOfEachSixteenBitForm", 32, with(0, 16, 0, 0),
     {{"ia16", 1, 16, 0}, {"ia16", 16, 1, 0}, {"ia16", 2, 8, 0}, {"ia16", 8, 2, 0},
      {"ia16", 4, 4, 0}, {"rgba16", 1, 16, 0}, {"rgba16", 16, 1, 0}, {"rgba16", 2, 8, 0},
      {"rgba16", 8, 2, 0}, {"rgba16", 4, 4, 0}}},
    {"AFormatAndADepth", 64, with(RAW_FMT_RGBA, 32, 0, 0),
     {{"rgba32", 1, 16, 0}, {"rgba32", 16, 1, 0}, {"rgba32", 2, 8, 0}, {"rgba32", 8, 2, 0},
      {"rgba32", 4, 4, 0}}},
    {"AWidth", 16, with(0, 0, 4, 0),
     {{"i4", 4, 8, 0}, {"ia4", 4, 8, 0}, {"i8", 4, 4, 0}, {"ia8", 4, 4, 0}, {"ia16", 4, 2, 0},
      {"rgba16", 4, 2, 0}, {"rgba32", 4, 1, 0}}},
    {"AHeight", 16, with(0, 0, 0, 8), {{"i4", 4, 8, 0}, {"ia4", 4, 8, 0}, {"i8", 2, 8, 0},
                                       {"ia8", 2, 8, 0}, {"ia16", 1, 8, 0}, {"rgba16", 1, 8, 0}}},
    {"AFullSizeThatFits", 32, with(RAW_FMT_RGBA, 16, 4, 4), {{"rgba16", 4, 4, 0}}},
    // Too large for the data, and given whole: nothing is left to try.
    {"ASizeThatDoesNotFit", 32, with(RAW_FMT_RGBA, 32, 4, 4), {}},
    // Only a prefix fits a size that asks for less than the data.
    {"APrefixOfAGivenSize", 40, with(RAW_FMT_RGBA, 32, 3, 3), {{"rgba32", 3, 3, 4}}},
};

void PrintTo(const enumeration_case &c, std::ostream *os) { *os << c.name; }

class GuessEnumeration : public testing::TestWithParam<enumeration_case> {};

TEST_P(GuessEnumeration, ListsEveryInterpretationThatFits) {
  const enumeration_case &c = GetParam();
  // Flat data: every exact fit looks like a texture, so no prefix is tried.
  EXPECT_EQ(shapes_of(rank(std::vector<uint8_t>(c.length, c.fill), c.known)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Guess, GuessEnumeration, testing::ValuesIn(enumeration_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// A length with no plausible texture shape (a prime) is also read in part:
// beside the exact fits, none of a texture's shape, come interpretations
// of a prefix, each shorter than the data by the bytes it leaves.
TEST(GuessEnumeration, FallsBackToPrefixesWhenNoTextureShapeFits) {
  const std::vector<uint8_t> data = ramp(4099);
  size_t prefixes = 0;
  for (const raw_guess &g : rank(data, open_constraints())) {
    raw_image img{};
    img.fmt = g.fmt;
    img.bpp = g.bpp;
    img.pal = g.pal;
    img.width = g.width;
    img.height = g.height;
    EXPECT_EQ(raw_get_stored_size(&img) + g.bytes_left, 4099);
    if (g.bytes_left > 0) ++prefixes;
    else EXPECT_FALSE(volkra::guess::plausible_shape(g.width, g.height)) << g.width << " x " << g.height;
  }
  EXPECT_GT(prefixes, 0u);
  // Among the prefixes: for every width the tallest image that leaves a
  // short tail, and at a power of two every power-of-two height below it.
  const volkra::guess::form rgba32{RAW_FMT_RGBA, 32, RAW_PAL_NONE, 32};
  std::set<shape> fits = shapes_of(volkra::guess::tail_fits(rgba32, 4099, 0, 0, 64));
  for (const shape &expected : std::set<shape>{{"rgba32", 32, 32, 3}, {"rgba32", 33, 31, 7},
                                               {"rgba32", 1024, 1, 3}})
    EXPECT_TRUE(fits.count(expected)) << std::get<1>(expected) << " x " << std::get<2>(expected);
  EXPECT_FALSE(fits.count({"rgba32", 33, 16, 4099 - 33 * 16 * 4}));
  // 1000 x 1 leaves 99 bytes: more than the tail allowed.
  EXPECT_FALSE(fits.count({"rgba32", 1000, 1, 99}));
  fits = shapes_of(volkra::guess::part_fits(rgba32, 4099, 0, 0));
  EXPECT_TRUE(fits.count({"rgba32", 32, 16, 2051}));
  EXPECT_FALSE(fits.count({"rgba32", 33, 16, 4099 - 33 * 16 * 4}));
  fits = shapes_of(volkra::guess::tail_fits(rgba32, 4099, 0, 20, 64));
  EXPECT_TRUE(fits.count({"rgba32", 51, 20, 19}));
  EXPECT_FALSE(fits.count({"rgba32", 52, 20, 0}));
}

TEST(GuessEnumeration, PalettesBoundTheIndices) {
  std::vector<uint16_t> palette(4, 0);
  raw_guess_constraints known{};
  known.palette = palette.data();
  known.pal_entries = 4;
  // Every nibble is below 4, but the byte 0x23 is index 35 to ci8.
  const std::vector<uint8_t> nibbles = {0x01, 0x23, 0x12, 0x03, 0x30, 0x21, 0x10, 0x02};
  EXPECT_EQ(shapes_of(rank(nibbles, known)),
            (std::set<shape>{{"ci4", 1, 16, 0}, {"ci4", 16, 1, 0}, {"ci4", 2, 8, 0},
                             {"ci4", 8, 2, 0}, {"ci4", 4, 4, 0}}));
  // A nibble of 4 (pixel 4) and a byte of 0x40 (pixel 2) are beyond them
  // too: nothing fits exactly, and every prefix stops before them.
  const std::vector<uint8_t> beyond = {0x01, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<raw_guess> prefixes = rank(beyond, known);
  EXPECT_FALSE(prefixes.empty());
  for (const raw_guess &g : prefixes) {
    EXPECT_LE(g.width * g.height, g.pal == RAW_PAL_16 ? 4 : 2) << form_of(g);
    EXPECT_GT(g.bytes_left, 0);
  }
  // -q picks one of the two.
  known.pal = RAW_PAL_256;
  EXPECT_EQ(shapes_of(rank(std::vector<uint8_t>(16, 3), known)),
            (std::set<shape>{{"ci8", 1, 16, 0}, {"ci8", 16, 1, 0}, {"ci8", 2, 8, 0},
                             {"ci8", 8, 2, 0}, {"ci8", 4, 4, 0}}));
}

TEST(GuessRank, TheNamedInterpretationComesFirstWhenItFits) {
  const std::vector<uint8_t> data = ramp(2048);
  raw_guess named{};
  named.fmt = RAW_FMT_IA;
  named.bpp = 8;
  named.width = 2048;
  named.height = 1;
  const std::vector<raw_guess> ranked = rank(data, open_constraints(), &named);
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(ranked[0].named, 1);
  EXPECT_EQ(form_of(ranked[0]), "ia8");
  EXPECT_EQ(ranked[0].width, 2048);
  EXPECT_EQ(std::count_if(ranked.begin(), ranked.end(),
                          [](const raw_guess &g) { return g.width == 2048 && g.fmt == RAW_FMT_IA &&
                                                          g.bpp == 8; }),
            1);
  // A shorter one that fits leaves bytes over; a longer one is left out.
  named.width = 32;
  named.height = 32;
  EXPECT_EQ(rank(data, open_constraints(), &named)[0].bytes_left, 1024);
  named.height = 65;
  const std::vector<raw_guess> without = rank(data, open_constraints(), &named);
  EXPECT_TRUE(std::none_of(without.begin(), without.end(),
                           [](const raw_guess &g) { return g.named != 0; }));
}

TEST(GuessRank, IsDeterministicAndBestFirst) {
  const std::vector<uint8_t> data = ramp(8192);
  const std::vector<raw_guess> a = rank(data, open_constraints());
  const std::vector<raw_guess> b = rank(data, open_constraints());
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].score, b[k].score);
    EXPECT_EQ(std::tie(a[k].fmt, a[k].bpp, a[k].width), std::tie(b[k].fmt, b[k].bpp, b[k].width));
    if (k > 0) {
      EXPECT_GE(a[k - 1].score, a[k].score);
    }
    EXPECT_GE(a[k].score, 0);
    EXPECT_LE(a[k].score, 100);
  }
}

// The corpus's two-level text at 64 x 32 in I4, its ground and ink made the
// half bytes `ground` and `ink`.
std::vector<uint8_t> two_level_i4(uint8_t ink, uint8_t ground) {
  std::vector<uint8_t> data =
      guess_corpus::encode(guess_corpus::text(64, 32, 5, false), guess_corpus::forms[0]).data;
  const uint8_t ground_was = data[0] >> 4;  // the top row is ground
  const auto remap = [&](int v) { return v == ground_was ? ground : ink; };
  for (uint8_t &b : data) b = uint8_t(remap(b >> 4) << 4 | remap(b & 0x0F));
  return data;
}

// An I8 picture whose rows each hold one intensity: read as IA8, its low
// bits would be an alpha that changes where its intensity does not, across.
std::vector<uint8_t> rows_of_one_intensity(int width, int height) {
  std::vector<uint8_t> data;
  for (int y = 0; y < height; ++y) data.insert(data.end(), size_t(width), uint8_t(40 + 3 * y));
  return data;
}

// An I8 mask of two levels, as a game's maps hold (where a road runs, on a
// ground of zero): read as IA8, IA4 or RGBA32, the alpha would hide all of
// the ground and show all of the road, which says no more than the
// intensity does.
std::vector<uint8_t> road_mask(int side) {
  std::vector<uint8_t> data(size_t(side) * size_t(side), 0);
  for (int y = 0; y < side; ++y) {
    const int centre = side / 3 + int(side / 4 * std::sin(y / 9.0));
    for (int x = std::max(0, centre - 3); x <= std::min(side - 1, centre + 3); ++x)
      data[size_t(y) * size_t(side) + size_t(x)] = 255;
  }
  return data;
}

// An I8 drawing on white: thin soft lines across and a ring. Read as IA8,
// its white ground would be opaque white, and its lines every alpha.
std::vector<uint8_t> lines_on_white(int width, int height, double period) {
  std::vector<uint8_t> data(size_t(width) * size_t(height), 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double along = std::fmod(x + 0.5 * y, period);
      const double ring = std::fabs(std::hypot(x - width / 2.0, y - height / 2.0) - width / 3.0);
      const double near = std::min({along, period - along, ring});
      if (near < 2) data[size_t(y) * size_t(width) + size_t(x)] = uint8_t(255 * near / 2);
    }
  return data;
}

// What the alpha part shows: read as IA4, an I4 image of odd values is
// opaque and one of even values invisible; smoke (one intensity faded in and
// out) is IA8, not an I8 picture confined to 16 levels, nor is an I8
// gradient down its rows one colour faded; two-level text whose IA8 reading
// would show its ink at a partial alpha is I8, and so is a two-level mask,
// and a drawing on white, whose IA8 reading would show only white in full.
TEST(GuessRank, TheAlphaPartTellsTheForm) {
  using guess_corpus::encode;
  using guess_corpus::forms;
  const struct {
    const char *what;
    std::vector<uint8_t> data;
    const char *first;
    int width, height;
  } cases[] = {
      {"even I4", two_level_i4(2, 14), "i4", 64, 32},
      {"odd I4", two_level_i4(3, 15), "ia4", 64, 32},
      {"IA8 smoke", encode(guess_corpus::smoke(40, 40, 1011), forms[3]).data, "ia8", 40, 40},
      {"I8 text", encode(guess_corpus::text(40, 40, 1041, true), forms[1]).data, "i8", 40, 40},
      {"I8 rows", rows_of_one_intensity(64, 64), "i8", 64, 64},
      {"I8 mask", road_mask(256), "i8", 256, 256},
      {"I8 drawing", lines_on_white(512, 256, 41), "i8", 512, 256},
  };
  for (const auto &c : cases) {
    const std::vector<raw_guess> ranked = rank(c.data, open_constraints());
    ASSERT_FALSE(ranked.empty()) << c.what;
    EXPECT_EQ(form_of(ranked[0]), c.first) << c.what;
    EXPECT_EQ(std::tie(ranked[0].width, ranked[0].height), std::tie(c.width, c.height)) << c.what;
  }
}

// A block game's 16 x 16 grey texture (stone, sand): a few greys a step
// apart in random pixels, opaque. Its I4 and IA4 codes differ mostly by what
// their coders learn of 256 pixels, so the opaque alpha that an IA4 reading
// would have to say tells the two apart: the I4 reading ranks above it in
// three such textures in four at least, not by the learning's chance in half.
TEST(GuessRank, SmallGreyArtIsNotReadWithItsLowBitAsAlpha) {
  int above = 0, textures = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed, ++textures) {
    guess_corpus::picture p = guess_corpus::blank("stone", 16, 16);
    guess_corpus::lcg random{seed};
    const int base = 40 + int(random.next() % 120);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int v = base + 17 * int(random.next() % 4);
        guess_corpus::put(p, x, y, v, v, v);
      }
    const std::vector<raw_guess> ranked =
        rank(guess_corpus::encode(p, guess_corpus::forms[0]).data, open_constraints());
    const auto at = [&](const char *form) {
      return std::find_if(ranked.begin(), ranked.end(), [&](const raw_guess &g) {
        return form_of(g) == form && g.width == 16 && g.height == 16;
      });
    };
    above += at("i4") < at("ia4");
  }
  EXPECT_GE(above, textures * 3 / 4);
}

// A colour-indexed image comes with the entries it uses: CI8 indices
// under a palette of more than 16 entries are not two CI4 pixels a byte,
// which would leave the entries past the 16th unused; a CI4 image under its
// 16 entries stays CI4.
TEST(GuessRank, ThePaletteTellsTheIndexedForm) {
  using guess_corpus::encode;
  using guess_corpus::forms;
  const struct {
    const char *what;
    guess_corpus::raw_file file;
  } cases[] = {
      {"CI8 photo", encode(guess_corpus::photo(16, 16, 7), forms[8])},
      {"CI8 ground", encode(guess_corpus::ground(24, 12, 3), forms[8])},
      {"CI4 photo", encode(guess_corpus::photo(16, 16, 7), forms[7])},
      {"CI4 panels", encode(guess_corpus::panels(32, 16, 2), forms[7])},
  };
  for (const auto &c : cases) {
    raw_guess_constraints known{};
    known.palette = c.file.palette.data();
    known.pal_entries = int32_t(c.file.palette.size());
    if (c.file.form->pal == RAW_PAL_256) {
      EXPECT_GT(known.pal_entries, 16) << c.what;
    }
    const std::vector<raw_guess> ranked = rank(c.file.data, known);
    ASSERT_FALSE(ranked.empty()) << c.what;
    EXPECT_EQ(ranked[0].pal, c.file.form->pal) << c.what;
    EXPECT_EQ(std::tie(ranked[0].width, ranked[0].height), std::tie(c.file.width, c.file.height))
        << c.what;
  }
}

TEST(GuessRank, RefusesBadArguments) {
  const std::vector<uint8_t> data = ramp(16);
  raw_guess out[4];
  const raw_guess_constraints open{};
  uint16_t palette[2] = {};
  raw_guess_constraints empty_palette{};
  empty_palette.palette = palette;
  raw_guess_constraints two_colours{};
  two_colours.palette = palette;
  two_colours.pal_entries = 2;
  raw_guess_constraints negative = with(0, 0, -4, 0);
  raw_guess bad_named{};
  bad_named.fmt = RAW_FMT_I;
  bad_named.bpp = 16;
  bad_named.width = bad_named.height = 2;
  // An indexed form of a palette type that no conversion knows: it would be
  // scored as direct colour.
  raw_guess odd_palette{};
  odd_palette.fmt = RAW_FMT_RGBA;
  odd_palette.bpp = 16;
  odd_palette.pal = 17;
  odd_palette.width = odd_palette.height = 2;
  const uint8_t *d = data.data();
  raw_guess sentinel[4];
  const struct {
    const char *what;
    std::function<int32_t()> call;
  } cases[] = {
      {"no constraints", [&] { return raw_guess_rank(d, 16, nullptr, nullptr, sentinel, 4); }},
      {"no data", [&] { return raw_guess_rank(nullptr, 16, &open, nullptr, sentinel, 4); }},
      {"a negative size", [&] { return raw_guess_rank(d, -1, &open, nullptr, sentinel, 4); }},
      {"no room", [&] { return raw_guess_rank(d, 16, &open, nullptr, nullptr, 4); }},
      {"a negative max", [&] { return raw_guess_rank(d, 16, &open, nullptr, sentinel, -1); }},
      {"an empty palette",
       [&] { return raw_guess_rank(d, 16, &empty_palette, nullptr, sentinel, 4); }},
      {"a negative width", [&] { return raw_guess_rank(d, 16, &negative, nullptr, sentinel, 4); }},
      {"an invalid named form",
       [&] { return raw_guess_rank(d, 16, &open, &bad_named, sentinel, 4); }},
      {"a named palette type of 17",
       [&] { return raw_guess_rank(d, 16, &two_colours, &odd_palette, sentinel, 4); }},
  };
  for (const auto &c : cases) {
    for (raw_guess &g : sentinel) g.width = 12345;
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
    EXPECT_EQ(sentinel[0].width, 12345) << c.what << ": a refusal writes no row";
  }
  EXPECT_EQ(raw_guess_rank(data.data(), 0, &open, nullptr, out, 4), 0);
  EXPECT_EQ(raw_guess_rank(data.data(), 16, &open, nullptr, out, 0), 0);
}

// ---- The command line ----------------------------------------------------------

using namespace zembrix_test;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A 32 x 16 photograph-like picture in rgba16.
bytes rgba16_picture() {
  return guess_corpus::encode(guess_corpus::photo(32, 16, 3), guess_corpus::forms[5]).data;
}

TEST(GuessCli, PrintsTenRowsByDefaultAndNOnRequest) {
  scratch_dir dir;
  dir.write("tex.bin", rgba16_picture());
  const cli_result ten = run_zembrix({"--guess", "-i", "tex.bin"}, dir.path());
  EXPECT_EQ(ten.status, 0) << ten.err;
  const std::vector<std::string> rows = lines_of(ten.out);
  ASSERT_EQ(rows.size(), 11u) << ten.out;
  EXPECT_EQ(rows[0], " rank  format   width  height     score    left  name");
  EXPECT_EQ(rows[1].substr(0, 32), "    1  rgba16      32      16   ") << rows[1];
  EXPECT_TRUE(rows[1].ends_with("       0  fmt.rgba_bpp.16_w.32_h.16")) << rows[1];

  const cli_result three = run_zembrix({"-i", "tex.bin", "--guess=3"}, dir.path());
  EXPECT_EQ(lines_of(three.out).size(), 4u);
  EXPECT_EQ(run_zembrix({"-i", "tex.bin", "--guess=0"}, dir.path()).messages,
            "Error: Invalid number of guesses '0'\n");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"tex.bin"});
}

TEST(GuessCli, OptionsAndTheNameConstrainTheSearch) {
  scratch_dir dir;
  dir.write("tex.bin", rgba16_picture());
  dir.write("fmt.ia_tex.bin", rgba16_picture());
  const cli_result r = run_zembrix({"--guess=100", "-i", "tex.bin", "-e", "ia", "-w", "64"}, dir.path());
  const std::vector<std::string> rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;  // ia4 64 x 32, ia8 64 x 16, ia16 64 x 8
  const cli_result named = run_zembrix({"--guess=100", "-a", "-i", "fmt.ia_tex.bin", "-w", "64"},
                                       dir.path());
  EXPECT_EQ(named.out, r.out);
}

TEST(GuessCli, AFullNameComesFirstAndSaysSo) {
  scratch_dir dir;
  dir.write("fmt.ia_bpp.8_w.64_h.16.bin", rgba16_picture());
  const cli_result r = run_zembrix({"--guess=2", "-a", "-i", "fmt.ia_bpp.8_w.64_h.16.bin"},
                                   dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[1].ends_with("fmt.ia_bpp.8_w.64_h.16  (the input's name)")) << rows[1];
  EXPECT_TRUE(rows[2].ends_with("fmt.rgba_bpp.16_w.32_h.16")) << rows[2];

  dir.write("fmt.ia_bpp.8_w.64_h.64.bin", rgba16_picture());
  const cli_result too_big =
      run_zembrix({"--guess=2", "-a", "-i", "fmt.ia_bpp.8_w.64_h.64.bin"}, dir.path());
  EXPECT_EQ(too_big.status, 0);
  EXPECT_EQ(too_big.notes,
            std::vector<std::string>{"the 64 x 64 ia8 image that 'fmt.ia_bpp.8_w.64_h.64.bin' "
                                     "names does not fit in its 1024 bytes"});
}

TEST(GuessCli, StatusAndMessagesWhenNothingFits) {
  scratch_dir dir;
  dir.write("empty.bin", bytes{});
  dir.write("one.bin", bytes{0x42});
  const struct {
    std::vector<std::string> args;
    const char *messages;
  } cases[] = {
      {{"--guess", "-i", "empty.bin"}, "Error: no interpretation of 'empty.bin' fits its 0 bytes\n"},
      {{"--guess", "-i", "one.bin", "-d", "16"},
       "Error: no interpretation of 'one.bin' fits its 1 bytes\n"},
      {{"--guess", "-i", "missing.bin"},
       "Error: could not read in raw image 'missing.bin':\nNo such file or directory\n"},
      {{"--guess"}, "Error: no input specified for guessing\n"},
      {{"--guess", "-i", "one.bin", "-q", "16"}, "Error: no palette file given for input\n"},
      {{"--guess", "-i", "one.bin", "-g", "empty.bin"},
       "Error: could not read in palette file 'empty.bin':\nInvalid argument\n"},
      {{"-t", "-i", "one.bin", "--guess-png", "out"}, "Error: --guess-png goes with --guess\n"},
  };
  for (const auto &c : cases) {
    const cli_result r = run_zembrix(c.args, dir.path());
    EXPECT_EQ(r.status, 255) << testing::PrintToString(c.args);
    EXPECT_EQ(r.messages, c.messages) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"empty.bin", "one.bin"}));
}

TEST(GuessCli, ALengthWithoutATextureShapeIsReadInPartAfterANote) {
  scratch_dir dir;
  bytes data = rgba16_picture();
  data.resize(data.size() + 7, 0x5A);  // 1031 bytes, a prime
  dir.write("tail.bin", data);
  const cli_result r = run_zembrix({"--guess=3", "-i", "tail.bin"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.notes, std::vector<std::string>{"no likely texture uses all 1031 bytes of "
                                              "'tail.bin': these use a part of it from the "
                                              "start, with the bytes left over"});
  const std::vector<std::string> rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[1].ends_with("       7  fmt.rgba_bpp.16_w.32_h.16")) << r.out;
}

// Rows of equal score share the rank of the first of them, marked "=";
// a flat image ties a shape with its transpose.
TEST(GuessCli, EqualScoresShowAsTies) {
  scratch_dir dir;
  dir.write("flat.bin", bytes(256, 0x80));
  const cli_result r = run_zembrix({"--guess=20", "-i", "flat.bin"}, dir.path());
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 21u);
  struct row {
    std::string rank, score;
  };
  std::vector<row> rows;
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    std::string form, width, height;
    row parsed;
    in >> parsed.rank >> form >> width >> height >> parsed.score;
    rows.push_back(parsed);
  }
  size_t ties = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_LE(std::stod(rows[k].score), 100.0);
    if (k > 0 && rows[k].score == rows[k - 1].score) {
      ++ties;
      EXPECT_EQ(rows[k].rank, rows[k - 1].rank) << r.out;
      EXPECT_TRUE(rows[k].rank.ends_with("=")) << r.out;
    } else {
      EXPECT_EQ(rows[k].rank.substr(0, rows[k].rank.find('=')), std::to_string(k + 1)) << r.out;
    }
  }
  EXPECT_GT(ties, 0u) << r.out;
}

// The width and height in a PNG file's header.
std::pair<uint32_t, uint32_t> png_size(const bytes &png) {
  const auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
           uint32_t(png[at + 3]);
  };
  return png.size() < 24 ? std::pair<uint32_t, uint32_t>{0, 0} : std::pair{be32(16), be32(20)};
}

TEST(GuessCli, PreviewsAreNamedAfterTheInputByRankAndParameters) {
  scratch_dir dir;
  dir.write("tex.bin", rgba16_picture());
  // The folders above the previews' are made too.
  const cli_result r = run_zembrix(
      {"--guess=3", "-i", "tex.bin", "--guess-png", "out/dumps/previews"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> expected;
  const std::vector<std::string> rows = lines_of(r.out);
  for (size_t k = 1; k < rows.size(); ++k)
    expected.insert(std::string("tex_0").append(std::to_string(k)).append("_").append(
        rows[k].substr(rows[k].rfind(' ') + 1)).append(".png"));
  std::set<std::string> written;
  for (const auto &entry : fs::directory_iterator(dir / "out/dumps/previews"))
    written.insert(entry.path().filename().string());
  EXPECT_EQ(written, expected);
  ASSERT_TRUE(written.count("tex_01_fmt.rgba_bpp.16_w.32_h.16.png"));
  // By default enlarged by whole pixels until the smaller side is 64.
  EXPECT_EQ(png_size(dir.read("out/dumps/previews/tex_01_fmt.rgba_bpp.16_w.32_h.16.png")),
            (std::pair<uint32_t, uint32_t>{128, 64}));

  // At the scale asked for; at 1 each preview converts back to the bytes it
  // was cut from, by its name.
  const cli_result plain = run_zembrix(
      {"--guess=1", "-i", "tex.bin", "--guess-png", "plain", "--guess-scale", "1"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const cli_result back = run_zembrix({"-c", "-a", "-i", "plain/tex_01_fmt.rgba_bpp.16_w.32_h.16.png",
                                       "-o", "back_fmt.rgba_bpp.16_w.32_h.16.bin"},
                                      dir.path());
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(dir.read("back_fmt.rgba_bpp.16_w.32_h.16.bin"), rgba16_picture());
  const cli_result triple = run_zembrix(
      {"--guess=1", "-i", "tex.bin", "--guess-png", "triple", "--guess-scale=3"}, dir.path());
  ASSERT_EQ(triple.status, 0) << triple.err;
  EXPECT_EQ(png_size(dir.read("triple/tex_01_fmt.rgba_bpp.16_w.32_h.16.png")),
            (std::pair<uint32_t, uint32_t>{96, 48}));

  // A folder that cannot be made is refused, and so is a scale without
  // previews or out of range.
  dir.write("file", "x");
  const struct {
    std::vector<std::string> args;
    const char *messages;
  } refusals[] = {
      {{"--guess", "-i", "tex.bin", "--guess-png", "file/sub"},
       "Error: could not make the folder 'file/sub':\nNot a directory\n"},
      {{"--guess", "-i", "tex.bin", "--guess-scale", "2"},
       "Error: --guess-scale goes with --guess-png\n"},
      {{"--guess", "-i", "tex.bin", "--guess-png", "p", "--guess-scale", "0"},
       "Error: Invalid preview scale '0'\n"},
      {{"--guess", "-i", "tex.bin", "--guess-png", "p", "--guess-scale", "65"},
       "Error: Invalid preview scale '65'\n"},
  };
  for (const auto &c : refusals) {
    const cli_result refused = run_zembrix(c.args, dir.path());
    EXPECT_EQ(refused.status, 255) << c.messages;
    EXPECT_EQ(refused.messages, c.messages);
  }
}

TEST(GuessCli, TheLastOfTranslateConvertAndGuessWins) {
  scratch_dir dir;
  dir.write("tex.bin", rgba16_picture());
  const cli_result guessed = run_zembrix({"-t", "--guess=1", "-i", "tex.bin"}, dir.path());
  EXPECT_EQ(guessed.status, 0);
  EXPECT_EQ(lines_of(guessed.out).size(), 2u);
  const cli_result translated = run_zembrix({"--guess", "-i", "tex.bin", "-t"}, dir.path());
  EXPECT_EQ(translated.messages, "Error: no output specified for translation\n");
  const cli_result converted = run_zembrix({"--guess", "-ci", "tex.bin"}, dir.path());
  EXPECT_EQ(converted.messages, "Error: no output specified for conversion\n");
}

}  // namespace

namespace {

// The rows of --guess-json: one object per line, the keys in order.
TEST(GuessCli, JsonLinesHoldTheTableRowsAndNothingElse) {
  scratch_dir dir;
  bytes data = rgba16_picture();
  dir.write("tex.bin", data);
  const cli_result table = run_zembrix({"--guess=3", "-i", "tex.bin"}, dir.path());
  const cli_result json = run_zembrix({"--guess=3", "--guess-json", "-i", "tex.bin"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<std::string> rows = lines_of(table.out), objects = lines_of(json.out);
  ASSERT_EQ(objects.size(), 3u) << json.out;
  ASSERT_EQ(rows.size(), 4u);
  for (size_t k = 0; k < objects.size(); ++k) {
    std::istringstream cells(rows[k + 1]);
    std::string rank, form, width, height, score, left, name;
    cells >> rank >> form >> width >> height >> score >> left >> name;
    if (rank.ends_with('=')) rank.pop_back();
    raw_image img{};
    ASSERT_EQ(name_gen_raw((name + "_.raw").c_str(), &img), 0) << name;
    const std::string expected = "{\"rank\": " + rank + ", \"form\": \"" + form + "\", \"fmt\": " +
                                 std::to_string(img.fmt) + ", \"bpp\": " + std::to_string(img.bpp) +
                                 ", \"pal\": " + std::to_string(img.pal) + ", \"width\": " + width +
                                 ", \"height\": " + height + ", \"offset\": 0, \"score\": " + score +
                                 ", \"left\": " + left + ", \"name\": \"" + name +
                                 "\", \"input\": \"tex.bin\"}";
    EXPECT_EQ(objects[k], expected);
  }
  // Notes stay on standard error; the option goes with --guess only.
  data.resize(data.size() + 7, 0x5A);
  dir.write("tail.bin", data);
  const cli_result tail = run_zembrix({"--guess=2", "--guess-json", "-i", "tail.bin"}, dir.path());
  EXPECT_EQ(tail.notes.size(), 1u);
  EXPECT_EQ(lines_of(tail.out).size(), 2u);
  EXPECT_TRUE(tail.out.starts_with("{\"rank\": 1, ")) << tail.out;
  // The input's name as a JSON string, whatever it holds.
  dir.write("a \"b\\c\".bin", data);
  const cli_result odd = run_zembrix({"--guess=1", "--guess-json", "-i", "a \"b\\c\".bin"}, dir.path());
  EXPECT_TRUE(odd.out.ends_with(", \"input\": \"a \\\"b\\\\c\\\".bin\"}\n")) << odd.out;
  const cli_result alone = run_zembrix({"-t", "--guess-json", "-i", "tex.bin"}, dir.path());
  EXPECT_EQ(alone.status, 255);
  EXPECT_EQ(alone.messages, "Error: --guess-json goes with --guess\n");
}

// A texture behind a header: without --offset the best reading starts past
// the header, after a note; with it the file is read from there, as the
// texture alone would be.
TEST(GuessCli, AnImageAfterAHeaderIsFoundOrReadFromTheOffset) {
  scratch_dir dir;
  const bytes picture = rgba16_picture();
  bytes dump = {'T', 'E', 'X', '1', 32, 0, 16, 0, 1, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  dump.insert(dump.end(), picture.begin(), picture.end());
  dir.write("dump.bin", dump);
  dir.write("tex.bin", picture);

  const cli_result found = run_zembrix({"--guess=2", "--guess-json", "-i", "dump.bin"}, dir.path());
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(found.out.starts_with("{\"rank\": 1, \"form\": \"rgba16\", \"fmt\": 3, \"bpp\": 16, "
                                    "\"pal\": 0, \"width\": 32, \"height\": 16, \"offset\": 16, "))
      << found.out;
  EXPECT_EQ(found.notes, std::vector<std::string>{"the best reading of 'dump.bin' starts at byte 16: "
                                                  "a header may come first (--offset 16 reads the "
                                                  "image from there)"});

  const cli_result alone = run_zembrix({"--guess=3", "-i", "tex.bin"}, dir.path());
  for (const char *offset : {"16", "0x10", "0X10"}) {
    const cli_result at = run_zembrix({"--guess=3", "--offset", offset, "-i", "dump.bin"}, dir.path());
    ASSERT_EQ(at.status, 0) << at.err;
    const std::vector<std::string> rows = lines_of(at.out), plain = lines_of(alone.out);
    ASSERT_EQ(rows.size(), plain.size());
    EXPECT_TRUE(rows[0].find("offset") != std::string::npos) << rows[0];
    for (size_t k = 1; k < rows.size(); ++k) {
      // The same row with the offset column between height and score.
      std::vector<std::string> without = words_of(rows[k]);
      ASSERT_GT(without.size(), 4u) << rows[k];
      EXPECT_EQ(without[4], "16") << rows[k];
      without.erase(without.begin() + 4);
      EXPECT_EQ(without, words_of(plain[k]));
    }
  }

  const cli_result past = run_zembrix({"--guess", "--offset", "1040", "-i", "dump.bin"}, dir.path());
  EXPECT_EQ(past.status, 255);
  EXPECT_EQ(past.messages, "Error: could not read in raw image 'dump.bin':\nInvalid argument\n");
  EXPECT_EQ(past.notes,
            std::vector<std::string>{"'dump.bin' holds 1040 bytes: an image from byte 1040 on has none"});
}

}  // namespace

namespace {

// A dump with a few bytes after its texture whose length also splits into a
// texture's shape (1032 bytes: an I8 image of 24 x 43): the texture with its
// tail comes first.
TEST(GuessCli, AShortTailLosesToNoExactFitOfAnotherShape) {
  scratch_dir dir;
  bytes data = rgba16_picture();
  for (const int b : {0x9F, 0x03, 0xE1, 0x5C, 0x77, 0x20, 0xB8, 0x4D}) data.push_back(uint8_t(b));
  dir.write("dump.bin", data);
  const cli_result r = run_zembrix({"--guess=3", "-i", "dump.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines_of(r.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[1].ends_with("       8  fmt.rgba_bpp.16_w.32_h.16")) << r.out;
  EXPECT_EQ(r.notes, std::vector<std::string>{"no likely texture uses all 1032 bytes of "
                                              "'dump.bin': these use a part of it from the "
                                              "start, with the bytes left over"});
}

}  // namespace

namespace {

// A photograph with heavy grain, written as CI8: no reading of it saves
// much, so readings of all but a short tail are ranked beside it.
guess_corpus::raw_file grainy_photo(int side, uint32_t seed, int grain) {
  guess_corpus::picture p = guess_corpus::photo(side, side, seed);
  for (size_t k = 0; k < p.rgba.size(); ++k) {
    if (k % 4 == 3) continue;
    seed = seed * 1664525u + 1013904223u;
    p.rgba[k] = uint8_t(std::clamp(int(p.rgba[k]) + int(seed >> 24) % grain - grain / 2, 0, 255));
  }
  return guess_corpus::encode(p, guess_corpus::forms[8]);
}

}  // namespace

// Where no reading looks like a texture but the whole data has a texture's
// shape, a reading that leaves a short tail over has the usual sides of one
// too: among thousands of odd shapes (513 x 511 with a byte left), the one
// whose samples happen to code best would come first by chance, before the
// true reading.
TEST(GuessRank, AGrainyPhotoIsNotReadAsAnOddShapeWithATail) {
  for (const int side : {512, 1024}) {
    const guess_corpus::raw_file f = grainy_photo(side, 7u + uint32_t(side), 40);
    raw_guess_constraints known{};
    known.palette = f.palette.data();
    known.pal_entries = int32_t(f.palette.size());
    const std::vector<raw_guess> ranked = rank(f.data, known);
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_tuple(form_of(ranked[0]), ranked[0].width, ranked[0].height, ranked[0].bytes_left),
              std::make_tuple(std::string("ci8"), side, side, 0))
        << side << ": " << ranked[0].width << "x" << ranked[0].height << " left " << ranked[0].bytes_left;
  }
}

// A font as a game keeps it: its letters side by side in one row of cells,
// each letter twice the font's size, light on a transparent ground.
guess_corpus::picture font_strip(int letters, uint32_t seed) {
  guess_corpus::picture p = guess_corpus::blank("font", 12 * letters, 16);
  guess_corpus::lcg random{seed};
  for (int k = 0; k < letters; ++k) {
    const uint8_t *g = guess_corpus::glyphs[random.next() % std::size(guess_corpus::glyphs)];
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 10; ++x)
        if (g[y / 2] >> (4 - x / 2) & 1) guess_corpus::put(p, 12 * k + 1 + x, 1 + y, 240, 240 - 3 * y, 200);
  }
  return p;
}

// Its rows code far better at the strip's own width (64 to 128 letters,
// 48:1 to 96:1) than stacked into a squarer shape, and the rarity of such a
// long shape must not take that from it.
TEST(GuessRank, AFontsLettersSideBySideAreReadAsTheirStrip) {
  using guess_corpus::forms;
  for (const int form : {0, 1})
    for (const int letters : {64, 95, 128}) {
      const guess_corpus::raw_file f = guess_corpus::encode(font_strip(letters, 3u + uint32_t(letters)), forms[form]);
      const std::vector<raw_guess> ranked = rank(f.data, open_constraints());
      ASSERT_FALSE(ranked.empty());
      EXPECT_EQ(std::make_tuple(form_of(ranked[0]), ranked[0].width, ranked[0].height),
                std::make_tuple(std::string(forms[form].name), 12 * letters, 16))
          << forms[form].name << " " << letters << " letters: " << ranked[0].width << "x" << ranked[0].height;
    }
}

// Bricks laid in rows as long as the picture is high repeat a frame's width
// along each row: each frame predicts the next as well as the frame above
// does at a width that stacks them, so the picture's own width is read
// first.
TEST(GuessRank, ATextureOfFramesSideBySideIsReadAtItsOwnWidth) {
  using guess_corpus::encode;
  using guess_corpus::forms;
  for (const auto &[form, width, height] : {std::tuple{0, 128, 32}, std::tuple{2, 128, 32}, std::tuple{3, 128, 32},
                                            std::tuple{2, 64, 16}, std::tuple{3, 64, 16}}) {
    const std::vector<raw_guess> ranked =
        rank(encode(guess_corpus::bricks(width, height, 1201), forms[form]).data, open_constraints());
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_tuple(form_of(ranked[0]), ranked[0].width, ranked[0].height),
              std::make_tuple(std::string(forms[form].name), width, height))
        << forms[form].name << " " << width << "x" << height << ": " << ranked[0].width << "x" << ranked[0].height;
  }
}

// A texture whose lower half repeats its upper half (water, a flat that
// tiles down) repeats from farther up than the rows a repeat may come from:
// the same bytes back are offered at its own width as at a wider one, where
// they are fewer rows up, so it is not read as rows of two (or more) of its
// rows.
TEST(GuessRank, ATextureThatRepeatsDownItsHeightIsReadAtItsOwnWidth) {
  for (const int side : {64, 128}) {
    std::vector<uint8_t> data(size_t(side) * size_t(side));
    uint32_t state = 12345u + uint32_t(side);
    const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    const size_t half = data.size() / 2;
    for (size_t i = 0; i < half; ++i) {
      const uint8_t left = i % size_t(side) == 0 ? 100 : data[i - 1];
      data[i] = next() % 10 < 7 ? uint8_t(left + next() % 6) : uint8_t(next());
    }
    std::copy(data.begin(), data.begin() + std::ptrdiff_t(half), data.begin() + std::ptrdiff_t(half));
    const std::vector<raw_guess> ranked = rank(data, open_constraints());
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_tuple(form_of(ranked[0]), ranked[0].width, ranked[0].height),
              std::make_tuple(std::string("i8"), side, side))
        << side << ": " << form_of(ranked[0]) << " " << ranked[0].width << "x" << ranked[0].height;
  }
}

// A texture whose right half nearly repeats its left half (a tile laid
// twice across and saved with a lossy coder: a few values off by one) reads
// at half its width as rows in near-identical pairs, each predicting the
// next; the true width predicts its right half from the left one as well,
// and its square shape wins.
TEST(GuessRank, ATextureThatNearlyRepeatsAcrossIsReadAtItsOwnWidth) {
  for (const int side : {128, 256}) {
    std::vector<uint8_t> data(size_t(side) * size_t(side));
    uint32_t state = 777u + uint32_t(side);
    const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    const size_t half = size_t(side) / 2;
    for (size_t y = 0; y < size_t(side); ++y) {
      uint8_t *row = &data[y * size_t(side)];
      for (size_t x = 0; x < half; ++x) {
        const uint8_t left = x == 0 ? uint8_t(90 + next() % 40) : row[x - 1];
        row[x] = uint8_t(left + next() % 9 - 4);
      }
      for (size_t x = 0; x < half; ++x) row[half + x] = uint8_t(row[x] + (next() % 4 == 0 ? 1 : 0));
    }
    const std::vector<raw_guess> ranked = rank(data, open_constraints());
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_tuple(form_of(ranked[0]), ranked[0].width, ranked[0].height),
              std::make_tuple(std::string("i8"), side, side))
        << side << ": " << form_of(ranked[0]) << " " << ranked[0].width << "x" << ranked[0].height;
  }
}

// An animation's frames side by side (seven of 80 x 96, as a game keeps a
// sprite's idle loop), each a copy of the first, exact or with a few values
// off by one: read at the width of one frame, its rows come in runs of seven
// near-identical rows, each predicting the next; the true width predicts
// each frame from the one before as well, and its shape of fewer, longer
// rows wins.
TEST(GuessRank, FramesSideBySideAreReadAsTheirStrip) {
  constexpr size_t frame_width = 80, frame_height = 96, frames = 7, width = frame_width * frames;
  for (const bool exact : {true, false}) {
    std::vector<uint8_t> data(width * frame_height);
    uint32_t state = exact ? 31u : 57u;
    const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    for (size_t y = 0; y < frame_height; ++y) {
      uint8_t *row = &data[y * width];
      for (size_t x = 0; x < frame_width; ++x) {
        const uint8_t left = x == 0 ? uint8_t(90 + next() % 40) : row[x - 1];
        row[x] = uint8_t(left + next() % 9 - 4);
      }
      for (size_t x = frame_width; x < width; ++x)
        row[x] = uint8_t(row[x - frame_width] + (!exact && next() % 4 == 0 ? 1 : 0));
    }
    const std::vector<raw_guess> ranked = rank(data, open_constraints());
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_tuple(form_of(ranked[0]), ranked[0].width, ranked[0].height),
              std::make_tuple(std::string("i8"), int32_t(width), int32_t(frame_height)))
        << (exact ? "exact" : "near") << " copies: " << form_of(ranked[0]) << " " << ranked[0].width << "x"
        << ranked[0].height;
  }
}

// A small tool drawn on the diagonal of a 16 x 16 texture, its corner pixel
// dark: at 4 bits, 15 x 17 holds the same bytes to the last one (the odd
// pixel in a byte of its own) and stands the diagonal upright, which
// predicts its edges a few bits better. Texture sides are powers of two far
// more often than odd ones, which outweighs those few bits.
TEST(GuessRank, ASmallDiagonalToolIsReadAtItsPowerOfTwoSides) {
  for (const uint32_t seed : {1u, 2u, 4u}) {
    uint32_t state = seed;
    const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    std::vector<uint8_t> data(16 * 16 / 2);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int d = x + y - 15;
        const uint32_t v = d >= 0 && d < 3 && x > 1 && x < 15 ? 3 + next() % 13 : 0;
        const size_t i = size_t(y * 16 + x);
        data[i / 2] = uint8_t(data[i / 2] | (i % 2 == 0 ? v << 4 : v));
      }
    const std::vector<raw_guess> ranked = rank(data, with(RAW_FMT_I, 4, 0, 0));
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_pair(ranked[0].width, ranked[0].height), std::make_pair(16, 16))
        << "seed " << seed << ": " << ranked[0].width << "x" << ranked[0].height;
  }
}

// The frames of an animation stacked down (eleven 32 x 32 frames, each the
// one before with a few pixels changed) are read at their own width, not as
// rows of a whole frame each (1024 x 11 at 8 bits), where each stands under
// the one before.
TEST(GuessRank, FramesStackedDownAreReadAtTheirOwnWidth) {
  for (const uint32_t seed : {7u, 8u}) {
    constexpr int side = 32, frames = 11;
    guess_corpus::lcg random{seed};
    std::vector<uint8_t> data(size_t(side) * side * frames);
    for (size_t i = 0; i < size_t(side) * side; ++i) {
      const uint8_t left = i % side == 0 ? 120 : data[i - 1];
      data[i] = random.next() % 32 == 0 ? uint8_t(random.next()) : uint8_t(left + (random.next() % 8 == 0 ? 3 : 0));
    }
    for (size_t i = size_t(side) * side; i < data.size(); ++i)
      data[i] = random.next() % 10 == 0 ? uint8_t(random.next()) : data[i - size_t(side) * side];
    const std::vector<raw_guess> ranked = rank(data, with(RAW_FMT_I, 8, 0, 0));
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(std::make_pair(ranked[0].width, ranked[0].height), std::make_pair(side, side * frames))
        << "seed " << seed << ": " << ranked[0].width << "x" << ranked[0].height;
  }
}
