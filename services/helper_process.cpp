/*
 * Runs the analysis helper as a child process and turns the record file it writes into values, a
 * fingerprint or durations. Each run goes through runOnSlot, which prepares the record file,
 * starts the child with a time limit and sorts its ending; job runs reach it through
 * runHelperForJob, which ties the child to a worker so that it can be stopped. The callers then
 * read the record and remove it whether or not the run succeeded. The helper's folder must be set
 * before the first run and is shared under folderMutex.
 */
#include "services/helper_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "expression/expression_filter.h"
#include "expression/pattern_expressions.h"
#include "foundation/data_input.h"
#include "foundation/path_utilities.h"
#include "foundation/platform_layer.h"
#include "foundation/process_runner.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"
#include "platform/private_temp_folder.h"
#include "services/helper_failures.h"
#include "services/http_client.h"
#include "services/job.h"
#include "services/job_scheduler.h"
#include "services/song_lookups.h"
#include "services/worker_thread.h"

AnalysisCallback analysisCallback = nullptr;
FingerprintCallback fingerprintCallback = nullptr;
bool helperExtraArgument = false;
bool verboseJobs = false;
FILE* verboseOutput = stdout;
int helperTimeoutFloorSeconds = 30;

namespace {

std::mutex folderMutex;
std::wstring helperFolder;

// Both kinds of slash count as separators; a name without one gives an empty folder.
std::wstring folderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void printStatus(pid_t child, int status, bool withWorker) {
    // The low 7 bits of a wait status are 0 after an exit, 0x7f for a stopped child and otherwise
    // the ending signal. Exit status 2 arrives as 512: the low bits are 0 and 512 >> 8 is 2.
    const int low = status & 0x7f;
    const bool exited = low == 0;
    const bool signaled = low != 0 && low != 0x7f;
    const bool stopped = low == 0x7f;
    std::fprintf(verboseOutput, "waitpid returned pid=%d status=%d\n", static_cast<int>(child),
                 status);
    std::fprintf(verboseOutput, "  exited: %s\n", exited ? "Y" : "N");
    if (exited) std::fprintf(verboseOutput, "  status: %d\n", status >> 8);
    std::fprintf(verboseOutput, "  signaled: %s\n", signaled ? "Y" : "N");
    if (signaled) std::fprintf(verboseOutput, "  sig     : %d\n", low);
    std::fprintf(verboseOutput, "  stopped: %s\n", stopped ? "Y" : "N");
    if (withWorker || stopped) std::fprintf(verboseOutput, "  sig    : %d\n", status >> 8);
}

// The record file is made empty and ours before the child starts: a name in
// the folder that someone else prepared is never written through.
bool prepareRecordFile(const std::wstring& name) {
    const std::string path = toNarrowString(name);
    // The result needs no check: a missing file is fine, and one that could not be removed makes
    // the exclusive open below fail.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        noticeHelperSetupFailure("its record file " + path +
                                 " could not be made: " + std::strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

// worker: null for a run without one (slot 0).
bool runOnSlot(int slot, int timeoutSeconds, WorkerThread* worker, const std::wstring& audioPath,
               const std::wstring& verb, std::wstring& outName, HelperOutcome& outcome) {
    // Set first, so each early return below already counts as a failure of the helper, not of the
    // file.
    outcome = HelperOutcome::HelperFailed;
    const std::wstring folder = getHelperDirectory();
    // Handed out before any check, so the caller can remove the record after a failed run too.
    outName = helperRecordPath(slot);
    if (folder.empty()) {
        noticeHelperSetupFailure("no folder is set for it");
        return false;
    }
    if (outName.empty()) {
        noticeHelperSetupFailure("there is no private temporary folder for its record");
        return false;
    }
    if (!prepareRecordFile(outName)) return false;

    const std::wstring program = folder + L"/acoustor";
    std::vector<std::wstring> arguments{program, verb, audioPath, outName};
    if (helperExtraArgument) arguments.push_back(L"-qtmp3");
    ProgramRun run;
    // The longer of the two wins: a job's 20 seconds become 30 with the default floor, while 60
    // stay 60.
    run.timeoutSeconds = std::max(timeoutSeconds, helperTimeoutFloorSeconds);
    if (worker != nullptr) {
        // Lets another thread find the running child and kill it; the mutex guards the id while
        // the child starts and ends.
        run.childId = &worker->helperChild;
        run.childIdMutex = &worker->helperChildMutex;
        // Only a job's run belongs to the scheduler that a signal stops.
        run.stop = &interruptRequested;
    }
    runProgram(arguments, run);
    if (verboseJobs) printStatus(run.status == -1 ? -1 : run.child, run.status, worker != nullptr);
    outcome = helperRunOutcome(run, verb);
    if (outcome == HelperOutcome::HelperFailed) {
        // Killed on purpose by another thread: the job tells why.
        const bool deliberate = worker != nullptr && (worker->killed || worker->stopRequested);
        noticeHelperRunFailure(run, program, verb, audioPath, deliberate);
    }
    return outcome == HelperOutcome::Succeeded;
}

int defaultTimeoutSeconds() {
    // The fraction is cut off: a factor of 1.5 gives 90 seconds.
    return static_cast<int>(60 * jobTimeoutFactor);
}

void removeRecord(const std::wstring& name) {
    // The name is empty when there was no private folder, and then no record exists.
    if (!name.empty()) wunlink(name.c_str());
}

// The validation record: its version byte 1 and two durations.
bool readValidateRecord(const std::wstring& name, int& first, int& second) {
    FileDataInput input;
    if (!input.open(name.c_str())) return false;
    bool good = input.readByte() == 1 && !input.failed();
    int64_t a = 0, b = 0;
    if (good) {
        a = input.readLong();
        b = input.readLong();
        // One check after both reads is enough, and first and second stay untouched unless the
        // whole record was there.
        good = !input.failed();
    }
    input.close();
    if (!good) return false;
    // The record stores 64-bit values; only their low 32 bits are kept.
    first = static_cast<int32_t>(a);
    second = static_cast<int32_t>(b);
    return true;
}

} // namespace

void installHelperCallbacks() {
    fingerprintCallback = fingerprintWithHelper;
    analysisCallback = analyzeWithHelper;
    installURLFetcher();
    Tonvale::installExpressionFilters();
    Tonvale::installPatternExpressions();
    // A host's archive submission goes through the same exchange as a job's.
    Tonvale::archiveSongSender = [](Tonvale::Engine& engine, Tonvale::Song& song, void*) {
        talkToServer(engine, song);
        return true;
    };
}

void setHelperDirectory(const std::wstring& folder) {
    std::lock_guard<std::mutex> guard(folderMutex);
    helperFolder = folder;
}

std::wstring getHelperDirectory() {
    std::lock_guard<std::mutex> guard(folderMutex);
    return helperFolder;
}

void setHelperDirectoryFromPath(const char* programPath) {
    std::vector<char> buffer(4096);
    // readlink writes no closing zero, so one byte is held back for the one added below.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0) {
        buffer[static_cast<size_t>(n)] = '\0';
        std::wstring folder = folderOf(toWideString(buffer.data()));
        if (!folder.empty()) {
            setHelperDirectory(folder);
            return;
        }
    }
    if (programPath == nullptr) return;
    std::wstring base;
    std::wstring relative = toWideString(programPath);
    bool wasRelative = false;
    std::wstring folder = folderOf(resolveRelativePath(base, relative, wasRelative));
    if (!folder.empty()) setHelperDirectory(folder);
}

