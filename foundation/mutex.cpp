/*
 * Guards take a recursive pthread mutex in their constructor and release it in their destructor,
 * so one thread can nest guards on the same mutex. The blocking guard waits, while the trying one
 * uses a base constructor that leaves the mutex alone. Both report success through acquired(), and
 * the destructor unlocks only what that marked.
 */
#include "foundation/mutex.h"

#include <cerrno>
#include <cwchar>

#include "foundation/log_file.h"

bool lockLogging = false;
std::atomic<int32_t> lockTracePoint{0};

namespace {

void traceLine(const wchar_t* format, int32_t lockId, int32_t step) {
    wchar_t buffer[128];
    // A line that does not fit in 128 characters is dropped; a format with one %d ignores the
    // step.
    if (swprintf(buffer, 128, format, static_cast<int>(lockId), static_cast<int>(step)) < 0) return;
    logMessage(0, buffer);
}

} // namespace

Mutex::Mutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&mutex_);
}

int Mutex::lock() {
    return pthread_mutex_lock(&mutex_);
}

void Mutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

bool Mutex::tryLock() {
    return pthread_mutex_trylock(&mutex_) != EBUSY;
}

Lock::Lock(Mutex& m, int32_t id, void* tag) : mutex(m), ownerTag(tag), lockId(id), locked(false) {
    // Written before the wait, so a thread that hangs leaves a "try" line without its "acquired".
    if (lockLogging) traceLine(L"[Lock %2d - try] %d", lockId, lockTracePoint);
    mutex.lock();
    acquired();
}

Lock::Lock(Mutex& m, int32_t id, void* tag, TryOnly)
    : mutex(m), ownerTag(tag), lockId(id), locked(false) {}

void Lock::acquired() {
    locked = true;
    lockTracePoint = 0;
    if (lockLogging) traceLine(L"[Lock %2d - acquired]", lockId, 0);
}

Lock::~Lock() {
    if (!locked) return;
    if (lockLogging) traceLine(L"[Lock %2d - released]", lockId, 0);
    mutex.unlock();
    locked = false;
}

TryLock::TryLock(Mutex& m, int32_t id, void* tag) : Lock(m, id, tag, TryOnly{}) {
    if (lockLogging) traceLine(L"[Lock %2d - try*] %d", lockId, lockTracePoint);
    if (mutex.tryLock()) acquired();
}

Mutex& globalJobMutex() {
    // Built on the first call, which is thread-safe for a local static.
    static Mutex mutex;
    return mutex;
}
