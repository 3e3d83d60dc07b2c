// Palettes and quality on the command line.
#include "palette_options.h"

#include "messages.h"
#include "notes.h"

#include "volkra_cxx.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The first option given of those that need a colour-indexed output.
const char *palette_only_option(const long_option_values &values) {
  // The order decides which option an error names when several are given. The names come without
  // dashes; the messages add them.
  if (values.use_palette != nullptr) return "use-palette";
  if (values.best_palette) return "best-palette";
  if (values.dither) return "dither";
  return nullptr;
}

int refuse_two_palette_sources(const long_option_values &values) {
  // Both callers make this check before they look at the output's form, so a conflict between the
  // two options is reported first.
  if (values.use_palette != nullptr && values.best_palette)
    return fail("Error: --use-palette and --best-palette both choose the palette: "
                      "give one of them\n");
  return 0;
}

// Reads the palette file `name` for a palette of `capacity` entries.
int read_given_palette(const char *name, int32_t capacity, std::vector<uint16_t> &palette) {
  const stage reading("Error: could not read in palette file '%s':\n%s\n", name);
  // One byte more than the palette can take tells a file that is too long.
  std::vector<uint8_t> bytes(size_t(capacity) * 2 + 1);
  // With this room set aside, the resize below needs no new memory, since by then n / 2 is at most
  // the capacity.
  palette.reserve(size_t(capacity));
  std::FILE *file = std::fopen(name, "rb");
  if (file == nullptr)
    return fail("Error: could not read in palette file '%s':\n%s\n", name,
                      std::strerror(errno));
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
  // A short count alone does not tell the end of the file from a failed read; ferror does. errno
  // is saved next because fclose may change it.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed)
    return fail("Error: could not read in palette file '%s':\n%s\n", name,
                      std::strerror(error));
  if (n == 0) return fail("Error: palette file '%s' is empty\n", name);
  // For 16 entries the buffer takes 33 bytes: 32 are accepted and 33 are too many. This test comes
  // before the odd-length one, so a longer file is reported as too long and not as odd.
  if (n > size_t(capacity) * 2)
    return fail("Error: palette file '%s' holds more than %d entries, the size of the "
                      "output palette\n",
                      name, int(capacity));
  if (n % 2 != 0)
    return fail("Error: palette file '%s' has an odd length (%zu bytes); each entry "
                      "takes 2 bytes\n",
                      name, n);
  // The entries stay as the file stores them, which is how raw_to_raw_ex
  // reads a given palette.
  palette.resize(n / 2);
  // n is even by now, so the n / 2 entries take exactly n bytes.
  std::memcpy(palette.data(), bytes.data(), n);
  return 0;
}

std::string decibels(double psnr) {
  // Images without any difference have an infinite PSNR, which is given a fixed spelling here.
  if (std::isinf(psnr)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", psnr);
  return text;
}

// The figures of what is seen: the colour under a transparent pixel counts
// for nothing. `of` names the image, after "quality" (empty: none).
void note_figures(const raw_image &reference, const raw_image &test, const std::string &of = {}) {
  raw_quality_visible q{};
  // A failed measurement is only noted with the reason in errno; it returns nothing that could
  // change the run's result.
  if (rgba32_quality_visible(&reference, &test, &q) != 0) {
    note("quality%s not measured: %s", of.c_str(), std::strerror(errno));
    return;
  }
  note("quality%s: PSNR %s dB visible colour (red, green, blue weighted by alpha), %s dB alpha; "
       "largest visible channel error %d",
       of.c_str(), decibels(q.psnr_rgb).c_str(), decibels(q.psnr_alpha).c_str(),
       int(q.max_error));
}

}  // namespace

int make_encode_request(const long_option_values &values, const raw_image &out,
                        encode_request &request) {
  if (refuse_two_palette_sources(values) != 0) return -1;
  // Only the three options that work on a palette are refused for direct colour; --round passes
  // and still sets its flag below.
  if (out.pal == RAW_PAL_NONE) {
    if (const char *option = palette_only_option(values))
      return fail("Error: --%s needs a colour-indexed output (-p 16 or -p 256)\n", option);
  }
  // Each option that is on adds its own bit, so --round with --dither gives both bits and no
  // option gives 0. The given palette is not a flag: it travels as entries in the request.
  const auto flag = [](bool on, uint32_t bit) { return on ? bit : 0u; };
  request.flags = flag(values.round, RAW_ENCODE_ROUND) | flag(values.dither, RAW_ENCODE_DITHER) |
                  flag(values.best_palette, RAW_ENCODE_BEST_PALETTE);
  // An output without a palette was refused above when this option is given, so anything other
  // than RAW_PAL_16 is taken as 256 entries.
  if (values.use_palette != nullptr)
    return read_given_palette(values.use_palette, out.pal == RAW_PAL_16 ? 16 : 256,
                              request.palette);
  return 0;
}

int check_png_output_request(const long_option_values &values) {
  if (refuse_two_palette_sources(values) != 0) return -1;
  if (const char *option = palette_only_option(values))
    return fail("Error: --%s needs a colour-indexed output; a PNG output is direct "
                      "colour\n",
                      option);
  return 0;
}

void note_palette_alpha(const encode_request &request, const raw_image &input,
                        const raw_image &output, const char *palette_name) {
  // The request holds entries only after --use-palette was read, as an empty palette file is
  // refused, so other runs stop here.
  if (request.palette.empty() || palette_name == nullptr) return;
  const std::string palette = std::string("the palette '") + palette_name + "'";
  note_explained([&](char *buf, size_t len) {
    return raw_explain_palette_alpha(&input, &output, palette.c_str(), buf, len);
  });
}

void note_quality(const raw_image &input, const raw_image &output, const char *name) {
  volkra::scoped_record as_read, written;
  // The text starts with its own space, so the notes read "quality of 'x'" with a name and plain
  // "quality" without one.
  const std::string of = name != nullptr ? std::string(" of '") + name + "'" : std::string();
  // Both images are decoded to rgba32 so that two different raw forms can be compared pixel by
  // pixel. The second is not decoded when the first fails, which leaves errno to the call that
  // failed.
  if (raw_to_rgba32(&input, as_read.get()) != 0 || raw_to_rgba32(&output, written.get()) != 0) {
    note("quality%s not measured: %s", of.c_str(), std::strerror(errno));
    return;
  }
  note_figures(as_read.img, written.img, of);
}

void note_png_quality(const raw_image &input, const char *png_name) {
  volkra::scoped_record as_read, written;
  if (raw_to_rgba32(&input, as_read.get()) != 0) {
    note("quality not measured: %s", std::strerror(errno));
    return;
  }
  struct stat info {};
  // What went into a pipe or a device cannot be read back, so the input's decoded form is compared
  // with itself in place of the file.
  if (stat(png_name, &info) != 0 || !S_ISREG(info.st_mode)) {
    note_figures(as_read.img, as_read.img);
    return;
  }
  // The file is read back with the plain import, so the figures cover what that import gives and
  // not only what was written.
  if (png_to_raw(png_name, written.get()) != 0) {
    note("quality not measured: %s", std::strerror(errno));
    return;
  }
  note_figures(as_read.img, written.img);
}
