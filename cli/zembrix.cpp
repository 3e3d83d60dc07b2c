// zembrix: translates raw texture images between formats (-t) and converts
// them to and from PNG (-c).
//
// All options are read first, then the chosen operation runs step by step.
// Each failure prints one "Error: " message on standard error, perhaps
// followed by notes on its cause, and ends the run with status -1; so does
// a failed allocation in the tool itself (each step names its message). The
// output files are written to temporaries and put in place together at the
// end, so a failed run leaves every existing file as it was.
#include "zembrix.h"
#include "messages.h"

#include "file_transfer.h"
#include "guess.h"
#include "jobs.h"
#include "long_options.h"
#include "make_palette.h"
#include "notes.h"
#include "options.h"
#include "output_files.h"
#include "palette_options.h"
#include "png_interchange.h"
#include "strip_transfer.h"

#include "libvolkra.h"
#include "volkra_cxx.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

enum class operation { none, translate, convert, guess, jobs, make_palette };

}  // namespace

// What one command line asks for, from its parse to the end of its run.
struct run_state {
  const char *program = nullptr;
  long_option_values extra;
  operation op = operation::none;
  bool auto_detect = false;
  const char *input_name = nullptr;
  const char *output_name = nullptr;
  const char *input_palette_name = nullptr;
  const char *output_palette_name = nullptr;
  volkra::scoped_record input;
  volkra::scoped_record output;
  output_maker make_output = raw_to_raw;
  // The input image file, open when its pixels are read strip by strip as
  // they are translated instead of into input.data.
  file_ptr streamed_input;
  // The words that are neither options nor their values.
  std::vector<const char *> ignored_words;
  // The texts of the last -w and -h (null when not given), for notes on a
  // side that is 0.
  const char *width_text = nullptr;
  const char *height_text = nullptr;
  // --make-palette: the images it reads, in order (-i, then the words after
  // the options), and the one file it writes, output_palette_name.
  std::vector<const char *> palette_images;
};

