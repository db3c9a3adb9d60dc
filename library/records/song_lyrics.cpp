/*
 * Stores a song's words and style values in the cache form and reads them back, with words going
 * through the string tables as wide text.
 */
#include "library/records/song_lyrics.h"

#include <string>

#include "foundation/platform_layer.h"

namespace Tonvale {

void SongLyrics::write(DataOutput& output, StringWriteTable& strings) const {
    output.writeByte(1);
    output.writeInt(int32_t(words.size()));
    for (const std::string& word : words) {
        std::wstring wide = toWideString(word);
        writeStringRef(output, wide.c_str(), strings);
    }
    for (int16_t value : style)
        output.writeShort(value);
}

std::unique_ptr<SongLyrics> readSongLyrics(DataInput& input, StringReadTable& strings) {
    if (input.readByte() != 1) throw "unsupported version";
    int32_t count = input.readInt();
    // Every word takes at least its 4-byte reference.
    int64_t available = input.available();
    // With 40 bytes available a count of 10 passes and 11 throws. A negative available() skips
    // this bound, and then the failed() test in the loop is what stops a huge count.
    if (count < 0 || (available >= 0 && int64_t(count) > available / 4)) throw "Bad lyrics record";
    auto lyrics = std::make_unique<SongLyrics>();
    for (int32_t i = 0; i < count && !input.failed(); ++i)
        lyrics->words.push_back(toNarrowStringOrEmpty(readStringRef(input, strings)));
    for (int16_t& value : lyrics->style)
        value = input.readShort();
    return lyrics;
}

} // namespace Tonvale
