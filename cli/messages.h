// The "Error: " messages of a failed run: printed on standard error, each
// giving the run's failure status.
#pragma once

// The status of a run that did not do what it was asked (255 as an exit
// status).
constexpr int failure = -1;

// Prints one message on standard error and gives `failure`.
[[gnu::format(printf, 1, 2)]] int fail(const char *format, ...);

// The text of the current errno, for the line under a message.
const char *error_text();
