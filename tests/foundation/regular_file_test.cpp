// Opening the files a user named: special files are refused at once and in
// words, regular files open for blocking reads; a child's wait gives way to a
// stop; failures are told once per kind.

#include "foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/data_input.h"
#include "foundation/failure_notices.h"
#include "foundation/file_digest.h"
#include "foundation/process_runner.h"
#include "tests/platform/scratch_folder.h"

namespace {

// Copies each char into one wchar_t without decoding, so a multi-byte character in a path would
// come out as several wrong ones. Plain ASCII paths pass unchanged.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace

TEST(RegularFileTest, OnlyRegularFilesOpenAndTheOthersSayWhatTheyAre) {
    ScratchFolder folder;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before anything below opens it.
    std::ofstream(folder / "song.wav") << "RIFF";
    mkfifo((folder / "pipe.wav").c_str(), 0600);
    mkdir((folder / "folder.wav").c_str(), 0700);
    struct Case {
        std::string path;
        bool opens;
        std::string why;
    };
    // The refused rows that exist name the kind of file. gone.wav is never created, so its reason
    // is the system's own text for a missing file.
    const Case cases[] = {
        {folder / "song.wav", true, ""},
        {folder / "pipe.wav", false, "it is a FIFO, not a regular file"},
        {folder / "folder.wav", false, "it is a folder, not a regular file"},
        {"/dev/null", false, "it is a character device, not a regular file"},
        {folder / "gone.wav", false, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A FIFO without a writer would block a plain open for ever.
        int fd = openRegularFile(c.path.c_str());
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) {
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads must block again";
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            // The reason is asked for without a path, so it has to be read before the further
            // opens below.
            EXPECT_EQ(regularFileFailure(), c.why);
        }
        FILE* stream = openRegularFileStream(wide(c.path).c_str());
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream) std::fclose(stream);

        // The stream and digest readers must refuse the same paths. One that used a plain open
        // would hang on the FIFO row instead of failing.
        FileDataInput input;
        EXPECT_EQ(input.open(wide(c.path).c_str()), c.opens);
        unsigned char whole[20], audio[20];
        EXPECT_EQ(digestFile(wide(c.path).c_str(), whole, audio) != 0, c.opens);
    }
}

TEST(RegularFileTest, ADigestOfAFileThatCannotBeReadIsToldWithThePathAndTheReason) {
    ScratchFolder folder;
    mkfifo((folder / "pipe.mp3").c_str(), 0600);
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    setFailureNoticeStream(sink);
    unsigned char whole[20], audio[20];
    EXPECT_EQ(digestFile(wide(folder / "pipe.mp3").c_str(), whole, audio), 0);
    // The sink is detached before it is closed, so a later notice cannot go to a closed stream.
    setFailureNoticeStream(nullptr);
    // A stream that was just written needs a repositioning call before it may be read; rewind is
    // that call.
    std::rewind(sink);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, sink), nullptr);
    std::fclose(sink);
    EXPECT_EQ(std::string(line),
              "Unable to read " + folder / "pipe.mp3" + ": it is a FIFO, not a regular file\n");
}

// Counts are kept per kind across calls. "refused" comes three times, so one is told and two are
// counted; "closed" comes once and gets no closing line. noticeFailure takes no kind and is
// written out at once.
TEST(FailureNoticesTest, TheFirstOfEachKindIsToldAndTheOthersCounted) {
    resetFailureNotices();
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    setFailureNoticeStream(sink);
    noticeFirstFailure("refused", "first refused");
    noticeFirstFailure("closed", "first closed");
    noticeFirstFailure("refused", "second refused");
    noticeFirstFailure("refused", "third refused");
    noticeFailure("always");
    reportFurtherFailures();
    setFailureNoticeStream(nullptr);
    resetFailureNotices();
    std::rewind(sink);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, sink) != nullptr)
        text += buffer;
    std::fclose(sink);
    EXPECT_EQ(text, "first refused\nfirst closed\nalways\n"
                    "orbiscan: 2 further failures of this kind: refused\n");
}

TEST(ProcessRunnerTest, AStopKillsAndReapsTheChildAtOnce) {
    std::atomic<bool> stop{false};
    ProgramRun run;
    run.timeoutSeconds = 60;
    run.stop = &stop;
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runProgram({L"/bin/sleep", L"30"}, run));
    setter.join();
    // The bound lies below both the child's 30 seconds and the 60-second time-out, so only the
    // stop set after 100 ms can explain a pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(run.stopped);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFSIGNALED(run.status));
}
