// Notes: "note: " lines on standard error, each computed from what the
// stage that failed (or succeeded) knows.
#include "notes.h"
#include "messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The size of a file, or -1 when it cannot be told.
int64_t file_size(const char *name) {
  struct stat st{};
  if (name == nullptr || ::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::string quoted(const char *name) { return std::string("'") + name + "'"; }

}  // namespace

void note_explained(const std::function<int32_t(char *, size_t)> &explain) {
  const int32_t n = explain(nullptr, 0);
  if (n <= 0) return;
  std::string text(size_t(n) + 1, '\0');
  explain(text.data(), text.size());
  text.resize(size_t(n));
  note("%s", text.c_str());
}

void note(const char *format, ...) {
  std::fputs("note: ", run_err());
  va_list args;
  va_start(args, format);
  std::vfprintf(run_err(), format, args);
  va_end(args);
  std::fputc('\n', run_err());
}

const char *form_name(const raw_image &img) {
  if (const char *name = raw_form_name(img.fmt, img.bpp, img.pal)) return name;
  static thread_local char described[80];
  const char *word = img.fmt == RAW_FMT_I      ? "i"
                     : img.fmt == RAW_FMT_IA   ? "ia"
                     : img.fmt == RAW_FMT_RGBA ? "rgba"
                                               : "none";
  std::snprintf(described, sizeof described, "fmt %s (%d), bpp %d, pal %d", word, int(img.fmt),
                int(img.bpp), int(img.pal));
  return described;
}

void note_short_input(const char *name, const raw_image &img) {
  const int64_t have = file_size(name);
  if (have < 0 || have >= raw_get_size(&img)) return;
  note_explained([&](char *buf, size_t len) {
    return raw_explain_length(&img, have, quoted(name).c_str(), buf, len);
  });
}

void note_input_length(const char *name, const raw_image &img) {
  const int64_t have = file_size(name);
  if (have < 0 || have < raw_get_size(&img)) return;
  note_explained([&](char *buf, size_t len) {
    return raw_explain_length(&img, have, quoted(name).c_str(), buf, len);
  });
}

void note_short_input_at(const char *name, const raw_image &img, int64_t offset) {
  const int64_t have = file_size(name);
  const int64_t needed = raw_get_size(&img);
  if (have < 0 || needed < 0 || have >= offset + needed) return;
  note("'%s' holds %lld bytes: a %d x %d %s image from byte %lld on needs %lld, up to byte %lld",
       name, static_cast<long long>(have), int(img.width), int(img.height), form_name(img),
       static_cast<long long>(offset), static_cast<long long>(needed),
       static_cast<long long>(offset + needed));
}

void note_name_refused(const char *name) {
  if (name == nullptr) return;
  note_explained([&](char *buf, size_t len) { return raw_explain_name(name, buf, len); });
}

void note_combination_refused(const raw_image &img, const char *name) {
  if (img.fmt == RAW_FMT_NONE) {
    if (name != nullptr) note("the name '%s' gives no format (fmt.i, fmt.ia or fmt.rgba)", name);
    else note("no format was given");
  }
  note_explained([&](char *buf, size_t len) {
    return raw_explain_combination(img.fmt, img.bpp, img.pal, buf, len);
  });
}

void note_beyond_model(const raw_image &img) {
  note_explained([&](char *buf, size_t len) { return raw_explain_size(&img, buf, len); });
}

void note_index_beyond_palette(const raw_image &img, const char *palette_name) {
  const std::string palette =
      palette_name != nullptr ? "the palette " + quoted(palette_name) : "the palette";
  note_explained(
      [&](char *buf, size_t len) { return raw_explain_index(&img, palette.c_str(), buf, len); });
}

void note_png_import_refused(const char *name) {
  note_explained([&](char *buf, size_t len) {
    return raw_explain_png_import(name, name, 0, "--any-png", buf, len);
  });
}

void note_any_png_import_refused(const char *name) {
  note_explained([&](char *buf, size_t len) {
    return raw_explain_png_import(name, name, RAW_PNG_ANY, "--any-png", buf, len);
  });
}

void note_png_export_refused(const raw_image &img, int system_error) {
  if (system_error != 0) {
    note("the PNG could not be written: %s", std::strerror(system_error));
    return;
  }
  note_explained([&](char *buf, size_t len) { return raw_explain_png_export(&img, buf, len); });
}

void note_name_size(const char *name, const raw_image &written) {
  raw_image said{};
  if (name == nullptr || name_gen_raw(name, &said) != 0) return;
  if ((said.width == 0 || said.width == written.width) &&
      (said.height == 0 || said.height == written.height))
    return;
  const auto side = [](int32_t n) { return n == 0 ? std::string("?") : std::to_string(n); };
  note("the name '%s' says %s x %s, but the image written is %d x %d, the input's size", name,
       side(said.width).c_str(), side(said.height).c_str(), int(written.width),
       int(written.height));
}
