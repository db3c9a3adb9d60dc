#include "foundation/process_runner.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

bool kernelGivesProcessDescriptors() {
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

// From here on this process (and its children) get ENOSYS from pidfd_open,
// as on a kernel before 5.3. False when the filter cannot be installed.
bool withoutProcessDescriptors() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Case {
    const char* script;
    int timeoutSeconds;
    bool timedOut;
    int exitCode; // -1: ended by SIGKILL
};

// Every run with a time-out: children that end at once or a little later
// while the time-out is long, and one that outlives a short time-out.
const std::vector<Case> cases = {
    {"exit 0", 60, false, 0},       {"exit 3", 60, false, 3},
    {"kill -9 $$", 60, false, -1},  {"sleep 0.3; exit 5", 60, false, 5},
    {"exec sleep 30", 1, true, -1},
};

// "" when the run ended as the case says; else what differed.
std::string checkRun(const Case& c, bool polled) {
    ProgramRun run;
    run.timeoutSeconds = c.timeoutSeconds;
    const Clock::time_point start = Clock::now();
    runProgram({L"/bin/sh", L"-c",
                std::wstring(c.script, c.script + std::char_traits<char>::length(c.script))},
               run);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    std::string problems;
    if (!run.started) problems += " not started;";
    if (run.timedOut != c.timedOut) problems += " timedOut differs;";
    if (run.polled != polled) problems += " polled differs;";
    const bool asExpected =
        c.exitCode < 0
            ? run.status != -1 && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL
            : run.status != -1 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.exitCode;
    if (!asExpected) problems += " status " + std::to_string(run.status) + ";";
    // Reaped: the id is no longer our child.
    int status = 0;
    if (run.started && (waitpid(run.child, &status, WNOHANG) != -1 || errno != ECHILD))
        problems += " not reaped;";
    // Generous: far inside the long time-out, so the end was not waited out.
    if (!c.timedOut && seconds.count() >= 10) problems += " waited out the time-out;";
    return problems;
}

TEST(ProgramRunWait, LearnsOfTheEndFromTheProcessDescriptor) {
    const bool polled = !kernelGivesProcessDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(checkRun(c, polled), "");
    }
}

TEST(ProgramRunWait, PollsWhereTheKernelHasNoProcessDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the filter stays in a fresh process
    EXPECT_EXIT(
        {
            if (!withoutProcessDescriptors()) {
                std::fprintf(stderr, "no filter\n");
                _exit(2);
            }
            std::string problems;
            for (const Case& c : cases) {
                const std::string found = checkRun(c, true);
                if (!found.empty()) problems += std::string(c.script) + ":" + found + "\n";
            }
            std::fprintf(stderr, "%s", problems.c_str());
            _exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProgramRunWait, AKillThroughTheChildIdEndsTheWait) {
    std::atomic<pid_t> childId{0};
    std::mutex childIdMutex;
    ProgramRun run;
    run.timeoutSeconds = 60;
    run.childId = &childId;
    run.childIdMutex = &childIdMutex;
    std::thread killer([&] {
        for (int i = 0; i < 2000 && childId == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(childIdMutex);
        if (childId != 0) kill(childId, SIGKILL);
    });
    EXPECT_FALSE(runProgram({L"/bin/sh", L"-c", L"exec sleep 30"}, run));
    killer.join();
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.status != -1 && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
        << run.status;
    EXPECT_EQ(childId.load(), 0);
}

} // namespace
