// Long options: the table and the pass that takes them out of argv.
#include "long_options.h"

#include "options.h"

#include "libvolkra.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum class takes { nothing, value, optional_value };

struct long_option {
  std::string_view name;  // without the leading "--"
  takes argument;
  const char *value_name;  // how the help names the value
  const char *help;
  // Stores the option's effect; a refused value gives its "Error: " message.
  // `order` is the option's place among all options given (see
  // long_option_scan::last_short_operation).
  std::string (*apply)(long_option_values &, const char *value, int order);
};

// A whole number from `low` to `high`, decimal or, where `hex` allows,
// hexadecimal after "0x"; -1 for anything else.
long long whole_number(const char *value, long long low, long long high, bool hex = false) {
  if (value[0] < '0' || value[0] > '9') return -1;
  const bool in_hex = hex && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  char *end = nullptr;
  errno = 0;
  const long long n = std::strtoll(in_hex ? value + 2 : value, &end, in_hex ? 16 : 10);
  if (in_hex && !std::isxdigit(static_cast<unsigned char>(value[2]))) return -1;
  if (*end != '\0' || errno != 0 || n < low || n > high) return -1;
  return n;
}

// --guess[=N]: N rows, a whole decimal number from 1 to 100000.
std::string apply_guess(long_option_values &v, const char *value, int order) {
  v.guess_order = order;
  if (value == nullptr) {
    v.guess_rows = 10;
    return std::string();
  }
  const long long rows = whole_number(value, 1, 100000);
  if (rows < 0) return std::string("Error: Invalid number of guesses '") + value + "'\n";
  v.guess_rows = int32_t(rows);
  return std::string();
}

// --threads N: a whole decimal number from 1 to 4096.
std::string apply_threads(long_option_values &v, const char *value, int) {
  const long long threads = whole_number(value, 1, 4096);
  if (threads < 0) return std::string("Error: Invalid number of threads '") + value + "'\n";
  v.threads = int32_t(threads);
  return std::string();
}

// --png-compression=fast|default|small.
std::string apply_png_compression(long_option_values &v, const char *value, int) {
  const std::string_view name(value);
  if (name == "default") v.png_compression = RAW_PNG_COMPRESSION_DEFAULT;
  else if (name == "fast") v.png_compression = RAW_PNG_COMPRESSION_FAST;
  else if (name == "small") v.png_compression = RAW_PNG_COMPRESSION_SMALL;
  else return std::string("Error: Invalid PNG compression '") + value + "' (fast, default or small)\n";
  v.png_compression_given = true;
  return std::string();
}

// --offset N: a whole number of bytes from 0 to 2^31 - 1, decimal or 0x hex.
std::string apply_offset(long_option_values &v, const char *value, int) {
  const long long offset = whole_number(value, 0, INT32_MAX, true);
  if (offset < 0) return std::string("Error: Invalid offset '") + value + "'\n";
  v.offset = offset;
  return std::string();
}

// --guess-scale N: a whole decimal number from 1 to 64.
std::string apply_guess_scale(long_option_values &v, const char *value, int) {
  const long long scale = whole_number(value, 1, 64);
  if (scale < 0) return std::string("Error: Invalid preview scale '") + value + "'\n";
  v.guess_scale = int32_t(scale);
  return std::string();
}

