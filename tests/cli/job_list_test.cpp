// The job list of --jobs: lines split into words as a POSIX shell splits
// them, without its expansions, and the lines that hold no command.
#include "job_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using words = std::vector<std::string>;

struct split_case {
  const char *line;
  words expected;
  const char *error;  // a piece of the message, or null when the line splits
};

const split_case split_cases[] = {
    {"-c -i a.raw -o a.png", {"-c", "-i", "a.raw", "-o", "a.png"}, nullptr},
    {"  \t-t\t\t-a  ", {"-t", "-a"}, nullptr},
    {"-i 'my wall.raw'", {"-i", "my wall.raw"}, nullptr},
    {"-i \"my wall.raw\"", {"-i", "my wall.raw"}, nullptr},
    {"-i my\\ wall.raw", {"-i", "my wall.raw"}, nullptr},
    {"'a'\"b\"c\\d", {"abcd"}, nullptr},
    {"'' \"\" x", {"", "", "x"}, nullptr},
    {"'it'\\''s'", {"it's"}, nullptr},
    // Inside double quotes a backslash keeps only $ ` " \ as they are.
    {"\"\\$ \\` \\\" \\\\ \\n \\'\"", {"$ ` \" \\ \\n \\'"}, nullptr},
    // Inside single quotes nothing is special.
    {"'\\ \" $HOME #'", {"\\ \" $HOME #"}, nullptr},
    // No expansion of any kind: these are ordinary characters.
    {"$HOME *.raw ~/x `ls` $(ls) a>b c|d e;f &", {"$HOME", "*.raw", "~/x", "`ls`", "$(ls)", "a>b",
                                                 "c|d", "e;f", "&"},
     nullptr},
    // A comment starts where a word would.
    {"-t -i a#b # the rest", {"-t", "-i", "a#b"}, nullptr},
    {"# all of it", {}, nullptr},
    {"-o '#' \\#x", {"-o", "#", "#x"}, nullptr},
    {"", {}, nullptr},
    {"-i 'open", {}, "single quote"},
    {"-i \"open", {}, "double quote"},
    {"-i \"open\\\"", {}, "double quote"},
    {"-i a\\", {}, "backslash"},
};

TEST(JobList, SplitsLinesAsAShellDoesWithoutExpansions) {
  for (const split_case &c : split_cases) {
    SCOPED_TRACE(c.line);
    words got;
    std::string error;
    const bool ok = split_words(c.line, got, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(got.empty());
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_TRUE(error.starts_with("Error: ") && error.ends_with("\n")) << error;
    }
  }
  // A zero byte cannot be in a command line's word.
  words got;
  std::string error;
  EXPECT_FALSE(split_words(std::string_view("-i a\0b", 6), got, error));
  EXPECT_NE(error.find("zero byte"), std::string::npos);
}

TEST(JobList, KeepsTheLinesWithACommandAndTheirNumbers) {
  const std::string text =
      "# made by find\n"
      "-c -i a.raw -o a.png\r\n"
      "\n"
      "   \t\n"
      "  # indented comment\n"
      "-t -i 'open\n"
      "-c -i b.raw -o b.png";  // no newline at the end
  const std::vector<job_line> lines = read_job_lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].number, 2);
  EXPECT_EQ(lines[0].words, (words{"-c", "-i", "a.raw", "-o", "a.png"}));  // no '\r'
  EXPECT_EQ(lines[1].number, 6);
  EXPECT_TRUE(lines[1].words.empty());
  EXPECT_NE(lines[1].error.find("quote"), std::string::npos);
  EXPECT_EQ(lines[2].number, 7);
  EXPECT_EQ(lines[2].words, (words{"-c", "-i", "b.raw", "-o", "b.png"}));

  EXPECT_TRUE(read_job_lines("").empty());
  EXPECT_TRUE(read_job_lines("\n\n# x\n").empty());
  // A quote does not carry a command over a newline: each line is whole.
  const std::vector<job_line> two = read_job_lines("-i 'a\nb' -o c\n");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].error.empty());
  EXPECT_FALSE(two[1].error.empty());
}

}  // namespace
