/*
 * Decides what the worker threads do next and keeps the queues they draw from. stuffQueue sorts an
 * engine's songs into the queues and starts the workers, and putJob adds one song later. Each
 * worker calls getJob in a loop; a call either does one batch of lookups itself and answers null,
 * or hands out a job for the loop to run. The last worker to stop saves the engine when that is
 * due and empties most song queues. One job mutex guards the queues, counters and lists, and
 * nested calls take it again, so it must be re-entrant.
 */
#include "services/job_scheduler.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <stdexcept>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/file_digest.h"
#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "foundation/threads.h"
#include "library/cache/device_registry.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "services/helper_process.h"
#include "services/job.h"
#include "services/other_lookups.h"
#include "services/related_artists.h"
#include "services/song_lookups.h"
#include "services/transport.h"
#include "services/worker_thread.h"

using Tonvale::Song;

int workerCount = 1;
bool analysisEnabled = true;
bool nameLookupsEnabled = true;
bool genreLookupsEnabled = false;
bool artistLookupsEnabled = true;
bool fingerprintIdLookupsEnabled = false;
bool fileDigestLookupEnabled = true;
int relatedArtistLookupsEnabled = 0;
int archiveMode = 0;
bool analysisFirst = false;
int genreBatchSize = 10;
int artistBatchSize = 10;
bool logProgress = false;

// Read and set without the job mutex, so that a stop need not wait for a worker's long server
// exchange. stuffQueue clears stopAllWorkers for a new run but leaves interruptRequested as it is.
std::atomic<bool> stopAllWorkers{false};
std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
time_t nextMaintenanceTime = 0;
int fingerprintJobsSinceClose = 0;
int fingerprintRun = 0;
// Jobs handed out and not yet finished: chooseJob raises these counts, the jobs lower them, and
// the queue status adds them to the queue lengths.
int fingerprintJobsOpen = 0;
int analysisJobsOpen = 0;

// The queues borrow their pointers, so an object must be taken out through the forgetQueued
// functions before it is freed. Apart from the digest queue, which is used up whole, they are
// emptied from the back.
std::vector<Tonvale::Genre*> genreQueue;
std::vector<Tonvale::Artist*> artistQueue;
std::vector<Song*> nameLookupQueue;
std::vector<Song*> digestLookupQueue;
std::vector<Song*> fingerprintIdQueue;
std::vector<Song*> fingerprintQueue;
std::vector<Song*> analysisQueue;
std::vector<Song*> confirmationQueue;
std::vector<Job*> runningJobs;
std::vector<WorkerThread*> workerThreads;

bool jobTimingsChanged = false;

