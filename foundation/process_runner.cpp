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

// Polls until the child ends or the time-out passes; then kills and reaps it.
int waitWithTimeout(pid_t child, int seconds, bool& timedOut) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    long pauseMs = 1;
    for (;;) {
        int status = -1;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) break;
        timespec pause{0, pauseMs * 1000000L};
        nanosleep(&pause, nullptr);
        if (pauseMs < 50) pauseMs *= 2;
    }
    timedOut = true;
    kill(child, SIGKILL);
    return waitBlocking(child);
}

} // namespace

bool runProgram(const std::vector<std::wstring>& arguments) {
    ProgramRun run;
    return runProgram(arguments, run);
}

bool runProgram(const std::vector<std::wstring>& arguments, ProgramRun& run) {
    run.started = false;
    run.timedOut = false;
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
    if (run.childId) *run.childId = child;

    int status = run.timeoutSeconds > 0 ? waitWithTimeout(child, run.timeoutSeconds, run.timedOut)
                                        : waitBlocking(child);
    if (run.childId) *run.childId = 0;
    run.status = status;
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == programNotStartedStatus)
        logMessage(0, L"execv failed");
    return status == 0;
}
