#pragma once
// SIGINT, SIGTERM and SIGHUP during a run: the first stops the scheduler's
// workers and kills a running helper, and the run then ends as a complete
// one does (results, export, cache save, temporary folder removed). A second
// signal changes nothing, so the save is never cut; a third ends the process
// at once. A SIGHUP that was ignored when the run started (nohup) stays
// ignored.
//
// SIGPIPE never ends the process. When the results' reader has gone, the
// failed write ends the run the same way, quietly; a broken pipe anywhere
// else (a socket, a helper) is left to the failing call's own error.

// Installs the handlers; they only set flags.
void installInterruptionHandlers();
// The descriptor the results are written to (standard output until told).
void watchResultsDescriptor(int fd);
// The first signal that came, 0 when none did; SIGPIPE when the results'
// reader went away.
int interruptionSignal();
// "SIGINT", "SIGTERM", "SIGHUP".
const char* interruptionSignalName(int signal);
// After a failed write of the results with error: true, the run's stop then
// recorded, when the reader has gone (EPIPE), which ends the run quietly.
bool resultsReaderGone(int error);
