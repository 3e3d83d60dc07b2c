// A job list (--jobs FILE): one zembrix command line per line, without the
// program's name, split into words as a POSIX shell splits them.
//
// Blanks (spaces and tabs) separate words. A backslash takes the next
// character as it is; inside single quotes every character stands for
// itself; inside double quotes a backslash takes only $, `, " and \ as they
// are and stands for itself before any other character. Quotes join with
// what touches them ('a'"b"c is the word abc), and '' or "" is an empty
// word. A '#' where a word would begin starts a comment to the end of the
// line. There are no variables, globbing, command substitution or
// redirection: $, `, *, ?, [, ~, <, >, |, ;, & and ( are ordinary
// characters. A line ends at its newline, and a carriage return just before
// it (a file saved on Windows) is dropped; a quote or a backslash cannot
// carry a command on to the next line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct job_line {
  int number = 0;  // in the file, from 1, counting every line
  std::vector<std::string> words;
  // Why the line cannot be split, as an "Error: " message with its newline
  // (then it has no words); empty when it can.
  std::string error;
};

// The lines of a job list that hold a command (or cannot be split): every
// line but empty ones, ones of blanks and ones that are only a comment.
std::vector<job_line> read_job_lines(std::string_view text);

// Splits one line (without its newline) into words: true, or false with
// `error` set.
bool split_words(std::string_view line, std::vector<std::string> &words, std::string &error);