std::wstring helperRecordPath(int slot) {
    const std::string folder = privateTempFolder();
    if (folder.empty()) return std::wstring();
    // The process id keeps processes apart and the slot keeps workers apart: process 1234 on slot
    // 2 uses "1234-2.tmp". Two runs on the same slot must not overlap, since the second would
    // remove the first one's record.
    return toWideString(folder) + L"/" + std::to_wstring(static_cast<long>(getpid())) + L"-" +
           std::to_wstring(slot) + L".tmp";
}

bool runHelperForJob(Job& job, WorkerThread& worker, const std::wstring& audioPath,
                     const std::wstring& verb, std::wstring& outName) {
    // The worker holds one child id only, so an earlier child is dealt with before a new run takes
    // its place.
    killHelperChild(worker, false);
    const bool ran =
        runOnSlot(worker.id, job.timeout, &worker, audioPath, verb, outName, worker.lastOutcome);
    // A helper killed for an interruption: the worker stops, its song is kept.
    if (interruptRequested) stopWorker(worker);
    return ran;
}

// For callers without a job: it uses slot 0 and the default time limit, ignores the interrupt
// flag, and reports the outcome only as true or false.
bool runHelper(const std::wstring& audioPath, const std::wstring& verb, std::wstring& outName) {
    HelperOutcome outcome;
    return runOnSlot(0, defaultTimeoutSeconds(), nullptr, audioPath, verb, outName, outcome);
}

