#pragma once
// The words for a helper run that failed. A failure of the helper program
// itself (not started, killed at its time limit, crashed, an exit status it
// never gives) is told on the notice stream, the first time per kind; a file
// the helper refused keeps the helper's reason for the run's last words.

#include <string>

#include "services/worker_thread.h"

struct ProgramRun;

// How a finished run of the verb ended, read from its status.
HelperOutcome helperRunOutcome(const ProgramRun& run, const std::wstring& verb);
// Tells why a run that is the helper's failure failed; deliberate says that
// another thread killed the child on purpose, which needs no words.
void noticeHelperRunFailure(const ProgramRun& run, const std::wstring& program,
                            const std::wstring& verb, const std::wstring& audioPath,
                            bool deliberate);
// A run that could not even be prepared: what is missing and why.
void noticeHelperSetupFailure(const std::string& why);

// Keeps the reason of a file the helper refused (FileFailed or NoSound).
void rememberFileFault(const std::wstring& path, HelperOutcome outcome);
// The words for why the helper refused the file in this run; empty when it
// did not.
std::string fileFaultReason(const std::wstring& path);
// Forgets every file's reason (tests).
void forgetFileFaults();