constexpr long_option table[] = {
    {"help", takes::nothing, nullptr, "This help, then exit",
     [](long_option_values &v, const char *, int) { v.help = true; return std::string(); }},
    {"version", takes::nothing, nullptr, "The versions of zembrix, libvolkra and libpng, then exit",
     [](long_option_values &v, const char *, int) { v.version = true; return std::string(); }},
    {"any-png", takes::nothing, nullptr,
     "Read every PNG: grey, palette, grey-alpha, any depth, interlaced",
     [](long_option_values &v, const char *, int) { v.any_png = true; return std::string(); }},
    {"indexed-png", takes::nothing, nullptr,
     "Colour-indexed images to and from indexed PNGs, palette and indices kept",
     [](long_option_values &v, const char *, int) { v.indexed_png = true; return std::string(); }},
    // Palettes and quality.
    {"use-palette", takes::value, "FILE",
     "Map a colour-indexed output to this palette file instead of quantizing",
     [](long_option_values &v, const char *file, int) {
       v.use_palette = file;
       return std::string();
     }},
    {"best-palette", takes::nothing, nullptr,
     "Make colour-indexed outputs with the error-minimising quantizer",
     [](long_option_values &v, const char *, int) { v.best_palette = true; return std::string(); }},
    {"dither", takes::nothing, nullptr,
     "Floyd-Steinberg dithering when choosing palette indices",
     [](long_option_values &v, const char *, int) { v.dither = true; return std::string(); }},
    {"round", takes::nothing, nullptr,
     "Round every narrowing of a channel to the nearest value instead of truncating",
     [](long_option_values &v, const char *, int) { v.round = true; return std::string(); }},
    {"report", takes::nothing, nullptr,
     "After success, a note with the output's PSNR and largest error against the input",
     [](long_option_values &v, const char *, int) { v.report = true; return std::string(); }},
    {"guess", takes::optional_value, "[=N]",
     "Rank the formats and sizes the input (-i) may hold: N rows, 10 by default", apply_guess},
    {"guess-png", takes::value, "DIR", "With --guess: the candidates shown, as PNG files in DIR",
     [](long_option_values &v, const char *dir, int) {
       v.guess_png_dir = dir;
       return std::string();
     }},
    {"make-palette", takes::nothing, nullptr,
     "Write one palette (-p, -l) for all the images named after the options",
     [](long_option_values &v, const char *, int order) {
       v.make_palette_order = order;
       return std::string();
     }},
    // Many command lines in one run.
    {"jobs", takes::value, "FILE",
     "Run each line of FILE (- for standard input) as a command line, on every core",
     [](long_option_values &v, const char *file, int) {
       v.jobs_file = file;
       return std::string();
     }},
    {"threads", takes::value, "N", "With --jobs: run N lines at once (default: every CPU)",
     apply_threads},
    {"quiet", takes::nothing, nullptr, "With --jobs: no progress line",
     [](long_option_values &v, const char *, int) { v.quiet = true; return std::string(); }},
    {"png-compression", takes::value, "HOW",
     "PNG outputs: fast, default (libpng's) or small (the smallest of a few settings)",
     apply_png_compression},
    {"guess-scale", takes::value, "N",
     "With --guess-png: previews N times larger (default: smaller side at least 64)",
     apply_guess_scale},
    {"guess-json", takes::nothing, nullptr,
     "With --guess: the rows as JSON lines, one object per row",
     [](long_option_values &v, const char *, int) { v.guess_json = true; return std::string(); }},
    {"offset", takes::value, "N",
     "A raw input's image starts at byte N of its file (decimal or 0x hex)", apply_offset},
};

const long_option *find(std::string_view name) {
  for (const long_option &option : table)
    if (option.name == name) return &option;
  return nullptr;
}

// Whether the short option letter takes an argument; letters getopt does not
// know take none (getopt refuses them one by one).
bool takes_argument(char letter) {
  const char *p = letter == ':' ? nullptr : std::strchr(short_option_letters, letter);
  return p != nullptr && p[1] == ':';
}

// Counts the options of a cluster of short options, noting the last -t or
// -c, and gives the number of words the cluster takes: 1, or 2 when its last
// option takes the next word as its argument.
int read_short_cluster(const char *word, int &order, int &last_operation) {
  for (const char *p = word + 1; *p != '\0'; ++p) {
    if (*p == 't' || *p == 'c') last_operation = order;
    ++order;
    if (takes_argument(*p)) return p[1] == '\0' ? 2 : 1;
  }
  return 1;
}

}  // namespace