bool analyzeWithHelper(Job& job, WorkerThread& worker, int16_t* values) {
    std::wstring name;
    bool result = false;
    if (runHelperForJob(job, worker, job.path, L"analyze", name)) {
        FileDataInput input;
        if (input.open(name.c_str()) && input.readByte() == 1 && !input.failed()) {
            // Read into a local array first, so the caller's values change all together or not at
            // all.
            int16_t read[Tonvale::analysisValueCount];
            for (int16_t& value : read)
                value = input.readShort();
            // A record that ends early changes nothing.
            if (!input.failed()) {
                std::copy(read, read + Tonvale::analysisValueCount, values);
                result = true;
            }
        }
        input.close();
        // The helper reported success but its record is unusable, so the blame moves to the file.
        if (!result) worker.lastOutcome = HelperOutcome::FileFailed;
    }
    removeRecord(name);
    return result;
}

// The result tells only whether the helper ran; callers must look at out to learn whether there is
// a fingerprint.
bool fingerprintWithHelper(Job& job, WorkerThread& worker, std::unique_ptr<Fingerprint>& out) {
    std::wstring name;
    bool ran = runHelperForJob(job, worker, job.path, L"fp", name);
    if (ran) {
        FileDataInput input;
        if (input.open(name.c_str())) {
            std::unique_ptr<Fingerprint> print = Fingerprint::readVersioned(input);
            if (print && !input.failed()) out = std::move(print);
        }
        input.close();
        // This test relies on out being empty on entry; an old fingerprint left in it would hide
        // an unreadable record.
        if (!out) worker.lastOutcome = HelperOutcome::FileFailed;
    }
    removeRecord(name);
    return ran;
}

bool validateAudioFile(const std::wstring& path) {
    std::wstring name;
    int first = 0, second = 0;
    bool read = runHelper(path, L"validate", name) && readValidateRecord(name, first, second);
    removeRecord(name);
    // The first duration is in milliseconds: 9 is refused, 10 is accepted.
    return read && first > 9;
}

void ValidateJob::execute(WorkerThread& worker) {
    std::wstring name;
    if (runHelperForJob(*this, worker, path, L"validate", name)) {
        // Set before the record is read, so a run with an unreadable record still counts as run
        // and leaves the durations as they were.
        ran = true;
        int first = 0, second = 0;
        if (readValidateRecord(name, first, second)) {
            firstDuration = first;
            secondDuration = second;
        }
    }
    removeRecord(name);
}

bool validateSong(Tonvale::Engine& engine, Tonvale::Song& song, int& firstDuration,
                  int& secondDuration) {
    // A temporary worker lets the job run at once on the calling thread, on slot 0, without the
    // scheduler. Unlike runHelper, this path also ends on an interruption.
    WorkerThread worker;
    worker.id = 0;
    worker.engine = &engine;
    ValidateJob job(&song);
    job.execute(worker);
    firstDuration = job.firstDuration;
    secondDuration = job.secondDuration;
    return job.ran;
}
