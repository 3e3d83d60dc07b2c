// The corpus that measures the guess: real-looking textures (PngSuite
// pictures read in place, the example brick texture, generated photos,
// gradients, text, noise and tiles with alpha) resized to typical texture
// sizes and written in every raw form, each file known only by its bytes
// (and its palette, when colour-indexed).
//
// It comes in two parts made of different pictures and sizes: the tuning
// part, on which the score was designed, and the held-out part, which
// shows what to expect of textures the score has never seen.
#pragma once

#include "libvolkra.h"
#include "core/record.h"
#include "core/scoped_record.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace guess_corpus {

namespace fs = std::filesystem;

// An 8-bit RGBA picture, rows from the top.
struct picture {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  uint8_t *at(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const uint8_t *at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

inline picture blank(std::string name, int width, int height) {
  return {std::move(name), width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
}

// A small deterministic generator.
struct lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  double unit() { return double(next() & 0xFFFF) / 65535.0; }
};

inline uint8_t clamp8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void put(picture &p, int x, int y, double r, double g, double b, double a = 255) {
  uint8_t *q = p.at(x, y);
  q[0] = clamp8(r);
  q[1] = clamp8(g);
  q[2] = clamp8(b);
  q[3] = clamp8(a);
}

// Smooth noise in [0, 1]: random values on a grid of `cell` pixels, blended.
struct value_noise {
  int cell;
  int columns;
  std::vector<double> grid;

  value_noise(int width, int height, int cell_size, uint32_t seed) : cell(std::max(cell_size, 1)) {
    columns = width / cell + 2;
    const int rows = height / cell + 2;
    lcg random{seed};
    grid.resize(size_t(columns) * rows);
    for (double &v : grid) v = random.unit();
  }
  double at(double x, double y) const {
    const double fx = x / cell, fy = y / cell;
    const int ix = int(fx), iy = int(fy);
    const double tx = fx - ix, ty = fy - iy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const auto g = [&](int cx, int cy) { return grid[size_t(cy) * columns + cx]; };
    const double top = g(ix, iy) + (g(ix + 1, iy) - g(ix, iy)) * sx;
    const double bottom = g(ix, iy + 1) + (g(ix + 1, iy + 1) - g(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
  }
};

// ---- Generated pictures ------------------------------------------------------

// Soft lighting, blobs, a few hard edges and sensor grain.
inline picture photo(int w, int h, uint32_t seed) {
  picture p = blank("photo", w, h);
  lcg random{seed};
  const double f1 = 0.5 + random.unit(), f2 = 0.5 + random.unit(), f3 = 0.5 + random.unit();
  // Square, as it is also read transposed for green.
  const int side = std::max(w, h);
  const value_noise blobs(side, side, side / 4 + 1, seed * 7 + 1);
  const double scale = 256.0 / std::max(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = x * scale, fy = y * scale;
      double r = 110 + 80 * std::sin(fx / (40 * f1)) * std::cos(fy / (55 * f2)) +
                 50 * blobs.at(x, y);
      double g = 100 + 70 * std::sin((fx + fy) / (70 * f2)) + 40 * blobs.at(y, x);
      double b = 90 + 60 * std::cos(std::hypot(fx - 150, fy - 100) / (25 * f3));
      if ((int(fx) / 37 + int(fy) / 45) % 5 == 0) r += 40, g -= 30;
      const double grain = double(random.next() % 13) - 6.0;
      put(p, x, y, r + grain, g + grain, b + grain);
    }
  return p;
}

// Two colours blended along a direction, or around a centre.
inline picture gradient(int w, int h, uint32_t seed, bool radial) {
  picture p = blank(radial ? "radial" : "gradient", w, h);
  lcg random{seed};
  double from[3], to[3];
  for (int k = 0; k < 3; ++k) from[k] = random.next() % 256, to[k] = random.next() % 256;
  const double angle = random.unit() * 6.2832;
  const double cx = w * random.unit(), cy = h * random.unit();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = radial ? std::hypot(x - cx, y - cy) / std::hypot(w, h)
                        : ((x - w / 2.0) * std::cos(angle) + (y - h / 2.0) * std::sin(angle)) /
                                  std::hypot(w, h) + 0.5;
      t = std::clamp(t, 0.0, 1.0);
      put(p, x, y, from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t,
          from[2] + (to[2] - from[2]) * t);
    }
  return p;
}

// Letters of a 5 x 7 font, a row of five bits each.
inline constexpr uint8_t glyphs[][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x1E, 0x11, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1F, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x1F},  // E
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x0E, 0x01, 0x01, 0x11, 0x0E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
};

// Lines of letters from the font, dark on a light ground, or light on
// a transparent one.
inline picture text(int w, int h, uint32_t seed, bool transparent) {
  picture p = blank(transparent ? "text_alpha" : "text", w, h);
  lcg random{seed};
  const int scale = std::max(1, std::min(w, h) / 48);
  const double ink[3] = {double(random.next() % 80), double(random.next() % 80),
                         double(random.next() % 120)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (transparent) put(p, x, y, 0, 0, 0, 0);
      else put(p, x, y, 235, 230, 215);
    }
  const int cw = 6 * scale, ch = 9 * scale;
  for (int line = 0; (line + 1) * ch <= h; ++line)
    for (int col = 0; (col + 1) * cw <= w; ++col) {
      if (random.next() % 7 == 0) continue;  // a space
      const uint8_t *g = glyphs[random.next() % std::size(glyphs)];
      for (int gy = 0; gy < 7 * scale; ++gy)
        for (int gx = 0; gx < 5 * scale; ++gx)
          if (g[gy / scale] >> (4 - gx / scale) & 1) {
            const int x = col * cw + gx, y = line * ch + scale + gy;
            if (transparent) put(p, x, y, 250, 250, 240, 255);
            else put(p, x, y, ink[0], ink[1], ink[2]);
          }
    }
  return p;
}

// Bricks with mortar and grain, of a size that follows the picture's.
inline picture bricks(int w, int h, uint32_t seed) {
  picture p = blank("bricks", w, h);
  lcg random{seed};
  const int bh = std::max(4, h / 8), bw = 2 * bh;
  const value_noise grain(w, h, 2, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int row = y / bh;
      const int shifted = (x + (row % 2) * bw / 2) % bw;
      const bool mortar = y % bh == bh - 1 || shifted == bw - 1;
      const double n = 30 * grain.at(x, y);
      if (mortar) put(p, x, y, 170 + n, 168 + n, 160 + n);
      else put(p, x, y, 150 + n + (row * 13 % 20), 60 + n / 2, 45 + n / 3);
    }
  (void)random;
  return p;
}

// Grass, rock or sand: several octaves of smooth noise in a colour ramp.
inline picture ground(int w, int h, uint32_t seed) {
  picture p = blank("ground", w, h);
  lcg random{seed};
  const double base[3] = {40.0 + random.next() % 120, 40.0 + random.next() % 120,
                          20.0 + random.next() % 80};
  const value_noise coarse(w, h, std::max(2, w / 6), seed + 1);
  const value_noise fine(w, h, 2, seed + 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t = 0.6 * coarse.at(x, y) + 0.4 * fine.at(x, y);
      put(p, x, y, base[0] * (0.5 + t), base[1] * (0.5 + t), base[2] * (0.5 + t));
    }
  return p;
}

// Wood or marble: bands bent by noise.
inline picture grain_bands(int w, int h, uint32_t seed) {
  picture p = blank("bands", w, h);
  const value_noise bend(w, h, std::max(2, w / 4), seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t =
          0.5 + 0.5 * std::sin((x * 6.0 / w + 4 * bend.at(x, y)) * 3.1416);
      put(p, x, y, 120 + 90 * t, 80 + 60 * t, 40 + 30 * t);
    }
  return p;
}

// A leaf-like disc on a transparent ground, with a soft edge.
inline picture sprite(int w, int h, uint32_t seed) {
  picture p = blank("sprite", w, h);
  lcg random{seed};
  const double hue = random.unit();
  const double rx = w * (0.3 + 0.15 * random.unit()), ry = h * (0.3 + 0.15 * random.unit());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5 - w / 2.0) / rx, dy = (y + 0.5 - h / 2.0) / ry;
      const double d = std::sqrt(dx * dx + dy * dy);
      const double edge = std::clamp((1.0 - d) * std::min(rx, ry) / 1.5, 0.0, 1.0);
      const double shade = 0.6 + 0.4 * (1 - d);
      put(p, x, y, 255 * shade * hue, 200 * shade, 255 * shade * (1 - hue), 255 * edge);
    }
  return p;
}

