// How well the guess ranks the true interpretation of real pictures that
// nobody here made: game and desktop art from Debian's packages (fetched by
// bench/real_data.py into a cache outside the tree), every picture written
// by the library in each of the nine forms, and textures as a game stores
// them (the 64 x 64 8-bit flats of a Doom WAD with the game's palette made
// into an RGBA5551 palette), and 24-bit Windows bitmaps and Targa files where a
// package stores its textures so. Beside them, the generated corpus of
// guess_corpus.h.
//
//   guess_real_corpus [--verbose PART] [--per-package N] [--generated PNGSUITE EXAMPLE]
//                     PART=DIR[,DIR...] ...
//
// Each PART (tuning, held_out) lists its packages' folders. Prints the
// accuracy table (first, and among the first three of the default ten rows,
// per form), then checks the floors of each part; exits 1 when one is
// missed. --verbose PART lists that part's misses.
#include "guess_corpus.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace guess_corpus;

// The rows the tool shows by default: "among three" is among its first three.
constexpr int32_t table_rows = 10;

// Pictures a package gives at most, spread evenly over its sorted files.
size_t per_package = 150;

// The largest picture taken: 1024 x 1024 pixels (4 MiB as RGBA32).
constexpr int64_t largest_picture = 1 << 20;

struct tallies {
  tally by_form[std::size(forms)];
  tally all() const {
    tally t;
    for (const tally &f : by_form) t.add(f);
    return t;
  }
};

uint64_t fingerprint(const std::vector<uint8_t> &bytes, int w, int h) {
  uint64_t v = 1469598103934665603ull ^ uint64_t(w) << 32 ^ uint64_t(h);
  for (uint8_t b : bytes) v = (v ^ b) * 1099511628211ull;
  return v;
}

// A picture says something of its form and size only when its pixels
// differ: a single colour fits every reading alike.
bool varied(const picture &p) {
  for (size_t k = 4; k < p.rgba.size(); k += 4)
    if (std::memcmp(&p.rgba[k], &p.rgba[0], 4) != 0) return true;
  return false;
}

// ---- Doom WADs: the flats as stored, and the game's palette ----------------

struct wad_lump {
  std::string name;
  uint32_t offset;
  uint32_t size;
};

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The flats of a WAD (64 x 64 indices between F_START and F_END) as CI8
// files with the first palette of PLAYPAL, each entry's colour narrowed to
// RGBA5551 and opaque.
std::vector<raw_file> wad_flats(const fs::path &path) {
  static const raw_form &ci8 = forms[8];
  std::vector<raw_file> flats;
  const std::vector<uint8_t> wad = read_file(path);
  if (wad.size() < 12 || (std::memcmp(wad.data(), "IWAD", 4) != 0 && std::memcmp(wad.data(), "PWAD", 4) != 0))
    return flats;
  const uint32_t count = le32(&wad[4]), directory = le32(&wad[8]);
  if (directory > wad.size() || count > (wad.size() - directory) / 16) return flats;
  std::vector<wad_lump> lumps;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t *e = &wad[directory + 16 * k];
    wad_lump l{std::string(reinterpret_cast<const char *>(e + 8), strnlen(reinterpret_cast<const char *>(e + 8), 8)),
               le32(e), le32(e + 4)};
    if (l.offset > wad.size() || l.size > wad.size() - l.offset) return flats;
    lumps.push_back(l);
  }
  std::vector<uint16_t> palette;
  for (const wad_lump &l : lumps)
    if (l.name == "PLAYPAL" && l.size >= 768) {
      const uint8_t *rgb = &wad[l.offset];
      for (int k = 0; k < 256; ++k)
        palette.push_back(uint16_t((rgb[3 * k] >> 3) << 11 | (rgb[3 * k + 1] >> 3) << 6 |
                                   (rgb[3 * k + 2] >> 3) << 1 | 1));
    }
  if (palette.empty()) return flats;
  bool inside = false;
  for (const wad_lump &l : lumps) {
    if (l.name == "F_START" || l.name == "FF_START") inside = true;
    else if (l.name == "F_END" || l.name == "FF_END") inside = false;
    else if (inside && l.size == 4096) {
      raw_file f{l.name, &ci8, 64, 64, {wad.begin() + l.offset, wad.begin() + l.offset + 4096}, palette};
      flats.push_back(std::move(f));
    }
  }
  return flats;
}

