/*
 * Runs the background work for one song on a worker thread: getting its fingerprint, or analysing
 * it. Both execute methods let the helper work without the job mutex, then hold the mutex while
 * they store the result, pass the song to its next queue, talk to the server and call finishJob.
 * The song can leave the library while the helper runs, which turns the job's song pointer null,
 * so these methods read the pointer only under the mutex. The scheduler raises the open-job
 * counters that are lowered here.
 */
#include "services/job.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "foundation/file_digest.h"
#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"
#include "services/helper_failures.h"
#include "services/helper_process.h"
#include "services/job_scheduler.h"
#include "services/song_lookups.h"
#include "services/worker_thread.h"

using Tonvale::Song;

double jobTimeoutFactor = 3.0;

// With the factor at 3.0 a 200 second song gets 600 seconds; a 30 second song, or a null owner,
// counts as 60 and gets 180.
Job::Job(Tonvale::Song* owner)
    : song(owner),
      timeout(static_cast<int>(std::max<int>(owner ? owner->duration : 0, 60) * jobTimeoutFactor)),
      path(owner ? owner->getFullPath() : std::wstring()), duration(owner ? owner->duration : 0) {}

namespace {

// Needs the job mutex. A job has to be out of the list before the worker loop deletes it, since
// forgetQueuedSong follows the pointers it finds there.
void leaveRunningJobs(Job& job) {
    auto found = std::find(runningJobs.begin(), runningJobs.end(), &job);
    if (found != runningJobs.end()) runningJobs.erase(found);
}

int elapsedSince(time_t start, time_t end) {
    return static_cast<int>(std::max<time_t>(end - start, 0));
}

void printElapsed(const WorkerThread& worker, int seconds, const char* tail) {
    if (verboseJobs)
        std::fprintf(verboseOutput, "%sElapsed time: %d%s\n", getWorkerPrefix(worker).c_str(),
                     seconds, tail);
}

void logQueueStatus() {
    if (logProgress) logMessage(0, getQueueStatusText().c_str());
}

// Only a file the helper reported as bad marks the song for good; a missing,
// crashed or timed-out helper leaves it to be tried again in a later run.
bool fileIsAtFault(const WorkerThread& worker) {
    return worker.lastOutcome == HelperOutcome::FileFailed ||
           worker.lastOutcome == HelperOutcome::NoSound;
}

// Marks the song unanalysable and keeps the helper's reason for the file.
void markFileFailed(Song& song, const Job& job, const WorkerThread& worker) {
    song.flags |= Song::Failed;
    rememberFileFault(job.path, worker.lastOutcome);
}

// Takes the values of an analysed song with the same fingerprint.
void takeMatch(Tonvale::Engine& engine, Song& song, const Song& match) {
    // Read before the flags change: only a song that had no values until now moves the content
    // time.
    const bool wasAnalyzed = song.isAnalyzed();
    std::copy(match.analysis, match.analysis + Tonvale::analysisValueCount, song.analysis);
    song.flags |= Song::Analyzed;
    // The match's Processed bit replaces the song's own, set or clear, so values from a tentative
    // match leave the song tentative and execute sends it on for confirmation.
    song.flags = (song.flags & ~Song::Processed) | (match.flags & Song::Processed);
    song.flags |= Song::PendingArchive;
    song.serverSongNumber = match.serverSongNumber;
    if (match.flags & Song::HasOrbin) {
        std::copy(match.orbin, match.orbin + Song::orbinSize, song.orbin);
        song.flags |= Song::HasOrbin;
    }
    if (!wasAnalyzed) engine.touchContentTime();
    updateSongProfiles(engine, song);
}

} // namespace

// The song is a separate argument because job.song may already be null here: forgetQueuedSong
// clears it in running jobs, this one included.
void finishJob(Job& job, WorkerThread& worker, Tonvale::Song* song) {
    if (worker.engine) worker.engine->markDirty(false);
    leaveRunningJobs(job);
    notifyWorkerSongStatus(worker, song, Tonvale::jobStatusSongChanged);
}

