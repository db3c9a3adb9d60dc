// The expression language: the parse of a 2 KiB filter text, and a
// ten-condition filter over 100,000 songs. Printed, never judged.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "library/album.h"
#include "library/artist.h"
#include "library/genre.h"
#include "library/song.h"

namespace {

using namespace Tonvale;

constexpr int songCount = 100000;

// Conditions of the kinds a smart filter holds, joined until the text
// reaches 2 KiB.
std::string filterText(size_t length) {
    static const char* conditions[] = {
        "year > 1990",
        "genre = \"Rock\"",
        "artist contains \"beat\"",
        "dateadded > now - 2 weeks",
        "not hasimage",
        "bitrate >= 128",
        "title startswith \"the\"",
        "seconds < 6 minutes",
        "playcount = 0",
        "(rating > 3 or album endswith \"live\")",
    };
    std::string text = conditions[0];
    for (size_t k = 1; text.size() < length; ++k) {
        text += k % 3 ? " and " : " or ";
        text += conditions[k % 10];
    }
    return text;
}

void BM_Parse2KiBFilter(benchmark::State& state) {
    const std::string text = filterText(2048);
    for (auto _ : state) {
        std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse2KiBFilter)->Unit(benchmark::kMicrosecond);

struct Library {
    Library() {
        for (int k = 0; k < 20; ++k) {
            genres.push_back(std::make_unique<Genre>());
            genres.back()->setName(k ? (L"Genre " + std::to_wstring(k)).c_str() : L"Rock");
        }
        for (int k = 0; k < 1000; ++k) {
            artists.push_back(std::make_unique<Artist>());
            artists.back()->setName((L"The Artist " + std::to_wstring(k)).c_str());
        }
        for (int k = 0; k < songCount / 10; ++k) {
            albums.push_back(std::make_unique<Album>());
            albums.back()->setName((L"Album number " + std::to_wstring(k)).c_str());
        }
        for (int k = 0; k < songCount; ++k) {
            songs.push_back(std::make_unique<Song>());
            Song& song = *songs.back();
            song.setTitle((L"The song title " + std::to_wstring(k)).c_str());
            song.directory = L"/home/someone/Music";
            song.artist = artists[k % artists.size()].get();
            song.album = albums[k / 10].get();
            song.genre = genres[k % genres.size()].get();
            song.year = static_cast<int16_t>(1960 + k % 60);
            song.bitRate = static_cast<int16_t>(64 + k % 256);
            song.duration = static_cast<int16_t>(60 + k % 600);
            song.addedTime = 1700000000 + k;
        }
    }
    std::vector<std::unique_ptr<Genre>> genres;
    std::vector<std::unique_ptr<Artist>> artists;
    std::vector<std::unique_ptr<Album>> albums;
    std::vector<std::unique_ptr<Song>> songs;
};

void BM_TenConditionFilter100kSongs(benchmark::State& state) {
    static Library library;
    std::unique_ptr<Expression> filter(parseExpression(
        "year > 1970 and genre != \"Jazz\" and bitrate >= 96 and seconds < 9 minutes and "
        "not hasimage and enabled and artist contains \"artist\" and title startswith \"the\" "
        "and dateadded > 1600000000 and (rating < 5 or year < 2030)",
        0));
    int64_t matched = 0;
    for (auto _ : state) {
        ExpressionContext context(nullptr, static_cast<Song*>(nullptr));
        matched = 0;
        for (const auto& song : library.songs) {
            context.currentSong = song.get();
            if (context.evaluate(filter.get()) != 0) ++matched;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * songCount);
}
BENCHMARK(BM_TenConditionFilter100kSongs)->Unit(benchmark::kMillisecond);

} // namespace
