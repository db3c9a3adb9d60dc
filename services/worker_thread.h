#pragma once
// The part of a worker's record that the helper runs use: its slot, the
// helper child it waits for, and the flags another thread may set meanwhile.

#include <sys/types.h>

#include <atomic>
#include <mutex>

namespace Tonvale {
class Engine;
}

// Why the last helper run of a worker failed. A failure of the helper program
// itself is transient and must not mark the song as unanalysable.
enum class HelperOutcome {
    Succeeded,
    FileFailed,   // the helper ran and reported the file, or wrote no usable record
    NoSound,      // the file decodes but holds too little sound to fingerprint
    HelperFailed, // no helper folder, fork failed, not started, killed or timed out
};

struct WorkerThread {
    int id = 0; // 1, 2, ...; 0 for runs without a worker
    Tonvale::Engine* engine = nullptr;
    int startFlags = 0;
    void* listenerContext = nullptr;

    std::atomic<pid_t> helperChild{0}; // non-zero while a helper runs
    std::mutex helperChildMutex;       // held to set, clear or signal helperChild
    std::atomic<bool> killed{false};   // the child was killed as a resource failure
    std::atomic<bool> stopRequested{false};
    bool ownThread = false;     // start flag 0x2
    bool archive = false;       // start flag 0x8
    bool digestLookups = false; // start flag 0x10
    HelperOutcome lastOutcome = HelperOutcome::Succeeded;
};

// With true and a running child: sets the killed flag and kills the child.
// With false: clears the killed flag and kills nothing.
void killHelperChild(WorkerThread& worker, bool asResourceFailure);
// SIGKILL to the worker's child, only while it has not been reaped; false
// when none runs.
bool signalHelperChild(WorkerThread& worker);