// ---- Windows bitmaps: the 24-bit uncompressed ones (a 3D game's terrain and
// object textures come so) --------------------------------------------------

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// An empty picture for anything but a BI_RGB bitmap of 24 or 32 bits.
picture read_bmp(const fs::path &path) {
  picture p;
  const std::vector<uint8_t> b = read_file(path);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return p;
  const uint32_t start = le32(&b[10]);
  const int32_t w = int32_t(le32(&b[18])), h = int32_t(le32(&b[22]));
  const int bpp = le16(&b[28]);
  if (le32(&b[30]) != 0 || (bpp != 24 && bpp != 32) || w <= 0 || h == 0 || h == INT32_MIN) return p;
  const int64_t rows = h < 0 ? -int64_t(h) : h;
  const int64_t stride = (int64_t(w) * bpp / 8 + 3) / 4 * 4;
  if (int64_t(w) * rows > largest_picture || start > b.size() || stride * rows > int64_t(b.size() - start))
    return p;
  p.name = path.filename().string();
  p.width = w;
  p.height = int(rows);
  p.rgba.resize(size_t(w) * size_t(rows) * 4);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t *row = &b[start + size_t((h < 0 ? y : rows - 1 - y) * stride)];
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *px = row + size_t(x) * size_t(bpp / 8);
      uint8_t *o = p.at(x, int(y));
      o[0] = px[2], o[1] = px[1], o[2] = px[0], o[3] = 255;
    }
  }
  return p;
}

// ---- Targa files: truecolour and grey, plain or run-length coded (a flight
// game keeps its textures so) ------------------------------------------------

// An empty picture for anything but a Targa of type 2, 3, 10 or 11 with 8
// (grey), 24 or 32 bits a pixel.
picture read_tga(const fs::path &path) {
  picture p;
  const std::vector<uint8_t> b = read_file(path);
  if (b.size() < 18 || b[1] != 0) return p;
  const int type = b[2], bpp = b[16];
  const bool grey = type == 3 || type == 11, packed = type == 10 || type == 11;
  if (!(type == 2 || type == 3 || packed) || (grey ? bpp != 8 : bpp != 24 && bpp != 32)) return p;
  const int w = le16(&b[12]), h = le16(&b[14]), step = bpp / 8;
  if (w == 0 || h == 0 || int64_t(w) * h > largest_picture) return p;
  const bool top_down = (b[17] & 0x20) != 0;
  std::vector<uint8_t> px;
  px.reserve(size_t(w) * size_t(h) * size_t(step));
  const size_t want = size_t(w) * size_t(h) * size_t(step);
  size_t at = 18 + size_t(b[0]);
  while (px.size() < want) {
    if (!packed) {
      if (at + want > b.size()) return p;
      px.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + want));
      break;
    }
    if (at >= b.size()) return p;
    const uint8_t head = b[at++];
    const size_t run = size_t(head & 0x7F) + 1, bytes = (head & 0x80 ? 1 : run) * size_t(step);
    if (at + bytes > b.size() || px.size() + run * size_t(step) > want) return p;
    for (size_t k = 0; k < run; ++k) {
      const size_t from = at + (head & 0x80 ? 0 : k * size_t(step));
      px.insert(px.end(), b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from) + step);
    }
    at += bytes;
  }
  p.name = path.filename().string();
  p.width = w;
  p.height = h;
  p.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *s = &px[(size_t(top_down ? y : h - 1 - y) * size_t(w) + size_t(x)) * size_t(step)];
      uint8_t *o = p.at(x, y);
      if (grey) o[0] = o[1] = o[2] = s[0], o[3] = 255;
      else o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = step == 4 ? s[3] : 255;
    }
  return p;
}

// ---- One package ---------------------------------------------------------------

struct corpus_file {
  std::string source;  // where it comes from, for the list of misses
  raw_file file;
};

