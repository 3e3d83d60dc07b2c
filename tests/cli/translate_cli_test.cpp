// zembrix -t between every pair of direct forms, checked byte for byte: a
// few results written out by hand, and all 49 pairs against the pixel
// formulas.
#include "cli_harness.h"
#include "codec_reference.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zembrix_test;
namespace ref = codec_reference;

// Eight pixels (4 x 2) of each form, chosen to reach the ends of every
// channel, the rounding edges of the narrowings and the worked values.
const std::vector<uint32_t> &known_pixels(const ref::form &f) {
  // The i4 and i8 lists hold the two ends and the values on both sides of the middle: 7 and 8, 127
  // and 128.
  static const std::vector<uint32_t> i4 = {0, 1, 7, 8, 9, 14, 15, 5};
  static const std::vector<uint32_t> i8 = {0, 1, 127, 128, 200, 254, 255, 85};
  // The low bit is alpha and the upper three bits are intensity, so 0x6 and 0x7 share intensity 3
  // and differ in alpha alone.
  static const std::vector<uint32_t> ia4 = {0x0, 0x1, 0x6, 0x7, 0x8, 0x9, 0xE, 0xF};
  static const std::vector<uint32_t> ia8 = {0x00, 0x0F, 0xF0, 0xA5, 0x5A, 0x88, 0x77, 0xFF};
  static const std::vector<uint32_t> ia16 = {0x0000, 0x00FF, 0xFF00, 0x12AB,
                                             0x8080, 0x7F7F, 0xFFFF, 0x55AA};
  // Five bits each of red, green and blue, then one of alpha. 0x0842 has 1 in every colour; 0x1195
  // is red 2, green 6, blue 10 with alpha set.
  static const std::vector<uint32_t> rgba16 = {0x0000, 0xFFFF, 0x0001, 0xF800,
                                               0x07C0, 0x003E, 0x0842, 0x1195};
  static const std::vector<uint32_t> rgba32 = {
      0xFFFFFFFF, 0xFF0000FF, 0x80808080, 0x7F7F7F7F,
      0x000000FF, 0x00000080, 0x12345678, 0x00FF0000};
  // Must keep the order of ref::all_forms, since the index found there picks the list here. Forms
  // are matched by address, so a copy of a form is not found and ends in the throw. The lists are
  // static, which keeps the returned reference valid.
  const std::vector<uint32_t> *table[] = {&i4, &i8, &ia4, &ia8, &ia16, &rgba16, &rgba32};
  for (size_t k = 0; k < std::size(ref::all_forms); ++k)
    if (ref::all_forms[k] == &f) return *table[k];
  throw std::logic_error("no pixels for this form");
}

std::vector<std::string> translate_args(const ref::form &from, const ref::form &to,
                                        int32_t width, int32_t height) {
  return {"-t", "-i", "in.raw", "-e", from.fmt, "-d", std::to_string(from.bpp),
          "-w", std::to_string(width), "-h", std::to_string(height),
          "-o", "out.raw", "-f", to.fmt, "-b", std::to_string(to.bpp)};
}

// Runs one translation and gives the output file; the run must succeed
// silently and leave only the two files.
bytes translate(const ref::form &from, const ref::form &to, const bytes &input, int32_t width,
                int32_t height) {
  // A new folder for each run, so that an output left by an earlier translation cannot pass for
  // this one's.
  scratch_dir dir;
  dir.write("in.raw", input);
  const cli_result r = run_zembrix(translate_args(from, to, width, height), dir.path());
  // EXPECT and not ASSERT: googletest's ASSERT macros return without a value and so need a void
  // function. After a failure the remaining checks still run.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.raw"}));
  return dir.read("out.raw");
}

