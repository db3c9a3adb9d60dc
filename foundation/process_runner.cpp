#include "foundation/process_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace {

// Reaps the child; loops on EINTR. -1 when nothing could be reaped.
int waitBlocking(pid_t child) {
    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Waits until the child has ended without reaping it: while it stays a
// zombie its id cannot be reused, so whoever holds the id may still signal it.
bool waitForEnd(pid_t child, bool block) {
    for (;;) {
        siginfo_t info{};
        const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        if (waitid(P_PID, static_cast<id_t>(child), &info, options) == 0)
            return info.si_pid == child;
        if (errno != EINTR) return true; // nothing to wait for; the reap says so
    }
}

// Polls until the child ends, the time-out passes or stop is set; then kills
// it. The child is left to be reaped.
void waitWithTimeout(pid_t child, int seconds, const std::atomic<bool>* stop, bool& timedOut,
                     bool& stopped) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    long pauseMs = 1;
    for (;;) {
        if (waitForEnd(child, false)) return;
        if (stop != nullptr && *stop) {
            stopped = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        timespec pause{0, pauseMs * 1000000L};
        nanosleep(&pause, nullptr);
        if (pauseMs < 50) pauseMs *= 2;
    }
    timedOut = !stopped;
    kill(child, SIGKILL);
    waitForEnd(child, true);
}

} // namespace

bool runProgram(const std::vector<std::wstring>& arguments) {
    ProgramRun run;
    return runProgram(arguments, run);
}

bool runProgram(const std::vector<std::wstring>& arguments, ProgramRun& run) {
    run.started = false;
    run.timedOut = false;
    run.stopped = false;
    run.status = -1;
    run.child = 0;
    if (arguments.empty()) return false;

    // Everything the child needs is built before fork: after fork in a threaded
    // process the child may only call async-signal-safe functions.
    NarrowArgv argv(arguments);

    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        execv(argv.argv()[0], argv.argv());
        _exit(programNotStartedStatus);
    }
    run.started = true;
    run.child = child;
    if (run.childId) {
        std::unique_lock<std::mutex> guard;
        if (run.childIdMutex) guard = std::unique_lock<std::mutex>(*run.childIdMutex);
        *run.childId = child;
    }

    if (run.timeoutSeconds > 0)
        waitWithTimeout(child, run.timeoutSeconds, run.stop, run.timedOut, run.stopped);
    else
        waitForEnd(child, true);
    // Cleared before the reap, so a kill through childId never meets a reused id.
    if (run.childId) {
        std::unique_lock<std::mutex> guard;
        if (run.childIdMutex) guard = std::unique_lock<std::mutex>(*run.childIdMutex);
        *run.childId = 0;
    }
    const int status = waitBlocking(child);
    run.status = status;
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == programNotStartedStatus)
        logMessage(0, L"execv failed");
    return status == 0;
}
