/*
 * Maintains the map from lyric words to the songs using them. Removal is driven by the song's own
 * lyrics record, so only that record's words are looked up instead of the whole index.
 */
#include "library/word_index.h"

#include <algorithm>

#include "library/song_lyrics.h"

namespace Tonvale {

std::unique_ptr<WordIndex> initWordIndex() {
    return std::make_unique<WordIndex>();
}

void clearWordIndex(WordIndex& index) {
    index.words.clear();
}

void removeSongWords(SongLyrics* record, Song* song, WordIndex* index) {
    if (!record || !index) return;
    for (const std::string& word : record->words) {
        auto found = index->words.find(word);
        if (found == index->words.end()) continue;
        auto& hits = found->second;
        hits.erase(std::remove_if(hits.begin(), hits.end(),
                                  [&](const WordHits& hit) { return hit.song == song; }),
                   hits.end());
    }
    // Emptied last, since this list is the only guide to the song's entries; a second call then
    // finds nothing to do.
    record->words.clear();
}

} // namespace Tonvale
