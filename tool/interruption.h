#pragma once
// SIGINT and SIGTERM during a run: the first stops the scheduler's workers
// and kills a running helper, and the run then ends as a complete one does
// (results, export, cache save, temporary folder removed). A second signal
// changes nothing, so the save is never cut; a third ends the process at once.

// Installs the handlers; they only set flags.
void installInterruptionHandlers();
// The first signal that came, 0 when none did.
int interruptionSignal();
// "SIGINT", "SIGTERM".
const char* interruptionSignalName(int signal);