// The rgba32 pixels are white, red, (128 x 4), (127 x 4), black, black at
// alpha 128, (0x12, 0x34, 0x56, 0x78) and green at alpha 0.
TEST(TranslateCli, Rgba32ToNarrowFormsByHand) {
  const bytes input = ref::pack(32, known_pixels(ref::rgba32));
  struct by_hand {
    const ref::form &to;
    bytes output;
  };
  // Intensity is the mean of the colours: red gives 255 / 3 = 85, and (18 + 52 + 86) / 3 = 52.
  // Narrowing goes to the nearest step: for i4, 128 * 15 / 255 = 7.53 gives 8 and 127 gives 7,
  // hence the byte 0x87. In ia4 the same two pixels become 4 with alpha 1 (9) and 3 with alpha 0
  // (6): 0x96.
  const by_hand cases[] = {
      {ref::i8, {255, 85, 128, 127, 0, 0, 52, 85}},
      {ref::i4, {0xF5, 0x87, 0x00, 0x35}},
      {ref::ia4, {0xF5, 0x96, 0x11, 0x24}},
      {ref::ia8, {0xFF, 0x5F, 0x88, 0x77, 0x0F, 0x08, 0x37, 0x50}},
      {ref::ia16, {0xFF, 0xFF, 0x55, 0xFF, 0x80, 0x80, 0x7F, 0x7F,
                   0x00, 0xFF, 0x00, 0x80, 0x34, 0x78, 0x55, 0x00}},
      {ref::rgba16, {0xFF, 0xFF, 0xF8, 0x01, 0x84, 0x21, 0x7B, 0xDE,
                     0x00, 0x01, 0x00, 0x01, 0x11, 0x94, 0x07, 0xC0}},
      {ref::rgba32, input},
  };
  for (const by_hand &c : cases) {
    SCOPED_TRACE(c.to.name);
    EXPECT_EQ(translate(ref::rgba32, c.to, input, 4, 2), c.output);
  }
}

TEST(TranslateCli, NarrowFormsToRgba32ByHand) {
  struct by_hand {
    const ref::form &from;
    bytes input;
    bytes output;  // the first two pixels
  };
  // Zeros fill each input up to 4 x 2 pixels. In the ia4 byte 0x67 the high half comes first:
  // intensity 3 gives 3 * 255 / 7 = 109 for both pixels, with alpha 0 and then 255.
  const by_hand cases[] = {
      {ref::i4, {0x1F, 0, 0, 0}, {17, 17, 17, 255, 255, 255, 255, 255}},
      {ref::ia4, {0x67, 0, 0, 0}, {109, 109, 109, 0, 109, 109, 109, 255}},
      {ref::ia8, {0xA5, 0x0F, 0, 0, 0, 0, 0, 0}, {170, 170, 170, 85, 0, 0, 0, 255}},
      {ref::ia16, {0x12, 0xAB, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {18, 18, 18, 171, 255, 255, 255, 0}},
      {ref::rgba16, {0x08, 0x42, 0xF8, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {8, 8, 8, 0, 255, 0, 0, 0}},
  };
  for (const by_hand &c : cases) {
    SCOPED_TRACE(c.from.name);
    const bytes out = translate(c.from, ref::rgba32, c.input, 4, 2);
    // Eight pixels of four bytes. It has to hold before the first 8 bytes are taken below, or a
    // short output would be read past its end.
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 8), c.output);
  }
}

// Pointers rather than copies, because known_pixels recognises a form by its address.
struct form_pair {
  const ref::form *from, *to;
};

// Googletest finds this by argument-dependent lookup and shows the form names instead of the raw
// bytes of the two pointers.
void PrintTo(const form_pair &pair, std::ostream *out) {
  *out << pair.from->name << " to " << pair.to->name;
}

class EveryPair : public testing::TestWithParam<form_pair> {};

TEST_P(EveryPair, MatchesTheFormulasByteForByte) {
  const ref::form &from = *GetParam().from, &to = *GetParam().to;
  const std::vector<uint32_t> &pixels = known_pixels(from);
  std::vector<uint32_t> expected;
  // The expected value goes by way of rgba32. For i4 to ia4, pixel 5 becomes 5 * 17 = 85 at alpha
  // 255, which encodes to intensity 2 with alpha 1, that is 0x5.
  for (uint32_t v : pixels) expected.push_back(ref::encode(to, ref::decode(from, v)));
  EXPECT_EQ(translate(from, to, ref::pack(from.bpp, pixels), 4, 2), ref::pack(to.bpp, expected));
}

std::vector<form_pair> every_pair() {
  std::vector<form_pair> pairs;
  // A form is also paired with itself, so unchanged copies are covered as well.
  for (const ref::form *from : ref::all_forms)
    for (const ref::form *to : ref::all_forms) pairs.push_back({from, to});
  return pairs;
}

// Googletest needs a unique name without spaces for each parameter, such as i4_to_rgba32.
std::string pair_name(const testing::TestParamInfo<form_pair> &pair) {
  return std::string(pair.param.from->name) + "_to_" + pair.param.to->name;
}

INSTANTIATE_TEST_SUITE_P(TranslateCli, EveryPair, testing::ValuesIn(every_pair()), pair_name);

}  // namespace