namespace {

bool lookupsOnly = false;
// The length of workerThreads, readable without the job mutex: a host asks
// from any thread and must not wait for a worker's long server exchange.
std::atomic<int> liveWorkers{0};

// The last five measurements of one kind. next is the slot to overwrite and count stops at 5.
struct TimingRing {
    double values[5] = {};
    int count = 0;
    int next = 0;
    double mean = 0;
};
// By kind: 0 holds seconds per song of a name lookup, 1 seconds per fingerprint, 2 analysis
// seconds per second of sound.
TimingRing timings[3];

bool has(const Song& song, uint32_t bit) {
    return (song.flags & bit) != 0;
}

template <typename T> void eraseFirst(std::vector<T*>& queue, const T* item) {
    auto found = std::find(queue.begin(), queue.end(), item);
    if (found != queue.end()) queue.erase(found);
}

// Takes up to size items from the back; a size below 1 counts as 1, so a batch from a non-empty
// queue is never empty. With 25 queued and a size of 10, three calls give 10, 10 and 5.
template <typename T> std::vector<T*> takeBatch(std::vector<T*>& queue, int size) {
    std::vector<T*> batch;
    const int count = std::min<int>(std::max(size, 1), static_cast<int>(queue.size()));
    for (int i = 0; i < count; ++i) {
        batch.push_back(queue.back());
        queue.pop_back();
    }
    return batch;
}

void verboseLog(const wchar_t* text) {
    if (verboseJobs) logMessage(-1, text);
}

void storeDigest(Song& song, int id, const unsigned char* digest) {
    auto* copy = new uint8_t[Song::digestSize];
    std::copy(digest, digest + Song::digestSize, copy);
    song.setCustomFieldPointer(id, copy);
}

// With analysis enabled a song has to be processed first; with it disabled a fingerprint is
// enough. Failed songs and songs that already have orbin bytes stay out.
void fingerprintIdRule(Song& song) {
    if (fingerprintIdLookupsEnabled && !has(song, Song::Failed) && !has(song, Song::HasOrbin) &&
        song.fingerprint && (!analysisEnabled || has(song, Song::Processed)))
        fingerprintIdQueue.push_back(&song);
}

bool onlyWorker(const WorkerThread& worker) {
    return workerThreads.size() == 1 && workerThreads.front() == &worker;
}

// Stops at the first song that leaves work open. Locally analysed values count even for a song the
// filter excludes; a filter without rows excludes nothing.
void computePendingWork(Tonvale::Engine& engine) {
    Tonvale::SongFilter* filter =
        engine.listener ? Tonvale::getCurrentSongFilter(engine.listener) : nullptr;
    engine.pendingWork = false;
    for (auto& owned : engine.songs) {
        Song& song = *owned;
        if (has(song, Song::AnalyzedLocally)) {
            engine.pendingWork = true;
            return;
        }
        if (has(song, Song::Failed) || has(song, Song::Processed)) continue;
        if (filter && filter->rowCount > 0 && filter->matchesChain(&engine, &song)) continue;
        engine.pendingWork = true;
        return;
    }
}

// No path, or a cache file that cannot be examined, counts as due. A file written 59 seconds ago
// is not due; at 60 seconds it is.
bool cacheDueForSave(Tonvale::Engine& engine) {
    if (!engine.cachePath) return true;
    struct stat record {};
    if (wstat(engine.cachePath.get(), &record) != 0) return true;
    const time_t now = time(nullptr);
    return now == 0 || now - record.st_mtime > 59;
}

// Runs in the last worker with the job mutex held. Pending work is worked out before the queues
// are cleared, and only when the four tested here are empty; otherwise engine.pendingWork keeps
// its value.
void wrapUp(WorkerThread& worker) {
    Tonvale::Engine& engine = *worker.engine;
    if (fingerprintQueue.empty() && analysisQueue.empty() && confirmationQueue.empty() &&
        nameLookupQueue.empty())
        computePendingWork(engine);
    engine.updateStatistics();
    if (cacheDueForSave(engine)) engine.flush(false, worker.listenerContext);
    if (archiveMode != 0)
        Tonvale::Engine::archiveSongs(&engine, archiveMode, worker.listenerContext);
    if (verboseJobs) {
        std::fprintf(verboseOutput, "** Stopping Processing\n");
        logMessage(-1, L"** Stopping Processing");
    }
    closeServerConnection();
    nameLookupQueue.clear();
    fingerprintIdQueue.clear();
    fingerprintQueue.clear();
    analysisQueue.clear();
    confirmationQueue.clear();
}

void leaveWorkerList(WorkerThread& worker) {
    eraseFirst(workerThreads, &worker);
    liveWorkers = static_cast<int>(workerThreads.size());
    if (workerThreads.empty() && worker.engine)
        worker.engine->notifyJobStatus(nullptr, Tonvale::jobStatusWorkersDone,
                                       worker.listenerContext);
}

// A null job only means another round; the loop ends when stopRequested is set. Saving, clearing
// and leaving the list happen under one hold of the mutex, so stuffQueue, which refuses while the
// list has members, cannot fill the queues in between.
void runWorkerLoop(WorkerThread& worker) {
    while (!worker.stopRequested) {
        std::unique_ptr<Job> job(getJob(worker, worker.listenerContext, *worker.engine));
        if (job) job->execute(worker);
    }
    Lock lock(globalJobMutex(), 4);
    if (onlyWorker(worker)) wrapUp(worker);
    leaveWorkerList(worker);
}

void* workerThreadMain(void* argument) {
    runInAutoreleasePool(
        [](void* record) { return doWorkerThread(static_cast<WorkerThread*>(record)); }, argument);
    return nullptr;
}

// Without its own thread, or when none can be created, the worker's whole loop runs inside this
// call. The record is then gone on return, because doWorkerThread deletes it.
void startWorker(WorkerThread* worker) {
    if (worker->ownThread) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, workerThreadMain, worker) == 0) {
            pthread_detach(thread);
            return;
        }
        logMessage(-1, L"Could not start a worker thread; running it here");
    }
    doWorkerThread(worker);
}

