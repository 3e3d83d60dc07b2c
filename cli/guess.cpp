// The guess operation: the input file read whole, the constraints that the
// options and -a give, libvolkra's ranking, the table (or JSON lines) and
// the previews.
#include "guess.h"
#include "messages.h"

#include "file_transfer.h"
#include "interrupts.h"
#include "notes.h"
#include "output_files.h"

#include "volkra_cxx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Where a header may end: readings whose image starts up to this byte are
// looked at too, unless --offset says where it starts.
constexpr int32_t header_bytes = 64;

// The smaller side that previews are enlarged to by default, and the
// larger side that no preview exceeds.
constexpr int32_t preview_side = 64;
constexpr int32_t largest_preview = 16384;

// One row of the table: the interpretation and the byte its image starts at.
struct row {
  raw_guess guess;
  int64_t offset;
};

// The whole input file (a pipe's to its end), or false with errno set.
bool read_whole(const char *name, std::vector<uint8_t> &bytes) {
  if (read_whole_file(name, bytes) != 0) return false;
  bytes.reserve(1);  // never without a buffer, so that data() is one
  return true;
}

// A record without buffers holding an interpretation's parameters.
raw_image parameters_of(const raw_guess &g) {
  raw_image img{};
  img.fmt = g.fmt;
  img.bpp = g.bpp;
  img.pal = g.pal;
  img.width = g.width;
  img.height = g.height;
  return img;
}

// The file-name fragment that -a reads for an interpretation, without the
// trailing underscore.
std::string name_fragment(const raw_guess &g) {
  raw_image img = parameters_of(g);
  char text[64] = "";
  if (raw_gen_name(&img, text, sizeof text) == nullptr) return "?";
  std::string fragment(text);
  if (!fragment.empty() && fragment.back() == '_') fragment.pop_back();
  return fragment;
}

const char *form_of(const raw_guess &g) { return form_name(parameters_of(g)); }

// The rank of each row: rows with equal scores share the rank of the first
// of them, and are ties.
struct rank_of {
  size_t rank;
  bool tie;
};

std::vector<rank_of> ranks(const std::vector<row> &ranked) {
  std::vector<rank_of> out;
  size_t shared = 0;
  for (size_t k = 0; k < ranked.size(); ++k) {
    const raw_guess &g = ranked[k].guess;
    if (k == 0 || g.score != ranked[k - 1].guess.score || ranked[k - 1].guess.named) shared = k;
    const bool tie =
        (k + 1 < ranked.size() && ranked[k + 1].guess.score == g.score && !g.named) || shared != k;
    out.push_back({shared + 1, tie});
  }
  return out;
}

// The table; the column of where each image starts only when one does not
// start at byte 0.
void print_table(const std::vector<row> &ranked) {
  const bool offsets = std::any_of(ranked.begin(), ranked.end(), [](const row &r) { return r.offset != 0; });
  std::fprintf(run_out(), "%5s  %-6s  %6s  %6s  ", "rank", "format", "width", "height");
  if (offsets) std::fprintf(run_out(), "%6s  ", "offset");
  std::fprintf(run_out(), "%8s  %6s  %s\n", "score", "left", "name");
  const std::vector<rank_of> rank = ranks(ranked);
  for (size_t k = 0; k < ranked.size(); ++k) {
    const raw_guess &g = ranked[k].guess;
    char place[16];
    std::snprintf(place, sizeof place, "%zu%s", rank[k].rank, rank[k].tie ? "=" : "");
    std::fprintf(run_out(), "%5s  %-6s  %6d  %6d  ", place, form_of(g), int(g.width), int(g.height));
    if (offsets) std::fprintf(run_out(), "%6lld  ", static_cast<long long>(ranked[k].offset));
    std::fprintf(run_out(), "%8.3f  %6d  %s%s\n", g.score, int(g.bytes_left), name_fragment(g).c_str(),
                 g.named ? "  (the input's name)" : "");
  }
}

