/*
 * Starts detached threads and runs functions inside an autorelease pool. startThread packs
 * function and argument into a heap record, which passes through threadMain and the pool runner to
 * threadBody.
 */
#include "foundation/threads.h"

#include <cxxabi.h>
#include <pthread.h>

#include <memory>
#include <new>

#include "platform/autorelease_pool.h"

namespace {

struct ThreadStart {
    ThreadFunction function;
    void* argument;
};

int threadBody(void* record) {
    // Taking ownership first frees the record on return, exception and cancellation alike.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(record));
    try {
        start->function(start->argument);
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must run to its end
    } catch (...) {
    }
    return 0;
}

void* threadMain(void* record) {
    runInAutoreleasePool(threadBody, record);
    return nullptr;
}

} // namespace

bool startThread(ThreadFunction function, void* argument) {
    auto* record = new (std::nothrow) ThreadStart{function, argument};
    if (!record) return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadMain, record) != 0) {
        // The record belongs to the new thread only once creation has succeeded.
        delete record;
        return false;
    }
    pthread_detach(thread);
    return true;
}

int runInAutoreleasePool(PoolFunction function, void* argument) {
    AutoreleasePool pool;
    int result = 0;
    try {
        result = function(argument);
    } catch (abi::__forced_unwind&) {
        // glibc aborts the process if a cancellation unwind is caught and not rethrown, so this
        // handler has to precede the general one.
        throw;
    } catch (...) {
        result = 0;
    }
    return result;
}

AutoreleasePool* createAutoreleasePool() {
    return new AutoreleasePool;
}

void releaseAutoreleasePool(AutoreleasePool* pool) {
    delete pool;
}
