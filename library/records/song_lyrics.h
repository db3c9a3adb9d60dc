#pragma once
// A song's lyric record (song custom field 7): its distinct words in ascending
// byte order and 23 style values. Only the record and its cache form live
// here; the analysis that fills it and the word index come with the lyrics.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

class SongLyrics {
public:
    static constexpr int styleCount = 23;

    // Version byte 1, int32 word count, the words as string-table
    // references, then the 23 style values as shorts.
    void write(DataOutput& output, StringWriteTable& strings) const;

    std::vector<std::string> words;
    int16_t style[styleCount] = {};
};

// Reads what SongLyrics::write wrote. A version other than 1 throws the narrow
// text "unsupported version"; a word count the stream cannot hold throws
// "Bad lyrics record". The caller owns the record.
std::unique_ptr<SongLyrics> readSongLyrics(DataInput& input, StringReadTable& strings);

} // namespace Tonvale
