// The tool's signal handlers, in a child of the test: the first signal only
// asks the scheduler to stop, the second changes nothing, the third ends the
// process with that signal; a broken pipe never ends it.

#include "tool/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "services/job_scheduler.h"

namespace {

// The child's exit status after it raised count signals (SIGTERM first, then
// SIGINT), or 128 plus the signal that ended it.
int afterSignals(int count) {
    pid_t child = fork();
    if (child == 0) {
        installInterruptionHandlers();
        for (int i = 0; i < count; ++i)
            raise(i == 0 ? SIGTERM : SIGINT);
        // Still here: the first signal is the one kept, the stop is asked.
        _exit(interruptionSignal() == SIGTERM && interruptRequested ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(Interruption, TheFirstTwoSignalsOnlyAskTheThirdEndsAtOnce) {
    EXPECT_EQ(afterSignals(1), 0);
    EXPECT_EQ(afterSignals(2), 0);
    EXPECT_EQ(afterSignals(3), 128 + SIGINT);
    EXPECT_EQ(interruptionSignal(), 0) << "the test process itself saw no signal";
}

namespace {

// The child's exit status after a write to a pipe whose reader is gone: 0
// when the write failed with EPIPE, the process lived on and the stop it
// recorded was expected (SIGPIPE for the results' pipe, none for another).
int afterBrokenPipe(bool results) {
    pid_t child = fork();
    if (child == 0) {
        installInterruptionHandlers();
        int ends[2];
        if (pipe(ends) != 0) _exit(2);
        close(ends[0]);
        if (results) watchResultsDescriptor(ends[1]);
        const bool failed = write(ends[1], "x", 1) < 0 && errno == EPIPE;
        const int expected = results ? SIGPIPE : 0;
        _exit(failed && interruptionSignal() == expected && interruptRequested == results ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(Interruption, OnlyTheResultsPipeStopsTheRunAndNoBrokenPipeEndsTheProcess) {
    EXPECT_EQ(afterBrokenPipe(true), 0);
    EXPECT_EQ(afterBrokenPipe(false), 0);
}

TEST(Interruption, AHangupStopsTheRunUnlessItWasIgnoredAtTheStart) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "ignored, as under nohup" : "default");
        pid_t child = fork();
        if (child == 0) {
            if (ignored) signal(SIGHUP, SIG_IGN);
            installInterruptionHandlers();
            raise(SIGHUP);
            const int expected = ignored ? 0 : SIGHUP;
            _exit(interruptionSignal() == expected && interruptRequested == !ignored ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}
