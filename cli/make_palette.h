// --make-palette: one palette for many images, made by the library's
// palette maker from every image in turn, then written whole or not at all.
#pragma once

#include "long_options.h"

#include "libvolkra.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class shared_palette {
 public:
  shared_palette();
  ~shared_palette();
  shared_palette(const shared_palette &) = delete;
  shared_palette &operator=(const shared_palette &) = delete;

  // A maker for a palette of `pal` entries as the options ask: 0, or -1
  // after its "Error: " message.
  int start(const long_option_values &options, int32_t pal);
  // Adds the pixels of the image read from `name` (and its palette from
  // `palette_name`, null for none), and keeps them when the run reports its
  // figures: 0, or -1 after its "Error: " message.
  int add(const raw_image &img, const char *name, const char *palette_name);
  // Makes the palette and writes it to `palette_name`, whole or not at
  // all: 0, or -1 after its "Error: " message.
  int write(const char *palette_name);
  // With --report, a note per image: the figures of the image mapped to
  // the palette, as --use-palette maps it.
  void report() const;

 private:
  struct kept_image;

  raw_palette_maker *maker_ = nullptr;
  int32_t pal_ = 0;
  uint32_t map_flags_ = 0;  // of the mapping the report measures
  bool report_ = false;
  std::vector<uint16_t> entries_;  // once made, as the palette file stores them
  std::vector<std::unique_ptr<kept_image>> kept_;
};
