#pragma once
// The process-wide job scheduler: queues of songs, genres and artists, the
// workers that take jobs from them, and the wrap-up when the last one leaves.
// Every queue is a stack (work is taken from its back) and owns nothing. The
// queues, the counters and every worker record are guarded by the job mutex.

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

class DataInput;
class DataOutput;
class Job;
struct WorkerThread;

namespace Tonvale {
class Artist;
class Engine;
class Genre;
class Song;
class SongFilter;
} // namespace Tonvale

// Start flags of stuffQueue.
constexpr int startFlagTool = 0x1;           // no effect
constexpr int startFlagOwnThreads = 0x2;     // each worker on a detached thread
constexpr int startFlagLookupsOnly = 0x4;    // no fingerprint, analysis or confirmation work
constexpr int startFlagArchive = 0x8;        // archive songs that gain values from a name look-up
constexpr int startFlagDigestLookups = 0x10; // batched file-digest look-up

// Settings, set before stuffQueue.
extern int workerCount;                  // 1
extern bool analysisEnabled;             // true
extern bool nameLookupsEnabled;          // true
extern bool genreLookupsEnabled;         // false
extern bool artistLookupsEnabled;        // true
extern bool fingerprintIdLookupsEnabled; // false
extern bool fileDigestLookupEnabled;     // true
extern int relatedArtistLookupsEnabled;  // 0
extern int archiveMode;                  // 0: no archiving
extern bool analysisFirst;               // false
extern int genreBatchSize;               // 10
extern int artistBatchSize;              // 10
extern bool logProgress;                 // false

// Scheduler state.
extern std::atomic<bool> stopAllWorkers;
// Set by a signal handler (a lock-free store, safe there): the workers stop as
// with stopAllWorkers and a running helper is killed. stuffQueue keeps it.
extern std::atomic<bool> interruptRequested;
extern time_t nextMaintenanceTime;
extern int fingerprintJobsSinceClose;
extern int fingerprintRun;
extern int fingerprintJobsOpen;
extern int analysisJobsOpen;

extern std::vector<Tonvale::Genre*> genreQueue;
extern std::vector<Tonvale::Artist*> artistQueue;
extern std::vector<Tonvale::Song*> nameLookupQueue;
extern std::vector<Tonvale::Song*> digestLookupQueue;
extern std::vector<Tonvale::Song*> fingerprintIdQueue;
extern std::vector<Tonvale::Song*> fingerprintQueue;
extern std::vector<Tonvale::Song*> analysisQueue;
extern std::vector<Tonvale::Song*> confirmationQueue;
extern std::vector<Job*> runningJobs;            // jobs handed out, owned by their worker
extern std::vector<WorkerThread*> workerThreads; // live workers; each deletes itself

// Fills the queues and starts workerCount workers; without startFlagOwnThreads
// it returns when all work is done. 0 (nothing changed) while workers exist.
int stuffQueue(Tonvale::Engine& engine, const std::vector<Tonvale::Song*>& songs, int startFlags,
               Tonvale::SongFilter* exclusionFilter, void* context);
// One more song while workers run.
void putJob(Tonvale::Engine& engine, Tonvale::Song& song);
// One scheduler step; a returned job belongs to the caller and is in runningJobs.
Job* getJob(WorkerThread& worker, void* context, Tonvale::Engine& engine);
// Runs the worker's loop, then deletes the record (it came from new).
int doWorkerThread(WorkerThread* worker);
bool workerThreadsRunning();

void stopWorkerThreads();
void doStopWorkerThreads();
void stopWorker(WorkerThread& worker);
void interruptWorker(WorkerThread& worker);

void stuffGenres(Tonvale::Engine& engine);
void stuffArtists(Tonvale::Engine& engine);
void forgetQueuedGenre(Tonvale::Genre* genre);
void forgetQueuedArtist(Tonvale::Artist* artist);
void forgetQueuedSong(Tonvale::Song* song);
void setAnalysisFirst(bool on);

// Kinds: 0 name look-up per song, 1 fingerprint, 2 analysis per second.
void recordJobTiming(int kind, double seconds);
double jobTimingMean(int kind);
extern bool jobTimingsChanged;
void readJobTimings(DataInput& input);
void writeJobTimings(DataOutput& output);

// "[id] " while two or more workers live, else "".
std::string getWorkerPrefix(const WorkerThread& worker);
std::wstring getWorkerPrefixWide(const WorkerThread& worker);
// "names / fingerprints / analyses" waiting or running.
std::wstring getQueueStatusText();

void lockJobMutex();
bool tryLockJobMutex();
void unlockJobMutex();

void notifyJobStarted(WorkerThread& worker, int kind, const std::wstring& path, int estimate);
void notifyJobFinished(WorkerThread& worker, int kind, const std::wstring& path, int elapsed,
                       bool success);
void notifyWorkerSongStatus(WorkerThread& worker, Tonvale::Song* song, int code);
// New copies of the digests digestFile gave (result bits 0 and 1) as the
// song's custom fields 201 and 202.
void storeFileDigests(Tonvale::Song& song, int result, const unsigned char* whole,
                      const unsigned char* audio);
void updateSongProfiles(Tonvale::Engine& engine, Tonvale::Song& song);
// False for the library of an attached player whose kind does not have its
// songs fingerprinted and analysed (processing mode 1 or 2).
bool isProcessingEngine(Tonvale::Engine& engine);
bool isNameLookupCandidate(const Tonvale::Song& song, bool force);

// Puts every setting, queue and counter back as at start (tests); only while
// no worker lives.
void resetScheduler();
