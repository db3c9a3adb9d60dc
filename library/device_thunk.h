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

class DeviceThunk {
public:
    DeviceThunk();
    virtual ~DeviceThunk();
    DeviceThunk(const DeviceThunk&) = delete;
    DeviceThunk& operator=(const DeviceThunk&) = delete;

    // The kind's own state.
    virtual void writeState(DataOutput& output) {}
    // Tells the listener, flushes and drops the library, clears attached;
    // with deleteFiles also removes the thunk files (the library file only
    // unless keepLibraryFile).
    virtual void detach(bool deleteFiles, bool keepLibraryFile, int listenerValue);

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
