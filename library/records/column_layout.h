#pragma once
// A host's saved table arrangement for the library, a user playlist or a song
// filter. The library only keeps, saves and loads it; the meaning of the
// values is the host's.

#include <cstdint>

class DataInput;
class DataOutput;

class ColumnLayout {
public:
    ColumnLayout() = default;
    ColumnLayout(const ColumnLayout&) = delete;
    ColumnLayout& operator=(const ColumnLayout&) = delete;
    ~ColumnLayout();

    // Replaces both arrays with count zeroed columns; a negative count
    // leaves no columns.
    void setColumnCount(int32_t newCount);

    // Version byte 1, int32 count, per column its two int32 values, the int32
    // host value, the flag byte.
    void write(DataOutput& output) const;
    // Into this layout. Throws the narrow text "Unsupported version
    // (ColumnLayout)" for another version and "Bad column count
    // (ColumnLayout)" for a negative count or one the stream cannot hold.
    void read(DataInput& input);

    int32_t count = 0;
    int32_t value = -1;
    int32_t* firstValues = nullptr;  // owned, count elements
    int32_t* secondValues = nullptr; // owned, count elements
    bool flag = true;
};

namespace Tonvale {

// Implemented by the engine, user playlists and song filters, each keeping
// its layout as custom field 201.
class ColumnLayoutContainer {
public:
    virtual ~ColumnLayoutContainer() = 0;
    // The held layout or null; still owned by the item.
    virtual ColumnLayout* getColumnLayout() const = 0;
    // The item takes ownership; the previous layout is destroyed; null
    // removes it.
    virtual void setColumnLayout(ColumnLayout* layout) = 0;
};

} // namespace Tonvale