void maintain(WorkerThread& worker, Tonvale::Engine& engine) {
    engine.updateStatistics();
    engine.flush(false, worker.listenerContext);
    if (archiveMode != 0)
        Tonvale::Engine::archiveSongs(&engine, archiveMode, worker.listenerContext);
    nextMaintenanceTime = time(nullptr) + 1800;
}

void nameLookupBatch(WorkerThread& worker, Tonvale::Engine& engine) {
    std::vector<Song*> batch = takeBatch(nameLookupQueue, nameLookupBatchSize);
    const time_t start = time(nullptr);
    if (doMultipleLookups(engine, batch, NameLookup)) {
        // The caller makes sure that the queue is not empty, so the batch size is never 0 here.
        // Less than a second counts as 1: ten songs answered at once record 0.1 each.
        const double elapsed = std::max<double>(1, static_cast<double>(time(nullptr) - start));
        recordJobTiming(0, elapsed / batch.size());
    }
    // Songs of an engine that is not processed, or of a lookups-only run, get no follow-up work.
    // Otherwise answered songs go to confirmation and the rest to fingerprinting, also when the
    // whole batch failed.
    const bool queueWork = isProcessingEngine(engine) && !lookupsOnly;
    for (Song* song : batch) {
        if (song->isAnalyzed()) {
            if (worker.archive) Tonvale::Engine::archiveSong(&engine, song);
            if (queueWork) confirmationQueue.push_back(song);
            notifyWorkerSongStatus(worker, song, Tonvale::jobStatusSongChanged);
            updateSongProfiles(engine, *song);
        } else if (queueWork) {
            fingerprintQueue.push_back(song);
        }
    }
    notifyWorkerSongStatus(worker, nullptr, Tonvale::jobStatusBatchAnswered);
}

// Hashes and looks up the whole queue in one call, under the job mutex that getJob holds, so other
// workers cannot get or finish a job meanwhile.
void digestLookupBatch(WorkerThread& worker, Tonvale::Engine& engine) {
    const time_t start = time(nullptr);
    for (Song* song : digestLookupQueue) {
        if (worker.stopRequested) break;
        unsigned char whole[Song::digestSize];
        unsigned char audio[Song::digestSize];
        const int result = digestFile(song->getFullPath().c_str(), whole, audio);
        storeFileDigests(*song, result, whole, audio);
    }
    std::fprintf(verboseOutput, "SHATime: %d\n", static_cast<int>(time(nullptr) - start));
    int count = 0;
    // After a stop the stored digests are taken off again, because stuffQueue queues only songs
    // without one for this lookup; left in place they would keep the songs out of the next run's
    // lookup.
    if (worker.stopRequested) {
        for (Song* song : digestLookupQueue) {
            song->removeCustomField(Song::FieldFileDigest);
            song->removeCustomField(Song::FieldAudioDigest);
        }
    } else {
        std::fprintf(verboseOutput, "Lookups\n");
        if (doMultipleLookups(engine, digestLookupQueue, DigestLookup)) {
            for (Song* song : digestLookupQueue) {
                if (!song->isAnalyzed()) continue;
                notifyWorkerSongStatus(worker, song, Tonvale::jobStatusSongChanged);
                updateSongProfiles(engine, *song);
                ++count;
            }
            std::fprintf(verboseOutput, "Success on %d\n", count);
        }
    }
    digestLookupQueue.clear();
    if (count > 0) engine.touchContentTime();
    std::fprintf(verboseOutput, "Checkpoint\n");
    notifyWorkerSongStatus(worker, nullptr, Tonvale::jobStatusBatchAnswered);
}

// Setting stopRequested is what ends the worker's loop; null alone would bring it back for another
// try.
Job* stopWithNoJob(WorkerThread& worker, const wchar_t* reason) {
    verboseLog(reason);
    worker.stopRequested = true;
    return nullptr;
}