// A text as a JSON string: quotes, backslashes and control characters
// escaped, other bytes as they are.
std::string json_string(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

// The rows as JSON lines, one object each, for scripts; each names the
// input too, so that the rows of many runs (a --jobs run) stay apart.
void print_json(const std::vector<row> &ranked, const char *input) {
  const std::vector<rank_of> rank = ranks(ranked);
  const std::string input_string = json_string(input);
  for (size_t k = 0; k < ranked.size(); ++k) {
    const raw_guess &g = ranked[k].guess;
    // The names are made of letters, digits, dots and underscores: nothing
    // in them needs escaping.
    std::fprintf(run_out(),
                 "{\"rank\": %zu, \"form\": \"%s\", \"fmt\": %d, \"bpp\": %d, \"pal\": %d, "
                 "\"width\": %d, \"height\": %d, \"offset\": %lld, \"score\": %.3f, "
                 "\"left\": %d, \"name\": \"%s\", \"input\": %s}\n",
                 rank[k].rank, form_of(g), int(g.fmt), int(g.bpp), int(g.pal), int(g.width),
                 int(g.height), static_cast<long long>(ranked[k].offset), g.score, int(g.bytes_left),
                 name_fragment(g).c_str(), input_string.c_str());
  }
}

// The palette that -g names, read as the raw input stage reads it: at most
// as many entries as the palette type (-q) holds, 256 when it is open.
int read_palette(const char *name, int32_t pal, std::vector<uint16_t> &palette) {
  palette.assign(RAW_PAL_256, 0);
  const int32_t capacity = 2 * (pal != 0 ? pal : RAW_PAL_256);
  const int32_t n =
      read_file_to_buffer(reinterpret_cast<uint8_t *>(palette.data()), -1, name, capacity);
  if (n < 2) {
    if (n >= 0) errno = EINVAL;  // an empty file, or less than one entry: no call failed
    return fail("Error: could not read in palette file '%s':\n%s\n", name, error_text());
  }
  palette.resize(size_t(n / 2));
  return 0;
}

// The interpretation that the options and the input's name give together,
// when they give all of it.
bool complete(const raw_image &img) {
  return raw_valid_combo(img.fmt, img.bpp, img.pal) && img.width > 0 && img.height > 0;
}

raw_guess interpretation_of(const raw_image &img) {
  raw_guess g{};
  g.fmt = img.fmt;
  g.bpp = img.bpp;
  g.pal = img.pal;
  g.width = img.width;
  g.height = img.height;
  return g;
}

// The file name of the preview of row k: the input's name without its
// folder and its last extension, the rank and the name fragment, as
// "dump_01_fmt.rgba_bpp.16_w.32_h.32.png".
std::string preview_name(const char *input, size_t k, const raw_guess &g) {
  std::string stem(input);
  if (const size_t slash = stem.find_last_of('/'); slash != std::string::npos) stem.erase(0, slash + 1);
  if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
  char rank[32];
  std::snprintf(rank, sizeof rank, "_%02zu_", k + 1);
  return stem + rank + name_fragment(g) + ".png";
}

// The folders made for the previews, the folder and those above it that
// were missing, removed again (the deepest first) unless kept.
class made_folders {
 public:
  ~made_folders() {
    while (!folders_.empty()) folders_.pop_back();
  }
  // Makes the folder and every missing folder above it; false with errno
  // set.
  bool make(const std::string &dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
      if (at < dir.size() && dir[at] != '/') continue;
      folders_.push_back(std::make_unique<volkra::new_folder>());
      if (folders_.back()->make(dir.substr(0, at).c_str()) != 0) return false;
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    return true;
  }
  void keep() {
    for (const auto &folder : folders_) folder->keep();
  }

 private:
  std::vector<std::unique_ptr<volkra::new_folder>> folders_;
};

// How many times a preview of w x h is enlarged: the scale asked for, or
// enough for a smaller side of 64, but never past a larger side of 16384.
int32_t preview_scale(int32_t asked, int32_t w, int32_t h) {
  const int32_t small = std::min(w, h), large = std::max(w, h);
  const int32_t wanted = asked > 0 ? asked : (preview_side + small - 1) / small;
  return std::max(1, std::min(wanted, largest_preview / large));
}

// The image of one row as an rgba32 record, each pixel enlarged to a
// square of `scale`; false with errno set.
bool preview_pixels(const raw_guess &g, const uint8_t *bytes, const std::vector<uint16_t> &palette,
                    int32_t scale, volkra::scoped_record &preview) {
  volkra::scoped_record img(g.fmt, g.bpp, g.pal, g.width, g.height);
  if (raw_alloc_structures(img.get()) != 0) return false;
  std::memcpy(img.img.data, bytes, size_t(raw_get_stored_size(img.get())));
  if (g.pal != 0) {
    img.img.pal_entries = std::min<int32_t>(int32_t(palette.size()), g.pal);
    std::memcpy(img.img.palette, palette.data(), size_t(img.img.pal_entries) * 2);
  }
  volkra::scoped_record rgba;
  if (raw_to_rgba32(img.get(), rgba.get()) != 0) return false;
  preview.img.fmt = RAW_FMT_RGBA;
  preview.img.bpp = 32;
  preview.img.width = g.width * scale;
  preview.img.height = g.height * scale;
  if (raw_alloc_structures(preview.get()) != 0) return false;
  const size_t row_bytes = size_t(g.width) * 4;
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t *from = rgba.img.data + size_t(y) * row_bytes;
    uint8_t *to = preview.img.data + size_t(y) * size_t(scale) * row_bytes * size_t(scale);
    for (int32_t x = 0; x < g.width; ++x)
      for (int32_t s = 0; s < scale; ++s)
        std::memcpy(to + (size_t(x) * size_t(scale) + size_t(s)) * 4, from + size_t(x) * 4, 4);
    for (int32_t s = 1; s < scale; ++s)
      std::memcpy(to + size_t(s) * row_bytes * size_t(scale), to, row_bytes * size_t(scale));
  }
  return true;
}

