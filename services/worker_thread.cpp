/*
 * Signals a worker's helper process while holding the mutex that guards its pid, so the pid cannot
 * be cleared between the test and the kill.
 */
#include "services/worker_thread.h"

#include <signal.h>

void killHelperChild(WorkerThread& worker, bool asResourceFailure) {
    if (!asResourceFailure) {
        worker.killed = false;
        return;
    }
    std::lock_guard<std::mutex> guard(worker.helperChildMutex);
    const pid_t child = worker.helperChild;
    if (child <= 0) return;
    // Set before the signal, so a thread woken by the child's death already finds the flag.
    worker.killed = true;
    kill(child, SIGKILL);
}

bool signalHelperChild(WorkerThread& worker) {
    std::lock_guard<std::mutex> guard(worker.helperChildMutex);
    const pid_t child = worker.helperChild;
    if (child <= 0) return false;
    kill(child, SIGKILL);
    return true;
}
