// The job list of --jobs: any text splits into lines and words without a
// fault, and the words of each line come back unchanged from a line that
// quotes them in either of the shell's ways.
//
// Checked for every line that read_job_lines keeps: its number is above the
// one before and within the text's lines; it has words or an error, not
// both, and an error is one "Error: " line; no word holds a newline or a
// zero byte; the words, each in single quotes (a quote in them as '\'') and
// each in double quotes (with $ ` " \ escaped), joined by blanks, split
// back into the same words; and split_words on the line alone agrees.
//
// Input: the text of a job list.
#include "fuzz_support.h"
#include "job_list.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string single_quoted(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &word : words) {
    line += line.empty() ? "'" : " '";
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string double_quoted(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &word : words) {
    line += line.empty() ? "\"" : "\t\"";
    for (const char c : word) {
      if (c == '$' || c == '`' || c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

void check_round_trip(const std::string &line, const std::vector<std::string> &words) {
  std::vector<std::string> again;
  std::string error;
  FUZZ_CHECK(split_words(line, again, error));
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(again == words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const int text_lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
  std::vector<std::string_view> raw_lines;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    raw_lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  int last = 0;
  for (const job_line &line : read_job_lines(text)) {
    FUZZ_CHECK(line.number > last && line.number <= text_lines);
    last = line.number;
    FUZZ_CHECK(line.words.empty() != line.error.empty());
    if (!line.error.empty()) {
      FUZZ_CHECK(line.error.starts_with("Error: ") && line.error.ends_with("\n"));
      FUZZ_CHECK(std::count(line.error.begin(), line.error.end(), '\n') == 1);
    }
    for (const std::string &word : line.words)
      FUZZ_CHECK(word.find('\n') == std::string::npos && word.find('\0') == std::string::npos);

    // The line by itself splits the same way (less a carriage return at
    // its end).
    std::string_view alone = raw_lines[size_t(line.number) - 1];
    if (!alone.empty() && alone.back() == '\r') alone.remove_suffix(1);
    std::vector<std::string> words;
    std::string error;
    FUZZ_CHECK(split_words(alone, words, error) == line.error.empty());
    FUZZ_CHECK(words == line.words && error == line.error);

    if (!line.words.empty()) {
      check_round_trip(single_quoted(line.words), line.words);
      check_round_trip(double_quoted(line.words), line.words);
    }
  }
  return 0;
}
