/*
 * Compares songs by their lyric records. The words of the seed records are looked up in the word
 * index and given weights; LyricDistance then subtracts what a song shares from the sum of the
 * weights, while findSimilarLyrics adds up the shared part to rank songs found through the index.
 * LyricStyleDistance needs no index and compares style values with one seed record. A word's
 * position in the sorted word list ties counts, ratings and skip flags together, so they must come
 * from the same list.
 */
#include "mixing/lyric_distance.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "library/lyrics/lyric_statistics.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/word_index.h"
#include "library/records/music_data.h"
#include "library/records/song_lyrics.h"

namespace Tonvale {

// A LyricDistance reads this only in its constructor, so a change affects only distances built
// afterwards; findSimilarLyrics reads it on each call.
bool skipNumericWords = true;

namespace {

// Far above the limit at which MixEngine::collect drops scores, so songs without lyrics are not
// offered there.
constexpr double noLyricsDistance = 1e12;
// The style value that holds the song's word count.
constexpr int wordCountStyle = 9;

bool takesPart(const std::string& word) {
    return !(skipNumericWords && isNumericWord(word));
}

std::vector<const SongLyrics*> seedRecords(const std::vector<MusicData*>& items) {
    std::vector<const SongLyrics*> records;
    for (MusicData* item : items)
        if (const SongLyrics* record = lyricsOf(item)) records.push_back(record);
    return records;
}

std::vector<std::string> distinctWords(const std::vector<const SongLyrics*>& records) {
    std::set<std::string> words;
    for (const SongLyrics* record : records)
        words.insert(record->words.begin(), record->words.end());
    return std::vector<std::string>(words.begin(), words.end());
}

// The weights of the words given the counts of the records.
void rateWith(const RatedWordCounts& counts, const std::vector<std::string>& words,
              const std::vector<const SongLyrics*>& records,
              std::vector<std::unique_ptr<WordRating>>& out) {
    std::vector<double> sums(words.size(), 0.0);
    std::vector<int> users(words.size(), 0);
    for (const SongLyrics* record : records) {
        const auto* found = counts.find(record);
        // A record without hits still counts in n below and so lowers the weights.
        if (!found) continue;
        for (const auto& [position, count] : *found) {
            if (count <= 0) continue;
            sums[size_t(position)] += wordFrequency(count, *record);
            ++users[size_t(position)];
        }
    }
    // Take two records, one of which uses a word 5 times in 100 words: half the records use it,
    // its mean frequency is 0.05 / 2 = 0.025, and the weight is 0.5 * 0.025 = 0.0125.
    const double n = double(records.size());
    for (size_t i = 0; i < words.size(); ++i) {
        auto rating = std::make_unique<WordRating>();
        rating->word = words[i];
        rating->weight = n > 0 ? (users[i] / n) * (sums[i] / n) : 0.0;
        out.push_back(std::move(rating));
    }
}

} // namespace

RatedWordCounts::RatedWordCounts(const WordIndex* index, const std::vector<std::string>& words) {
    // Without an index the map stays empty, find answers null for every record and all weights
    // come out 0.
    if (!index) return;
    for (size_t i = 0; i < words.size(); ++i) {
        auto found = index->words.find(words[i]);
        if (found == index->words.end()) continue;
        for (const WordHits& hit : found->second) {
            const SongLyrics* record = lyricsOf(hit.song);
            if (record) counts_[record].emplace_back(int(i), hit.count);
        }
    }
}

const std::vector<std::pair<int, int>>* RatedWordCounts::find(const SongLyrics* record) const {
    auto found = counts_.find(record);
    return found == counts_.end() ? nullptr : &found->second;
}

const SongLyrics* lyricsOf(const MusicData* item) {
    if (!item || item->getDataKind() != 2) return nullptr;
    const Song* song = dynamic_cast<const Song*>(item);
    return song ? song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics) : nullptr;
}

double wordFrequency(int occurrences, const SongLyrics& record) {
    const int words = record.style[wordCountStyle];
    return words == 0 ? 0.0 : double(occurrences) / double(words);
}

// True for an empty word too, since all_of holds on an empty range; "24-7" counts as numeric,
// "2nd" does not.
bool isNumericWord(const std::string& word) {
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.';
    });
}

