#pragma once
// A song filter: a named list of conditions over songs, optionally negated
// and chained to a further filter. Here only what the library model needs of
// it: its identity, row count, match entry points, custom fields and layout.

#include <cstdint>
#include <string>

#include "library/layout_field_container.h"

namespace Tonvale {

class Engine;
class Song;

// Kinds given to the constructor (never stored).
constexpr int songFilterKindStored = 1;    // read from the cache or made by a host
constexpr int songFilterKindTemporary = 2; // stands in for a missing library filter
constexpr int songFilterKindExpression = 5;

class SongFilter : public LayoutFieldContainer {
public:
    explicit SongFilter(int filterKind) : kind(filterKind) {}

    virtual bool isExpressionFilter() const { return false; }
    // The filter's own rows against one song. A filter without rows matches
    // every song.
    virtual bool matches(Engine* engine, const Song* song);

    // The filter's own rows against a file that is not yet in the library
    // (full path, modification time, size); true excludes it from an add.
    // A filter without rows matches every file.
    virtual bool matchesFile(const wchar_t* path, int32_t modificationTime, int64_t size);

    // matches, then every filter chained after it; the first failure ends
    // the walk. A chain that loops back stops at the first repeat.
    bool matchesChain(Engine* engine, const Song* song);

    int kind;
    std::wstring name;
    int32_t rowCount = 0;
    bool matchAll = true;
    bool secondFlag = true;
    bool negate = false;
    SongFilter* next = nullptr; // not owned
};

} // namespace Tonvale
