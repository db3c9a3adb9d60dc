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

// Runs the "validate" verb for its song.
class ValidateJob : public Job {
public:
    explicit ValidateJob(Tonvale::Song* song) : Job(song) {}
    void execute(WorkerThread& worker) override;

    bool ran = false;
    int firstDuration = 0;
    int secondDuration = 0;
};
