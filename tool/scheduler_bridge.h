#pragma once
// The tool's one door into the job scheduler: its switches and one run over
// the pending songs on this thread.

#include <cstdio>
#include <vector>

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

void setArchiveMode(int mode);
void setAnalysisEnabled(bool on);
bool isAnalysisEnabled();
void setFileDigestLookupEnabled(bool on);
// Identifier look-ups by fingerprint on; genre, artist and name look-ups off.
void setToolLookupSwitches();
// Verbose helper lines go to this stream.
void setVerboseStream(FILE* stream);
// Every job for the pending songs, one after another on this thread; returns
// when the last worker has finished.
void processPendingSongs(Tonvale::Engine& engine, std::vector<Tonvale::Song*>& pending);
