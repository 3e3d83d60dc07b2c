// zembrix: translates raw texture images between formats (-t) and converts
// them to and from PNG (-c).
//
// All options are read first, then the chosen operation runs step by step.
// Each failure prints one "Error: " message on standard error, perhaps
// followed by notes on its cause, and ends the run with status -1. The
// output files are written to temporaries and put in place together at the
// end, so a failed run leaves every existing file as it was.
#include "zembrix.h"
#include "messages.h"

#include "file_transfer.h"
#include "guess.h"
#include "long_options.h"
#include "notes.h"
#include "options.h"
#include "output_files.h"
#include "palette_options.h"
#include "png_interchange.h"
#include "strip_transfer.h"

#include "libvolkra.h"
#include "volkra_cxx.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

enum class operation { none, translate, convert, guess };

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
};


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

parse_result parse_options(int argc, char **argv, run_state &run) {
  raw_image &in = run.input.img;
  raw_image &out = run.output.img;
  int letter;
  while ((letter = getopt(argc, argv, short_option_letters)) != -1) {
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
        continue;
      }
      default: break;
    }
    const parameter_option *option = nullptr;
    for (const parameter_option &row : parameter_options)
      if (row.letter == letter) option = &row;
    if (option == nullptr) return parse_result::help;  // getopt has said why

    raw_image &target = option->of_output ? out : in;
    int32_t &field = target.*(option->field);
    field = option->parse(optarg);
    if (!option->accepts(field)) {
      fail(option->message, optarg);
      return parse_result::refused;
    }
  }
  return parse_result::go_on;
}

// ---- Stages ------------------------------------------------------------------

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
  const int prepared = prepare_strips(run, translation);
  if (prepared == failure) return failure;
  if (prepared != 0) {
    fail("Error: could not successfully translate:\n%s\n", error_text());
    note_index_beyond_palette(in, run.input_palette_name);
    note_beyond_model(out);
    return failure;
  }
  if (check_outputs({run.input_name, palette_read(run), run.output_name, nullptr,
                     run.op == operation::convert}) != 0)
    return failure;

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
    return failure;
  }

  const char *palette_name = out.pal != 0 ? run.output_palette_name : nullptr;
  if (check_outputs({run.input_name, palette_read(run), run.output_name, palette_name,
                     run.op == operation::convert}) != 0)
    return failure;

  // The palette goes first: when it fails, no image file is written.
  volkra::output_file palette_file;
  volkra::output_file image_file;
  if (out.pal != 0) {
    if (out.palette == nullptr || out.pal_entries <= 0)
      return fail("Error: no valid palette to write out though output requests palette.\n");
    if (write_buffer_to_file(reinterpret_cast<const uint8_t *>(out.palette), raw_get_palsize(&out),
                             palette_name, palette_file) != 0)
      return fail("Error: could not write palette to file '%s':\n%s\n", palette_name,
                  error_text());
  }
  if (write_buffer_to_file(out.data, raw_get_stored_size(&out), run.output_name, image_file) !=
      0)
    return fail("Error: could not write image to file '%s':\n%s\n", run.output_name,
                error_text());
  if (out.pal != 0 && palette_file.commit() != 0)
    return fail("Error: could not write palette to file '%s':\n%s\n", palette_name,
                error_text());
  if (image_file.commit() != 0)
    return fail("Error: could not write image to file '%s':\n%s\n", run.output_name,
                error_text());
  if (run.auto_detect) note_name_size(run.output_name, out);
  if (run.extra.report) note_quality(run.input.img, out);
  return 0;
}

// Writes the filled input record as a PNG file.
int png_output_stage(run_state &run) {
  const raw_image &in = run.input.img;
  if (check_outputs({run.input_name, palette_read(run), run.output_name, nullptr, true}) != 0)
    return failure;
  int system_error = 0;
  if (write_png_output(in, run.output_name, run.extra, &system_error) != 0) {
    fail("Error: Could not successfully write to '%s' as png image:\n%s\n", run.output_name,
         error_text());
    note_index_beyond_palette(in, run.input_palette_name);
    note_png_export_refused(in, system_error);
    note_beyond_model({RAW_FMT_RGBA, 32, RAW_PAL_NONE, 0, nullptr, in.width, in.height, nullptr});
    return failure;
  }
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
    if (read_png_input(run.input_name, run.input.img, run.extra, target, made) != 0) {
      fail("Error: Could not successfully read '%s' as png image:\n%s\n", run.input_name,
           error_text());
      note_png_input_refused(run.input_name, run.extra);
      return failure;
    }
    run.make_output = made.make_output;
    if (const int r = raw_output_stage(run)) return r;
    note_png_input(run.input_name, run.input.img, made);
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
  return fail("Error: No png image for input or output specified for conversion\n");
}

// The run as the options ask for it: its exit status.
int run_operation(run_state &run) {
  switch (run.op) {
    case operation::translate: return translate(run);
    case operation::convert: return convert(run);
    case operation::guess: {
      guess_request request{&run.input.img, run.input_name, run.input_palette_name,
                            run.auto_detect, run.extra.guess_rows, run.extra.guess_png_dir};
      request.json = run.extra.guess_json;
      request.scale = run.extra.guess_scale;
      request.offset = run.extra.offset;
      return guess(request);
    }
    case operation::none: break;
  }
  std::fputs("Error: No operation specified\n", run_err());
  print_help(run_out(), run.program);
  return failure;
}

// The run after its options have been taken: its exit status.
int run_command_line(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "zembrix";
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

  optind = 0;  // glibc: start afresh, whatever an earlier run in this process left
  run_state run;
  run.program = program;
  run.extra = scan.values;
  switch (parse_options(scan.argc(), scan.argv.data(), run)) {
    case parse_result::refused: return failure;
    case parse_result::help: print_help(run_out(), program); return failure;
    case parse_result::go_on: break;
  }
  // The last of -t, -c and --guess wins.
  if (scan.values.guess_order > scan.last_short_operation) run.op = operation::guess;
  if (scan.values.guess_png_dir != nullptr && run.op != operation::guess)
    return fail("Error: --guess-png goes with --guess\n");
  if (scan.values.guess_json && run.op != operation::guess)
    return fail("Error: --guess-json goes with --guess\n");
  if (scan.values.guess_scale != 0 && scan.values.guess_png_dir == nullptr)
    return fail("Error: --guess-scale goes with --guess-png\n");
  return run_operation(run);
}

}  // namespace

int zembrix_main(int argc, char **argv) {
  std::clearerr(run_out());
  const int status = run_command_line(argc, argv);
  // What went to standard output (the help, a listing) counts as written
  // only once it has left the stream's buffer.
  errno = 0;
  if (std::fflush(run_out()) != 0 || std::ferror(run_out())) {
    if (errno == 0) errno = EIO;  // a write that failed earlier left no cause
    fail("Error: could not write to standard output:\n%s\n", error_text());
    return failure;
  }
  return status;
}
