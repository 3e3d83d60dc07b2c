// The guess operation: the input file read whole, the constraints that the
// options and -a give, libvolkra's ranking, the table and the previews.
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

// Rows with equal scores share the rank of the first of them, marked "=".
void print_table(const std::vector<raw_guess> &ranked) {
  std::fprintf(run_out(), "%5s  %-6s  %6s  %6s  %8s  %6s  %s\n", "rank", "format", "width", "height", "score",
              "left", "name");
  size_t shared = 0;
  for (size_t k = 0; k < ranked.size(); ++k) {
    const raw_guess &g = ranked[k];
    if (k == 0 || g.score != ranked[k - 1].score || ranked[k - 1].named) shared = k;
    const bool tie = (k + 1 < ranked.size() && ranked[k + 1].score == g.score && !g.named) ||
                     shared != k;
    char rank[16];
    std::snprintf(rank, sizeof rank, "%zu%s", shared + 1, tie ? "=" : "");
    std::fprintf(run_out(), "%5s  %-6s  %6d  %6d  %8.3f  %6d  %s%s\n", rank, form_of(g), int(g.width),
                int(g.height), g.score, int(g.bytes_left), name_fragment(g).c_str(),
                g.named ? "  (the input's name)" : "");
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

// Writes each interpretation shown as DIR/NN_<fragment>.png, all of them
// or none: each is written to a temporary, and they take their places
// together once every one is complete (a folder made for them goes again
// when they do not).
int write_previews(const char *dir, const std::vector<raw_guess> &ranked,
                   const std::vector<uint8_t> &bytes, const std::vector<uint16_t> &palette,
                   const guess_request &request) {
  volkra::new_folder folder;
  if (folder.make(dir) != 0)
    return fail("Error: could not make the folder '%s':\n%s\n", dir, error_text());
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<volkra::output_file>> files;
  for (size_t k = 0; k < ranked.size(); ++k) {
    const raw_guess &g = ranked[k];
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "/%02zu_", k + 1);
    std::string path(dir);
    path.append(prefix).append(name_fragment(g)).append(".png");
    const stage writing("Error: Could not successfully write to '%s' as png image:\n%s\n",
                        path.c_str());
    if (same_file(path.c_str(), request.input_name) ||
        (request.input_palette_name != nullptr &&
         same_file(path.c_str(), request.input_palette_name)))
      return fail("Error: the preview '%s' would replace an input\n", path.c_str());

    volkra::scoped_record img(g.fmt, g.bpp, g.pal, g.width, g.height);
    if (raw_alloc_structures(img.get()) != 0)
      return fail("Error: could not allocate structures for input:\n%s\n", error_text());
    std::memcpy(img.img.data, bytes.data(), size_t(raw_get_stored_size(img.get())));
    if (g.pal != 0) {
      img.img.pal_entries = std::min<int32_t>(int32_t(palette.size()), g.pal);
      std::memcpy(img.img.palette, palette.data(), size_t(img.img.pal_entries) * 2);
    }
    int system_error = 0;
    files.push_back(std::make_unique<volkra::output_file>());
    if (volkra::png_export_into(img.get(), path.c_str(), *files.back(), &system_error,
                                request.png_compression) != 0) {
      fail("Error: Could not successfully write to '%s' as png image:\n%s\n", path.c_str(),
           error_text());
      note_png_export_refused(img.img, system_error);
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
  std::vector<raw_guess> ranked(size_t(request.rows));
  const int32_t n = raw_guess_rank(bytes.data(), int32_t(bytes.size()), &constraints,
                                   has_named ? &named : nullptr, ranked.data(), request.rows);
  if (n < 0) return fail("Error: could not rank the interpretations of '%s':\n%s\n", input,
                         error_text());
  ranked.resize(size_t(n));

  if (has_named && (n == 0 || !ranked.front().named))
    note("the %d x %d %s image that '%s' names does not fit in its %d bytes", int(named.width),
         int(named.height), form_name(named_img), input, int(bytes.size()));
  if (n == 0)
    return fail("Error: no interpretation of '%s' fits its %d bytes\n", input,
                int(bytes.size()));
  for (const raw_guess &g : ranked)
    if (g.bytes_left > 0 && !g.named) {
      note("no likely texture uses all %d bytes of '%s': these use a part of it from the start,"
           " with the bytes left over",
           int(bytes.size()), input);
      break;
    }
  print_table(ranked);
  if (request.png_dir != nullptr)
    return write_previews(request.png_dir, ranked, bytes, palette, request);
  return 0;
}
