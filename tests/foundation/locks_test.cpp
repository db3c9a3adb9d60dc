/*
 * Checks the scoped mutex guards by the trace they leave in the log, and the pool runner and
 * thread starter by how they treat thrown exceptions and open pools. Tracing depends on global
 * settings, so a test that reads it installs a fresh log for one scope and reads the text once the
 * guards have ended. Where a second thread matters, a one-shot signal tells each side how far the
 * other has come, so no test relies on timing.
 */
#include "foundation/mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/log_file.h"
#include "foundation/threads.h"
#include "foundation/utf8_codec.h"
#include "platform/autorelease_pool.h"
#include "tests/platform/scratch_folder.h"

namespace {

// Points the log at a fresh file and switches tracing on for one test.
class TraceLog {
public:
    // Both old settings are saved in the initializer list, before the body overwrites the globals.
    // Logging itself is on in either mode; the argument decides only about the lock trace.
    explicit TraceLog(bool tracing) : savedPath_(logFilePath), savedEnabled_(loggingEnabled) {
        path_ = scratch_ / "trace.log";
        logFilePath = utf8Decode(path_);
        loggingEnabled = true;
        lockLogging = tracing;
    }
    // The globals go back before the scratch folder member is destroyed, so the log no longer
    // points into it by then. lockLogging ends up false whatever it was before.
    ~TraceLog() {
        lockLogging = false;
        logFilePath = savedPath_;
        loggingEnabled = savedEnabled_;
    }
    std::string text() const { return readFile(path_); }

private:
    ScratchFolder scratch_;
    std::string path_;
    std::wstring savedPath_;
    bool savedEnabled_;
};

// A one-shot signal between threads.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    // The flag stays set, so a wait that starts after raise() returns at once, and the predicate
    // keeps a spurious wakeup from ending the wait early.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace

TEST(Locks, TraceLinesWhileLoggingIsOn) {
    Mutex mutex;
    {
        TraceLog log(false);
        { Lock guard(mutex, 5, nullptr); }
        EXPECT_EQ(log.text(), "");
    }
    // The id is padded to two columns, so 5 prints with a leading blank while 123 simply takes
    // more room. The step printed on the try line comes from lockTracePoint.
    struct Case {
        int32_t lockId;
        int32_t step;
        std::string expected;
    } cases[] = {
        {5, 7, "[Lock  5 - try] 7\n[Lock  5 - acquired]\n[Lock  5 - released]\n"},
        {55, 0, "[Lock 55 - try] 0\n[Lock 55 - acquired]\n[Lock 55 - released]\n"},
        {123, -2, "[Lock 123 - try] -2\n[Lock 123 - acquired]\n[Lock 123 - released]\n"},
    };
    for (const auto& c : cases) {
        TraceLog log(true);
        lockTracePoint = c.step;
        {
            Lock guard(mutex, c.lockId, nullptr);
            EXPECT_TRUE(guard.locked);
            // Taking the lock sets the trace point back to 0, so a step is reported for one
            // attempt and does not leak into the next.
            EXPECT_EQ(lockTracePoint, 0);
        }
        EXPECT_EQ(log.text(), c.expected);
    }
}

TEST(Locks, NestedGuardOnTheSameThreadPassesAtOnce) {
    Mutex mutex;
    TraceLog log(true);
    {
        Lock outer(mutex, 1);
        {
            Lock inner(mutex, 2);
            EXPECT_TRUE(inner.locked);
            TryLock again(mutex, 3);
            EXPECT_TRUE(again.locked);
        }
        // Still held by the outer guard: another thread cannot take it.
        bool taken = true;
        // The probe needs its own thread: the mutex lets its owner in again, so a try from this
        // thread would succeed and prove nothing.
        std::thread([&] { taken = mutex.tryLock(); }).join();
        EXPECT_FALSE(taken);
    }
    bool taken = false;
    std::thread([&] {
        taken = mutex.tryLock();
        if (taken) mutex.unlock();
    }).join();
    EXPECT_TRUE(taken);
    // Guards end in reverse order of construction, hence 3, 2, 1 in the released lines. The star
    // marks a try that does not wait. The direct tryLock() calls of the probe threads leave no
    // line.
    EXPECT_EQ(log.text(), "[Lock  1 - try] 0\n[Lock  1 - acquired]\n"
                          "[Lock  2 - try] 0\n[Lock  2 - acquired]\n"
                          "[Lock  3 - try*] 0\n[Lock  3 - acquired]\n[Lock  3 - released]\n"
                          "[Lock  2 - released]\n[Lock  1 - released]\n");
}

TEST(Locks, TryLockOnAMutexHeldElsewhereTakesNothing) {
    Mutex mutex;
    Signal held, done;
    std::thread holder([&] {
        Lock guard(mutex, 9);
        held.raise();
        done.wait();
    });
    // The holder takes the mutex before the log below exists and releases it after that log is
    // gone, so its own lines stay out of the expected text.
    held.wait();
    {
        TraceLog log(true);
        lockTracePoint = 4;
        {
            TryLock attempt(mutex, 12, nullptr);
            EXPECT_FALSE(attempt.locked);
        }
        EXPECT_EQ(lockTracePoint, 4); // untouched by a failed try
        EXPECT_EQ(log.text(), "[Lock 12 - try*] 4\n");
    }
    done.raise();
    holder.join();
    TryLock attempt(mutex, 12);
    EXPECT_TRUE(attempt.locked);
}

// The counter is a plain long, so increments that overlapped could be lost. Three threads of 20000
// rounds reach 60000 only if the guard keeps them apart.
TEST(Locks, GuardsSerialiseThreads) {
    Mutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            Lock guard(mutex, 1);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
}

namespace {

int returnsArgument(void* argument) {
    return *static_cast<int*>(argument);
}
int throwsText(void*) {
    throw "failed";
}
int throwsError(void*) {
    throw std::runtime_error("failed");
}
int throwsNumber(void*) {
    throw 42;
}

char gBlock;
int releasedBlocks = 0;
void countRelease(void*) {
    ++releasedBlocks;
}

int holdsABlockThenThrows(void*) {
    EXPECT_GE(AutoreleasePool::openCount(), 1u);
    AutoreleasePool::autorelease(&gBlock, countRelease);
    throw std::runtime_error("after the block");
}

} // namespace

TEST(Threads, PoolRunnerGivesTheResultOrZero) {
    int value = 17;
    EXPECT_EQ(runInAutoreleasePool(returnsArgument, &value), 17);
    // One thrower for a text pointer, one for a standard exception and one for a number: the
    // runner has to catch by more than std::exception.
    for (PoolFunction f : {throwsText, throwsError, throwsNumber})
        EXPECT_EQ(runInAutoreleasePool(f, nullptr), 0);

    size_t open = AutoreleasePool::openCount();
    releasedBlocks = 0;
    EXPECT_EQ(runInAutoreleasePool(holdsABlockThenThrows, nullptr), 0);
    EXPECT_EQ(releasedBlocks, 1); // the pool was drained on the way out
    EXPECT_EQ(AutoreleasePool::openCount(), open);
}

namespace {

struct ThreadProbe {
    Signal finished;
    size_t poolsOpen = 0;
    bool throwAfter = false;
};

void* probeThread(void* argument) {
    auto* probe = static_cast<ThreadProbe*>(argument);
    probe->poolsOpen = AutoreleasePool::openCount();
    // The flag is copied before the signal, because the test's probe is a local that may be gone
    // as soon as wait() returns.
    bool throwAfter = probe->throwAfter;
    probe->finished.raise();
    if (throwAfter) throw std::runtime_error("swallowed by the thread");
    return nullptr;
}

} // namespace

TEST(Threads, StartedThreadRunsInsideAPool) {
    for (bool throwAfter : {false, true}) {
        ThreadProbe probe;
        probe.throwAfter = throwAfter;
        ASSERT_TRUE(startThread(probeThread, &probe));
        probe.finished.wait();
        EXPECT_EQ(probe.poolsOpen, 1u);
    }
}