// Writes each row shown as a PNG in the folder (made, with the folders
// above it, when absent), named by preview_name, all of them or none: each
// is written to a temporary, and they take their places together once every
// one is complete (folders made for them go again when they do not).
int write_previews(const char *dir, const std::vector<row> &ranked, const std::vector<uint8_t> &bytes,
                   const std::vector<uint16_t> &palette, const guess_request &request) {
  made_folders folder;
  if (!folder.make(dir))
    return fail("Error: could not make the folder '%s':\n%s\n", dir, error_text());
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<volkra::output_file>> files;
  for (size_t k = 0; k < ranked.size(); ++k) {
    const raw_guess &g = ranked[k].guess;
    const std::string path = std::string(dir) + "/" + preview_name(request.input_name, k, g);
    const stage writing("Error: Could not successfully write to '%s' as png image:\n%s\n",
                        path.c_str());
    if (same_file(path.c_str(), request.input_name) ||
        (request.input_palette_name != nullptr &&
         same_file(path.c_str(), request.input_palette_name)))
      return fail("Error: the preview '%s' would replace an input\n", path.c_str());

    volkra::scoped_record preview;
    const int32_t scale = preview_scale(request.scale, g.width, g.height);
    if (!preview_pixels(g, bytes.data() + ranked[k].offset, palette, scale, preview))
      return fail("Error: could not allocate structures for input:\n%s\n", error_text());
    int system_error = 0;
    files.push_back(std::make_unique<volkra::output_file>());
    if (volkra::png_export_into(preview.get(), path.c_str(), *files.back(), &system_error,
                                request.png_compression) != 0) {
      fail("Error: Could not successfully write to '%s' as png image:\n%s\n", path.c_str(),
           error_text());
      note_png_export_refused(preview.img, system_error);
      return failure;
    }
    paths.push_back(std::move(path));
  }
  // A line of an interrupted run of many puts none of them in place.
  if (line_must_stop()) return failure;
  std::vector<volkra::output_file *> all;
  for (const auto &file : files) all.push_back(file.get());
  size_t failed = 0;
  if (volkra::commit_all(all, &failed) != 0)
    return fail("Error: Could not successfully write to '%s' as png image:\n%s\n",
                paths[failed].c_str(), error_text());
  folder.keep();
  outputs_in_place();
  return 0;
}

}  // namespace

