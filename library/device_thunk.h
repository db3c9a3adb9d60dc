#pragma once
// A portable music player known to the library, with the state the library
// model reads of it. The device-specific parts belong to a host's kinds.

#include <string>

namespace Tonvale {

class DeviceThunk {
public:
    virtual ~DeviceThunk() = default;

    std::wstring name;
    bool attached = false;
    bool keptInCache = false;
    bool busy = false;
    // The engine that mirrors the device reports itself dirty while set.
    bool modified = false;
    DeviceThunk* next = nullptr; // not owned
};

} // namespace Tonvale