// Hashes the file before taking the mutex, as reading it can be slow, then holds the mutex through
// the server exchange. True also ends the job when the worker was stopped or the file gave no
// digest. On false the job stays counted and listed, because execute carries on with the helper
// and settles both at its end.
bool FingerprintJob::lookUpDigests(WorkerThread& worker) {
    unsigned char whole[Song::digestSize];
    unsigned char audio[Song::digestSize];
    const int result = digestFile(path.c_str(), whole, audio);
    Lock lock(globalJobMutex(), 47);
    if (worker.stopRequested || result == 0) {
        // An interrupted job hands its song back; an unreadable file ends here.
        if (worker.stopRequested && song) fingerprintQueue.push_back(song);
        --fingerprintJobsOpen;
        leaveRunningJobs(*this);
        return true;
    }
    try {
        if (song) {
            storeFileDigests(*song, result, whole, audio);
            talkToServer(*worker.engine, *song);
            // Known to the server: a processed answer needs no helper, even
            // when it brought no fingerprint.
            if (song->fingerprint || (song->flags & Song::Processed)) {
                --fingerprintJobsOpen;
                worker.engine->touchContentTime();
                notifyWorkerSongStatus(worker, song, Tonvale::jobStatusSongChanged);
                updateSongProfiles(*worker.engine, *song);
                leaveRunningJobs(*this);
                return true;
            }
        }
    } catch (...) {
        logTrappedException(L"FingerprintJob::execute/sha1");
    }
    return false;
}

void FingerprintJob::execute(WorkerThread& worker) {
    Tonvale::Engine& engine = *worker.engine;
    if (fileDigestLookupEnabled && !digestKnown && lookUpDigests(worker)) return;

    if (verboseJobs)
        logMessage(0, (getWorkerPrefixWide(worker) + L"Fingerprinting " + path).c_str());
    const time_t start = time(nullptr);
    const double mean = jobTimingMean(1);
    // With no timings yet, or a mean below one second, the estimate is 5; a mean of 7.9 gives 7.
    const int estimate = static_cast<int>(mean) == 0 ? 5 : static_cast<int>(mean);
    notifyJobStarted(worker, Tonvale::fingerprintJobKind, path, estimate);
    std::unique_ptr<Fingerprint> print;
    const bool ran = fingerprintCallback ? fingerprintCallback(*this, worker, print) : false;
    const time_t end = time(nullptr);
    const int elapsed = elapsedSince(start, end);
    notifyJobFinished(worker, Tonvale::fingerprintJobKind, path, elapsed, print != nullptr);
    printElapsed(worker, elapsed, "");

    Lock lock(globalJobMutex(), 5);
    lockTracePoint = 501;
    // Failed runs stay out of the mean, as they may end early.
    if (print) recordJobTiming(1, elapsed);
    --fingerprintJobsOpen;
    // This copy outlives the job's pointer: forgetQueuedSong below nulls song in this very job,
    // and finishJob still has to report the song.
    Song* const target = song;
    try {
        if (target && print) {
            target->flags &= ~Song::New;
            target->flags |= Song::HasFingerprint;
            target->fingerprint = std::move(print);
            logJobResult(end, elapsed, L"Fingerprinted", *target);
            lockTracePoint = 506;
            Song* match =
                engine.findSongByFingerprint(target, *target->fingerprint, worker.listenerContext);
            if (match && match->isAnalyzed()) {
                if (verboseJobs)
                    std::fprintf(verboseOutput, "%sfound %s data locally\n",
                                 getWorkerPrefix(worker).c_str(),
                                 (match->flags & Song::Processed) ? "processed" : "tentative");
                takeMatch(engine, *target, *match);
            }
            lockTracePoint = 508;
            // Processed values need no further queue, tentative ones wait for confirmation, and a
            // song without values goes to analysis.
            if (target->isAnalyzed()) {
                if (!(target->flags & Song::Processed)) confirmationQueue.push_back(target);
            } else {
                analysisQueue.push_back(target);
            }
        } else if (target) {
            lockTracePoint = 512;
            if (worker.stopRequested) {
                fingerprintQueue.push_back(target);
            } else {
                const wchar_t* message;
                if (worker.killed) {
                    // A helper killed for want of resources says nothing about
                    // the file: no mark that would stop every later try.
                    message = L"Fingerprint failed (insufficient resources)";
                } else {
                    if (fileIsAtFault(worker)) markFileFailed(*target, *this, worker);
                    message = ran ? L"Fingerprint failed (bad response)"
                                  : L"Fingerprint failed (mis-execution)";
                }
                logJobResult(end, elapsed, message, *target);
            }
        }
        lockTracePoint = 518;
        // The song may already sit in a queue from the step above. If the server's answer makes it
        // processed, it is taken out again, and the job no longer counts towards the run of ten
        // after which chooseJob turns to analysis.
        if (target && target->fingerprint && !(target->flags & Song::Processed)) {
            talkToServer(engine, *target);
            target->flags |= Song::LookedUp;
            if (target->flags & Song::Processed) {
                forgetQueuedSong(target);
                --fingerprintRun;
            }
        }
        logQueueStatus();
    } catch (...) {
        logTrappedException(L"FingerprintJob::execute-1");
    }
    // A separate block, so that a failure above cannot leave the job in runningJobs after its
    // deletion.
    try {
        lockTracePoint = 524;
        finishJob(*this, worker, target);
    } catch (...) {
        logTrappedException(L"FingerprintJob::execute-2");
    }
}

