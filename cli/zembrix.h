// The zembrix run: options, one operation, messages and exit status. A run
// may be repeated in one process (the fuzz target does so); each starts with
// no state from the one before.
#pragma once

int zembrix_main(int argc, char **argv);
