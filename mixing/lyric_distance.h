#pragma once
// Song distances by lyrics: by the style values of the lyric records, and by
// the words songs share with seed songs, weighted by how characteristic each
// word is of the seeds; a ranking by shared words; and the word overlap of
// two plain texts.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/lyrics/word_overlap.h"
#include "library/model/song_distance.h"

namespace Tonvale {

class Engine;
class MusicData;
class Song;
class SongLyrics;
struct WordIndex;

// While on (the default), rated words made only of digits and "+,-." take no
// part in the lyric distance or the ranking. Process-wide; a host sets it.
extern bool skipNumericWords;

struct WordRating {
    std::string word;
    double weight = 0;
};

// How often each rated word occurs in each song that uses it, gathered from
// the index once so that a distance reads a song's counts without walking
// every word's whole hit list.
class RatedWordCounts {
public:
    RatedWordCounts(const WordIndex* index, const std::vector<std::string>& words);
    // (position in the word list, count) of every listed word the song's
    // record uses; null when it uses none.
    const std::vector<std::pair<int, int>>* find(const SongLyrics* record) const;

private:
    std::unordered_map<const SongLyrics*, std::vector<std::pair<int, int>>> counts_;
};

class LyricStyleDistance : public SongDistance {
public:
    explicit LyricStyleDistance(const SongLyrics* seed) : seed(seed) {}
    // 1e12 for an item without a lyric record.
    double getDistance(MusicData* item) override;
    const char* getName() const override { return "LyricStyleDistance"; }

    const SongLyrics* seed; // not owned
};

class LyricDistance : public SongDistance {
public:
    LyricDistance(const WordIndex* index, std::vector<const SongLyrics*> seeds);
    // total minus the shared frequency of the rated words; 1e12 for an item
    // without a lyric record.
    double getDistance(MusicData* item) override;
    const char* getName() const override { return "LyricDistance"; }

    const WordIndex* index;                    // not owned
    std::vector<const SongLyrics*> seedLyrics; // not owned
    std::vector<std::unique_ptr<WordRating>> ratings;
    double total = 0;

private:
    std::unique_ptr<RatedWordCounts> counts_;
    std::vector<bool> counted_; // per rating: takes part (not a skipped number)
};

struct BasicSongScore {
    double score = 0;
    Song* song = nullptr;
};
struct BasicScoreCompare {
    bool operator()(const BasicSongScore& a, const BasicSongScore& b) const {
        return a.score < b.score;
    }
};

// The song's lyric record, or null (also for items that are not songs).
const SongLyrics* lyricsOf(const MusicData* item);
// The word's occurrences in the song per word of its lyrics; 0 without words.
double wordFrequency(int occurrences, const SongLyrics& record);
// Made only of digits and "+,-.".
bool isNumericWord(const std::string& word);

// The first item that is a song with a lyric record is the seed; null when
// there is none.
std::unique_ptr<LyricStyleDistance> newLyricStyleDistance(const std::vector<MusicData*>& items);
std::unique_ptr<LyricStyleDistance> newLyricStyleDistance(MusicData* item);
// The seeds are the items that are songs with a lyric record.
std::unique_ptr<LyricDistance> newLyricDistance(const Engine& engine,
                                                const std::vector<MusicData*>& items);
std::unique_ptr<LyricDistance> newLyricDistance(const Engine& engine, MusicData* item);

// The distinct words of the records in ascending byte order, each weighted by
// the share of records using it times their mean frequency of it.
void rateWords(const WordIndex* index, const std::vector<const SongLyrics*>& records,
               std::vector<std::unique_ptr<WordRating>>& out);
// Songs scoring by the seeds' rated words they use more than once, best last.
void findSimilarLyrics(const WordIndex* index, std::vector<Song*>& out,
                       const std::vector<Song*>& seeds);

} // namespace Tonvale
