// How well the guess ranks the true interpretation of real-looking textures:
// the share first and among the first three, per form, on both parts of the
// corpus. The floors sit a little below what the score reaches, so a change
// that makes the ranking worse fails here. GUESS_CORPUS_VERBOSE=1 lists the
// misses, GUESS_CORPUS_DUMP=DIR writes them there as raw files.
#include "guess_corpus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace guess_corpus;

const fs::path pngsuite = fs::path(ZEMBRIX_TESTDATA_DIR) / "pngsuite";
const fs::path example = ZEMBRIX_EXAMPLE_TEXTURE;

struct part_result {
  tally all;
  tally by_form[std::size(forms)];
};

part_result measure(const part &p) {
  part_result r;
  for (size_t k = 0; k < std::size(forms); ++k)
    for (const picture &pic : p.pictures) {
      const raw_file file = encode(pic, forms[k]);
      if (file.data.empty()) continue;
      const outcome o = judge(file);
      r.by_form[k].add(o);
      if (const char *dump = std::getenv("GUESS_CORPUS_DUMP"); dump != nullptr && !o.tied && o.rank != 1) {
        const std::string base = std::string(dump) + "/" + file.picture_name + "_" + forms[k].name + "_" +
                                 std::to_string(file.width) + "x" + std::to_string(file.height);
        std::ofstream(base + ".raw", std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data.data()), std::streamsize(file.data.size()));
        if (!file.palette.empty())
          std::ofstream(base + ".pal", std::ios::binary)
              .write(reinterpret_cast<const char *>(file.palette.data()),
                     std::streamsize(file.palette.size() * 2));
      }
      if (!o.tied && o.rank != 1 && std::getenv("GUESS_CORPUS_VERBOSE") != nullptr)
        std::printf("  miss %-10s %-6s %3dx%-3d rank %d (%.3f); best %d/%d/%d %dx%d (%.3f)\n",
                    file.picture_name.c_str(), forms[k].name, file.width, file.height, o.rank,
                    o.truth_score, o.best.fmt, o.best.bpp, o.best.pal, o.best.width,
                    o.best.height, o.best.score);
    }
  for (const tally &t : r.by_form) r.all.add(t);
  return r;
}

void print(const char *title, const part_result &r) {
  std::printf("%s: %d files, %d left out as ties\n", title, r.all.files, r.all.tied);
  std::printf("  %-7s %6s %7s %7s\n", "form", "judged", "first", "top 3");
  for (size_t k = 0; k < std::size(forms); ++k)
    std::printf("  %-7s %6d %6.1f%% %6.1f%%\n", forms[k].name, r.by_form[k].judged(),
                100 * r.by_form[k].first_share(), 100 * r.by_form[k].top3_share());
  std::printf("  %-7s %6d %6.1f%% %6.1f%%\n", "all", r.all.judged(), 100 * r.all.first_share(),
              100 * r.all.top3_share());
}

TEST(GuessCorpus, RanksTheTrueInterpretationFirst) {
  if (!fs::is_directory(pngsuite))
    GTEST_SKIP() << pngsuite << " is absent (set ZEMBRIX_TESTDATA_DIR to the shared testdata folder)";
  const part_result tuning = measure(make_part(false, pngsuite, example));
  const part_result held_out = measure(make_part(true, pngsuite, example));
  print("tuning part", tuning);
  print("held-out part", held_out);

  // Measured: tuning 92.5% first, 98.5% among three; held out 93.4%,
  // 98.5%; the weakest form i4, 84.7% first (held out) and 95.9% among
  // three (held out, with ia4).
  for (const part_result *r : {&tuning, &held_out}) {
    EXPECT_GE(r->all.first_share(), 0.91);
    EXPECT_GE(r->all.top3_share(), 0.98);
    for (size_t k = 0; k < std::size(forms); ++k) {
      EXPECT_GE(r->by_form[k].first_share(), 0.83) << forms[k].name;
      EXPECT_GE(r->by_form[k].top3_share(), 0.95) << forms[k].name;
    }
    EXPECT_LE(r->all.tied, r->all.files / 8) << "ties leave out too much of the corpus";
  }
}

}  // namespace