// A grate: opaque bars, holes that let everything through.
inline picture grate(int w, int h, uint32_t seed) {
  picture p = blank("grate", w, h);
  lcg random{seed};
  const int period = std::max(4, std::min(w, h) / (2 + int(random.next() % 4)));
  const int bar = std::max(1, period / 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool solid = x % period < bar || y % period < bar;
      const double metal = 90 + 60.0 * (x % period) / period;
      put(p, x, y, metal, metal, metal + 10, solid ? 255 : 0);
    }
  return p;
}

// Smoke: a soft cloud of alpha over a constant colour.
inline picture smoke(int w, int h, uint32_t seed) {
  picture p = blank("smoke", w, h);
  const value_noise cloud(w, h, std::max(2, w / 5), seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x - w / 2.0) / w, dy = (y - h / 2.0) / h;
      const double fade = std::clamp(1.0 - 2.5 * std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      put(p, x, y, 230, 230, 235, 255 * fade * cloud.at(x, y));
    }
  return p;
}

// Flat panels with bevels, as in interface art.
inline picture panels(int w, int h, uint32_t seed) {
  picture p = blank("panels", w, h);
  lcg random{seed};
  const int cells = 2 + int(random.next() % 3);
  double colours[4][3];
  for (auto &c : colours)
    for (double &v : c) v = random.next() % 256;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = x * cells / w, cy = y * cells / h;
      const double *c = colours[(cx + 2 * cy) % 4];
      const int lx = x - cx * w / cells, ly = y - cy * h / cells;
      const double bevel = lx < 2 || ly < 2 ? 40 : 0;
      put(p, x, y, c[0] + bevel, c[1] + bevel, c[2] + bevel);
    }
  return p;
}

