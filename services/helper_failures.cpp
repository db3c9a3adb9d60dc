/*
 * Sorts the end of a helper run into success, a fault of the audio file or a fault of the helper
 * program, and words the last two. helperRunOutcome and noticeHelperRunFailure both rely on
 * isFileStatus, so a status counted against the file is never also announced as a helper failure.
 * Helper failures go out through notice, while file faults are kept in a map by path, guarded by
 * faultMutex, until fileFaultReason asks for them.
 */
#include "services/helper_failures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/failure_notices.h"
#include "foundation/platform_layer.h"
#include "foundation/process_runner.h"

namespace {

constexpr int kUsageStatus = 64;     // the helper refused its command line
constexpr int kExceptionStatus = 70; // an exception escaped the verb
constexpr int kTooShortStatus = 10;  // fp: too few frames of sound

std::mutex faultMutex;
std::map<std::wstring, HelperOutcome> fileFaults;

// The statuses a verb gives for a file, as the parent sees them (low 8 bits).
bool isFileStatus(const std::wstring& verb, int code) {
    // An escaped exception counts against the file whatever the verb, so one bad file does not
    // pass for a broken helper.
    if (code == kExceptionStatus) return true;
    if (verb == L"analyze") return code >= 1 && code <= 3;
    // A negative status arrives as its low 8 bits: -21 is seen as 235 and -23 as 233.
    if (verb == L"fp") return code == kTooShortStatus || (code >= 233 && code <= 235);
    if (verb == L"validate") return code == 2 || code == 3;
    return false;
}

std::string seconds(int count) {
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// "the helper program P ("fp" of F)"
std::string helperDoing(const std::wstring& program, const std::wstring& verb,
                        const std::wstring& audioPath) {
    return "the helper program " + toNarrowString(program) + " (\"" + toNarrowString(verb) +
           "\" of " + toNarrowString(audioPath) + ")";
}

// The kind holds no path or number, so crashes on many files share one kind; the line carries the
// details of the run being told.
void notice(const std::string& kind, const std::string& line) {
    noticeFirstFailure(kind, "orbiscan: " + line);
}

// The child ends with the not-started status when execv returned; the
// program file says why, since the child itself tells nothing.
void noticeNotStarted(const std::wstring& program) {
    const std::string path = toNarrowString(program);
    std::string why = "exit status " + std::to_string(programNotStartedStatus);
    // errno is read straight after access fails, before another call can change it. When the file
    // is executable, the exit status remains the only reason to give.
    if (access(path.c_str(), X_OK) != 0) why = std::strerror(errno);
    notice("the helper program could not be started",
           "the helper program " + path + " could not be started: " + why);
}

} // namespace

HelperOutcome helperRunOutcome(const ProgramRun& run, const std::wstring& verb) {
    // WEXITSTATUS means something only after a normal exit, so every other ending is sorted out
    // first, including a status of -1.
    if (!run.started || run.timedOut || run.stopped || run.status == -1 || !WIFEXITED(run.status))
        return HelperOutcome::HelperFailed;
    const int code = WEXITSTATUS(run.status);
    if (code == 0) return HelperOutcome::Succeeded;
    if (!isFileStatus(verb, code)) return HelperOutcome::HelperFailed;
    // A silent file leaves no frame after the silence trim: the status of
    // too short a sound.
    return verb == L"fp" && code == kTooShortStatus ? HelperOutcome::NoSound
                                                    : HelperOutcome::FileFailed;
}

void noticeHelperRunFailure(const ProgramRun& run, const std::wstring& program,
                            const std::wstring& verb, const std::wstring& audioPath,
                            bool deliberate) {
    // A run ended on purpose is no fault, and whoever ended it already knows why.
    if (run.stopped || deliberate) return;
    if (!run.started) {
        notice("the helper program could not be started",
               "the helper program " + toNarrowString(program) +
                   " could not be started: fork: " + std::strerror(run.error));
        return;
    }
    // Tested before the signal branch: a child killed at its limit may also show a signal and
    // would then be told as a crash.
    if (run.timedOut) {
        notice("the helper program was killed at its time limit",
               helperDoing(program, verb, audioPath) + " was killed after " +
                   seconds(run.timeoutSeconds) + ", its time limit");
        return;
    }
    // Without a usable status there is nothing true to say about how the child ended.
    if (run.status == -1) return;
    if (WIFSIGNALED(run.status)) {
        const int signal = WTERMSIG(run.status);
        // strsignal may return null for a number it does not know, hence the fallback below.
        const char* name = strsignal(signal);
        notice("the helper program crashed", helperDoing(program, verb, audioPath) +
                                                 " crashed: signal " + std::to_string(signal) +
                                                 " (" + (name ? name : "unknown") + ")");
        return;
    }
    if (!WIFEXITED(run.status)) return;
    const int code = WEXITSTATUS(run.status);
    // Success and file faults end here, so the branches below see only statuses that belong to the
    // helper itself. For "analyze", status 2 returns silently, while 64 goes on to the command
    // line notice.
    if (code == 0 || isFileStatus(verb, code)) return;
    if (code == programNotStartedStatus) {
        noticeNotStarted(program);
    } else if (code == kUsageStatus) {
        notice("the helper program refused its command line",
               helperDoing(program, verb, audioPath) + " refused its command line (exit status " +
                   std::to_string(code) + ")");
    } else {
        notice("the helper program ended with an exit status it never gives",
               helperDoing(program, verb, audioPath) + " ended with exit status " +
                   std::to_string(code) + ", which it never gives");
    }
}

void noticeHelperSetupFailure(const std::string& why) {
    notice("the helper program could not be run", "the helper program could not be run: " + why);
}

void rememberFileFault(const std::wstring& path, HelperOutcome outcome) {
    std::lock_guard<std::mutex> guard(faultMutex);
    // A later fault of the same path replaces the earlier one.
    fileFaults[path] = outcome;
}

std::string fileFaultReason(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(faultMutex);
    auto found = fileFaults.find(path);
    if (found == fileFaults.end()) return std::string();
    // Any outcome other than NoSound gets the decoding words below, so only outcomes that blame
    // the file belong in the map.
    if (found->second == HelperOutcome::NoSound)
        return "it holds too little sound to fingerprint: it is silent, or its sound lasts "
               "under about 8 seconds";
    return "its audio could not be decoded or analysed";
}

void forgetFileFaults() {
    std::lock_guard<std::mutex> guard(faultMutex);
    fileFaults.clear();
}
