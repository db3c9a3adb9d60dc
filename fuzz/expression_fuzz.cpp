// Parses arbitrary text as an expression, then evaluates, prints, copies and
// deletes the tree against a small library; its compiled program must give
// every value (to the bit) and flag the tree gives, or the run aborts. Inputs that begin with a
// line "powerwords" load the lines up to a line "%%" as a power-words file first. Nothing may
// crash, hang, leak or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "expression/compiled_expression.h"
#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/expression_filter.h"
#include "expression/parse_expression.h"
#include "expression/power_words.h"
#include "expression/word_table.h"
#include "foundation/platform_layer.h"
#include "fuzz_input_file.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/song_table.h"
#include "library/model/user_playlist.h"
#include "library/records/genre.h"
#include "library/similarity/song_collector.h"

using namespace Tonvale;

namespace {

struct Library {
    Engine engine{nullptr, false, false};
    Song* songs[2] = {};
    SongCollector collector;

    Library() {
        for (int k = 0; k < 2; ++k) {
            auto song = std::make_unique<Song>();
            song->directory = engine.internText(L"/music");
            song->fileName = engine.internText(k ? L"b.mp3" : L"a.mp3");
            song->setTitle(k ? L"Second" : L"First");
            song->genre = engine.getGenre(L"Rock", nullptr);
            song->artist = engine.getArtist(k ? L"Various Artists" : L"Band", nullptr);
            song->year = static_cast<int16_t>(1990 + k);
            song->fileSize = 5000000;
            song->setUserField(Song::FieldUserFields, L"mood", L"12 calm");
            Song* added = song.get();
            std::vector<std::unique_ptr<Song>> batch;
            batch.push_back(std::move(song));
            engine.addSongs(std::move(batch));
            added->setAlbum(engine.getAlbum(L"Album", added, nullptr), &engine);
            songs[k] = added;
        }
        auto self = std::make_unique<ExpressionFilter>(parseExpression("filter \"F\"", 0), 1);
        self->name = L"F";
        engine.addSongFilter(std::move(self));
        auto plain = std::make_unique<ExpressionFilter>(parseExpression("year > 1990", 0), 1);
        plain->name = L"G";
        engine.addSongFilter(std::move(plain));
        auto playlist = std::make_unique<UserPlaylist>();
        playlist->setName(L"P");
        playlist->references.push_back({L"/music/a.mp3", nullptr});
        engine.addPlaylist(std::move(playlist));
    }
};

Library& library() {
    static Library* shared = new Library();
    return *shared;
}

void exercise(const std::string& text) {
    std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
    if (!tree) return;
    Library& lib = library();
    for (Song* song : lib.songs) {
        ExpressionContext context(&lib.engine, song);
        context.seeds = {lib.songs[0], lib.songs[1]};
        context.seedIndex = 1;
        context.collector = &lib.collector;
        context.evaluate(tree.get());
        context.evaluateToText(tree.get());
        ExpressionContext bare(nullptr, song);
        bare.evaluateToText(tree.get());
    }
    // After the walk above, so both ways see what it resolved.
    const CompiledExpression compiled(tree.get());
    Song* items[] = {lib.songs[0], lib.songs[1], nullptr};
    for (Song* song : items) {
        for (Engine* engine : {&lib.engine, static_cast<Engine*>(nullptr)}) {
            ExpressionContext byTree(engine, song), byProgram(engine, song);
            for (ExpressionContext* context : {&byTree, &byProgram}) {
                context->seeds = {lib.songs[0], lib.songs[1]};
                context->seedIndex = 1;
                context->collector = &lib.collector;
                context->now = 1200000000;
            }
            const double expected = byTree.evaluate(tree.get());
            const double got = byProgram.evaluate(compiled);
            if (std::memcmp(&expected, &got, sizeof got) != 0 ||
                byTree.errorFlags != byProgram.errorFlags) {
                std::fprintf(stderr, "compiled %g (flags %d), tree %g (flags %d): %s\n", got,
                             byProgram.errorFlags, expected, byTree.errorFlags, text.c_str());
                std::abort();
            }
        }
    }
    countSeedReferences(tree.get());
    const std::string printed = tree->toString();
    // Copies drop the parser's weight surcharges, so a copy may order its
    // and/or operands differently once; a copy of a copy never does.
    std::unique_ptr<Expression> copy(tree->clone());
    tree.reset();
    std::unique_ptr<Expression> second(copy->clone());
    if (second->toString() != copy->toString()) std::abort();
    std::unique_ptr<Expression> again(parseExpression(printed.c_str(), 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    static const std::string header = "powerwords\n";
    if (input.compare(0, header.size(), header) == 0) {
        const size_t end = input.find("\n%%\n");
        const std::string file = input.substr(
            header.size(), end == std::string::npos ? std::string::npos : end - header.size());
        input = end == std::string::npos ? std::string() : input.substr(end + 4);
        if (fuzz_input::writeInput(reinterpret_cast<const uint8_t*>(file.data()), file.size())) {
            clearExpressionColumns();
            loadPowerWords(toWideString(fuzz_input::inputPath()));
        }
    } else if (!powerWords().empty() || !expressionAliases().empty()) {
        loadPowerWords(L"/nonexistent/powerwords.txt");
    }
    acousticWordsEnabled = !input.empty() && (input[0] & 1);
    // The text ends at the first NUL, as the parser reads it.
    exercise(input.c_str());
    if (!input.empty()) {
        Library& lib = library();
        Song* song = lib.songs[0];
        getSongFieldText(song, ColumnFirstExpression, false);
    }
    return 0;
}