using generator = picture (*)(int, int, uint32_t);

inline const std::vector<generator> &generators() {
  static const std::vector<generator> all = {
      photo,
      [](int w, int h, uint32_t s) { return gradient(w, h, s, false); },
      [](int w, int h, uint32_t s) { return gradient(w, h, s, true); },
      [](int w, int h, uint32_t s) { return text(w, h, s, false); },
      [](int w, int h, uint32_t s) { return text(w, h, s, true); },
      bricks,
      ground,
      grain_bands,
      sprite,
      grate,
      smoke,
      panels,
  };
  return all;
}

// ---- Pictures from files -------------------------------------------------------

// A PNG of any kind as 8-bit RGBA, through libpng's simplified reader;
// empty when the file does not read.
inline picture read_png(const fs::path &path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  picture p;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return p;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return p;
  }
  p.name = path.stem().string();
  p.width = int(image.width);
  p.height = int(image.height);
  p.rgba = std::move(pixels);
  return p;
}

// The example texture, a 32 x 32 RGBA16 file, as RGBA.
inline picture read_example(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  picture p;
  if (raw.size() != 32 * 32 * 2) return p;
  p = blank("brick", 32, 32);
  volkra::scoped_record src(RAW_FMT_RGBA, 16, RAW_PAL_NONE, 32, 32);
  volkra::scoped_record dst;
  if (raw_alloc_structures(src.get()) != 0) return {};
  std::copy(raw.begin(), raw.end(), src.img.data);
  if (raw_to_rgba32(src.get(), dst.get()) != 0) return {};
  std::copy(dst.img.data, dst.img.data + p.rgba.size(), p.rgba.begin());
  return p;
}

