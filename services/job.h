#pragma once
// The unit of background work for one song.

#include <cstdint>
#include <string>

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

struct WorkerThread;

// Scales a job's time-out; 3.0.
extern double jobTimeoutFactor;

class Job {
public:
    // Takes the song's path and duration now; the time-out is
    // max(duration, 60) x jobTimeoutFactor seconds.
    explicit Job(Tonvale::Song* song);
    virtual ~Job() = default;
    virtual void execute(WorkerThread& worker) = 0;

    Tonvale::Song* song; // not owned; null once the song left the library
    int timeout;
    std::wstring path;
    int16_t duration;
};

// Gets the song a fingerprint (by its file digests when the server knows
// them, else from the helper), matches it against analysed songs and asks
// the server for the identifier.
class FingerprintJob : public Job {
public:
    FingerprintJob(Tonvale::Song* song, bool hadDigest) : Job(song), digestKnown(hadDigest) {}
    void execute(WorkerThread& worker) override;

    bool digestKnown; // the song had its whole-file digest when the job was made

private:
    // True when the server knew the digests and the job is done.
    bool lookUpDigests(WorkerThread& worker);
};

// Analyses the song through the helper and submits the values.
class AnalysisJob : public Job {
public:
    explicit AnalysisJob(Tonvale::Song* song) : Job(song) {}
    void execute(WorkerThread& worker) override;
};

// The common end of a job, with the job mutex held: dirty mark, out of
// runningJobs, status notice for the song (which may be null).
void finishJob(Job& job, WorkerThread& worker, Tonvale::Song* song);

// Runs the "validate" verb for its song.
class ValidateJob : public Job {
public:
    explicit ValidateJob(Tonvale::Song* song) : Job(song) {}
    void execute(WorkerThread& worker) override;

    bool ran = false;
    int firstDuration = 0;
    int secondDuration = 0;
};
