// A five-row song filter over 100,000 songs, and lyric distances from one
// song to 10,000 songs with lyrics. Printed, never judged.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/song_library_fixture.h"
#include "library/model/song_filter.h"
#include "library/model/word_index.h"
#include "library/records/song_lyrics.h"
#include "mixing/lyric_distance.h"

namespace {

using namespace Tonvale;
using benchlibrary::library;
using benchlibrary::Library;

// Text, number, number, date and flag rows; all or any must hold.
void fiveRowFilter(benchmark::State& state) {
    Library& lib = library();
    setenv("TZ", "UTC", 1);
    SongFilter filter(songFilterKindStored);
    filter.setRows({ColumnArtist, ColumnYear, ColumnRating, ColumnDateAdded, ColumnHasLyrics},
                   {0, 4, 2, 2, 1}, {L"artist 1", L"1970", L"2", L"01/01/2005", L""},
                   {L"", L"1999", L"", L"", L""}, state.range(0) != 0);
    const bool ahead = state.range(1) != 0;
    for (auto _ : state) {
        int passed = 0;
        const size_t count = lib.songs.size();
        for (size_t i = 0; i < count; ++i) {
            // As the library filter walks its songs: the records and what
            // they point to are fetched ahead while this one is tested.
            if (ahead) prefetchSongsAhead(lib.songs, i);
            passed += filter.matches(nullptr, lib.songs[i].get());
        }
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * benchlibrary::songCount);
}
BENCHMARK(fiveRowFilter)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->ArgNames({"all", "ahead"})
    ->Unit(benchmark::kMillisecond);

// The floor under any filter: reading each song's artist name once.
void touchEverySong(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        size_t characters = 0;
        for (const auto& song : lib.songs)
            characters += song->artist ? song->artist->getName()[0] : 0;
        benchmark::DoNotOptimize(characters);
    }
    state.SetItemsProcessed(state.iterations() * benchlibrary::songCount);
}
BENCHMARK(touchEverySong)->Unit(benchmark::kMillisecond);

// 10,000 songs of 120 words each, 60 distinct, drawn from 5,000 words with
// a skew towards the common ones, as lyrics are.
struct LyricLibrary {
    LyricLibrary() {
        std::srand(7);
        std::vector<std::string> vocabulary;
        for (int k = 0; k < 5000; ++k)
            vocabulary.push_back("word" + std::to_string(k));
        for (int k = 0; k < 10000; ++k) {
            auto song = std::make_unique<Song>();
            auto* record = new SongLyrics();
            std::map<std::string, int> counts;
            while (counts.size() < 60) {
                const int r = std::rand() % 5000;
                counts[vocabulary[size_t(r * r / 5000)]] += 1 + std::rand() % 3;
            }
            int total = 0;
            for (const auto& [word, count] : counts) {
                record->words.push_back(word);
                index.words[word].push_back(WordHits{song.get(), count});
                total += count;
            }
            record->style[9] = int16_t(total);
            song->setCustomFieldPointer(Song::FieldLyrics, record);
            songs.push_back(std::move(song));
        }
    }
    WordIndex index;
    std::vector<std::unique_ptr<Song>> songs;
};

void lyricDistances(benchmark::State& state) {
    static LyricLibrary* lib = new LyricLibrary();
    for (auto _ : state) {
        LyricDistance distance(&lib->index, {lyricsOf(lib->songs.front().get())});
        double sum = 0;
        for (const auto& song : lib->songs)
            sum += distance.getDistance(song.get());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(lib->songs.size()));
}
BENCHMARK(lyricDistances)->Unit(benchmark::kMillisecond);

} // namespace