// The picture resized to w x h: bilinear, averaging blocks first when it
// shrinks by 2 or more.
inline picture resized(const picture &src, int w, int h) {
  picture cur = src;
  while (cur.width >= 2 * w && cur.height >= 2 * h) {
    picture half = blank(cur.name, cur.width / 2, cur.height / 2);
    for (int y = 0; y < half.height; ++y)
      for (int x = 0; x < half.width; ++x)
        for (int k = 0; k < 4; ++k)
          half.at(x, y)[k] = uint8_t((cur.at(2 * x, 2 * y)[k] + cur.at(2 * x + 1, 2 * y)[k] +
                                      cur.at(2 * x, 2 * y + 1)[k] +
                                      cur.at(2 * x + 1, 2 * y + 1)[k] + 2) / 4);
    cur = std::move(half);
  }
  picture out = blank(src.name, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) * cur.width / w - 0.5, 0.0, cur.width - 1.0);
      const double sy = std::clamp((y + 0.5) * cur.height / h - 0.5, 0.0, cur.height - 1.0);
      const int x0 = int(sx), y0 = int(sy);
      const int x1 = std::min(x0 + 1, cur.width - 1), y1 = std::min(y0 + 1, cur.height - 1);
      const double tx = sx - x0, ty = sy - y0;
      for (int k = 0; k < 4; ++k) {
        const double top = cur.at(x0, y0)[k] * (1 - tx) + cur.at(x1, y0)[k] * tx;
        const double bottom = cur.at(x0, y1)[k] * (1 - tx) + cur.at(x1, y1)[k] * tx;
        out.at(x, y)[k] = uint8_t(top * (1 - ty) + bottom * ty + 0.5);
      }
    }
  return out;
}

// ---- Files -------------------------------------------------------------------

// A raw form, named as the guess table names it.
struct raw_form {
  const char *name;
  int32_t fmt;
  int32_t bpp;
  int32_t pal;
};

inline constexpr raw_form forms[] = {
    {"i4", RAW_FMT_I, 4, 0},          {"i8", RAW_FMT_I, 8, 0},
    {"ia4", RAW_FMT_IA, 4, 0},        {"ia8", RAW_FMT_IA, 8, 0},
    {"ia16", RAW_FMT_IA, 16, 0},      {"rgba16", RAW_FMT_RGBA, 16, 0},
    {"rgba32", RAW_FMT_RGBA, 32, 0},  {"ci4", RAW_FMT_RGBA, 16, RAW_PAL_16},
    {"ci8", RAW_FMT_RGBA, 16, RAW_PAL_256},
};

// One file of the corpus: its bytes, its palette (colour-indexed forms),
// and what it truly holds.
struct raw_file {
  std::string picture_name;
  const raw_form *form;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> data;
  std::vector<uint16_t> palette;  // stored as a record stores its palette
};

// The picture written in the form, as the tool writes it.
inline raw_file encode(const picture &p, const raw_form &form) {
  raw_file file{p.name, &form, p.width, p.height, {}, {}};
  volkra::scoped_record rgba(RAW_FMT_RGBA, 32, RAW_PAL_NONE, p.width, p.height);
  volkra::scoped_record out(form.fmt, form.bpp, form.pal, 0, 0);
  if (raw_alloc_structures(rgba.get()) != 0) return file;
  std::copy(p.rgba.begin(), p.rgba.end(), rgba.img.data);
  if (rgba32_to_raw(rgba.get(), out.get()) != 0) return file;
  file.data.assign(out.img.data, out.img.data + raw_get_stored_size(out.get()));
  if (form.pal != 0) file.palette.assign(out.img.palette, out.img.palette + out.img.pal_entries);
  return file;
}

struct size_pair {
  int width;
  int height;
};

// The sizes of each part: square and not, powers of two and not, 8 to 512
// on a side; no size is in both parts.
inline const std::vector<size_pair> tuning_sizes = {
    {32, 32}, {64, 64}, {128, 64}, {16, 16}, {256, 128}, {48, 48},
    {24, 12}, {96, 64}, {8, 8},    {64, 16}, {128, 128}, {40, 24}};
inline const std::vector<size_pair> held_out_sizes = {
    {64, 32},  {256, 256}, {32, 64}, {512, 256}, {16, 32}, {40, 40},
    {100, 50}, {60, 36},   {32, 16}, {8, 16},    {80, 80}, {128, 32}};

struct part {
  std::vector<picture> pictures;  // at their final sizes
};

// Which part a name falls in: a fixed hash, so that each PngSuite family
// (the first two letters of a name) goes wholly to one part.
inline bool in_held_out(const std::string &family) {
  uint32_t h = 2166136261u;
  for (char c : family) h = (h ^ uint8_t(c)) * 16777619u;
  return h % 3 == 0;
}