namespace {


// ---- Options -----------------------------------------------------------------

bool is_format(int32_t v) { return v != 0; }
bool is_depth(int32_t v) { return v != 0 && v != -1; }
bool is_palette_type(int32_t v) { return v == 0 || v == 16 || v == 256; }

// The options that set one image parameter of one record.
struct parameter_option {
  int letter;
  bool of_output;
  int32_t raw_image::*field;
  int32_t (*parse)(const char *);
  bool (*accepts)(int32_t);
  const char *message;
};

constexpr parameter_option parameter_options[] = {
    {'f', true, &raw_image::fmt, get_fmt_mode, is_format, "Error: Invalid output format '%s'\n"},
    {'b', true, &raw_image::bpp, get_bpp_mode, is_depth,
     "Error: Invalid output bit per pixel '%s'\n"},
    {'p', true, &raw_image::pal, get_pal_mode, is_palette_type,
     "Error: Invalid output palette type '%s'\n"},
    {'e', false, &raw_image::fmt, get_fmt_mode, is_format, "Error: Invalid input format '%s'\n"},
    {'d', false, &raw_image::bpp, get_bpp_mode, is_depth,
     "Error: Invalid input bit per pixel '%s'\n"},
    {'q', false, &raw_image::pal, get_pal_mode, is_palette_type,
     "Error: Invalid input palette type '%s'\n"},
};

// -w and -h: a signed 32-bit number in the base its prefix gives; only a
// value out of range is refused.
bool parse_dimension(const char *text, int32_t &value) {
  errno = 0;
  const long n = std::strtol(text, nullptr, 0);
  if (errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  value = int32_t(n);
  return true;
}

enum class parse_result { go_on, help, refused };

// The short options for getopt with its own diagnostics off (the leading
// ':'): they go to the run's standard error instead, in getopt's words.
constexpr auto quiet_option_letters = [] {
  std::array<char, sizeof short_option_letters + 1> letters{':'};
  for (size_t k = 0; k < sizeof short_option_letters; ++k) letters[k + 1] = short_option_letters[k];
  return letters;
}();

parse_result parse_options(int argc, char **argv, run_state &run) {
  raw_image &in = run.input.img;
  raw_image &out = run.output.img;
  int letter;
  while ((letter = getopt(argc, argv, quiet_option_letters.data())) != -1) {
    switch (letter) {
      case 't': run.op = operation::translate; continue;
      case 'c': run.op = operation::convert; continue;
      case 'a': run.auto_detect = true; continue;
      case 'o': run.output_name = optarg; continue;
      case 'l': run.output_palette_name = optarg; continue;
      case 'i': run.input_name = optarg; continue;
      case 'g': run.input_palette_name = optarg; continue;
      case 'w':
      case 'h': {
        int32_t n = 0;
        if (!parse_dimension(optarg, n)) {
          fail(letter == 'w' ? "Error: Invalid width '%s'\n" : "Error: Invalid height '%s'\n",
               optarg);
          return parse_result::refused;
        }
        (letter == 'w' ? in.width : in.height) = n;
        (letter == 'w' ? out.width : out.height) = n;
        (letter == 'w' ? run.width_text : run.height_text) = optarg;
        note_number_read(letter, optarg, n);
        continue;
      }
      default: break;
    }
    if (letter == '?' || letter == ':') {
      std::fprintf(run_err(),
                   letter == '?' ? "%s: invalid option -- '%c'\n"
                                 : "%s: option requires an argument -- '%c'\n",
                   argv[0], optopt);
      return parse_result::help;
    }
    const parameter_option *option = nullptr;
    for (const parameter_option &row : parameter_options)
      if (row.letter == letter) option = &row;
    if (option == nullptr) return parse_result::help;

    raw_image &target = option->of_output ? out : in;
    int32_t &field = target.*(option->field);
    field = option->parse(optarg);
    if (!option->accepts(field)) {
      fail(option->message, optarg);
      return parse_result::refused;
    }
  }
  run.ignored_words.assign(argv + optind, argv + argc);
  return parse_result::go_on;
}

// ---- Stages ------------------------------------------------------------------

// A side of 0 (from -w or -h, or none given) says where it came from.
void note_zero_sides(const run_state &run) {
  if (run.input.img.width == 0) note_zero_side("width", 'w', run.width_text);
  if (run.input.img.height == 0) note_zero_side("height", 'h', run.height_text);
}

bool ends_in_png(const char *name) {
  const size_t n = std::strlen(name);
  return n >= 4 && std::memcmp(name + n - 4, ".png", 4) == 0;
}

// Whether the run converts as raw_to_raw does, with no palette or quality
// option: what a translation in strips does.
bool plain_conversion(const run_state &run) {
  const long_option_values &v = run.extra;
  return run.make_output == raw_to_raw && v.use_palette == nullptr && !v.best_palette &&
         !v.dither && !v.round && !v.report;
}

// Whether the output stage writes the output `out` strip by strip.
bool streams_output(const run_state &run, const raw_image &out) {
  return plain_conversion(run) && out.pal == 0 && run.input.img.width > 0 &&
         run.input.img.height > 0;
}

// Whether the output stage will write the output image as a direct-colour
// raw file in strips, as far as the options tell before it runs (it checks
// again).
bool output_is_direct_raw(const run_state &run) {
  if (run.op != operation::translate || !plain_conversion(run)) return false;
  raw_image out = run.output.img;
  if (run.auto_detect && name_gen_raw(run.output_name, &out) != 0) return false;
  return out.pal == 0 && raw_valid_combo(out.fmt, out.bpp, out.pal);
}

// Reads the input image file whole into the allocated input record, from
// the byte that --offset gives.
int read_input_pixels(run_state &run) {
  raw_image &in = run.input.img;
  const int64_t offset = std::max<int64_t>(run.extra.offset, 0);
  if (read_raw_image(in.data, raw_get_size(&in), raw_get_stored_size(&in), run.input_name,
                     offset) != 0) {
    fail("Error: could not read in raw image '%s':\n%s\n", run.input_name, error_text());
    if (offset > 0) note_short_input_at(run.input_name, in, offset);
    else note_short_input(run.input_name, in);
    return failure;
  }
  return 0;
}

// An input that a translation into a direct-colour raw file can read strip
// by strip: the input file is opened here (failing as the read would) and
// kept open; the record's buffer, allocated but untouched, is filled only if
// a failure needs its pixels. Inputs of every other kind are read whole, as
// is one that the output may replace while it is read.
int open_streamed_input(run_state &run) {
  const raw_image &in = run.input.img;
  if (in.width <= 0 || in.height <= 0 || !output_is_direct_raw(run) || run.extra.offset > 0 ||
      same_file(run.input_name, run.output_name))
    return 0;
  file_ptr file(std::fopen(run.input_name, "rb"));
  if (!file) {
    fail("Error: could not read in raw image '%s':\n%s\n", run.input_name, error_text());
    note_short_input(run.input_name, in);
    return failure;
  }
  if (can_stream_from(file.get(), in)) run.streamed_input = std::move(file);
  return 0;
}

// Fills the input record from the raw image file and its palette file.
int raw_input_stage(run_state &run) {
  raw_image &in = run.input.img;
  const stage reading("Error: could not read in raw image '%s':\n%s\n", run.input_name);
  if (run.auto_detect && name_gen_raw(run.input_name, &in) != 0) {
    fail("Error: problem generating paramaters from name '%s':\n%s\n", run.input_name,
         error_text());
    note_name_refused(run.input_name);
    return failure;
  }
  if (in.pal != 0 && run.input_palette_name == nullptr)
    return fail("Error: no palette file given for input\n");
  if (!raw_valid_combo(in.fmt, in.bpp, in.pal)) {
    fail("Error: invalid input format/bpp/palette combination\n");
    note_combination_refused(in, run.auto_detect ? run.input_name : nullptr);
    return failure;
  }
  if (raw_alloc_structures(&in) != 0) {
    fail("Error: could not allocate structures for input:\n%s\n", error_text());
    note_beyond_model(in);
    return failure;
  }
  if (const int r = open_streamed_input(run)) return r;
  if (!run.streamed_input && read_input_pixels(run) != 0) return failure;

  if (in.pal != 0) {
    const stage palette("Error: could not read in palette file '%s':\n%s\n",
                        run.input_palette_name);
    const int32_t n = read_file_to_buffer(reinterpret_cast<uint8_t *>(in.palette), -1,
                                          run.input_palette_name, raw_get_maxpalsize(&in));
    if (n <= 0) {
      if (n == 0) errno = EINVAL;  // an empty file: no call failed
      return fail("Error: could not read in palette file '%s':\n%s\n", run.input_palette_name,
                  error_text());
    }
    in.pal_entries = n / 2;
  }
  return 0;
}

// The palette file that the run reads, when it reads one.
const char *palette_read(const run_state &run) {
  return run.input.img.pal != 0 ? run.input_palette_name : nullptr;
}

// translation.prepare for the run's input: 0 when prepared, 1 when refused
// (errno says why), or the failure status of a read, reported here. Indices
// read strip by strip are checked in a first pass over the file; when one is
// beyond the palette the pixels are read whole after all, so that the
// failure and its note are those of a whole-file read.
int prepare_strips(run_state &run, volkra::translation &translation) {
  const raw_image &in = run.input.img;
  const raw_image &out = run.output.img;
  if (run.streamed_input && in.pal != 0) {
    uint32_t largest = 0;
    if (largest_index_in(run.streamed_input.get(), in, largest) != 0)
      return fail("Error: could not read in raw image '%s':\n%s\n", run.input_name,
                  error_text());
    if (int64_t{largest} < in.pal_entries) return translation.prepare(in, out, largest) != 0;
    run.streamed_input.reset();
    if (read_input_pixels(run) != 0) return failure;
  }
  return translation.prepare(in, out) != 0;
}

// raw_output_stage for a direct-colour output: the checks of raw_to_raw and
// of the outputs, then the translation written strip by strip and put in
// place when it is complete.
int strip_output_stage(run_state &run) {
  const raw_image &in = run.input.img;
  raw_image &out = run.output.img;
  out.width = in.width;
  out.height = in.height;
  volkra::translation translation;
  const stage translating("Error: could not successfully translate:\n%s\n");
  const int prepared = prepare_strips(run, translation);
  if (prepared == failure) return failure;
  if (prepared != 0) {
    fail("Error: could not successfully translate:\n%s\n", error_text());
    note_index_beyond_palette(in, run.input_palette_name);
    note_beyond_model(out);
    return failure;
  }
  if (check_outputs({run.input_name, palette_read(run), run.output_name, nullptr,
                     run.op == operation::convert, run.extra.use_palette}) != 0)
    return failure;

  const stage writing("Error: could not write image to file '%s':\n%s\n", run.output_name);
  volkra::output_file image_file;
  switch (write_translated_strips(translation, in, run.streamed_input.get(), out,
                                  run.output_name, image_file)) {
    case strip_result::read_failed:
      return fail("Error: could not read in raw image '%s':\n%s\n", run.input_name,
                  error_text());
    case strip_result::write_failed:
      return fail("Error: could not write image to file '%s':\n%s\n", run.output_name,
                  error_text());
    case strip_result::done: break;
  }
  if (image_file.commit() != 0)
    return fail("Error: could not write image to file '%s':\n%s\n", run.output_name,
                error_text());
  outputs_in_place();
  if (run.auto_detect) note_name_size(run.output_name, out);
  return 0;
}

// Translates the filled input record and writes the palette and image files,
// which are put in place only when both are complete.
int raw_output_stage(run_state &run) {
  raw_image &out = run.output.img;
  if (run.auto_detect && name_gen_raw(run.output_name, &out) != 0) {
    fail("Error: problem generating paramaters from name '%s':\n%s\n", run.output_name,
         error_text());
    note_name_refused(run.output_name);
    return failure;
  }
  if (out.pal != 0 && run.output_palette_name == nullptr)
    return fail("Error: no palette file given for output\n");
  if (!raw_valid_combo(out.fmt, out.bpp, out.pal)) {
    fail("Error: invalid output format/bpp/palette combination\n");
    note_combination_refused(out, run.auto_detect ? run.output_name : nullptr);
    return failure;
  }
  // The palette options choose how the output is made when given; without
  // them, the way the input's import chose.
  const stage translating("Error: could not successfully translate:\n%s\n");
  encode_request request;
  if (make_encode_request(run.extra, out, request) != 0) return failure;
  if (streams_output(run, out)) return strip_output_stage(run);
  const int made = request.any() ? raw_to_raw_ex(&run.input.img, &out, request.flags,
                                                 request.entries(), request.count())
                                 : run.make_output(&run.input.img, &out);
  if (made != 0) {
    fail("Error: could not successfully translate:\n%s\n", error_text());
    note_index_beyond_palette(run.input.img, run.input_palette_name);
    note_beyond_model(out);
    note_zero_sides(run);
    return failure;
  }

  const char *palette_name = out.pal != 0 ? run.output_palette_name : nullptr;
  if (check_outputs({run.input_name, palette_read(run), run.output_name, palette_name,
                     run.op == operation::convert, run.extra.use_palette}) != 0)
    return failure;

  // The palette goes first: when it fails, no image file is written.
  volkra::output_file palette_file;
  volkra::output_file image_file;
  if (out.pal != 0) {
    if (out.palette == nullptr || out.pal_entries <= 0)
      return fail("Error: no valid palette to write out though output requests palette.\n");
    const stage writing("Error: could not write palette to file '%s':\n%s\n", palette_name);
    if (write_buffer_to_file(reinterpret_cast<const uint8_t *>(out.palette), raw_get_palsize(&out),
                             palette_name, palette_file) != 0)
      return fail("Error: could not write palette to file '%s':\n%s\n", palette_name,
                  error_text());
  }
  const stage writing("Error: could not write image to file '%s':\n%s\n", run.output_name);
  if (write_buffer_to_file(out.data, raw_get_stored_size(&out), run.output_name, image_file) !=
      0)
    return fail("Error: could not write image to file '%s':\n%s\n", run.output_name,
                error_text());
  // Both files or neither, even when another run writes the same pair.
  volkra::output_file *const both[] = {&palette_file, &image_file};
  const std::span<volkra::output_file *const> files =
      out.pal != 0 ? std::span(both) : std::span(both).last(1);
  size_t failed = 0;
  if (volkra::commit_all(files, &failed) != 0) {
    if (files[failed] == &palette_file)
      return fail("Error: could not write palette to file '%s':\n%s\n", palette_name,
                  error_text());
    return fail("Error: could not write image to file '%s':\n%s\n", run.output_name,
                error_text());
  }
  outputs_in_place();
  if (run.auto_detect) note_name_size(run.output_name, out);
  note_palette_alpha(request, run.input.img, out, run.extra.use_palette);
  if (run.extra.report) note_quality(run.input.img, out);
  return 0;
}

// Writes the filled input record as a PNG file.
int png_output_stage(run_state &run) {
  const raw_image &in = run.input.img;
  if (check_outputs({run.input_name, palette_read(run), run.output_name, nullptr, true,
                     run.extra.use_palette}) != 0)
    return failure;
  int system_error = 0;
  const stage writing("Error: Could not successfully write to '%s' as png image:\n%s\n",
                      run.output_name);
  if (write_png_output(in, run.output_name, run.extra, &system_error) != 0) {
    fail("Error: Could not successfully write to '%s' as png image:\n%s\n", run.output_name,
         error_text());
    note_index_beyond_palette(in, run.input_palette_name);
    note_png_export_refused(in, system_error);
    note_beyond_model({RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, nullptr, in.width, in.height, nullptr});
    note_zero_sides(run);
    return failure;
  }
  outputs_in_place();
  if (run.extra.report) note_png_quality(in, run.output_name);
  return 0;
}

int translate(run_state &run) {
  if (run.input_name == nullptr) return fail("Error: no input specified for translation\n");
  if (run.output_name == nullptr) return fail("Error: no output specified for translation\n");
  if (const int r = raw_input_stage(run)) return r;
  if (const int r = raw_output_stage(run)) return r;
  if (run.extra.offset <= 0) note_input_length(run.input_name, run.input.img);
  return 0;
}

int convert(run_state &run) {
  if (run.input_name == nullptr) return fail("Error: no input specified for conversion\n");
  if (run.output_name == nullptr) return fail("Error: no output specified for conversion\n");

  if (ends_in_png(run.input_name)) {
    if (run.extra.offset >= 0) return fail("Error: --offset goes with a raw input\n");
    const png_input_target target{run.output.img, run.output_name, run.auto_detect};
    png_input made;
    {
      const stage reading("Error: Could not successfully read '%s' as png image:\n%s\n",
                          run.input_name);
      if (read_png_input(run.input_name, run.input.img, run.extra, target, made) != 0) {
        fail("Error: Could not successfully read '%s' as png image:\n%s\n", run.input_name,
             error_text());
        note_png_input_refused(run.input_name, run.extra);
        return failure;
      }
    }
    run.make_output = made.make_output;
    if (const int r = raw_output_stage(run)) return r;
    const long_option_values &v = run.extra;
    note_png_input(run.input_name, run.input.img, made,
                   v.use_palette != nullptr || v.best_palette || v.dither || v.round);
    if (!run.extra.any_png && !run.extra.indexed_png) note_png_key_ignored(run.input_name);
    if (ends_in_png(run.output_name))
      note("'%s' holds raw pixels, not a PNG: a conversion from a PNG writes a raw image",
           run.output_name);
    return 0;
  }
  if (ends_in_png(run.output_name)) {
    if (check_png_output_request(run.extra) != 0) return failure;
    if (const int r = raw_input_stage(run)) return r;
    if (const int r = png_output_stage(run)) return r;
    if (run.extra.offset <= 0) note_input_length(run.input_name, run.input.img);
    return 0;
  }
  fail("Error: No png image for input or output specified for conversion\n");
  note_png_name_case(run.input_name, run.output_name);
  return failure;
}

// Reads the image file `name` into the input record, a PNG (by its name's
// ending) or a raw image as the input options and -a describe it, with the
// messages of -c and -t.
int read_one_image(run_state &run, const char *name, const raw_image &described) {
  raw_clean(&run.input.img);
  run.input.img = described;
  run.input_name = name;
  if (!ends_in_png(name)) {
    if (const int r = raw_input_stage(run)) return r;
    note_input_length(name, run.input.img);
    return 0;
  }
  const stage reading("Error: Could not successfully read '%s' as png image:\n%s\n", name);
  const bool every = run.extra.any_png || run.extra.indexed_png;
  if ((every ? png_to_raw_flags(name, &run.input.img, RAW_PNG_ANY)
             : png_to_raw(name, &run.input.img)) != 0) {
    fail("Error: Could not successfully read '%s' as png image:\n%s\n", name, error_text());
    note_png_input_refused(name, run.extra);
    return failure;
  }
  return 0;
}

// One palette for all the images: each is read and added in turn, and the
// palette file is written once every image has been read.
int make_palette(run_state &run) {
  if (run.palette_images.empty())
    return fail("Error: no images to make a palette for: name them after the options\n");
  if (run.output_palette_name == nullptr) return fail("Error: no palette file given for output\n");
  if (run.output_name != nullptr)
    return fail("Error: --make-palette writes a palette (-l) and no image: -o has no place\n");
  shared_palette palette;
  if (palette.start(run.extra, run.output.img.pal) != 0) return failure;
  // Every image starts from what the input options describe.
  const raw_image described{run.input.img.fmt,   run.input.img.bpp,   run.input.img.pal, 0,
                            nullptr,             run.input.img.width, run.input.img.height,
                            nullptr};
  for (const char *name : run.palette_images) {
    if (const int r = read_one_image(run, name, described)) return r;
    const stage adding("Error: could not read the colours of '%s':\n%s\n", name);
    if (palette.add(run.input.img, name, palette_read(run)) != 0) return failure;
    if (same_file(run.output_palette_name, name))
      return fail("Error: output palette '%s' is one of the images read\n",
                  run.output_palette_name);
  }
  {
    const stage writing("Error: could not write palette to file '%s':\n%s\n",
                        run.output_palette_name);
    if (palette.write(run.output_palette_name) != 0) return failure;
  }
  outputs_in_place();
  if (run.extra.report) palette.report();
  return 0;
}

// The run as the options ask for it: its exit status.
int run_operation(run_state &run) {
  switch (run.op) {
    case operation::translate: return translate(run);
    case operation::convert: return convert(run);
    case operation::guess: {
      guess_request request{&run.input.img,  run.input_name,       run.input_palette_name,
                            run.auto_detect, run.extra.guess_rows, run.extra.guess_png_dir,
                            run.extra.png_compression};
      request.json = run.extra.guess_json;
      request.scale = run.extra.guess_scale;
      request.offset = run.extra.offset;
      return guess(request);
    }
    case operation::jobs:
      return run_jobs({run.program, run.extra.jobs_file, run.extra.threads, run.extra.quiet});
    case operation::make_palette: return make_palette(run);
    case operation::none: break;
  }
  std::fputs("Error: No operation specified\n", run_err());
  print_help(run_out(), run.program);
  return failure;
}

// ---- The files of a run --------------------------------------------------------

constexpr const char *unreadable_raw_image = "Error: could not read in raw image '%s':\n%s\n";
constexpr const char *unreadable_palette = "Error: could not read in palette file '%s':\n%s\n";
constexpr const char *unreadable_png = "Error: Could not successfully read '%s' as png image:\n%s\n";

// The record's parameters once -a has read them from `name`, as the stage
// that reads the name will have them (a name that fails fails that stage).
raw_image parameters_named(const raw_image &img, bool auto_detect, const char *name) {
  raw_image named = img;
  named.data = nullptr;
  named.palette = nullptr;
  if (auto_detect && name != nullptr) name_gen_raw(name, &named);
  return named;
}

// The raw input stage's files: the image, and its palette when it is
// colour-indexed.
void add_raw_input_files(const run_state &run, file_uses &uses) {
  uses.read(run.input_name, unreadable_raw_image);
  if (parameters_named(run.input.img, run.auto_detect, run.input_name).pal != 0)
    uses.read(run.input_palette_name, unreadable_palette);
}

// The raw output stage's files: a given palette, the image, and its palette
// when it is colour-indexed.
void add_raw_output_files(const run_state &run, file_uses &uses) {
  uses.read(run.extra.use_palette, unreadable_palette);
  uses.write(run.output_name);
  if (parameters_named(run.output.img, run.auto_detect, run.output_name).pal != 0)
    uses.write(run.output_palette_name);
}

// Whether a conversion goes from a PNG, and whether it goes to one: as
// convert decides, when it has both names.
bool converts_from_png(const run_state &run) {
  return run.input_name != nullptr && run.output_name != nullptr && ends_in_png(run.input_name);
}
bool converts_to_png(const run_state &run) {
  return run.input_name != nullptr && run.output_name != nullptr && !ends_in_png(run.input_name) &&
         ends_in_png(run.output_name);
}

// The files the run reads and writes, as its stages will decide. An
// operation that reads or writes a file names it here.
file_uses files_of(const run_state &run) {
  file_uses uses;
  switch (run.op) {
    case operation::translate:
      if (run.input_name == nullptr || run.output_name == nullptr) break;
      add_raw_input_files(run, uses);
      add_raw_output_files(run, uses);
      break;
    case operation::convert:
      if (converts_from_png(run)) {
        uses.read(run.input_name, unreadable_png);
        add_raw_output_files(run, uses);
      } else if (converts_to_png(run)) {
        add_raw_input_files(run, uses);
        uses.write(run.output_name);
      }
      break;
    case operation::guess:
      uses.read(run.input_palette_name, unreadable_palette);
      uses.read(run.input_name, unreadable_raw_image);
      if (run.extra.guess_png_dir != nullptr) uses.folders.push_back(run.extra.guess_png_dir);
      break;
    case operation::make_palette:
      for (const char *image : run.palette_images) {
        if (ends_in_png(image)) {
          uses.read(image, unreadable_png);
          continue;
        }
        uses.read(image, unreadable_raw_image);
        if (parameters_named(run.input.img, run.auto_detect, image).pal != 0)
          uses.read(run.input_palette_name, unreadable_palette);
      }
      uses.write(run.output_palette_name);
      break;
    case operation::jobs:
    case operation::none: break;
  }
  return uses;
}

// ---- The command line ------------------------------------------------------------

// Whether a --png-compression has a PNG to write: with -c to a PNG name or
// --guess-png, and also where the run fails for a reason of its own first
// (no operation, a conversion that lacks a name).
bool may_write_png(const run_state &run) {
  switch (run.op) {
    case operation::convert:
      return run.input_name == nullptr || run.output_name == nullptr || converts_to_png(run);
    case operation::guess: return run.extra.guess_png_dir != nullptr;
    case operation::none: return true;
    case operation::translate:
    case operation::make_palette:
    case operation::jobs: return false;
  }
  return false;
}

// --jobs runs the command lines of its file; beside it only the options of
// that run (--threads, --quiet) are taken.
int check_jobs_request(const long_option_scan &scan) {
  for (const std::string_view name : scan.given)
    if (name != "jobs" && name != "threads" && name != "quiet")
      return fail("Error: '--%.*s' does not go with --jobs: each line of the job list gives its "
                  "own options\n",
                  int(name.size()), name.data());
  if (scan.argc() > 1)
    return fail("Error: '%s' does not go with --jobs: each line of the job list gives its own "
                "options\n",
                scan.argv[1]);
  return 0;
}

// Takes the options of a command line into `run`: the exit status when the
// parse itself ends the run (the help, the versions, a refused or unknown
// option), or nothing when the run goes on.
std::optional<int> parse_command_line(int argc, char **argv, run_state &run) {
  const stage reading("Error: could not read the command line:\n%s\n");
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "zembrix";
  run.program = program;
  long_option_scan scan = take_long_options(argc, argv, std::getenv("POSIXLY_CORRECT") != nullptr);
  if (!scan.usage_error.empty()) {
    std::fputs(scan.usage_error.c_str(), run_err());
    print_help(run_out(), program);
    return failure;
  }
  if (!scan.refusal.empty()) return fail("%s", scan.refusal.c_str());
  if (scan.values.help) {
    print_help(run_out(), program);
    print_long_option_help(run_out());
    return 0;
  }
  if (scan.values.version) {
    print_version(run_out());
    return 0;
  }
  run.extra = scan.values;
  if (scan.values.jobs_file != nullptr) {
    if (check_jobs_request(scan) != 0) return failure;
    run.op = operation::jobs;
    return std::nullopt;
  }

  optind = 0;  // glibc: start afresh, whatever an earlier run in this process left
  switch (parse_options(scan.argc(), scan.argv.data(), run)) {
    case parse_result::refused: return failure;
    case parse_result::help:
      if (optopt == '-') note_unknown_long_option(scan.unknown_long, nearest_long_option);
      print_help(run_out(), program);
      return failure;
    case parse_result::go_on: break;
  }
  if (scan.detached_value != nullptr) {
    note_detached_value(scan.detached_option, scan.detached_value);
    std::erase(run.ignored_words, scan.detached_value);
  }
  // The last of -t, -c, --guess and --make-palette wins.
  const int last_long = std::max(scan.values.guess_order, scan.values.make_palette_order);
  if (last_long > scan.last_short_operation)
    run.op = last_long == scan.values.make_palette_order ? operation::make_palette
                                                          : operation::guess;
  // --make-palette reads the words after the options: its images, after -i.
  if (run.op == operation::make_palette) {
    if (run.input_name != nullptr) run.palette_images.push_back(run.input_name);
    run.palette_images.insert(run.palette_images.end(), run.ignored_words.begin(),
                              run.ignored_words.end());
    run.ignored_words.clear();
  }
  if (scan.values.guess_png_dir != nullptr && run.op != operation::guess)
    return fail("Error: --guess-png goes with --guess\n");
  if (scan.values.guess_json && run.op != operation::guess)
    return fail("Error: --guess-json goes with --guess\n");
  if (scan.values.guess_scale != 0 && scan.values.guess_png_dir == nullptr)
    return fail("Error: --guess-scale goes with --guess-png\n");
  for (const std::string_view name : scan.given)
    if (name == "threads" || name == "quiet")
      return fail("Error: --%.*s goes with --jobs\n", int(name.size()), name.data());
  if (scan.values.png_compression_given && !may_write_png(run))
    return fail("Error: --png-compression goes with a PNG output (-c to a name that ends in "
                ".png, or --guess-png)\n");
  return std::nullopt;
}

// The run of a parsed command line: its exit status.
int run_parsed(run_state &run) {
  note_ignored_words(run.ignored_words);
  return run_operation(run);
}

// Runs `step` (the parse, the run) as a run's outermost catch: no exception
// leaves it; the one that would ends the run with its step's message.
template <typename Step>
int guarded(Step &&step) {
  try {
    return step();
  } catch (abi::__forced_unwind &) {  // a thread that is being cancelled
    throw;
  } catch (...) {
    return end_by_exception();
  }
}

// The end of every run: what went to standard output (the help, a listing)
// counts as written only once it has left the stream's buffer.
int finish_run(int status) {
  errno = 0;
  if (std::fflush(run_out()) != 0 || std::ferror(run_out())) {
    if (errno == 0) errno = EIO;  // a write that failed earlier left no cause
    fail("Error: could not write to standard output:\n%s\n", error_text());
    return failure;
  }
  return status;
}

}  // namespace

int zembrix_main(int argc, char **argv) {
  std::clearerr(run_out());
  start_of_run();
  run_state run;
  return finish_run(guarded([&] {
    const std::optional<int> ended = parse_command_line(argc, argv, run);
    return ended ? *ended : run_parsed(run);
  }));
}

command_line::command_line() : state_(std::make_unique<run_state>()) {}
command_line::~command_line() = default;
command_line::command_line(command_line &&) noexcept = default;
command_line &command_line::operator=(command_line &&) noexcept = default;

std::optional<int> command_line::parse(int argc, char **argv) {
  std::clearerr(run_out());
  start_of_run();
  bool goes_on = false;
  const int status = guarded([&] {
    const std::optional<int> ended = parse_command_line(argc, argv, *state_);
    goes_on = !ended;
    return ended.value_or(0);
  });
  if (goes_on) return std::nullopt;
  return finish_run(status);
}

int command_line::run() {
  std::clearerr(run_out());
  start_of_run();
  return finish_run(guarded([&] { return run_parsed(*state_); }));
}

file_uses command_line::files() const { return files_of(*state_); }

bool command_line::runs_jobs() const { return state_->op == operation::jobs; }
