#pragma once
// A folder the host watches; the library only keeps it for the host.

#include <string>

namespace Tonvale {

struct WatchFolder {
    std::wstring path;
    bool flagA = true;
    bool flagB = true;
};

} // namespace Tonvale