// Every picture of a package's folder, less duplicates, single colours and
// those under 4 or over a million pixels, sampled evenly; each written in
// the nine forms. The WADs' flats come as they are stored.
std::vector<corpus_file> package_files(const fs::path &dir) {
  std::vector<fs::path> pngs, wads;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error)) continue;
    const std::string ext = it->path().extension().string();
    if (ext == ".png" || ext == ".bmp" || ext == ".tga") pngs.push_back(it->path());
    if (ext == ".wad" || ext == ".WAD") wads.push_back(it->path());
  }
  std::sort(pngs.begin(), pngs.end());
  std::sort(wads.begin(), wads.end());

  std::vector<corpus_file> out;
  std::set<uint64_t> seen;
  std::vector<std::pair<fs::path, picture>> pictures;
  for (const fs::path &path : pngs) {
    picture p = path.extension() == ".bmp"   ? read_bmp(path)
                : path.extension() == ".tga" ? read_tga(path)
                                             : read_png(path);
    if (p.width < 4 || p.height < 4 || int64_t(p.width) * p.height > largest_picture || !varied(p))
      continue;
    if (!seen.insert(fingerprint(p.rgba, p.width, p.height)).second) continue;
    pictures.emplace_back(path, std::move(p));
  }
  const size_t take = std::min(per_package, pictures.size());
  for (size_t k = 0; k < take; ++k) {
    const auto &[path, p] = pictures[k * pictures.size() / take];
    for (const raw_form &form : forms) {
      raw_file f = encode(p, form);
      if (!f.data.empty()) out.push_back({fs::relative(path, dir, error).string(), std::move(f)});
    }
  }

  std::vector<corpus_file> flats;
  for (const fs::path &wad : wads)
    for (raw_file &f : wad_flats(wad))
      if (seen.insert(fingerprint(f.data, 64, 64)).second)
        flats.push_back({wad.filename().string() + ":" + f.picture_name, std::move(f)});
  const size_t flat_take = std::min(per_package, flats.size());
  for (size_t k = 0; k < flat_take; ++k) out.push_back(std::move(flats[k * flats.size() / flat_take]));
  return out;
}

// What one package gives: its tallies per form and per set, and its misses.
struct package_result {
  tallies t;
  std::map<std::string, tally> sets;
  std::string misses;
};

package_result measure_package(const fs::path &dir, bool verbose) {
  package_result r;
  for (const corpus_file &c : package_files(dir)) {
    const raw_form *form = c.file.form;
    const size_t k = size_t(form - forms);
    const outcome o = judge(c.file, table_rows);
    r.t.by_form[k].add(o);
    // The stored flats apart from the pictures written by the library.
    const bool stored = c.source.find(".wad:") != std::string::npos;
    r.sets[dir.filename().string() + (stored ? " (stored)" : "")].add(o);
    if (verbose && !o.tied && o.rank != 1) {
      char line[512];
      std::snprintf(line, sizeof line,
                    "  miss %-48s %-6s %4dx%-4d rank %2d (%.3f); best %d/%d/%d %dx%d left %d (%.3f)\n",
                    c.source.c_str(), form->name, c.file.width, c.file.height, o.rank, o.truth_score,
                    o.best.fmt, o.best.bpp, o.best.pal, o.best.width, o.best.height, o.best.bytes_left,
                    o.best.score);
      r.misses += line;
    }
  }
  return r;
}

// The packages are measured a few at a time, each on a thread of its own
// (the judging is deterministic, so the figures do not depend on it; off the
// main thread a ranking codes its readings on its caller's thread, so that
// the threads stay these few), and their results taken in the order given.
constexpr unsigned package_threads = 4;

tallies measure(const std::vector<fs::path> &packages, bool verbose, std::map<std::string, tally> *by_set) {
  std::vector<package_result> results(packages.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t k; (k = next++) < packages.size();) results[k] = measure_package(packages[k], verbose);
  };
  std::vector<std::thread> threads;
  for (size_t k = 0; k < std::min<size_t>(package_threads, packages.size()); ++k) threads.emplace_back(work);
  for (std::thread &t : threads) t.join();
  tallies t;
  for (const package_result &r : results) {
    for (size_t k = 0; k < std::size(forms); ++k) t.by_form[k].add(r.t.by_form[k]);
    if (by_set)
      for (const auto &[name, set] : r.sets) (*by_set)[name].add(set);
    std::fputs(r.misses.c_str(), stdout);
  }
  return t;
}

tallies measure_generated(const part &p) {
  tallies t;
  for (size_t k = 0; k < std::size(forms); ++k)
    for (const picture &pic : p.pictures) {
      const raw_file file = encode(pic, forms[k]);
      if (!file.data.empty()) t.by_form[k].add(judge(file, table_rows));
    }
  return t;
}

std::string cells(const tally &t) {
  char text[64];
  std::snprintf(text, sizeof text, "%d | %.1f%% | %.1f%%", t.judged(), 100 * t.first_share(),
                100 * t.top3_share());
  return text;
}

