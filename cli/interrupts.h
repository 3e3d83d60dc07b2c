// Stopping a run of many (--jobs) when it is interrupted: no new line
// starts, and a running line stops at its next check, before it writes its
// outputs, so that it leaves no file behind (its temporaries go with it).
#pragma once

// Asks every line to stop; the signal that asked. Async-signal-safe. Gives
// the signal that had asked before (0 when none had).
int request_stop(int signal_number);

// The signal that asked the run to stop, or 0.
int stop_signal();

// A running line's check: true when the run is asked to stop, and then the
// line writes nothing more. In a run of one it is never asked.
bool line_must_stop();

// Whether line_must_stop() said so on this thread since the last
// forget_line_stop().
bool line_stopped();
void forget_line_stop();
