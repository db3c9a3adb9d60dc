// The expression language: the parse of a 2 KiB filter text, of 400,000
// joined literals and of 10,000 alternatives, and a ten-condition filter
// over 100,000 songs. Printed, never judged.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/song_library_fixture.h"
#include "expression/compiled_expression.h"
#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "library/model/song.h"

namespace {

using namespace Tonvale;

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

// 400,000 short literals in a row (1.6 MB), joined into one text.
void BM_Parse400kJoinedLiterals(benchmark::State& state) {
    std::string text;
    for (int k = 0; k < 400000; ++k)
        text += "\"ab\"";
    int64_t parsed = 0;
    for (auto _ : state) {
        std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
        parsed += tree != nullptr;
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["parsed"] = static_cast<double>(parsed);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse400kJoinedLiterals)->Unit(benchmark::kMillisecond)->Iterations(1);

// A host's filter for a selection of artists: 10,000 alternatives.
void BM_Parse10kAlternatives(benchmark::State& state) {
    std::string text = "artist is \"artist 0\"";
    for (int k = 1; k < 10000; ++k)
        text += " or artist is \"artist " + std::to_string(k) + "\"";
    int64_t parsed = 0;
    for (auto _ : state) {
        std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
        parsed += tree != nullptr;
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["parsed"] =
        benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse10kAlternatives)->Unit(benchmark::kMillisecond);

void BM_TenConditionFilter100kSongs(benchmark::State& state) {
    const benchlibrary::Library& library = benchlibrary::library();
    std::unique_ptr<Expression> filter(parseExpression(
        "year > 1970 and genre != \"Jazz\" and bitrate >= 96 and seconds < 9 minutes and "
        "not hasimage and enabled and artist contains \"artist\" and title startswith \"a song\" "
        "and dateadded > 1000000000 and (rating < 5 or year < 2030)",
        0));
    const bool ahead = state.range(0) != 0;
    // The tree's own evaluation, or its compiled program (built each pass,
    // as a selection over a library builds it).
    const bool compiled = state.range(1) != 0;
    int64_t matched = 0;
    for (auto _ : state) {
        ExpressionContext context(nullptr, static_cast<Song*>(nullptr));
        const CompiledExpression program(compiled ? filter.get() : nullptr);
        matched = 0;
        const size_t count = library.songs.size();
        for (size_t i = 0; i < count; ++i) {
            // As selectSongsByExpression walks its songs: the records and
            // then what they point to are fetched a few songs ahead.
            if (ahead) prefetchSongsAhead(library.songs, i);
            context.currentSong = library.songs[i].get();
            const double value =
                compiled ? context.evaluate(program) : context.evaluate(filter.get());
            if (value != 0) ++matched;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * benchlibrary::songCount);
}
BENCHMARK(BM_TenConditionFilter100kSongs)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ahead", "compiled"})
    ->Unit(benchmark::kMillisecond);

} // namespace
