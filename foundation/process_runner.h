#pragma once
// Running an outside program as a child process and waiting for it.

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// How one run goes and how it ended.
struct ProgramRun {
    // Above 0: past this many seconds the child is killed (SIGKILL) and reaped.
    int timeoutSeconds = 0;
    // When given, holds the child's process id while it runs (0 otherwise), so
    // another thread can kill it.
    std::atomic<pid_t>* childId = nullptr;
    // When given, held while childId is set and cleared. A killer that reads a
    // non-zero id under it signals a child that has not been reaped yet.
    std::mutex* childIdMutex = nullptr;
    // When given, checked while waiting: once set, the child is killed and reaped.
    const std::atomic<bool>* stop = nullptr;

    bool started = false;  // fork succeeded
    int error = 0;         // errno of a failed fork
    pid_t child = 0;       // the child's process id once started
    bool timedOut = false; // killed at the time-out
    bool stopped = false;  // killed because stop was set
    // The end of a run with a time-out was found by polling, because the
    // kernel gave no process descriptor to sleep on.
    bool polled = false;
    int status = -1; // as waitpid stored it; -1 when nothing was reaped
};

// The status a child ends with when execv returns.
constexpr int programNotStartedStatus = 127;

// arguments: the program's path first, then its arguments. True when the program
// ran and exited with status 0. Blocks the calling thread until the child ends.
bool runProgram(const std::vector<std::wstring>& arguments);
// The same with a time-out and the child's id published; the outcome in run.
bool runProgram(const std::vector<std::wstring>& arguments, ProgramRun& run);
