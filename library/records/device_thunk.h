#pragma once
// A portable music player known to the library: its kind (the manager a host
// registered), its own library engine and its thunk files. The
// device-specific parts belong to a host's kinds.

#include <memory>
#include <string>
#include <vector>

class DataInput;
class DataOutput;

namespace Tonvale {

class DeviceThunk;
class Engine;
class EngineListener;
class Song;
class UserPlaylist;

// One kind of device, registered by a host.
class DeviceManager {
public:
    virtual ~DeviceManager() = default;
    // Identifies the kind in thunk files and cache records.
    virtual int getTypeId() const = 0;
    // Reads what the kind's thunk wrote with writeState; may throw.
    virtual std::unique_ptr<DeviceThunk> makeThunk(const std::wstring& name, DataInput& input) = 0;
    // Adds thunks for attached devices of the kind.
    virtual void scanDevices(std::vector<std::unique_ptr<DeviceThunk>>& thunks, void* context,
                             bool flag) {}
    virtual void shutdown() {}
};

// The operations of the kind and its queries do nothing, or answer "no",
// unless the kind overrides them; the context is the host's, passed through.
class DeviceThunk {
public:
    DeviceThunk();
    virtual ~DeviceThunk();
    DeviceThunk(const DeviceThunk&) = delete;
    DeviceThunk& operator=(const DeviceThunk&) = delete;

    // Opens and closes the kind's connection to the player.
    virtual void connect(void* context) {}
    virtual void disconnect(void* context) {}
    // Reads the player's contents into the device library.
    virtual void readContents(void* context) {}
    // The kind's own state.
    virtual void writeState(DataOutput& output) {}
    // Writes the device library's changes to the player.
    virtual void writeContents(void* context) {}
    // Tells the listener, flushes and drops the library, clears attached;
    // with deleteFiles also removes the thunk files (the library file only
    // unless keepLibraryFile).
    virtual void detach(bool deleteFiles, bool keepLibraryFile, int listenerValue);
    // Copies songs of another library to the player, removes songs from it.
    virtual void addSongs(const std::vector<Song*>& songs, void* context) {}
    virtual void removeSongs(const std::vector<Song*>& songs, void* context) {}
    virtual void addPlaylist(UserPlaylist& playlist, void* context) {}
    virtual void eject(void* context) {}

    virtual bool canEject() const { return false; }
    virtual bool canAddSongs() const { return false; }
    virtual bool canRemoveSongs() const { return false; }
    virtual bool canAddPlaylists() const { return false; }
    virtual bool isReadOnly() const { return false; }
    virtual bool needsSynchronizing() const { return false; }
    // 0: the scheduler fingerprints and analyses the device's songs like any
    // library's; 1 or 2: it only looks their names up, never running the
    // helper on the player's files (what tells 1 from 2 is the kind's).
    virtual int getProcessingMode() const { return 2; }

    // Brings player and library in step; stops what the kind is doing.
    virtual void synchronize(void* context) {}
    virtual void cancel() {}
    virtual void showSettings(void* context) {}

    // Loads "<name>.tqlib" from the devices folder, or makes an empty device
    // library with that cache path.
    void openEngine(EngineListener* listener, void* context);
    // Drops the library held before unless it is the same one.
    void setEngine(std::unique_ptr<Engine> library);
    void flushEngine();
    // Writes "<name>.bin"; a thunk kept in a cache writes nothing.
    bool save();
    std::wstring recordPath() const;  // "<devicesFolder>/<name>.bin"
    std::wstring libraryPath() const; // "<devicesFolder>/<name>.tqlib"

    DeviceManager* manager = nullptr; // not owned
    std::unique_ptr<Engine> engine;
    std::wstring name;
    bool attached = false;
    bool keptInCache = false;
    bool busy = false;
    // The engine that mirrors the device reports itself dirty while set.
    bool modified = false;
    DeviceThunk* next = nullptr; // not owned
};

} // namespace Tonvale