// A song leaves its queue before it is judged, so null can mean that this song got no job, and the
// worker comes back for the next one.
Job* chooseJob(WorkerThread& worker, Tonvale::Engine& engine) {
    Song* song = nullptr;
    bool analysisKind = false;
    const bool analysisAhead = analysisFirst && !analysisQueue.empty();
    // While both queues hold songs, ten fingerprint jobs in a row are followed by one analysis,
    // which sets the run back to 0. With analysisFirst the analysis queue is emptied first.
    if (!analysisAhead && !fingerprintQueue.empty() &&
        (fingerprintRun < 10 || analysisQueue.empty())) {
        ++fingerprintRun;
        song = fingerprintQueue.back();
        fingerprintQueue.pop_back();
    } else {
        fingerprintRun = 0;
        if (!analysisQueue.empty()) {
            song = analysisQueue.back();
            analysisQueue.pop_back();
            analysisKind = true;
        } else if (!confirmationQueue.empty()) {
            song = confirmationQueue.back();
            confirmationQueue.pop_back();
            // A song awaiting confirmation is analysed if it has a fingerprint, and gets one first
            // if not.
            analysisKind = song->fingerprint != nullptr;
        } else {
            return stopWithNoJob(worker, L"** Stopping thread due to no more jobs");
        }
    }
    if (analysisKind && !analysisEnabled) return nullptr;
    // The server may already have values that spare the analysis; LookedUp marks a song it was
    // asked about.
    if (analysisKind && !has(*song, Song::Processed) && !has(*song, Song::LookedUp))
        talkToServer(engine, *song);
    // Processed songs end here. This is also how songs that stuffQueue put in the fingerprint
    // queue for their local values get them submitted without a helper run.
    if (has(*song, Song::Processed)) {
        if (has(*song, Song::AnalyzedLocally)) talkToServer(engine, *song);
        return nullptr;
    }
    if (!analysisKind) {
        ++fingerprintJobsOpen;
        ++fingerprintJobsSinceClose;
        return new FingerprintJob(song, song->getCustomField(Song::FieldFileDigest) != 0);
    }
    if (has(*song, Song::InsufficientResources)) return nullptr;
    ++analysisJobsOpen;
    closeServerConnection();
    return new AnalysisJob(song);
}

// Does at most one batch or choice per call, in fixed order, so getJob lets go of the mutex and
// the loop checks stopRequested in between. Lookups come before fingerprinting and analysis, since
// an answer can make those needless.
Job* scheduleNextJob(WorkerThread& worker, Tonvale::Engine& engine) {
    if (stopAllWorkers || interruptRequested)
        return stopWithNoJob(worker, L"** Stopping thread due to stopWorkers flag");
    if (fingerprintJobsSinceClose > 10) {
        fingerprintJobsSinceClose = 0;
        closeServerConnection();
    }
    if (time(nullptr) > nextMaintenanceTime) maintain(worker, engine);
    if (!genreQueue.empty()) {
        talkToServerGenres(engine, takeBatch(genreQueue, genreBatchSize));
        notifyWorkerSongStatus(worker, nullptr, Tonvale::jobStatusBatchAnswered);
        return nullptr;
    }
    if (!artistQueue.empty()) {
        talkToServerArtists(engine, takeBatch(artistQueue, artistBatchSize));
        notifyWorkerSongStatus(worker, nullptr, Tonvale::jobStatusBatchAnswered);
        return nullptr;
    }
    // Reached only when artistQueue is empty, so the list is asked for after the artist batches
    // are done. relatedArtistWork then stays set as long as pumpArtistLookups answers true.
    if (relatedArtistsPending) {
        relatedArtistsPending = false;
        if (getLookupList(engine)) relatedArtistWork = true;
    }
    if (relatedArtistWork) {
        relatedArtistWork = pumpArtistLookups(engine);
        notifyWorkerSongStatus(worker, nullptr, Tonvale::jobStatusBatchAnswered);
        return nullptr;
    }
    if (!nameLookupQueue.empty()) {
        nameLookupBatch(worker, engine);
        return nullptr;
    }
    if (worker.digestLookups && !digestLookupQueue.empty()) {
        digestLookupBatch(worker, engine);
        return nullptr;
    }
    if (!fingerprintIdQueue.empty()) {
        doMultipleLookups(engine, takeBatch(fingerprintIdQueue, fingerprintLookupBatchSize),
                          FingerprintLookup);
        return nullptr;
    }
    return chooseJob(worker, engine);
}

} // namespace

