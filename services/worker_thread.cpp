#include "services/worker_thread.h"

#include <signal.h>

void killHelperChild(WorkerThread& worker, bool asResourceFailure) {
    if (!asResourceFailure) {
        worker.killed = false;
        return;
    }
    const pid_t child = worker.helperChild;
    if (child == 0) return;
    worker.killed = true;
    kill(child, SIGKILL);
}