long_option_scan take_long_options(int argc, char **argv, bool posixly_correct) {
  long_option_scan scan;
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "zembrix";
  scan.argv.push_back(argc > 0 ? argv[0] : nullptr);

  int order = 0;
  int i = 1;
  for (; i < argc; ++i) {
    char *word = argv[i];
    if (std::strcmp(word, "--") == 0) break;
    if (word[0] != '-' || word[1] == '\0') {  // not an option
      if (posixly_correct) break;
      scan.argv.push_back(word);
      continue;
    }
    if (word[1] != '-') {  // a cluster of short options, with its argument
      const int words = read_short_cluster(word, order, scan.last_short_operation);
      for (int k = 0; k < words && i + k < argc; ++k) scan.argv.push_back(argv[i + k]);
      i += words - 1;
      continue;
    }

    const std::string_view spelled(word + 2);
    const size_t equals = spelled.find('=');
    const long_option *option = find(spelled.substr(0, equals));
    if (option == nullptr) {  // getopt's to refuse
      if (scan.unknown_long == nullptr) scan.unknown_long = word;
      scan.argv.push_back(word);
      continue;
    }
    const std::string name(option->name);
    const char *value = nullptr;
    if (option->argument == takes::nothing) {
      if (equals != std::string_view::npos) {
        scan.usage_error = std::string(program) + ": option '--" + name +
                           "' doesn't allow an argument\n";
        return scan;
      }
    } else if (equals != std::string_view::npos) {
      value = word + 2 + equals + 1;
    } else if (option->argument == takes::optional_value) {
      // Left out: a number in the next word is a word of its own.
      const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
      if (next != nullptr && next[0] != '\0' &&
          std::strspn(next, "0123456789") == std::strlen(next))
      {
        scan.detached_value = next;
        scan.detached_option = option->name;
      }
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      scan.usage_error = std::string(program) + ": option '--" + name + "' requires an argument\n";
      return scan;
    }
    scan.given.push_back(option->name);
    scan.refusal = option->apply(scan.values, value, order++);
    if (!scan.refusal.empty()) return scan;
  }
  for (; i < argc; ++i) scan.argv.push_back(argv[i]);
  scan.argv.push_back(nullptr);
  return scan;
}

// How each form is spelled on the command line (input: -e, -d, -q).
constexpr struct {
  const char *form, *options;
} form_spellings[] = {
    {"I4", "-f i -b 4"},         {"I8", "-f i -b 8"},         {"IA4", "-f ia -b 4"},
    {"IA8", "-f ia -b 8"},       {"IA16", "-f ia -b 16"},     {"RGBA16", "-f rgba -b 16"},
    {"RGBA32", "-f rgba -b 32"}, {"CI4", "-f rgba -b 16 -p 16"},
    {"CI8", "-f rgba -b 16 -p 256"},
};

void print_long_option_help(std::FILE *out) {
  std::fputs("Long options\n", out);
  for (const long_option &option : table) {
    std::string spelled = "--" + std::string(option.name);
    if (option.value_name != nullptr) {
      if (option.argument != takes::optional_value) spelled += ' ';
      spelled += option.value_name;
    }
    std::fprintf(out, " %-22s %s\n", spelled.c_str(), option.help);
  }
  std::fputs("Formats, as output options (as input: -e for -f, -d for -b, -q for -p)\n", out);
  for (const auto &f : form_spellings) std::fprintf(out, " %-7s %s\n", f.form, f.options);
}

namespace {

// The edit distance of two words (insertions, deletions, substitutions).
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const char *nearest_long_option(const char *word) {
  std::string_view name(word);
  while (name.starts_with('-')) name.remove_prefix(1);
  name = name.substr(0, name.find('='));
  if (name.empty()) return nullptr;
  // A prefix of one option's name, or a slip of one or two letters.
  const long_option *best = nullptr;
  size_t best_distance = 3;
  for (const long_option &option : table) {
    const size_t d = option.name.starts_with(name) ? 1 : edit_distance(name, option.name);
    if (d < best_distance) {
      best = &option;
      best_distance = d;
    }
  }
  return best != nullptr ? best->name.data() : nullptr;
}

void print_version(std::FILE *out) {
  std::fprintf(out, "zembrix %s (libvolkra %s, libpng %s)\n", ZEMBRIX_VERSION,
               volkra_version_string(), png_get_libpng_ver(nullptr));
}
