#pragma once
// A genre: a small record shared by every song that names it (names compared
// without regard to case). Its number indexes genre-filter tables and is the
// genre number of the song record.

#include <cstdint>
#include <memory>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

class Genre {
public:
    explicit Genre(int32_t genreNumber = 0) : number(genreNumber) {}
    Genre(const Genre&) = delete;
    Genre& operator=(const Genre&) = delete;

    const wchar_t* getName() const { return name ? name.get() : L""; }
    void setName(const wchar_t* text); // copies; null clears

    // Response time as a long, the two server values, then the name.
    void write(DataOutput& output) const;
    // Versions up to 24 hold the name alone; the server fields stay 0.
    void read(DataInput& input, int version);

    std::unique_ptr<wchar_t[]> name;
    int32_t number;
    bool hidden = false;      // run time, never stored
    int32_t responseTime = 0; // seconds since 1970; 0 = never asked
    int32_t serverValue1 = 0;
    int32_t serverValue2 = 0;
};

// Null is ignored.
void deleteGenre(Genre* genre);

} // namespace Tonvale
