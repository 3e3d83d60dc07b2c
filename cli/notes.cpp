// Notes: "note: " lines on standard error, each computed from what the
// stage that failed (or succeeded) knows.
#include "notes.h"
#include "messages.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The size of a file, or -1 when it cannot be told.
int64_t file_size(const char *name) {
  struct stat st{};
  // The null test has to come before stat. A pipe or a device also gives -1, since its st_size
  // does not tell how many bytes it can deliver. Callers take -1 as "nothing to say" and print no
  // note.
  if (name == nullptr || ::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// The name must not be null. The length notes return early for a null name because file_size gives
// -1 for it, and note_index_beyond_palette tests its name first.
std::string quoted(const char *name) { return std::string("'") + name + "'"; }

}  // namespace

void note_explained(const std::function<int32_t(char *, size_t)> &explain) {
  // A first call without a buffer only measures: the result is the length without the terminating
  // null. The explanation runs twice, so it must give the same text both times.
  const int32_t n = explain(nullptr, 0);
  if (n <= 0) return;
  // One byte more than the length makes room for the terminating null, which the resize below
  // drops again: a text of 20 characters is written with len 21.
  std::string text(size_t(n) + 1, '\0');
  explain(text.data(), text.size());
  text.resize(size_t(n));
  // The text goes through "%s" because it can quote file names, and a percent sign in one must not
  // be taken as a conversion.
  note("%s", text.c_str());
}

void note(const char *format, ...) {
  // The prefix and the newline are added here, so the formats passed in carry neither.
  std::fputs("note: ", run_err());
  va_list args;
  va_start(args, format);
  std::vfprintf(run_err(), format, args);
  va_end(args);
  std::fputc('\n', run_err());
}

const char *form_name(const raw_image &img) {
  if (const char *name = raw_form_name(img.fmt, img.bpp, img.pal)) return name;
  // The buffer keeps the description valid after the return, until the next description made on
  // the same thread, so one note cannot hold two of them. Three numbers of 11 characters each make
  // 56 characters at most, which fits.
  static thread_local char described[80];
  // Any code other than the three known ones also reads "none"; the number in brackets tells them
  // apart.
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
  // This is the opposite test of the one in note_input_length, so at most one of the two speaks
  // for the same file and image. A size of -1 from file_size ends here too.
  if (have < 0 || have >= raw_get_size(&img)) return;
  note_explained([&](char *buf, size_t len) {
    return raw_explain_length(&img, have, quoted(name).c_str(), buf, len);
  });
}

void note_input_length(const char *name, const raw_image &img) {
  const int64_t have = file_size(name);
  // A file of exactly the image's size passes this test as well; whether there is anything to say
  // about it is left to the library's text, and an empty one prints nothing.
  if (have < 0 || have < raw_get_size(&img)) return;
  note_explained([&](char *buf, size_t len) {
    return raw_explain_length(&img, have, quoted(name).c_str(), buf, len);
  });
}

void note_short_input_at(const char *name, const raw_image &img, int64_t offset) {
  const int64_t have = file_size(name);
  const int64_t needed = raw_get_size(&img);
  // With an offset of 100 and an image of 2048 bytes the file must reach byte 2148, so one of 2100
  // bytes gets the note. A negative size has no end to compare with and is skipped.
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
  // A missing format gets its own line first, and the library's explanation of the combination
  // still follows it.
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
  // The text is built before the lambda, which refers to it and is called twice while
  // note_explained runs.
  const std::string palette =
      palette_name != nullptr ? "the palette " + quoted(palette_name) : "the palette";
  note_explained(
      [&](char *buf, size_t len) { return raw_explain_index(&img, palette.c_str(), buf, len); });
}

void note_png_import_refused(const char *name) {
  note_explained([&](char *buf, size_t len) {
    // The flags tell the library which import to explain, so they must match the one that refused
    // the file: 0 for the plain import, RAW_PNG_ANY in the function below.
    return raw_explain_png_import(name, name, 0, "--any-png", buf, len);
  });
}

void note_any_png_import_refused(const char *name) {
  note_explained([&](char *buf, size_t len) {
    return raw_explain_png_import(name, name, RAW_PNG_ANY, "--any-png", buf, len);
  });
}

void note_png_export_refused(const raw_image &img, int system_error) {
  // A system error is the whole cause, so the library is asked about the image only when there was
  // none.
  if (system_error != 0) {
    note("the PNG could not be written: %s", std::strerror(system_error));
    return;
  }
  note_explained([&](char *buf, size_t len) { return raw_explain_png_export(&img, buf, len); });
}

void note_name_size(const char *name, const raw_image &written) {
  raw_image said{};
  if (name == nullptr || name_gen_raw(name, &said) != 0) return;
  // A side of 0 is one the name does not give, and it matches anything. For a name with only w.32,
  // an image of 32 x 16 is silent, while one of 64 x 16 is told that the name says "32 x ?".
  if ((said.width == 0 || said.width == written.width) &&
      (said.height == 0 || said.height == written.height))
    return;
  const auto side = [](int32_t n) { return n == 0 ? std::string("?") : std::to_string(n); };
  note("the name '%s' says %s x %s, but the image written is %d x %d, the input's size", name,
       side(said.width).c_str(), side(said.height).c_str(), int(written.width),
       int(written.height));
}

void note_ignored_words(const std::vector<const char *> &words) {
  if (words.empty()) return;
  constexpr size_t named = 3;
  std::string list;
  for (size_t k = 0; k < words.size() && k < named; ++k) {
    // " and " comes only before the last word of the whole list. Two words give 'a' and 'b'; five
    // give 'a', 'b', 'c' and then " and 2 more" from the line after the loop.
    if (k > 0) list += k + 1 == words.size() ? " and " : ", ";
    list += quoted(words[k]);
  }
  if (words.size() > named) list += " and " + std::to_string(words.size() - named) + " more";
  note("%s %s ignored: not an option or an option's value; one run converts one input (-i), "
       "and --jobs FILE runs a command line for each line of FILE",
       list.c_str(), words.size() == 1 ? "was" : "were");
}

void note_number_read(int letter, const char *text, int32_t value) {
  char *end = nullptr;
  // Only the end pointer matters here. Base 0 also takes hexadecimal, so "0x10" is read whole,
  // while "1e3" stops at "e3", the part the note reports as ignored.
  std::strtol(text, &end, 0);
  if (end == text || *end == '\0') return;  // no number (0, said if it fails), or all of it
  note("-%c '%s' was read as %d: only its leading number counts, so '%s' was ignored", letter,
       text, int(value), end);
}

void note_zero_side(const char *what, int letter, const char *text) {
  if (text == nullptr) {
    note("no %s was given: -%c gives it (or %c. in a name that -a reads)", what, letter, letter);
    return;
  }
  char *end = nullptr;
  std::strtol(text, &end, 0);
  // An unmoved end pointer separates a text without a number, such as "abc", from a real 0.
  if (end == text)
    note("the %s is 0: -%c '%s' holds no number, which reads as 0", what, letter, text);
  else
    note("the %s is 0 (-%c %s): an image has at least one pixel on each side", what, letter, text);
}

void note_unknown_long_option(const char *word, const char *(*nearest)(const char *)) {
  if (word == nullptr) return;
  if (const char *name = nearest(word))
    note("'%s' is no option: did you mean --%s? (--help lists the options)", word, name);
  else
    note("'%s' is no option: --help lists the options", word);
}

void note_detached_value(std::string_view option, const char *word) {
  // A string_view need not end in a null, so each use is printed with its length, which printf
  // takes as an int.
  note("'%s' is not the value of --%.*s, which takes one only as --%.*s=%s; it was ignored",
       word, int(option.size()), option.data(), int(option.size()), option.data(), word);
}

namespace {

// Whether the PNG file holds a transparency chunk (tRNS) for an RGB image,
// read from its chunk headers up to the image data.
bool has_rgb_key(const char *name) {
  std::FILE *file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  unsigned char head[8];
  bool rgb = false, key = false;
  // The 8 bytes of the PNG signature are read past. After them each chunk begins with a 4-byte
  // length and a 4-byte type.
  if (std::fread(head, 1, 8, file) == 8) {
    while (std::fread(head, 1, 8, file) == 8) {
      // The length is stored with its highest byte first: 0, 0, 0, 13 gives 13.
      const long length = long(head[0]) << 24 | long(head[1]) << 16 | long(head[2]) << 8 | head[3];
      const std::string_view type(reinterpret_cast<const char *>(head + 4), 4);
      // A tRNS chunk has to come before the image data, so nothing after the first IDAT matters.
      if (type == "IDAT" || type == "IEND" || length < 0) break;
      if (type == "tRNS") key = true;
      if (type == "IHDR") {
        unsigned char ihdr[13];
        if (length != 13 || std::fread(ihdr, 1, 13, file) != 13) break;
        // Byte 9 of the header is the colour type, and 2 means RGB. A tRNS chunk in a greyscale or
        // palette image therefore does not count.
        rgb = ihdr[9] == 2;
        // The 13 data bytes are already read, so only the 4-byte checksum remains to be skipped,
        // and the seek at the end of the loop must not run.
        if (std::fseek(file, 4, SEEK_CUR) != 0) break;
        continue;
      }
      if (std::fseek(file, length + 4, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return rgb && key;
}

// Whether the name ends in ".png" in any letter case.
const char *png_ending_of(const char *name) {
  // A null name counts as length 0 and has no ending, so note_png_name_case may pass on a name
  // that was not given.
  const size_t n = name != nullptr ? std::strlen(name) : 0;
  if (n < 4) return nullptr;
  const char *end = name + n - 4;
  // tolower is defined only for unsigned char values and EOF, hence the cast for names with bytes
  // above 127.
  for (size_t k = 0; k < 4; ++k)
    if (std::tolower(static_cast<unsigned char>(end[k])) != ".png"[k]) return nullptr;
  return end;
}

}  // namespace

void note_png_key_ignored(const char *name) {
  if (!has_rgb_key(name)) return;
  note("'%s' gives a transparent colour (tRNS), which the plain import ignores: with --any-png "
       "that colour becomes transparent",
       name);
}

void note_png_name_case(const char *input, const char *output) {
  for (const char *name : {input, output})
    if (const char *ending = png_ending_of(name))
      note("'%s' ends in '%s', not '.png': the ending is compared letter for letter, so it is no "
           "PNG name",
           name, ending);
}
