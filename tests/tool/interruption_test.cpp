// The tool's signal handlers, in a child of the test: the first signal only
// asks the scheduler to stop, the second changes nothing, the third ends the
// process with that signal.

#include "tool/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