// The floors of a part: over all forms, and for every form.
struct floors {
  double first;
  double top3;
  double form_first;
};

bool check(const char *what, const tallies &t, const floors &f) {
  bool ok = true;
  const tally all = t.all();
  if (all.judged() == 0) return true;
  if (all.first_share() < f.first || all.top3_share() < f.top3) {
    std::printf("FAIL %s: %.1f%% first, %.1f%% among three (floors %.1f%%, %.1f%%)\n", what,
                100 * all.first_share(), 100 * all.top3_share(), 100 * f.first, 100 * f.top3);
    ok = false;
  }
  for (size_t k = 0; k < std::size(forms); ++k)
    if (t.by_form[k].judged() > 0 && t.by_form[k].first_share() < f.form_first) {
      std::printf("FAIL %s %s: %.1f%% first (floor %.1f%%)\n", what, forms[k].name,
                  100 * t.by_form[k].first_share(), 100 * f.form_first);
      ok = false;
    }
  return ok;
}

std::vector<fs::path> split_dirs(std::string_view list) {
  std::vector<fs::path> dirs;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view one = list.substr(0, comma);
    if (!one.empty() && fs::is_directory(fs::path(one))) dirs.emplace_back(one);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return dirs;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::vector<fs::path>> parts;
  std::string verbose;
  std::optional<std::pair<fs::path, fs::path>> generated;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--verbose" && k + 1 < argc) verbose = argv[++k];
    else if (arg == "--per-package" && k + 1 < argc) per_package = size_t(std::stoul(argv[++k]));
    else if (arg == "--generated" && k + 2 < argc) {
      generated = {argv[k + 1], argv[k + 2]};
      k += 2;
    } else if (const size_t eq = arg.find('='); eq != std::string_view::npos)
      parts[std::string(arg.substr(0, eq))] = split_dirs(arg.substr(eq + 1));
    else {
      std::fprintf(stderr, "usage: %s [--verbose PART] [--per-package N] [--generated PNGSUITE EXAMPLE] PART=DIR,...\n", argv[0]);
      return 2;
    }
  }

  struct column {
    std::string title;
    tallies t;
  };
  std::vector<column> columns;
  std::map<std::string, tally> sets;
  for (const char *name : {"tuning", "held_out"}) {
    const auto it = parts.find(name);
    if (it == parts.end() || it->second.empty()) continue;
    columns.push_back({std::string("real, ") + (std::string(name) == "held_out" ? "held out" : name),
                       measure(it->second, verbose == name, &sets)});
  }
  if (generated && fs::is_directory(generated->first)) {
    columns.push_back({"generated, tuning", measure_generated(make_part(false, generated->first, generated->second))});
    columns.push_back({"generated, held out", measure_generated(make_part(true, generated->first, generated->second))});
  }

  std::printf("| form |");
  for (const column &c : columns) std::printf(" %s: files | first | top 3 |", c.title.c_str());
  std::printf("\n|---|");
  for (size_t k = 0; k < columns.size(); ++k) std::printf("---:|---:|---:|");
  std::printf("\n");
  for (size_t f = 0; f <= std::size(forms); ++f) {
    std::printf(f < std::size(forms) ? "| %s |" : "| **%s** |", f < std::size(forms) ? forms[f].name : "all");
    for (const column &c : columns)
      std::printf(" %s |", cells(f < std::size(forms) ? c.t.by_form[f] : c.t.all()).c_str());
    std::printf("\n");
  }
  std::printf("\nBy package (real data): files judged, first, among three; ties left out\n");
  for (const auto &[name, t] : sets)
    std::printf("  %-34s %s (%d ties)\n", name.c_str(), cells(t).c_str(), t.tied);

  // The floors sit a little below what the score reaches (measured: real
  // tuning 89.4% first, 96.6% among three, the weakest form 80.8% first;
  // held out 90.8%, 94.4%, 87.8%; generated 92.4%, 98.2%, 85.4% and 92.8%,
  // 97.6%, 84.7%), so that a change that makes the ranking worse fails.
  bool ok = true;
  for (const column &c : columns) {
    const floors f = c.title == "real, tuning"     ? floors{0.89, 0.96, 0.80}
                     : c.title == "real, held out" ? floors{0.90, 0.94, 0.87}
                                                   : floors{0.91, 0.97, 0.83};
    ok &= check(c.title.c_str(), c.t, f);
  }
  return ok ? 0 : 1;
}