double LyricStyleDistance::getDistance(MusicData* item) {
    const SongLyrics* record = lyricsOf(item);
    if (!record || !seed) return noLyricsDistance;
    double sum = 0;
    for (int i = 0; i < SongLyrics::styleCount; ++i) {
        const double d = double(seed->style[i]) - double(record->style[i]);
        sum += d * d;
    }
    // The square root is left out; it would not change the ranking.
    return sum;
}

LyricDistance::LyricDistance(const WordIndex* wordIndex, std::vector<const SongLyrics*> seeds)
    : index(wordIndex), seedLyrics(std::move(seeds)) {
    // The order matters: the counts need the word list, the ratings need the counts, and the flags
    // need the ratings. The total is the distance of a song that shares no counted word.
    const std::vector<std::string> words = distinctWords(seedLyrics);
    counts_ = std::make_unique<RatedWordCounts>(index, words);
    rateWith(*counts_, words, seedLyrics, ratings);
    counted_.resize(ratings.size());
    for (size_t i = 0; i < ratings.size(); ++i) {
        counted_[i] = takesPart(ratings[i]->word);
        if (counted_[i]) total += ratings[i]->weight;
    }
}

double LyricDistance::getDistance(MusicData* item) {
    const SongLyrics* record = lyricsOf(item);
    if (!record) return noLyricsDistance;
    // Each word adds at most its weight, so heavier use gains nothing: with a weight of 0.0125, 3
    // uses in 100 words add 0.0125, not 0.03. Counts are looked up by the record's address, so the
    // records must stay in place while the distance is in use.
    double shared = 0;
    if (const auto* found = counts_->find(record))
        for (const auto& [position, count] : *found)
            if (counted_[size_t(position)])
                shared +=
                    std::min(wordFrequency(count, *record), ratings[size_t(position)]->weight);
    return total - shared;
}

std::unique_ptr<LyricStyleDistance> newLyricStyleDistance(const std::vector<MusicData*>& items) {
    for (MusicData* item : items)
        if (const SongLyrics* record = lyricsOf(item))
            return std::make_unique<LyricStyleDistance>(record);
    return nullptr;
}

std::unique_ptr<LyricStyleDistance> newLyricStyleDistance(MusicData* item) {
    return newLyricStyleDistance(std::vector<MusicData*>{item});
}

std::unique_ptr<LyricDistance> newLyricDistance(const Engine& engine,
                                                const std::vector<MusicData*>& items) {
    return std::make_unique<LyricDistance>(engine.wordIndex.get(), seedRecords(items));
}

std::unique_ptr<LyricDistance> newLyricDistance(const Engine& engine, MusicData* item) {
    return newLyricDistance(engine, std::vector<MusicData*>{item});
}

void rateWords(const WordIndex* index, const std::vector<const SongLyrics*>& records,
               std::vector<std::unique_ptr<WordRating>>& out) {
    const std::vector<std::string> words = distinctWords(records);
    rateWith(RatedWordCounts(index, words), words, records, out);
}

void findSimilarLyrics(const WordIndex* index, std::vector<Song*>& out,
                       const std::vector<Song*>& seeds) {
    std::vector<const SongLyrics*> records;
    for (Song* seed : seeds)
        if (const SongLyrics* record = lyricsOf(seed)) records.push_back(record);
    std::vector<std::unique_ptr<WordRating>> ratings;
    rateWords(index, records, ratings);

    // Cleared only after the seeds were read, so both parameters may name the same list. Without
    // an index it stays empty.
    out.clear();
    if (!index) return;
    std::vector<BasicSongScore> scores;
    std::unordered_map<Song*, size_t> positions;
    for (const auto& rating : ratings) {
        if (!takesPart(rating->word)) continue;
        auto found = index->words.find(rating->word);
        if (found == index->words.end()) continue;
        for (const WordHits& hit : found->second) {
            const SongLyrics* record = lyricsOf(hit.song);
            // A single use earns nothing here, unlike in LyricDistance.
            if (hit.count == 1 || !record) continue;
            // The map holds each song's slot in scores; scores.size() is the right slot only
            // because the push follows at once.
            auto [place, fresh] = positions.emplace(hit.song, scores.size());
            if (fresh) scores.push_back(BasicSongScore{0.0, hit.song});
            scores[place->second].score +=
                std::min(wordFrequency(hit.count, *record), rating->weight);
        }
    }
    // Stable: equal scores keep the order in which the songs first scored.
    std::stable_sort(scores.begin(), scores.end(), BasicScoreCompare());
    for (const BasicSongScore& score : scores)
        out.push_back(score.song);
}

} // namespace Tonvale