void storeFileDigests(Song& song, int result, const unsigned char* whole,
                      const unsigned char* audio) {
    if (result & digestWhole) storeDigest(song, Song::FieldFileDigest, whole);
    if (result & digestAudio) storeDigest(song, Song::FieldAudioDigest, audio);
}

// Answers 0 and changes nothing while workers of an earlier run are still listed, 1 once the new
// ones have been started. Without startFlagOwnThreads the workers run inside this call, which
// returns after they have stopped.
int stuffQueue(Tonvale::Engine& engine, const std::vector<Song*>& songs, int startFlags,
               Tonvale::SongFilter* exclusionFilter, void* context) {
    std::vector<WorkerThread*> created;
    {
        Lock lock(globalJobMutex(), 2);
        if (!workerThreads.empty()) return 0;
        lookupsOnly = (startFlags & startFlagLookupsOnly) != 0;
        nextMaintenanceTime = time(nullptr) + 1800;
        fingerprintJobsOpen = 0;
        analysisJobsOpen = 0;
        runningJobs.clear();
        artistQueue.clear();
        nameLookupQueue.clear();
        fingerprintIdQueue.clear();
        fingerprintQueue.clear();
        analysisQueue.clear();
        confirmationQueue.clear();
        if (genreLookupsEnabled) stuffGenres(engine);
        if (artistLookupsEnabled) stuffArtists(engine);
        const bool processing = isProcessingEngine(engine);
        const bool filtering = exclusionFilter && exclusionFilter->rowCount > 0;
        try {
            // Backwards, because jobs and batches are taken from the back: the first song of the
            // list is served first.
            for (auto it = songs.rbegin(); it != songs.rend(); ++it) {
                Song& song = **it;
                const bool skipped = has(song, Song::Failed) ||
                                     (filtering && exclusionFilter->matchesChain(&engine, &song));
                if (!skipped) {
                    if (!processing) {
                        if (isNameLookupCandidate(song, false)) nameLookupQueue.push_back(&song);
                    } else if (song.isAnalyzed()) {
                        if (lookupsOnly) {
                        } else if (!has(song, Song::Processed)) {
                            confirmationQueue.push_back(&song);
                        } else if (has(song, Song::AnalyzedLocally)) {
                            // These need no fingerprint: chooseJob finds them processed and
                            // submits their local values.
                            fingerprintQueue.push_back(&song);
                        }
                    } else if (song.fingerprint) {
                        if (!lookupsOnly) analysisQueue.push_back(&song);
                    } else if (isNameLookupCandidate(song, false)) {
                        nameLookupQueue.push_back(&song);
                    } else if (!lookupsOnly) {
                        fingerprintQueue.push_back(&song);
                    }
                }
                // Outside the skip test, so songs the filter excludes are still considered here
                // and for the digest lookup below.
                fingerprintIdRule(song);
                if ((startFlags & startFlagDigestLookups) && processing &&
                    !has(song, Song::Failed) && song.getCustomField(Song::FieldFileDigest) == 0)
                    digestLookupQueue.push_back(&song);
            }
        } catch (...) {
            logTrappedException(L"stuffQueue");
        }
        // Has to be cleared before the first worker asks for a job, or that worker would stop at
        // once.
        stopAllWorkers = false;
        for (int id = 1; id <= std::max(workerCount, 1); ++id) {
            auto* worker = new WorkerThread;
            worker->id = id;
            worker->engine = &engine;
            worker->startFlags = startFlags;
            worker->listenerContext = context;
            worker->ownThread = (startFlags & startFlagOwnThreads) != 0;
            worker->archive = (startFlags & startFlagArchive) != 0;
            worker->digestLookups = (startFlags & startFlagDigestLookups) != 0;
            workerThreads.push_back(worker);
            created.push_back(worker);
        }
        liveWorkers = static_cast<int>(workerThreads.size());
        engine.notifyJobStatus(nullptr, Tonvale::jobStatusQueuesFilled, context);
    }
    // Our own list: a started worker may leave workerThreads (and free its
    // record) before the next one starts.
    for (WorkerThread* worker : created)
        startWorker(worker);
    return 1;
}

