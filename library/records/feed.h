#pragma once
// A feed the host subscribes to. The library keeps the list only; a cache is
// never saved while it holds any.

namespace Tonvale {

class Feed {
public:
    virtual ~Feed() = default;
};

} // namespace Tonvale
