// Song-table cell texts for a library of 100,000 songs: every column of every
// song, and each column on its own. Printed, never judged.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/song_library_fixture.h"
#include "library/model/song_table.h"

namespace {

using namespace Tonvale;
using benchlibrary::library;
using benchlibrary::Library;
using benchlibrary::songCount;

void everyColumn(benchmark::State& state) {
    Library& lib = library();
    const bool longDates = state.range(0) != 0;
    std::wstring text;
    for (auto _ : state) {
        size_t characters = 0;
        for (const auto& song : lib.songs)
            for (int column = 0; column < songColumnCount; ++column) {
                songFieldText(text, song.get(), column, longDates);
                characters += text.size();
            }
        benchmark::DoNotOptimize(characters);
    }
    state.SetItemsProcessed(state.iterations() * songCount * songColumnCount);
}
BENCHMARK(everyColumn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Each column for every song, through the call that returns a new text.
void oneColumn(benchmark::State& state) {
    Library& lib = library();
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        size_t characters = 0;
        for (const auto& song : lib.songs)
            characters += getSongFieldText(song.get(), column, true).size();
        benchmark::DoNotOptimize(characters);
    }
    state.SetItemsProcessed(state.iterations() * songCount);
}
BENCHMARK(oneColumn)->DenseRange(0, songColumnCount - 1)->Unit(benchmark::kMillisecond);

} // namespace
