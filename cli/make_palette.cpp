// --make-palette (see make_palette.h).
#include "make_palette.h"

#include "file_transfer.h"
#include "messages.h"
#include "notes.h"
#include "palette_options.h"

#include "volkra_cxx.h"

#include <cerrno>
#include <cstring>

// Builds one palette from many images and writes it as a palette file. The calls go in order:
// start checks the options and creates the maker, add feeds it one image at a time, write turns
// the gathered colours into entries, and report maps the kept images to them. report depends on
// write having filled entries_, and on add having kept RGBA32 copies, which it does only when a
// report was asked for.
struct shared_palette::kept_image {
  std::string name;
  volkra::scoped_record rgba32;
};

shared_palette::shared_palette() = default;
shared_palette::~shared_palette() { raw_palette_maker_free(maker_); }

int shared_palette::start(const long_option_values &options, int32_t pal) {
  if (pal != RAW_PAL_16 && pal != RAW_PAL_256)
    return fail("Error: --make-palette needs the size of the palette: -p 16 or -p 256\n");
  if (options.use_palette != nullptr)
    return fail("Error: --make-palette makes the palette: --use-palette does not go with it\n");
  pal_ = pal;
  report_ = options.report;
  // Rounding applies to both the maker and the report's mapping, dithering to the mapping alone.
  const uint32_t round = options.round ? uint32_t{RAW_ENCODE_ROUND} : 0u;
  map_flags_ = round | (options.dither ? uint32_t{RAW_ENCODE_DITHER} : 0u);
  maker_ = raw_palette_maker_new(round);
  if (maker_ == nullptr)
    return fail("Error: could not make a palette:\n%s\n", std::strerror(errno));
  return 0;
}

int shared_palette::add(const raw_image &img, const char *name, const char *palette_name) {
  if (raw_palette_maker_add(maker_, &img) != 0) {
    fail("Error: could not read the colours of '%s':\n%s\n", name, error_text());
    note_index_beyond_palette(img, palette_name);
    return failure;
  }
  if (!report_) return 0;
  auto kept = std::make_unique<kept_image>();
  kept->name = name;
  if (raw_to_rgba32(&img, kept->rgba32.get()) != 0)
    return fail("Error: could not keep '%s' for the report:\n%s\n", name, error_text());
  // Kept only once converted, so report never meets a half-filled record.
  kept_.push_back(std::move(kept));
  return 0;
}

int shared_palette::write(const char *palette_name) {
  // Room for the full size at two bytes an entry, though fewer may come back: with pal_ 256 and 40
  // entries, 80 of the 512 bytes are written.
  std::vector<uint8_t> bytes(2 * size_t(pal_));
  const int32_t entries = raw_palette_maker_make(maker_, pal_, bytes.data());
  if (entries < 0) return fail("Error: could not make a palette:\n%s\n", error_text());
  if (entries == 0) return fail("Error: the images hold no pixels: no palette was made\n");
  // As a palette file stores them, which is how the library takes a palette.
  entries_.resize(size_t(entries));
  // A plain byte copy: the values keep the file's byte order, whatever the host's.
  std::memcpy(entries_.data(), bytes.data(), 2 * size_t(entries));
  volkra::output_file file;
  if (write_buffer_to_file(bytes.data(), 2 * entries, palette_name, file) != 0 ||
      file.commit() != 0)
    return fail("Error: could not write palette to file '%s':\n%s\n", palette_name,
                error_text());
  return 0;
}

void shared_palette::report() const {
  for (const auto &kept : kept_) {
    const raw_image &img = kept->rgba32.img;
    volkra::scoped_record mapped(RAW_FMT_RGBA, 16, pal_, img.width, img.height);
    if (rgba32_to_raw_ex(&img, mapped.get(), map_flags_, entries_.data(),
                         int32_t(entries_.size())) != 0) {
      // One failed measurement costs only that image's note, as the others are still reported.
      note("quality of '%s' not measured: %s", kept->name.c_str(), std::strerror(errno));
      continue;
    }
    note_quality(img, mapped.img, kept->name.c_str());
  }
}
