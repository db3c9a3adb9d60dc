#include "tool/scheduler_bridge.h"

#include "services/helper_process.h"

// Until the scheduler lands: the switches are kept here and no job runs.
namespace {
int archiveModeSetting = 0;
bool analysisSetting = true;
bool fileDigestSetting = true;
} // namespace

void setArchiveMode(int mode) {
    archiveModeSetting = mode;
}

void setAnalysisEnabled(bool on) {
    analysisSetting = on;
}

bool isAnalysisEnabled() {
    return analysisSetting;
}

void setFileDigestLookupEnabled(bool on) {
    fileDigestSetting = on;
}

void setToolLookupSwitches() {}

void setVerboseStream(FILE* stream) {
    verboseOutput = stream;
}

void processPendingSongs(Tonvale::Engine&, std::vector<Tonvale::Song*>&) {}