int guess(const guess_request &request) {
  const char *input = request.input_name;
  if (input == nullptr) return fail("Error: no input specified for guessing\n");
  raw_image options = *request.known;
  options.data = nullptr;
  options.palette = nullptr;

  // With -a the name's properties constrain the search as options do, and a
  // name that completes the interpretation is put to the test against the
  // others instead.
  raw_image named_img = options;
  if (request.auto_detect && name_gen_raw(input, &named_img) != 0) {
    fail("Error: problem generating paramaters from name '%s':\n%s\n", input, error_text());
    note_name_refused(input);
    return failure;
  }
  const bool has_named = request.auto_detect && complete(named_img);
  raw_image known = has_named ? options : named_img;
  if (known.width < 0 || known.height < 0)
    return fail("Error: no image has a width or height below 0\n");
  const int32_t pal = has_named ? named_img.pal : known.pal;
  if (pal != 0 && request.input_palette_name == nullptr)
    return fail("Error: no palette file given for input\n");

  std::vector<uint16_t> palette;
  if (request.input_palette_name != nullptr) {
    const stage reading("Error: could not read in palette file '%s':\n%s\n",
                        request.input_palette_name);
    if (read_palette(request.input_palette_name, pal, palette) != 0) return failure;
  }
  std::vector<uint8_t> bytes;
  {
    const stage reading("Error: could not read in raw image '%s':\n%s\n", input);
    if (!read_whole(input, bytes))
      return fail("Error: could not read in raw image '%s':\n%s\n", input, error_text());
  }
  // With --offset the image starts there: a file that ends before it, or
  // at it, is too short.
  const int64_t start = std::max<int64_t>(request.offset, 0);
  if (start >= int64_t(bytes.size()) && request.offset >= 0) {
    errno = EINVAL;
    fail("Error: could not read in raw image '%s':\n%s\n", input, error_text());
    note("'%s' holds %d bytes: an image from byte %lld on has none", input, int(bytes.size()),
         static_cast<long long>(start));
    return failure;
  }
  const int32_t length = int32_t(int64_t(bytes.size()) - start);
  const stage ranking("Error: could not rank the interpretations of '%s':\n%s\n", input);

  raw_guess_constraints constraints{};
  constraints.fmt = known.fmt;
  constraints.bpp = known.bpp;
  constraints.pal = known.pal;
  constraints.width = known.width;
  constraints.height = known.height;
  if (!palette.empty()) {
    constraints.palette = palette.data();
    constraints.pal_entries = int32_t(palette.size());
  }
  const raw_guess named = interpretation_of(named_img);
  std::vector<raw_guess> found(size_t(request.rows));
  std::vector<int32_t> offsets(size_t(request.rows));
  const int32_t n = raw_guess_rank_offsets(
      bytes.data() + start, length, &constraints, has_named ? &named : nullptr,
      request.offset >= 0 ? 0 : header_bytes, found.data(), offsets.data(), request.rows);
  if (n < 0) return fail("Error: could not rank the interpretations of '%s':\n%s\n", input,
                         error_text());
  std::vector<row> ranked;
  for (int32_t k = 0; k < n; ++k) ranked.push_back({found[size_t(k)], start + offsets[size_t(k)]});

  if (has_named && (n == 0 || !ranked.front().guess.named))
    note("the %d x %d %s image that '%s' names does not fit in its %d bytes", int(named.width),
         int(named.height), form_name(named_img), input, int(length));
  if (n == 0)
    return fail("Error: no interpretation of '%s' fits its %d bytes\n", input, int(length));
  // What the best reading (other than the name's) says of the file's
  // layout: a part of it, or an image past a header.
  for (const row &r : ranked) {
    if (r.guess.named) continue;
    if (r.offset > start)
      note("the best reading of '%s' starts at byte %lld: a header may come first"
           " (--offset %lld reads the image from there)",
           input, static_cast<long long>(r.offset), static_cast<long long>(r.offset));
    else if (r.guess.bytes_left > 0)
      note("no likely texture uses all %d bytes of '%s': these use a part of it from the start,"
           " with the bytes left over",
           int(length), input);
    break;
  }
  if (request.json) print_json(ranked, input);
  else print_table(ranked);
  if (request.png_dir != nullptr)
    return write_previews(request.png_dir, ranked, bytes, palette, request);
  return 0;
}
