#pragma once
// The engine side of the analysis helper program: where it lies, running it
// for one verb on one audio file, and reading its record back. The record
// file lives in the process's private temporary folder and is gone after
// every run, whatever the outcome.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class Fingerprint;
class Job;
struct WorkerThread;

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

using AnalysisCallback = bool (*)(Job& job, WorkerThread& worker, int16_t* values);
using FingerprintCallback = bool (*)(Job& job, WorkerThread& worker,
                                     std::unique_ptr<Fingerprint>& out);

extern AnalysisCallback analysisCallback;
extern FingerprintCallback fingerprintCallback;
// While on, the helper gets a fifth argument "-qtmp3"; nothing turns it on.
extern bool helperExtraArgument;
// The console dump of each child's status.
extern bool verboseJobs;
// Where the verbose lines go; standard output unless a host moves them.
extern FILE* verboseOutput;
// No helper run is given less time than this (30 s); a job's own time-out
// counts when it is longer.
extern int helperTimeoutFloorSeconds;

// Sets both callbacks, lets the file-or-address loader fetch web addresses
// through the HTTP client, and connects the library's filters, naming
// patterns and archive submissions to the expression language and the
// service.
void installHelperCallbacks();

void setHelperDirectory(const std::wstring& folder);
// Empty when none is set.
std::wstring getHelperDirectory();
// The folder of the running executable; programPath (argument 0) only when
// that cannot be read.
void setHelperDirectoryFromPath(const char* programPath);

// "<private temporary folder>/<pid>-<slot>.tmp"; "" without a private folder.
std::wstring helperRecordPath(int slot);

// True only when the child exited normally with status 0. outName gets the
// record file's name; the caller deletes the file.
bool runHelperForJob(Job& job, WorkerThread& worker, const std::wstring& audioPath,
                     const std::wstring& verb, std::wstring& outName);
bool runHelper(const std::wstring& audioPath, const std::wstring& verb, std::wstring& outName);

bool analyzeWithHelper(Job& job, WorkerThread& worker, int16_t* values);
// True when the helper ran successfully; out holds a fingerprint only when a
// whole record was read.
bool fingerprintWithHelper(Job& job, WorkerThread& worker, std::unique_ptr<Fingerprint>& out);
// True when at least 10 ms of the file decode.
bool validateAudioFile(const std::wstring& path);
bool validateSong(Tonvale::Engine& engine, Tonvale::Song& song, int& firstDuration,
                  int& secondDuration);