// Sorts one song much as stuffQueue does, but without a filter or the lookups-only test. It starts
// no worker, and the next stuffQueue clears these queues, so it serves a run in progress. A song
// pushed here is the next to leave its queue.
void putJob(Tonvale::Engine& engine, Song& song) {
    Lock lock(globalJobMutex(), 2);
    try {
        const bool processing = isProcessingEngine(engine);
        if (!has(song, Song::Failed)) {
            if (!processing) {
                if (isNameLookupCandidate(song, false)) nameLookupQueue.push_back(&song);
            } else if (song.isAnalyzed()) {
                if (!has(song, Song::Processed))
                    confirmationQueue.push_back(&song);
                else if (has(song, Song::AnalyzedLocally) ||
                         (fileDigestLookupEnabled && !has(song, Song::DigestAnswered)))
                    fingerprintQueue.push_back(&song);
            } else if (song.fingerprint) {
                analysisQueue.push_back(&song);
            } else if (isNameLookupCandidate(song, false)) {
                nameLookupQueue.push_back(&song);
            } else {
                fingerprintQueue.push_back(&song);
            }
        }
        fingerprintIdRule(song);
    } catch (...) {
        logTrappedException(L"putJob");
    }
}

// The job joins runningJobs under the same hold of the mutex in which its song left the queue, so
// forgetQueuedSong finds the song in one place or the other. An exception answers null and the
// worker tries again.
Job* getJob(WorkerThread& worker, void*, Tonvale::Engine& engine) {
    try {
        Lock lock(globalJobMutex(), 1, reinterpret_cast<void*>(static_cast<intptr_t>(worker.id)));
        Job* job = scheduleNextJob(worker, engine);
        if (job) runningJobs.push_back(job);
        return job;
    } catch (...) {
        logTrappedException(L"getJob");
        return nullptr;
    }
}

int doWorkerThread(WorkerThread* worker) {
    try {
        runWorkerLoop(*worker);
    } catch (...) {
        // The worker still has to leave the list, or stuffQueue would refuse each later run.
        logTrappedException(L"doWorkerThread");
        Lock lock(globalJobMutex(), 4);
        leaveWorkerList(*worker);
    }
    delete worker;
    return 0;
}

bool workerThreadsRunning() {
    return liveWorkers > 0;
}

// The flag is enough for workers between jobs. Signalling the helpers needs the job mutex, which a
// worker may hold for long, so another thread does it and the caller waits only if none can be
// started.
void stopWorkerThreads() {
    if (liveWorkers == 0) return;
    verboseLog(L"** Received stopWorkerThreads message");
    stopAllWorkers = true;
    if (!startThread(
            [](void*) -> void* {
                doStopWorkerThreads();
                return nullptr;
            },
            nullptr))
        doStopWorkerThreads();
}

// Records stay valid during the walk, because a worker leaves the list under this mutex before its
// record is deleted.
void doStopWorkerThreads() {
    try {
        Lock lock(globalJobMutex(), 7);
        for (WorkerThread* worker : workerThreads)
            stopWorker(*worker);
    } catch (...) {
        logTrappedException(L"doStopWorkerThreads");
    }
}

// The flag is set before the signal, so a job that sees its helper end finds the stop request and
// does not blame the file.
void stopWorker(WorkerThread& worker) {
    verboseLog(L"** Stopping thread explicitly");
    worker.stopRequested = true;
    signalHelperChild(worker);
}

void interruptWorker(WorkerThread& worker) {
    worker.stopRequested = true;
    if (worker.engine && worker.engine->listener)
        worker.engine->listener->workerInterrupted(worker.listenerContext);
}

void stuffGenres(Tonvale::Engine& engine) {
    Lock lock(globalJobMutex(), 39);
    try {
        for (auto& genre : engine.genres)
            if (genre->responseTime == 0) genreQueue.push_back(genre.get());
    } catch (...) {
        logTrappedException(L"stuffGenres");
    }
}

