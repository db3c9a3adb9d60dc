#include "foundation/process_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has none (before 5.3) or refuses one.
int openProcessDescriptor(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    errno = ENOSYS;
    return -1;
#endif
}

enum class Watch { Ended, TimedOut, Stopped, Unavailable };

// How long one sleep may last: while a stop flag is given, short enough that
// a stop is seen soon.
int sleepMs(Clock::time_point now, Clock::time_point deadline, const std::atomic<bool>* stop) {
    // Rounded up, so that the time-out never comes early.
    long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (stop != nullptr) left = std::min<long long>(left, 50);
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Sleeps on the child's process descriptor until it ends, the deadline passes
// or stop is set, so the end is learnt at once. Unavailable when no
// descriptor could be had or it stopped telling: the caller then polls.
Watch watchForEnd(pid_t child, Clock::time_point deadline, const std::atomic<bool>* stop) {
    const int descriptor = openProcessDescriptor(child);
    if (descriptor < 0) return Watch::Unavailable;
    Watch result = Watch::TimedOut;
    for (;;) {
        if (stop != nullptr && *stop) {
            result = Watch::Stopped;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        pollfd watched{descriptor, POLLIN, 0};
        const int ready = poll(&watched, 1, sleepMs(now, deadline, stop));
        if (ready > 0) {
            // The descriptor only wakes us; the process table says whether it ended.
            result = waitForEnd(child, false) ? Watch::Ended : Watch::Unavailable;
            break;
        }
        if (ready < 0 && errno != EINTR) {
            result = Watch::Unavailable;
            break;
        }
    }
    close(descriptor);
    return result;
}

// Polls with a growing pause until the child ends, the deadline passes or
// stop is set.
Watch pollForEnd(pid_t child, Clock::time_point deadline, const std::atomic<bool>* stop) {
    long pauseMs = 1;
    for (;;) {
        if (waitForEnd(child, false)) return Watch::Ended;
        if (stop != nullptr && *stop) return Watch::Stopped;
        if (Clock::now() >= deadline) return Watch::TimedOut;
        timespec pause{0, pauseMs * 1000000L};
        nanosleep(&pause, nullptr);
        if (pauseMs < 50) pauseMs *= 2;
    }
}

// Waits until the child ends, the time-out passes or stop is set; then kills
// it. The child is left to be reaped.
void waitWithTimeout(pid_t child, int seconds, ProgramRun& run) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    Watch watch = watchForEnd(child, deadline, run.stop);
    if (watch == Watch::Unavailable) {
        run.polled = true;
        watch = pollForEnd(child, deadline, run.stop);
    }
    if (watch == Watch::Ended) return;
    if (watch == Watch::Stopped)
        run.stopped = true;
    else
        run.timedOut = true;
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
    run.polled = false;
    run.status = -1;
    run.child = 0;
    run.error = 0;
    if (arguments.empty()) return false;

    // Everything the child needs is built before fork: after fork in a threaded
    // process the child may only call async-signal-safe functions.
    NarrowArgv argv(arguments);

    pid_t child = fork();
    if (child < 0) {
        run.error = errno;
        return false;
    }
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
        waitWithTimeout(child, run.timeoutSeconds, run);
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
