#pragma once
// The library's lyric word index: for every word, the songs whose lyrics use
// it and how often. Derived data: a damaged entry is dropped, never fatal.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

class Engine;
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
// The same with the song's own lyric record.
void removeSongFromIndex(WordIndex* index, Song* song);

// Version 1, the word count, then per word (ascending) its text through the
// string table, the hit count and (song index, count) per hit. Hits of songs
// outside the engine are left out.
void writeWordIndex(const WordIndex& index, DataOutput& output, const Engine& engine,
                    StringWriteTable& strings);
// Only while the engine is loading. A version other than 1 throws
// "unsupported version"; counts the stream cannot hold throw "Bad word
// index". A hit whose song is missing, or whose song's lyric record does not
// list the word, is dropped, and a word left without hits too.
std::unique_ptr<WordIndex> readWordIndex(DataInput& input, const Engine& engine,
                                         StringReadTable& strings);

// The count under the word for the song with that lyric record; 0 without an
// index, word or entry.
int hitCount(const WordIndex* index, const std::string& word, const SongLyrics* record);

} // namespace Tonvale
