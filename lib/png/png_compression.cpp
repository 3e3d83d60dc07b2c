// PNG compression: the settings behind each choice, and the exports that
// take one.
//
// fast is zlib's level 1 with libpng choosing, row by row, among no filter,
// Sub and Up: the cheapest filters, which keep a photograph's file near the
// default's size at a fraction of its time. small tries libpng's default,
// then zlib's level 9 with its largest memory level, once without filters
// (what flat art, icons and sprites compress best with) and once choosing
// among all five filters (what photographs compress best with), and keeps
// the smallest: it is never larger than the default.
#include "png/png_compression.h"
#include "png/png_export.h"

#include "core/record.h"


namespace volkra {
namespace {

// The default is libpng's own choice, which the small search also tries:
// level and filters left as libpng sets them.
constexpr png_settings libpng_defaults{-1, -1, -1};

constexpr png_settings fast_settings[] = {
    {1, -1, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP},
};

constexpr png_settings small_settings[] = {
    libpng_defaults,
    {9, 9, PNG_FILTER_NONE},
    {9, 9, PNG_ALL_FILTERS},
};

}  // namespace

bool valid_compression(int32_t compression) {
  return compression == RAW_PNG_COMPRESSION_DEFAULT || compression == RAW_PNG_COMPRESSION_FAST ||
         compression == RAW_PNG_COMPRESSION_SMALL;
}

std::span<const png_settings> settings_of(int32_t compression) {
  switch (compression) {
    case RAW_PNG_COMPRESSION_FAST: return fast_settings;
    case RAW_PNG_COMPRESSION_SMALL: return small_settings;
    default: return {};
  }
}

void apply_settings(png_structp png, const png_settings &settings) {
  if (settings.level >= 0) png_set_compression_level(png, settings.level);
  if (settings.mem_level >= 0) png_set_compression_mem_level(png, settings.mem_level);
  if (settings.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
}

}  // namespace volkra

// The exports they call keep every exception inside (volkra::guard).
extern "C" int raw_to_png_compressed(const raw_image *img, const char *path,
                                     int32_t compression) {
  if (!volkra::valid_compression(compression)) return volkra::refuse();
  return volkra::png_export(img, path, nullptr, compression);
}

extern "C" int raw_to_png_indexed_compressed(const raw_image *img, const char *path,
                                             int32_t compression) {
  if (!volkra::valid_compression(compression)) return volkra::refuse();
  return volkra::png_export_indexed(img, path, nullptr, compression);
}
