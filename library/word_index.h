#pragma once
// The library's lyric word index: for every word, the songs whose lyrics use
// it and how often.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tonvale {

class Song;
class SongLyrics;

struct WordHits {
    Song* song = nullptr; // not owned
    int count = 0;
};

struct WordIndex {
    // At most one entry per song; a word whose last entry went stays listed.
    std::map<std::string, std::vector<WordHits>> words;
};

std::unique_ptr<WordIndex> initWordIndex();
// Drops every word and entry; the caller deletes the index.
void clearWordIndex(WordIndex& index);
// Removes the song's entries for every word of the record and empties the
// record's word list. Null arguments do nothing.
void removeSongWords(SongLyrics* record, Song* song, WordIndex* index);

} // namespace Tonvale