// The pictures of one part at their sizes: every generator with two seeds
// of its own, and the PngSuite pictures of the part's families, each at two
// of the part's sizes; the example texture goes to the tuning part.
inline part make_part(bool held_out, const fs::path &pngsuite, const fs::path &example) {
  part out;
  const std::vector<size_pair> &sizes = held_out ? held_out_sizes : tuning_sizes;
  size_t next_size = 0;
  const auto take_size = [&] { return sizes[next_size++ % sizes.size()]; };

  const uint32_t seed_base = held_out ? 1000 : 1;
  for (size_t g = 0; g < generators().size(); ++g)
    for (uint32_t s = 0; s < 2; ++s)
      for (int k = 0; k < 2; ++k) {
        const size_pair size = take_size();
        out.pictures.push_back(
            generators()[g](size.width, size.height, seed_base + uint32_t(g) * 10 + s));
      }

  std::vector<fs::path> files;
  std::error_code error;
  if (fs::is_directory(pngsuite, error))
    for (const auto &entry : fs::directory_iterator(pngsuite, error))
      if (entry.path().extension() == ".png" && entry.path().filename().string()[0] != 'x')
        files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    if (in_held_out(file.filename().string().substr(0, 2)) != held_out) continue;
    const picture p = read_png(file);
    if (p.width < 8 || p.height < 8) continue;  // too small to resize into a texture
    for (int k = 0; k < 2; ++k) {
      const size_pair size = take_size();
      out.pictures.push_back(resized(p, size.width, size.height));
    }
  }

  if (!held_out) {
    const picture brick = read_example(example);
    if (!brick.rgba.empty())
      for (int k = 0; k < 2; ++k) {
        const size_pair size = take_size();
        out.pictures.push_back(resized(brick, size.width, size.height));
      }
  }
  return out;
}


// ---- Measuring -----------------------------------------------------------------

// Where the true interpretation of a file came in the guess.
struct outcome {
  int rank = 0;        // 1 for first; 0 when it was not among the candidates
  bool tied = false;   // another interpretation has exactly its score
  raw_guess best{};    // the first interpretation
  double truth_score = 0;
};

// The best `rows` rows (64: all that a long list keeps), and the true
// interpretation's own score from a search that the options narrow to it:
// the true one ties when another row has its score, the last one included.
inline outcome judge(const raw_file &file, int32_t rows = 64) {
  raw_guess_constraints known{};
  if (file.form->pal != 0) {
    known.palette = file.palette.data();
    known.pal_entries = int32_t(file.palette.size());
  }
  std::vector<raw_guess> ranked(static_cast<size_t>(rows));
  const int32_t n = raw_guess_rank(file.data.data(), int32_t(file.data.size()), &known, nullptr,
                                   ranked.data(), int32_t(ranked.size()));
  outcome o;
  if (n <= 0) return o;
  ranked.resize(size_t(n));
  o.best = ranked[0];

  raw_guess_constraints exact = known;
  exact.fmt = file.form->fmt;
  exact.bpp = file.form->bpp;
  exact.pal = file.form->pal;
  exact.width = file.width;
  exact.height = file.height;
  raw_guess truth{};
  if (raw_guess_rank(file.data.data(), int32_t(file.data.size()), &exact, nullptr, &truth, 1) != 1)
    return o;
  o.truth_score = truth.score;
  for (int32_t k = 0; k < n; ++k) {
    const raw_guess &g = ranked[size_t(k)];
    if (g.fmt == truth.fmt && g.bpp == truth.bpp && g.pal == truth.pal &&
        g.width == truth.width && g.height == truth.height)
      o.rank = k + 1;
    else if (g.score == truth.score)
      o.tied = true;
  }
  return o;
}

// Files of one form: how many were judged, left out as ties, first, in
// the first three.
struct tally {
  int files = 0;
  int tied = 0;
  int first = 0;
  int top3 = 0;

  int judged() const { return files - tied; }
  double first_share() const { return judged() ? double(first) / judged() : 1.0; }
  double top3_share() const { return judged() ? double(top3) / judged() : 1.0; }
  void add(const outcome &o) {
    ++files;
    if (o.tied) ++tied;
    else if (o.rank == 1) ++first, ++top3;
    else if (o.rank >= 1 && o.rank <= 3) ++top3;
  }
  void add(const tally &t) {
    files += t.files;
    tied += t.tied;
    first += t.first;
    top3 += t.top3;
  }
};

}  // namespace guess_corpus
