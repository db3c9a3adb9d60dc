#pragma once
// The host's listener on the engine. A host application implements it; neither
// program supplies one, so every caller accepts a null listener. Every slot has
// a body that gives the answer a missing listener gives (nothing, go on, not
// found, 0, no host context), so a host overrides only what it cares about.
//
// Notices are synchronous, on the thread of the operation that fires them, in
// the middle of its work. An item passed to a ...Removed notice is deleted as
// soon as the notice returns. `context` is the opaque pointer the host handed
// to the engine operation; the engine never reads it.

#include <cstddef>

namespace Tonvale {

class Album;
class Artist;
class DeviceThunk;
class Engine;
class Genre;
class HostContext;
class Song;
class UserPlaylist;

// Room, in wide characters, of the path buffer handed to locateFile.
constexpr size_t locateFileBufferSize = 1024;

// Job kinds of jobStarted and jobFinished.
constexpr int fingerprintJobKind = 1;
constexpr int analysisJobKind = 2;

// Codes of jobStatus.
constexpr int jobStatusQueuesFilled = 0;
constexpr int jobStatusSongChanged = 3;
constexpr int jobStatusBatchAnswered = 4;
constexpr int jobStatusWorkersDone = 5;

class EngineListener {
public:
    virtual ~EngineListener() = default;

    virtual void genreAdded(Engine* engine, Genre* genre, void* context) {}
    virtual void genreRemoved(Engine* engine, Genre* genre, void* context) {}
    // The song has left the song list; its fields are still readable, but its
    // genre, album and artists may already be gone (their pointers are null).
    virtual void songRemoved(Engine* engine, Song* song, void* context) {}
    virtual void artistAdded(Engine* engine, Artist* artist, void* context) {}
    virtual void artistRemoved(Engine* engine, Artist* artist, void* context) {}
    virtual void albumAdded(Engine* engine, Album* album, void* context) {}
    virtual void albumRemoved(Engine* engine, Album* album, void* context) {}
    virtual void playlistAdded(Engine* engine, UserPlaylist* playlist, void* context) {}
    virtual void playlistRemoved(Engine* engine, UserPlaylist* playlist, void* context) {}
    // pathBuffer holds the missing file's full path and has room for
    // locateFileBufferSize characters; true when the host wrote the new path.
    virtual bool locateFile(Engine* engine, wchar_t* pathBuffer, void* context) { return false; }
    // False stops the running operation after the current item.
    virtual bool progress(Engine* engine, int count, void* context) { return true; }
    virtual int jobStatus(Engine* engine, Song* song, int code, void* context) { return 0; }
    virtual void jobStarted(Engine* engine, int worker, int kind, const wchar_t* path,
                            int expectedSeconds, void* workerContext) {}
    virtual void jobFinished(Engine* engine, int worker, int kind, const wchar_t* path,
                             int elapsedSeconds, bool success, void* workerContext) {}
    virtual void workerInterrupted(void* workerContext) {}
    virtual void willSaveCache(Engine* engine) {}
    virtual void reserved18() {}
    virtual void deviceDetached(DeviceThunk* thunk, int flag) {}
    virtual void showError(const wchar_t* text, void* context) {}
    virtual void reserved21() {}
    virtual void reserved22() {}
    // True asks the running operation to stop. context may be null.
    virtual bool isCancelled(void* context) { return false; }
    virtual void progressPercent(double percent, void* context) {}
    virtual void serverSwitched() {}
    // Owned by the host.
    virtual HostContext* getHostContext() { return nullptr; }
    virtual int hostValue() { return 0; }
};

} // namespace Tonvale
