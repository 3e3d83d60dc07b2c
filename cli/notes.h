// Notes: lines on standard error, after a run's "Error: " message or on
// success, that say what the tool knows of the cause ("note: " and one line
// of text). They never change the exit status or a file.
#pragma once

// Prints "note: " and the formatted text, then a newline, on standard error.
[[gnu::format(printf, 1, 2)]] void note(const char *format, ...);
