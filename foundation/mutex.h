#pragma once
// The recursive mutex and its guards. Every guard carries a lock id that names
// its place in the code; with lockLogging on, each acquisition and release is
// traced in the log.

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Off at start; while on, guards write their trace lines to the log.
extern bool lockLogging;
// A step number that long operations store as they go; the "try" line shows
// it and every acquisition by a guard resets it. Only a diagnostic, but kept
// atomic since several threads write it.
extern std::atomic<int32_t> lockTracePoint;

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int lock();     // blocks; the platform's result code
    void unlock();  // releases one acquisition
    bool tryLock(); // false only when the mutex is busy

private:
    pthread_mutex_t mutex_;
};

// Holds the mutex for its own lifetime.
class Lock {
public:
    Lock(Mutex& mutex, int32_t lockId, void* ownerTag = nullptr);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    Mutex& mutex;
    void* ownerTag; // stored only
    int32_t lockId;
    bool locked;

protected:
    struct TryOnly {};
    Lock(Mutex& mutex, int32_t lockId, void* ownerTag, TryOnly);
    void acquired();
};

// Takes the mutex only when it is free at once; read locked for the outcome.
class TryLock : public Lock {
public:
    TryLock(Mutex& mutex, int32_t lockId, void* ownerTag = nullptr);
};

// The one process-wide job mutex: the job queues, every change a worker makes
// to a song, the cache save (lock id 9) and device removal (lock id 55).
Mutex& globalJobMutex();
