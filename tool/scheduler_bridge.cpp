#include "tool/scheduler_bridge.h"

#include <unistd.h>

#include "services/helper_process.h"
#include "services/job_scheduler.h"

void setArchiveMode(int mode) {
    archiveMode = mode;
}

void setAnalysisEnabled(bool on) {
    analysisEnabled = on;
}

bool isAnalysisEnabled() {
    return analysisEnabled;
}

void setFileDigestLookupEnabled(bool on) {
    fileDigestLookupEnabled = on;
}

void setToolLookupSwitches() {
    fingerprintIdLookupsEnabled = true;
    genreLookupsEnabled = false;
    artistLookupsEnabled = false;
    nameLookupsEnabled = false;
}

void setVerboseStream(FILE* stream) {
    verboseOutput = stream;
}

void processPendingSongs(Tonvale::Engine& engine, std::vector<Tonvale::Song*>& pending) {
    // No own threads: every worker runs here, one after another.
    stuffQueue(engine, pending, startFlagTool, nullptr, nullptr);
    // Bounded: with no own threads no worker outlives stuffQueue.
    for (int i = 0; i < 3600 && workerThreadsRunning(); ++i)
        ::sleep(1);
}
