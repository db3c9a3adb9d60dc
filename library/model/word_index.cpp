/*
 * Maps each lyric word to the songs that use it, and keeps that map in step with the word lists in
 * the songs' lyric records. Removal walks a record's list to find the hits to drop, so a hit whose
 * word the list lacks would be left behind. Saved hits name their songs by position in the
 * engine's song list, so the songs, in the same order, and their lyric records must be in place
 * before the index is read.
 */
#include "library/model/word_index.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "foundation/platform_layer.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/song_lyrics.h"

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
    // Cleared only after the loop, which needs the list to find the song's hits. With a null index
    // the early return leaves the list untouched.
    record->words.clear();
}

void removeSongFromIndex(WordIndex* index, Song* song) {
    if (!song) return;
    removeSongWords(song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics), song, index);
}

void writeWordIndex(const WordIndex& index, DataOutput& output, const Engine& engine,
                    StringWriteTable& strings) {
    output.writeByte(1);
    // Words without hits are counted too; they are written with a hit count of 0 and dropped again
    // by readWordIndex.
    output.writeInt(int32_t(index.words.size()));
    // One table of positions: a look-up per hit by location would cost a
    // search of the song list for each of millions of hits.
    std::unordered_map<const Song*, int32_t> positions;
    positions.reserve(engine.songs.size());
    for (size_t i = 0; i < engine.songs.size(); ++i)
        positions.emplace(engine.songs[i].get(), int32_t(i));
    std::vector<std::pair<int32_t, int32_t>> kept;
    for (const auto& entry : index.words) {
        std::wstring wide = toWideString(entry.first);
        writeStringRef(output, wide.c_str(), strings);
        // The hits are gathered first because their number is written ahead of them: 3 hits, one
        // of them for a song outside the engine, give the count 2 and two pairs.
        kept.clear();
        for (const WordHits& hit : entry.second) {
            auto found = positions.find(hit.song);
            if (found != positions.end()) kept.emplace_back(found->second, hit.count);
        }
        output.writeInt(int32_t(kept.size()));
        for (const auto& hit : kept) {
            output.writeInt(hit.first);
            output.writeInt(hit.second);
        }
    }
}

std::unique_ptr<WordIndex> readWordIndex(DataInput& input, const Engine& engine,
                                         StringReadTable& strings) {
    if (input.readByte() != 1) throw "unsupported version";
    int32_t count = input.readInt();
    if (input.failed()) return initWordIndex();
    // A word takes at least its 4-byte reference and its hit count.
    if (!fitsRemaining(input, count, 8)) throw "Bad word index";
    auto index = initWordIndex();
    std::unordered_set<const Song*> seen; // one hit per song and word
    for (int32_t i = 0; i < count && !input.failed(); ++i) {
        std::string word = toNarrowStringOrEmpty(readStringRef(input, strings));
        int32_t hitCount = input.readInt();
        // A stream that ends early keeps the words gathered so far.
        if (input.failed()) break;
        if (!fitsRemaining(input, hitCount, 8)) throw "Bad word index";
        std::vector<WordHits> hits;
        seen.clear();
        for (int32_t h = 0; h < hitCount && !input.failed(); ++h) {
            // Both numbers are read before any test, so a dropped hit does not shift the reading
            // of the next one.
            int32_t position = input.readInt();
            int32_t times = input.readInt();
            Song* song = engine.getSongByIndex(position, true);
            if (!song) continue;
            // Only a song whose lyric record lists the word keeps the hit,
            // so that removing the song's words takes the hit out again.
            auto* record = song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics);
            // The search relies on the record's words being in ascending order.
            if (!record || !std::binary_search(record->words.begin(), record->words.end(), word))
                continue;
            if (seen.insert(song).second) hits.push_back(WordHits{song, times});
        }
        // A word stored twice keeps its first list.
        if (!hits.empty()) index->words.emplace(std::move(word), std::move(hits));
    }
    return index;
}

int hitCount(const WordIndex* index, const std::string& word, const SongLyrics* record) {
    if (!index || !record) return 0;
    auto found = index->words.find(word);
    if (found == index->words.end()) return 0;
    // The word is found by a map look-up, but its hits are scanned one by one and matched by the
    // address of the lyric record.
    for (const WordHits& hit : found->second)
        if (hit.song && hit.song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics) == record)
            return hit.count;
    return 0;
}

} // namespace Tonvale