void stuffArtists(Tonvale::Engine& engine) {
    relatedArtistsPending = false;
    {
        Lock lock(globalJobMutex(), 3);
        try {
            const time_t now = time(nullptr);
            for (auto& artist : engine.artists) {
                const time_t asked = artist->serverTime;
                // Never asked, or asked more than 30 full days ago without getting a profile. The
                // division drops part days, so 30 days and 23 hours is still 30 and does not
                // count; 31 days does.
                if (asked == 0 || ((now - asked) / 86400 > 30 && !artist->serverProfile))
                    artistQueue.push_back(artist.get());
            }
        } catch (...) {
            logTrappedException(L"stuffArtists");
        }
    }
    if (relatedArtistLookupsEnabled && !lookupsOnly) relatedArtistsPending = !artistQueue.empty();
}

void forgetQueuedGenre(Tonvale::Genre* genre) {
    eraseFirst(genreQueue, genre);
}

void forgetQueuedArtist(Tonvale::Artist* artist) {
    eraseFirst(artistQueue, artist);
}

// Call with the job mutex held, before the song is freed. A running job goes on with its own copy
// of the path and finds the null when it takes the mutex.
void forgetQueuedSong(Song* song) {
    for (auto* queue : {&digestLookupQueue, &nameLookupQueue, &fingerprintIdQueue,
                        &fingerprintQueue, &analysisQueue, &confirmationQueue})
        eraseFirst(*queue, song);
    for (Job* job : runningJobs)
        if (job->song == song) job->song = nullptr;
}

void setAnalysisFirst(bool on) {
    analysisFirst = on;
}

// The caller holds the mutex. After 2, 4, 6, 8 and 10 the mean is 6 and next is back at 0; a
// further 12 replaces the 2 and makes the mean 8.
void recordJobTiming(int kind, double seconds) {
    jobTimingsChanged = true;
    if (kind < 0 || kind > 2) return;
    TimingRing& ring = timings[kind];
    ring.values[ring.next] = seconds;
    ring.next = ring.next == 4 ? 0 : ring.next + 1;
    if (ring.count < 5) ++ring.count;
    double sum = 0;
    for (int i = 0; i < ring.count; ++i)
        sum += ring.values[i];
    ring.mean = sum / ring.count;
}

double jobTimingMean(int kind) {
    Lock lock(globalJobMutex(), 5);
    return kind >= 0 && kind <= 2 ? timings[kind].mean : 0;
}

// Reads three rings in the order writeJobTimings wrote them. A bad count throws, with the earlier
// rings already replaced.
void readJobTimings(DataInput& input) {
    for (TimingRing& ring : timings) {
        const int32_t count = input.readInt();
        // A count beyond the ring is a corrupt record: keep nothing of it.
        if (count < 0 || count > 5) throw std::runtime_error("bad job timing count");
        ring = TimingRing();
        double sum = 0;
        for (int i = 0; i < count; ++i)
            sum += ring.values[i] = input.readDouble();
        ring.count = count;
        ring.mean = count > 0 ? sum / count : 0;
        // The position is not stored: three values continue at slot 3, a full ring at slot 0.
        ring.next = count == 5 ? 0 : count;
    }
}

void writeJobTimings(DataOutput& output) {
    jobTimingsChanged = false;
    for (const TimingRing& ring : timings) {
        output.writeInt(ring.count);
        for (int i = 0; i < ring.count; ++i)
            output.writeDouble(ring.values[i]);
    }
}

std::string getWorkerPrefix(const WorkerThread& worker) {
    Lock lock(globalJobMutex(), 4);
    if (workerThreads.size() < 2) return std::string();
    return "[" + std::to_string(worker.id) + "] ";
}

std::wstring getWorkerPrefixWide(const WorkerThread& worker) {
    Lock lock(globalJobMutex(), 4);
    if (workerThreads.size() < 2) return std::wstring();
    return L"[" + std::to_wstring(worker.id) + L"] ";
}

