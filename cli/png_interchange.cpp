// PNG interchange with image editors: which library call each PNG step
// makes, and the notes on the fallbacks.
#include "png_interchange.h"

#include "notes.h"

#include "volkra_cxx.h"

#include <cerrno>
#include <cstring>

namespace {

bool is_colour_indexed(int32_t pal) { return pal == RAW_PAL_16 || pal == RAW_PAL_256; }

// The output record as a copy of the input record, which is already in the
// output's colour-indexed form; any other pair goes through raw_to_raw.
int copy_kept_indices(const raw_image *in, raw_image *out) {
  if (in->fmt != out->fmt || in->bpp != out->bpp || in->pal != out->pal)
    return raw_to_raw(in, out);
  raw_clean(out);
  out->width = in->width;
  out->height = in->height;
  if (raw_alloc_structures(out) != 0) return errno;
  std::memcpy(out->data, in->data, size_t(raw_get_stored_size(in)));
  std::memcpy(out->palette, in->palette, size_t(raw_get_maxpalsize(in)));
  out->pal_entries = in->pal_entries;
  return 0;
}

// The palette type of the output record as the output stage will make it:
// the options', or with -a the one the file name gives.
int32_t output_palette_type(const png_input_target &target) {
  raw_image named{};
  named.pal = target.output.pal;
  // A name that fails here fails again, with its message, in the output
  // stage.
  if (target.auto_detect && target.output_name != nullptr)
    name_gen_raw(target.output_name, &named);
  return named.pal;
}

}  // namespace

int read_png_input(const char *name, raw_image &img, const long_option_values &options,
                   const png_input_target &target, png_input &made) {
  made = png_input{};
  made.output_pal = options.indexed_png ? output_palette_type(target) : RAW_PAL_NONE;
  if (is_colour_indexed(made.output_pal)) {
    if (png_to_raw_indexed_compact(name, &img, made.output_pal, &made.fit) != 0) return -1;
    if (made.fit.reason == RAW_PNG_KEPT || made.fit.reason == RAW_PNG_COMPACTED)
      made.make_output = copy_kept_indices;
    return 0;
  }
  if (options.any_png || options.indexed_png) return png_to_raw_flags(name, &img, RAW_PNG_ANY);
  return png_to_raw(name, &img);
}

void note_png_input_refused(const char *name, const long_option_values &options) {
  if (options.any_png || options.indexed_png) note_any_png_import_refused(name);
  else note_png_import_refused(name);
}

void note_png_input(const char *name, const raw_image &img, const png_input &made,
                    bool options_chose) {
  if (made.fit.reason == RAW_PNG_KEPT) return;
  // Kept exactly, unless palette options made the output from its colours.
  if (made.fit.reason == RAW_PNG_COMPACTED && options_chose) return;
  note_explained([&](char *buf, size_t len) {
    return raw_explain_png_fit(&made.fit, name, made.output_pal, img.width, buf, len);
  });
}

int write_png_output(const raw_image &img, const char *name, const long_option_values &options,
                     int *system_error) {
  if (options.indexed_png)
    return volkra::png_export_indexed(&img, name, system_error, options.png_compression);
  return volkra::png_export(&img, name, system_error, options.png_compression);
}