// Keeps the values in a local array until the helper has succeeded and the mutex is held, so a
// failed or interrupted run leaves the song's earlier values alone.
void AnalysisJob::execute(WorkerThread& worker) {
    Tonvale::Engine& engine = *worker.engine;
    if (verboseJobs) logMessage(0, (getWorkerPrefixWide(worker) + L"Analyzing " + path).c_str());
    const time_t start = time(nullptr);
    const int measured = std::min<int>(duration, 600);
    // The mean is helper seconds per second of sound, with at most 600 seconds counted. At a mean
    // of 0.1 a 240 second song is estimated at 24 seconds and an 1800 second song at 60; with no
    // timings the duration itself serves.
    int estimate = static_cast<int>(measured * jobTimingMean(2));
    if (estimate < 1) estimate = duration;
    notifyJobStarted(worker, Tonvale::analysisJobKind, path, estimate);
    int16_t values[Tonvale::analysisValueCount] = {};
    const bool success = analysisCallback ? analysisCallback(*this, worker, values) : false;
    const time_t end = time(nullptr);
    const int elapsed = elapsedSince(start, end);
    notifyJobFinished(worker, Tonvale::analysisJobKind, path, elapsed, success);
    printElapsed(worker, elapsed,
                 !success && (worker.stopRequested || worker.killed) ? " (interrupted)" : "");

    Lock lock(globalJobMutex(), 6);
    lockTracePoint = 601;
    // The duration test also keeps measured above zero for the division. Thirty seconds spent on
    // an 1800 second song record 30 / 600 = 0.05.
    if (success && duration > 0) recordJobTiming(2, static_cast<double>(elapsed) / measured);
    --analysisJobsOpen;
    Song* const target = song;
    try {
        if (target) {
            lockTracePoint = 603;
            if (success) {
                const bool wasAnalyzed = target->isAnalyzed();
                std::copy(values, values + Tonvale::analysisValueCount, target->analysis);
                target->flags |=
                    Song::AnalyzedLocally | Song::Processed | Song::Analyzed | Song::PendingArchive;
                if (!wasAnalyzed) engine.touchContentTime();
                updateSongProfiles(engine, *target);
            } else if (!worker.stopRequested) {
                // A stopped or killed helper proves nothing about the file, so neither marks the
                // song.
                if (!worker.killed && fileIsAtFault(worker)) markFileFailed(*target, *this, worker);
            }
            const bool failed = (target->flags & Song::Failed) != 0;
            // Only a stopped job whose song has neither values nor a failure mark goes back to a
            // queue; any other outcome is logged.
            if (target->isAnalyzed() || failed || !worker.stopRequested) {
                const wchar_t* message = L"Analysis failed (error analyzing)";
                if (success || (!failed && target->isAnalyzed() && worker.stopRequested))
                    message = L"Analyzed";
                else if (worker.killed)
                    message = L"Analysis failed (insufficient resources)";
                logJobResult(end, elapsed, message, *target);
            } else {
                (target->isAnalyzed() ? confirmationQueue : analysisQueue).push_back(target);
            }
            logQueueStatus();
            // The flag may date from an earlier run, so even a failed job can deliver those
            // values.
            if (target->flags & Song::AnalyzedLocally) talkToServer(engine, *target);
        }
    } catch (...) {
        logTrappedException(L"AnalysisJob::execute-1");
    }
    try {
        lockTracePoint = 612;
        finishJob(*this, worker, target);
    } catch (...) {
        logTrappedException(L"AnalysisJob::execute-2");
    }
}
