/*
 * Returns empty word lists and finds no songs for a search; analysing text, computing style values
 * and setting lyrics throw a string literal, which a handler for std::exception does not catch.
 */
#include "library/lyric_statistics.h"

#include "library/song.h"
#include "library/song_lyrics.h"
#include "library/word_index.h"

namespace Tonvale {

const WordLists& loadWordLists() {
    static WordLists lists;
    return lists;
}

void LyricStatistics::analyse(const std::wstring&) {
    throw "not built yet";
}

void LyricStatistics::computeStyle(int16_t* style) const {
    throw "not built yet";
}

void setSongLyrics(WordIndex*, Song*, const std::wstring&) {
    throw "not built yet";
}

void findSongsWithWords(const WordIndex*, std::vector<Song*>& out, const std::wstring&) {
    out.clear();
}

} // namespace Tonvale
