// A helper run that fails for the helper's own sake is told in words on the
// notice stream, the first time per kind; a file the helper refused keeps the
// helper's reason for the run's last words.

#include "services/helper_failures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../platform/scratch_folder.h"
#include "captured_notices.h"
#include "foundation/failure_notices.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "services/helper_process.h"
#include "services/job.h"
#include "services/job_scheduler.h"
#include "services/worker_thread.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The settings changed here are globals, so the constructor sets them and the destructor puts them
// back. A 30-second song times 0.01 comes out below one second, which leaves the floor of 1 second
// as the time limit. The helper folder starts empty, so a run fails to start until writeHelper has
// put a script there.
struct HelperFailures : ::testing::Test {
    HelperFailures() {
        song.duration = 30;
        jobTimeoutFactor = 0.01; // the floor decides
        helperTimeoutFloorSeconds = 1;
        worker.id = 2;
        setHelperDirectory(toWideString(folder.path()));
    }
    // Without these resets, later tests in the same process would run with a 1-second limit, look
    // for the helper in a deleted folder, or find file faults kept from this test.
    ~HelperFailures() override {
        jobTimeoutFactor = 3.0;
        helperTimeoutFloorSeconds = 30;
        setHelperDirectory(L"");
        forgetFileFaults();
    }
    // An acoustor in the folder with this shell body and mode.
    void writeHelper(const std::string& body, mode_t mode) {
        // The unnamed stream closes at the end of this statement, so the script is complete and no
        // longer open for writing before it is run; starting a file still open for writing can
        // fail.
        std::ofstream(program()) << "#!/bin/sh\n" << body << "\n";
        chmod(program().c_str(), mode);
    }
    std::string program() const { return folder / "acoustor"; }
    // Runs one fingerprint job on the fixture's worker and drops the print. Tests read the kind of
    // failure from worker.lastOutcome afterwards.
    bool fingerprint() {
        ValidateJob job(&song);
        job.path = L"/music/a song.wav";
        std::unique_ptr<Fingerprint> print;
        return fingerprintWithHelper(job, worker, print);
    }

    ScratchFolder folder;
    Tonvale::Song song;
    WorkerThread worker;
};

TEST_F(HelperFailures, AFailedHelperIsToldInWordsAndLeavesTheFileBlameless) {
    struct Case {
        const char* name;
        const char* body; // null: no helper at all
        mode_t mode;
        const char* words;
    };
    // The hanging script uses exec so that sleep takes the shell's place and the kill at the time
    // limit hits the sleeping process itself. $$ is the shell's own process id, so the crash case
    // ends the helper by a real signal rather than by an exit status.
    const Case cases[] = {
        {"missing", nullptr, 0, "could not be started: No such file or directory"},
        {"not executable", "exit 0", 0600, "could not be started: Permission denied"},
        {"hangs", "exec sleep 30", 0700, "was killed after 1 second, its time limit"},
        {"crashes", "kill -SEGV $$", 0700, "crashed: signal 11 (Segmentation fault)"},
        {"unknown status", "exit 42", 0700, "ended with exit status 42, which it never gives"},
        {"refuses its arguments", "exit 64", 0700, "refused its command line (exit status 64)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case: the first two both fail to start, yet each must give its
        // full sentence, which is told only the first time per kind.
        CapturedNotices notices;
        // Takes away the previous case's script, so a null body really means no file. On the first
        // round there is nothing to remove, and the failing unlink does no harm.
        unlink(program().c_str());
        if (c.body != nullptr) writeHelper(c.body, c.mode);
        EXPECT_FALSE(fingerprint());
        EXPECT_EQ(worker.lastOutcome, HelperOutcome::HelperFailed);
        const std::string text = notices.text();
        EXPECT_TRUE(has(text, "orbiscan: the helper program " + program())) << text;
        EXPECT_TRUE(has(text, c.words)) << text;
        // Where the program never started, the test asks for no operation or file name; the other
        // cases must also say what the helper was working on.
        if (c.body != nullptr && std::string(c.name) != "not executable")
            EXPECT_TRUE(has(text, "\"fp\" of /music/a song.wav")) << text;
    }
}

// The statuses the helper gives for a file are the file's failure, not the
// helper's: nothing is told while the run goes on.
TEST_F(HelperFailures, TheHelpersOwnVerdictOnAFileIsNoHelperFailure) {
    struct Case {
        const char* body;
        HelperOutcome outcome;
    };
    // Contrast with statuses 42 and 64 above: these are answers about the file, so the run still
    // returns false but the notices stay empty.
    const Case cases[] = {
        {"exit 233", HelperOutcome::FileFailed},
        {"exit 234", HelperOutcome::FileFailed},
        {"exit 10", HelperOutcome::NoSound},
        {"exit 70", HelperOutcome::FileFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CapturedNotices notices;
        writeHelper(c.body, 0700);
        EXPECT_FALSE(fingerprint());
        EXPECT_EQ(worker.lastOutcome, c.outcome);
        EXPECT_EQ(notices.text(), "");
    }
}

// No script is written, so all four runs fail to start. The first is told in full, and the other
// two fingerprints and the validation are counted together: 3 further failures, written only when
// reportFurtherFailures is called.
TEST_F(HelperFailures, LaterFailuresOfAKindAreCounted) {
    CapturedNotices notices;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fingerprint());
    EXPECT_FALSE(validateAudioFile(L"/music/b.wav"));
    reportFurtherFailures();
    const std::string text = notices.text();
    EXPECT_EQ(text, "orbiscan: the helper program " + program() +
                        " could not be started: No such file or directory\n"
                        "orbiscan: 3 further failures of this kind: the helper program could not "
                        "be started\n");
}

TEST_F(HelperFailures, AKillFromAnotherThreadIsNoCrash) {
    // Well above the wait in the killer thread, so the kill and not the time limit ends the run.
    helperTimeoutFloorSeconds = 20;
    for (bool resources : {true, false}) {
        SCOPED_TRACE(resources);
        CapturedNotices notices;
        writeHelper("exec sleep 30", 0700);
        std::thread killer([this, resources] {
            // Waits until the helper has been started, at most 400 times 5 ms, or 2 seconds, so
            // that a run that never starts cannot hang the test.
            for (int i = 0; i < 400 && worker.helperChild == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (resources)
                killHelperChild(worker, true);
            else
                stopWorker(worker);
        });
        EXPECT_FALSE(fingerprint());
        killer.join();
        EXPECT_EQ(notices.text(), "");
        // The worker is shared by the rounds, so a stop request must not outlast the round that
        // made it.
        worker.stopRequested = false;
    }
}

// Runs without the fixture, so forgetFileFaults is both the last step under test and the clean-up.
// A file with no remembered fault gives an empty reason.
TEST(FileFaults, TheHelpersReasonIsKeptPerFile) {
    rememberFileFault(L"/music/silent.wav", HelperOutcome::NoSound);
    rememberFileFault(L"/music/noise.wav", HelperOutcome::FileFailed);
    EXPECT_TRUE(has(fileFaultReason(L"/music/silent.wav"), "too little sound to fingerprint"));
    EXPECT_EQ(fileFaultReason(L"/music/noise.wav"), "its audio could not be decoded or analysed");
    EXPECT_EQ(fileFaultReason(L"/music/other.wav"), "");
    forgetFileFaults();
    EXPECT_EQ(fileFaultReason(L"/music/silent.wav"), "");
}

} // namespace
