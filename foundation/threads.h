#pragma once
// Detached threads and the pool runner: every thread body and both programs'
// main run inside runInAutoreleasePool, which gives them a fresh pool for the
// texts made for platform calls and stops every exception.

class AutoreleasePool;

using ThreadFunction = void* (*)(void* argument); // result ignored
using PoolFunction = int (*)(void* argument);

// Starts a detached thread running function(argument) inside a pool; its
// exceptions are discarded. False, with nothing started, when the thread
// cannot be created.
bool startThread(ThreadFunction function, void* argument);

// function(argument) inside a fresh pool; 0 when it throws.
int runInAutoreleasePool(PoolFunction function, void* argument);

// A pool around one stretch of work, on the calling thread. Release it on the
// same thread; releasing drains what it holds (and any pool opened inside it).
AutoreleasePool* createAutoreleasePool();
void releaseAutoreleasePool(AutoreleasePool* pool);
