// The words of a job list's lines, split as a POSIX shell splits them.
#include "job_list.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The characters that a backslash inside double quotes takes as they are.
bool escapes_in_double_quotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\'; }

// split_words, which may leave the words of the line so far on failure.
bool split(std::string_view line, std::vector<std::string> &words, std::string &error) {
  if (line.find('\0') != std::string_view::npos) {
    error = "Error: the line holds a zero byte, which no command line can\n";
    return false;
  }
  std::string word;
  bool in_word = false;  // a word has begun (it may still be empty: '')
  size_t k = 0;
  while (k < line.size()) {
    const char c = line[k];
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // built in it.
      word.clear();
      in_word = false;
      ++k;
    } else if (c == '#' && !in_word) {
      // Inside a word the # is ordinary: a#b is one word, while a #b gives only a.
      break;
    } else if (c == '\\') {
      if (k + 1 == line.size()) {
        error = "Error: the line ends in a backslash: each command is one line\n";
        return false;
      }
      word += line[k + 1];
      in_word = true;
      k += 2;
    } else if (c == '\'') {
      const size_t end = line.find('\'', k + 1);
      if (end == std::string_view::npos) {
        error = "Error: a single quote (') is not closed on the line\n";
        return false;
      }
      // For 'a b' at k = 0, end is 4: the three characters from 1 are appended and k moves to 5.
      word.append(line.substr(k + 1, end - k - 1));
      in_word = true;
      k = end + 1;
    } else if (c == '"') {
      ++k;
      for (;;) {
        if (k == line.size()) {
          error = "Error: a double quote (\") is not closed on the line\n";
          return false;
        }
        const char d = line[k];
        if (d == '"') break;
        // Before any other character the backslash is kept and k moves by one, so "\n" gives a
        // backslash and an n.
        if (d == '\\' && k + 1 < line.size() && escapes_in_double_quotes(line[k + 1])) {
          word += line[k + 1];
          k += 2;
        } else {
          word += d;
          ++k;
        }
      }
      // Set even when nothing stood between the quotes, so that "" still yields an empty word.
      in_word = true;
      ++k;
    } else {
      word += c;
      in_word = true;
      ++k;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return true;
}

}  // namespace

bool split_words(std::string_view line, std::vector<std::string> &words, std::string &error) {
  words.clear();
  error.clear();
  // A failure can come after whole words were stored: a 'b has already pushed a, which is cleared
  // below.
  if (split(line, words, error)) return true;
  words.clear();
  return false;
}

std::vector<job_line> read_job_lines(std::string_view text) {
  std::vector<job_line> lines;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final newline leaves nothing behind it, so "a\n" counts as one line, not two.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Dropped before the split, which would otherwise make it part of the last word or a word of
    // its own.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    job_line job;
    job.number = number;
    // A line that fails to split has no words but is kept for its error. Skipped lines still
    // count: "a\n\nb" gives jobs numbered 1 and 3.
    if (!split_words(line, job.words, job.error) || !job.words.empty())
      lines.push_back(std::move(job));
  }
  return lines;
}