// The job mutex must be held. Songs in hand count with their queue: 3 to fingerprint, 2 to confirm
// and 1 job open show as 6 in the middle.
std::wstring getQueueStatusText() {
    // formatThousands answers the end of what it wrote: the texts begin at
    // the buffers.
    wchar_t a[formatThousandsCapacity], b[formatThousandsCapacity], c[formatThousandsCapacity];
    formatThousands(a, static_cast<int>(nameLookupQueue.size()));
    formatThousands(b, static_cast<int>(fingerprintQueue.size() + confirmationQueue.size()) +
                           fingerprintJobsOpen);
    formatThousands(c, static_cast<int>(analysisQueue.size()) + analysisJobsOpen);
    wchar_t text[256];
    swprintf(text, 256, L"%ls / %ls / %ls", a, b, c);
    return text;
}

void lockJobMutex() {
    globalJobMutex().lock();
}

bool tryLockJobMutex() {
    return globalJobMutex().tryLock();
}

void unlockJobMutex() {
    globalJobMutex().unlock();
}

void notifyJobStarted(WorkerThread& worker, int kind, const std::wstring& path, int estimate) {
    if (worker.engine && worker.engine->listener)
        worker.engine->listener->jobStarted(worker.engine, worker.id, kind, path.c_str(), estimate,
                                            worker.listenerContext);
}

void notifyJobFinished(WorkerThread& worker, int kind, const std::wstring& path, int elapsed,
                       bool success) {
    if (worker.engine && worker.engine->listener)
        worker.engine->listener->jobFinished(worker.engine, worker.id, kind, path.c_str(), elapsed,
                                             success, worker.listenerContext);
}

void notifyWorkerSongStatus(WorkerThread& worker, Song* song, int code) {
    if (worker.engine) worker.engine->notifyJobStatus(song, code, worker.listenerContext);
}

void updateSongProfiles(Tonvale::Engine& engine, Song& song) {
    std::vector<Tonvale::Artist*> artists;
    song.getArtists(artists);
    for (Tonvale::Artist* artist : artists)
        artist->updateProfile(engine, false);
    if (song.album) song.album->updateProfile(engine);
}

bool isProcessingEngine(Tonvale::Engine& engine) {
    // A player's songs are not fingerprinted or analysed from its files
    // unless its kind asks for that.
    const Tonvale::DeviceThunk* device = Tonvale::findDeviceThunk(&engine);
    if (!device) return true;
    const int mode = device->getProcessingMode();
    return mode != 1 && mode != 2;
}

// force drops only the New test. A song of 9 seconds or less is refused and one of 10 passes; a
// song without an artist is accepted.
bool isNameLookupCandidate(const Song& song, bool force) {
    if (!nameLookupsEnabled) return false;
    if (!force && !has(song, Song::New)) return false;
    if (song.isAnalyzed() || song.duration <= 9) return false;
    if (!song.artist) return true;
    if (wcsCaseCompare(song.artist->getName(), L"Various Artists") == 0) return false;
    return song.artist->serverArtistId != 3799;
}

// Does nothing while workers are listed. The settings repeat the values at their definitions, so a
// changed default has to be changed in both places.
void resetScheduler() {
    Lock lock(globalJobMutex(), 2);
    if (!workerThreads.empty()) return;
    workerCount = 1;
    analysisEnabled = true;
    nameLookupsEnabled = true;
    genreLookupsEnabled = false;
    artistLookupsEnabled = true;
    fingerprintIdLookupsEnabled = false;
    fileDigestLookupEnabled = true;
    relatedArtistLookupsEnabled = 0;
    archiveMode = 0;
    analysisFirst = false;
    genreBatchSize = artistBatchSize = 10;
    nameLookupBatchSize = fingerprintLookupBatchSize = 10;
    logProgress = false;
    stopAllWorkers = false;
    interruptRequested = false;
    fingerprintJobsSinceClose = fingerprintRun = fingerprintJobsOpen = analysisJobsOpen = 0;
    genreQueue.clear();
    artistQueue.clear();
    digestLookupQueue.clear();
    nameLookupQueue.clear();
    fingerprintIdQueue.clear();
    fingerprintQueue.clear();
    analysisQueue.clear();
    confirmationQueue.clear();
    runningJobs.clear();
    for (TimingRing& ring : timings)
        ring = TimingRing();
    relatedArtistsPending = relatedArtistWork = false;
}
