// Mix timings on a generated library of 100,000 analysed songs: a plain mix
// from one seed, a remix, a path mix of three seeds, an interpolated path of
// 20 and of 100 songs, a distance chain of 100 songs, and a recipe mix with
// two constraints.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "library/model/artist.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "mixing/mix_entries.h"
#include "mixing/path_mixes.h"
#include "mixing/playlist_ordering.h"
#include "mixing/recipe_book.h"
#include "mixing/recipe_mixes.h"

namespace {

using namespace Tonvale;

constexpr int analysedSongs = 100000;

// 1,000 artists of 100 songs; analysis values from a fixed generator, in
// clusters so that neighbourhoods look like a real library's.
struct MixLibrary {
    // Artists come first because each song takes a pointer into engine.artists. The generator
    // starts from a constant, so every run of the program gets the same analysis values.
    MixLibrary() : engine(nullptr, false, false) {
        uint32_t state = 12345;
        auto next = [&state]() {
            // Unsigned arithmetic wraps at 32 bits by definition. The low bits of such a generator
            // repeat after short periods, so the shift drops eight of them and leaves a value
            // below 16,777,216.
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        for (int k = 0; k < 1000; ++k) {
            auto artist = std::make_unique<Artist>();
            artist->setName((L"Artist " + std::to_wstring(k)).c_str());
            artist->serverArtistId = k + 1;
            engine.artists.push_back(std::move(artist));
        }
        for (int k = 0; k < analysedSongs; ++k) {
            auto song = std::make_unique<Song>();
            song->setTitle((L"Song " + std::to_wstring(k)).c_str());
            // Song 4711 gets artist 711. The pointer stays good while the vectors grow, because
            // each artist is its own heap object.
            song->artist = engine.artists[size_t(k) % 1000].get();
            song->flags = Song::Analyzed;
            song->duration = static_cast<int16_t>(120 + k % 300);
            song->fileSize = 3000000 + k;
            // One cluster start per song, from 0 to 19,600 in steps of 400, shared by all its
            // values. Each value then adds 0 to 1,999, so neighbouring clusters overlap and the
            // largest possible value, 21,599, still fits in int16_t.
            int cluster = static_cast<int>(next() % 50) * 400;
            for (int16_t& value : song->analysis)
                value = static_cast<int16_t>(cluster + static_cast<int>(next() % 2000));
            engine.songs.push_back(std::move(song));
        }
    }
    // The engine keeps ownership. The index is not checked and must stay below analysedSongs.
    Song* song(size_t k) { return engine.songs[k].get(); }
    Engine engine;
};

MixLibrary& library() {
    // Built once on first use and not deleted, so the benchmarks share one library and its song
    // pointers hold until the process ends.
    static MixLibrary* shared = new MixLibrary();
    return *shared;
}

void plainMixFromOneSeed(benchmark::State& state) {
    MixLibrary& lib = library();
    // Seeded once before the loop: runs of the benchmark start from the same rand sequence, while
    // its iterations go on along that sequence instead of repeating one draw.
    srand(1);
    for (auto _ : state) {
        std::vector<Song*> out;
        mixSongs(&lib.engine, {lib.song(4711)}, out, nullptr, 0, 3, 20, 0, true, false, 2, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(plainMixFromOneSeed)->Unit(benchmark::kMillisecond);

void remixOfTwoSeeds(benchmark::State& state) {
    MixLibrary& lib = library();
    srand(2);
    std::vector<MusicData*> seeds = {lib.song(100), lib.song(60000)};
    std::vector<Song*> first;
    // The mix to be remixed is made before the loop, so its cost stays out of the timing.
    mixSongs(&lib.engine, seeds, first, nullptr, 0, 2, 20, 0, true, false, 2, 0);
    for (auto _ : state) {
        // Rebuilt from the same first mix each time, so no iteration starts from the result of the
        // one before. Its construction is part of the time.
        BySongs mix(seeds, first, L"", 0);
        remixBySongs(&lib.engine, mix, nullptr, 2, 20, 0, 2, 0);
        benchmark::DoNotOptimize(mix.songs.data());
    }
}
BENCHMARK(remixOfTwoSeeds)->Unit(benchmark::kMillisecond);

void pathMixOfThreeSeeds(benchmark::State& state) {
    MixLibrary& lib = library();
    srand(3);
    std::vector<Song*> seeds = {lib.song(10), lib.song(50000), lib.song(99999)};
    for (auto _ : state) {
        std::vector<Song*> path = mixPath(&lib.engine, seeds, nullptr, 0, 2, 20, 0, 2, 0);
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(pathMixOfThreeSeeds)->Unit(benchmark::kMillisecond);

// Each point between the two seeds takes the one closest song it may.
void interpolatedPath(benchmark::State& state) {
    MixLibrary& lib = library();
    std::vector<Song*> seeds = {lib.song(10), lib.song(99999)};
    // Takes the values given to Arg below, 20 and then 100.
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<Song*> path = mixInterpolatedPath(&lib.engine, seeds, nullptr, size, 0, 2, 0);
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(interpolatedPath)->ArgName("songs")->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

void orderByDistanceOf100Songs(benchmark::State& state) {
    MixLibrary& lib = library();
    srand(4);
    std::vector<Song*> songs;
    // The step of 997 spreads the picks over the library: the last is 99 * 997 = 98,703, still
    // inside it. As 997 shares no factor with 1,000, the hundred songs have a hundred different
    // artists.
    for (size_t k = 0; k < 100; ++k)
        songs.push_back(lib.song(k * 997));
    for (auto _ : state) {
        // The list is passed to be reordered, so each iteration takes a fresh copy; otherwise
        // later ones would be given a list already in order. Copying the hundred pointers is timed
        // too.
        std::vector<Song*> list = songs;
        orderByDistance(list, true, nullptr);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(orderByDistanceOf100Songs)->Unit(benchmark::kMillisecond);

// A recipe with a plain and a share constraint, read from a file the way a
// host would read it.
void recipeMixWithTwoConstraints(benchmark::State& state) {
    MixLibrary& lib = library();
    srand(5);
    char path[] = "/tmp/mix-bench-recipe-XXXXXX";
    // Creates the file and writes its real name into path, which the stream, the load and unlink
    // then use.
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before load opens it. The greater-than signs are written as XML entities.
    std::ofstream(path) << "<recipe name=\"Bench\"><constraint>seconds &gt; 150</constraint>"
                           "<constraint scale=\"100\" min=\"20\" max=\"50\">bytes &gt; "
                           "3050000</constraint></recipe>";
    RecipeBook book;
    const bool loaded = book.load(path);
    // Removed before the result is checked, so the file is gone on the failure path as well.
    unlink(path);
    // The empty test also guards the access to recipes[0] below, and recorded errors count as
    // failure even when load returned true.
    if (!loaded || book.recipes.empty() || !book.errors.empty()) {
        state.SkipWithError("recipe did not load");
        return;
    }
    // Borrowed from book, which must outlive the loop.
    Recipe* recipe = book.recipes[0].get();
    recipe->setStyleAndVariety(20, 0);
    for (auto _ : state) {
        std::vector<Song*> out;
        // The recipe stands where the plain mix passes 0 and 3. The seed song and the other
        // arguments are the same, so the two timings can be compared.
        mixSongs(&lib.engine, {lib.song(4711)}, out, nullptr, recipe, 20, 0, true, false, 2, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(recipeMixWithTwoConstraints)->Unit(benchmark::kMillisecond);

} // namespace
