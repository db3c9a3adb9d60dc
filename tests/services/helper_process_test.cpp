/*
 * Runs the helper client against small shell scripts that take the helper's place, and at the end
 * against the built helper program on a generated tone. A script gets the operation, the audio
 * path and a record path as its arguments; it answers through its exit status and the bytes it
 * writes to the record. The client turns these into a return value, the decoded values and
 * worker.lastOutcome, which the tests compare. The helper folder and the time-out settings are
 * globals, so a FakeHelper must outlive the runs that use it, and the fixture restores the
 * time-outs.
 */
#include "services/helper_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../platform/scratch_folder.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "platform/private_temp_folder.h"
#include "services/job.h"
#include "services/worker_thread.h"

namespace {

// printf escapes of big-endian bytes.
std::string escaped(const std::vector<int>& bytes) {
    std::string text;
    char piece[8];
    for (int byte : bytes) {
        // Always three octal digits, so a digit that follows can't be read as part of the escape:
        // 35 becomes \043. The mask keeps the value at most \377, which fits in piece with its end
        // mark.
        snprintf(piece, sizeof piece, "\\%03o", byte & 0xff);
        text += piece;
    }
    return text;
}

// A version byte of 1, then count 16-bit values 0, 1, 2 and so on, high byte first. For 35 values
// that makes 71 bytes, the last value being 34. The high byte is fixed at 0, so count must not go
// above 256.
std::vector<int> analysisRecord(int count) {
    std::vector<int> bytes{1};
    for (int i = 0; i < count; ++i) {
        bytes.push_back(0);
        bytes.push_back(i);
    }
    return bytes;
}

// The version byte, then two 8-byte big-endian numbers, first and 5: 17 bytes in all. Only the
// lowest byte of the first number is set, so first must stay below 256.
std::vector<int> validateRecord(int first) {
    std::vector<int> bytes{1, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 0, 0, 0, 0, 5};
    return bytes;
}

// A stand-in helper program whose body is the given shell text; $3 is the
// record file.
class FakeHelper {
public:
    explicit FakeHelper(const std::string& body) {
        const std::string path = folder_ / "acoustor";
        // The arguments are saved before the body runs, so they are kept even when the body exits
        // early or kills the shell. The quotes around the path keep a folder name with spaces in
        // one piece.
        std::ofstream(path) << "#!/bin/sh\necho \"$1|$2|$3\" > \"" << (folder_ / "arguments")
                            << "\"\n"
                            << body << "\n";
        chmod(path.c_str(), 0700);
        setHelperDirectory(toWideString(folder_.path()));
    }
    // Runs before folder_ is destroyed, so the global setting does not name a folder that is
    // already gone.
    ~FakeHelper() { setHelperDirectory(L""); }
    std::string arguments() const { return readFile(folder_ / "arguments"); }

private:
    ScratchFolder folder_;
};

struct HelperTest : ::testing::Test {
    HelperTest() {
        song.duration = 30;
        // Even at 0.01 per second of song the limit stays under a second, so the 1-second floor
        // applies and the hanging script costs the test little time.
        jobTimeoutFactor = 0.01; // the floor decides
        helperTimeoutFloorSeconds = 1;
        worker.id = 3;
    }
    ~HelperTest() override {
        jobTimeoutFactor = 3.0;
        helperTimeoutFloorSeconds = 30;
    }
    // True if the worker's record file still exists. The client has to remove it after a failed
    // run as well as after a good one.
    bool recordLeft() const {
        struct stat info;
        return stat(toNarrowString(helperRecordPath(worker.id)).c_str(), &info) == 0;
    }
    Tonvale::Song song;
    WorkerThread worker;
};

TEST_F(HelperTest, AnalysisRecordOutcomes) {
    struct Case {
        const char* name;
        std::string body;
        bool result;
        HelperOutcome outcome;
    };
    // The second case writes a perfect record and then exits with 1, which shows that the exit
    // status outweighs the record. The short record has 34 values, 69 bytes instead of 71. A
    // helper that was killed or hung counts as a helper failure; the other bad runs are put down
    // to the file.
    const Case cases[] = {
        {"good record", "printf '" + escaped(analysisRecord(35)) + "' > \"$3\"", true,
         HelperOutcome::Succeeded},
        {"non-zero exit", "printf '" + escaped(analysisRecord(35)) + "' > \"$3\"; exit 1", false,
         HelperOutcome::FileFailed},
        {"short record", "printf '" + escaped(analysisRecord(34)) + "' > \"$3\"", false,
         HelperOutcome::FileFailed},
        {"wrong version", "printf '\\002' > \"$3\"", false, HelperOutcome::FileFailed},
        {"no record", "true", false, HelperOutcome::FileFailed},
        {"killed", "kill -9 $$", false, HelperOutcome::HelperFailed},
        {"hangs", "exec sleep 30", false, HelperOutcome::HelperFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper(c.body);
        ValidateJob job(&song);
        job.path = L"/music/a song.mp3";
        int16_t values[35];
        // No value in the records is -1, so an untouched slot can be told from a copied one. After
        // the non-zero exit the last slot would read 34 if the record had been copied all the
        // same.
        std::fill(values, values + 35, -1);
        EXPECT_EQ(analyzeWithHelper(job, worker, values), c.result);
        EXPECT_EQ(worker.lastOutcome, c.outcome);
        EXPECT_EQ(values[34], c.result ? 34 : -1); // nothing of a failed run is kept
        EXPECT_FALSE(recordLeft());
        // The process id is cleared however the run ended.
        EXPECT_EQ(worker.helperChild.load(), 0);
    }
}

TEST_F(HelperTest, ArgumentsAndRecordName) {
    FakeHelper helper("printf '" + escaped(analysisRecord(35)) + "' > \"$3\"");
    ValidateJob job(&song);
    // The space in the path checks that it reaches the helper as one argument and is not split by
    // a shell.
    job.path = L"/music/a song.mp3";
    int16_t values[35];
    ASSERT_TRUE(analyzeWithHelper(job, worker, values));
    // The name joins this process's id and the worker's id, 3 in this fixture, so workers and
    // processes running side by side do not share a record file.
    const std::string record = privateTempFolder() + "/" + std::to_string(getpid()) + "-3.tmp";
    EXPECT_EQ(toNarrowString(helperRecordPath(3)), record);
    EXPECT_EQ(helper.arguments(), "analyze|/music/a song.mp3|" + record + "\n");
}

// Covers both ways of having no helper: a folder that lacks the program, and no folder set.
TEST_F(HelperTest, MissingHelperIsAHelperFailure) {
    ScratchFolder empty;
    setHelperDirectory(toWideString(empty.path()));
    ValidateJob job(&song);
    std::unique_ptr<Fingerprint> print;
    EXPECT_FALSE(fingerprintWithHelper(job, worker, print));
    EXPECT_EQ(worker.lastOutcome, HelperOutcome::HelperFailed);
    EXPECT_FALSE(validateAudioFile(L"/music/x.mp3"));
    setHelperDirectory(L"");
    EXPECT_FALSE(validateAudioFile(L"/music/x.mp3")); // no folder at all
}

TEST_F(HelperTest, FingerprintRecordOutcomes) {
    // A version byte, 560 bytes that repeat 0 to 6, and four closing bytes 4, 3, 2, 1: 565 bytes
    // in all.
    std::vector<int> record{1};
    for (int i = 0; i < 560; ++i)
        record.push_back(i % 7);
    for (int key : {4, 3, 2, 1})
        record.push_back(key);
    struct Case {
        const char* name;
        std::string body;
        // Whether the run counts as done is separate from whether it gave a print. Exit status 0
        // with nothing written returns true but leaves print null, whereas the same script fails
        // an analysis.
        bool ran;
        bool printed;
    };
    const Case cases[] = {
        {"record", "printf '" + escaped(record) + "' > \"$3\"", true, true},
        {"empty file", "true", true, false},
        {"status 233", "exit 233", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper(c.body);
        ValidateJob job(&song);
        std::unique_ptr<Fingerprint> print;
        EXPECT_EQ(fingerprintWithHelper(job, worker, print), c.ran);
        EXPECT_EQ(print != nullptr, c.printed);
        EXPECT_FALSE(recordLeft());
    }
}

TEST_F(HelperTest, ValidationNeedsMoreThanNineMilliseconds) {
    // The two values on either side of the limit: 9 is refused and 10 accepted. The job stores
    // both numbers in either case, so the limit belongs to validateAudioFile and not to reading
    // the record.
    for (int first : {9, 10}) {
        SCOPED_TRACE(first);
        FakeHelper helper("printf '" + escaped(validateRecord(first)) + "' > \"$3\"");
        EXPECT_EQ(validateAudioFile(L"/music/x.flac"), first > 9);
        ValidateJob job(&song);
        job.execute(worker);
        EXPECT_TRUE(job.ran);
        EXPECT_EQ(job.firstDuration, first);
        EXPECT_EQ(job.secondDuration, 5);
    }
}

TEST_F(HelperTest, KillFromAnotherThreadFailsTheRun) {
    FakeHelper helper("exec sleep 30");
    // Keeps the time limit out of the way, since the killer waits at most about 2 seconds for the
    // helper to start.
    helperTimeoutFloorSeconds = 20;
    ValidateJob job(&song);
    std::thread killer([this] {
        for (int i = 0; i < 400 && worker.helperChild == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        killHelperChild(worker, true);
    });
    int16_t values[35];
    EXPECT_FALSE(analyzeWithHelper(job, worker, values));
    // Joined before the worker is checked, so the other thread has finished with it.
    killer.join();
    EXPECT_TRUE(worker.killed);
    EXPECT_EQ(worker.lastOutcome, HelperOutcome::HelperFailed);
}

TEST_F(HelperTest, VerboseStatusDump) {
    // Exit status 3 sits in the upper byte of the raw wait status, and 3 times 256 is the 768 in
    // the dump. The sig line shows the same 3 although no signal was involved.
    FakeHelper helper("exit 3");
    verboseJobs = true;
    ValidateJob job(&song);
    int16_t values[35];
    testing::internal::CaptureStdout();
    EXPECT_FALSE(analyzeWithHelper(job, worker, values));
    const std::string dump = testing::internal::GetCapturedStdout();
    // The fixture does not restore this flag, so the test clears it before checking the text.
    verboseJobs = false;
    EXPECT_NE(dump.find(" status=768\n  exited: Y\n  status: 3\n  signaled: N\n"
                        "  stopped: N\n  sig    : 3\n"),
              std::string::npos)
        << dump;
}

TEST(HelperFolder, IsTheRunningProgramsFolder) {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    // readlink writes no end mark, so the string is built from the returned length.
    std::string self(buffer, static_cast<size_t>(n));
    // This path does not lead to the running program; the folder must come from the system's link
    // to it and not from the argument.
    setHelperDirectoryFromPath("somewhere/else/orbiscan");
    EXPECT_EQ(toNarrowString(getHelperDirectory()), self.substr(0, self.rfind('/')));
    setHelperDirectory(L"");
}

TEST(JobTimeout, ScalesTheDurationWithAMinuteFloor) {
    // A song under a minute counts as 60 seconds, so 30 gives 60 times 3, or 180, while 200 gives
    // 600. This relies on the factor being at 3.0, which the fixtures above put back.
    for (auto c : {std::make_pair(30, 180), std::make_pair(200, 600)}) {
        Tonvale::Song song;
        song.duration = static_cast<int16_t>(c.first);
        EXPECT_EQ(ValidateJob(&song).timeout, c.second);
    }
}

} // namespace

namespace {

// The built helper program itself, on a generated tone.
TEST(HelperWithBuiltProgram, ValidatesAndFingerprintsAGeneratedTone) {
    ScratchFolder folder;
    const std::string tone = folder / "tone.wav";
    ASSERT_EQ(
        system(
            ("sox -D -R -q -r 44100 -n -b 16 -c 1 " + tone + " synth 20 sine 440 vol 0.5").c_str()),
        0);
    const std::string program = ACOUSTOR_PATH;
    // The client is given a folder, so the program's own name is cut off.
    setHelperDirectory(toWideString(program.substr(0, program.rfind('/'))));
    EXPECT_TRUE(validateAudioFile(toWideString(tone)));
    EXPECT_FALSE(validateAudioFile(toWideString(folder / "missing.wav")));

    Tonvale::Song song;
    ValidateJob job(&song);
    job.path = toWideString(tone);
    WorkerThread worker;
    worker.id = 1;
    std::unique_ptr<Fingerprint> print;
    EXPECT_TRUE(fingerprintWithHelper(job, worker, print));
    EXPECT_NE(print, nullptr);
    setHelperDirectory(L"");
}

} // namespace
