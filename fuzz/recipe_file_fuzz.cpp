// Arbitrary bytes as a recipe file: what loads is listed, and every recipe
// mixes and remixes a small library from two seeds, so that the spices and
// constraints built from the file run too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "mixing/recipe_book.h"
#include "mixing/recipe_mixes.h"

namespace {

// Built on the first call and kept for the life of the process, so later inputs share one library
// and do not pay for building it again.
Tonvale::Engine& library() {
    static Tonvale::Engine* engine = [] {
        auto* made = new Tonvale::Engine(nullptr, false, false);
        std::vector<std::unique_ptr<Tonvale::Song>> batch;
        for (int k = 0; k < 8; ++k) {
            auto song = std::make_unique<Tonvale::Song>();
            const std::wstring name = std::to_wstring(k);
            song->directory = made->internText(L"/m");
            song->fileName = made->internText((name + L".mp3").c_str());
            song->setTitle(name.c_str());
            song->year = static_cast<int16_t>(1990 + k);
            song->duration = 200;
            song->fileSize = 1 << 20;
            song->flags |= Tonvale::Song::Analyzed;
            // The values grow as squares: song 0 is all 0, song 5 all 25 and song 7 all 49, so no
            // two songs have the same analysis.
            for (int16_t& value : song->analysis)
                value = static_cast<int16_t>(k * k);
            batch.push_back(std::move(song));
        }
        // The batch is moved into the engine, so later code reaches the songs through
        // engine.songs.
        made->addSongs(std::move(batch));
        return made;
    }();
    return *engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    if (!fuzz_input::writeInput(data, size)) return 0;
    RecipeBook book;
    if (!book.load(fuzz_input::inputPath())) return 0;
    book.getRecipeNames();
    book.hasControls();
    Tonvale::Engine& engine = library();
    // These pointers are borrowed from the engine. Index 5 needs at least six songs, and library()
    // adds eight.
    const std::vector<Tonvale::MusicData*> seeds = {engine.songs[0].get(), engine.songs[5].get()};
    for (auto& recipe : book.recipes) {
        book.findRecipe(recipe->name);
        recipe->setStyleAndVariety(15, 0);
        std::vector<Tonvale::Song*> out;
        Tonvale::mixSongs(&engine, seeds, out, nullptr, recipe.get(), 5, 0, true, false, 1, 0);
        // Flipped so that the remix runs with the opposite setting from the mix. The recipe
        // belongs to this run's book, so the change does not reach the next input.
        recipe->aggregate = !recipe->aggregate;
        // Built from the seeds and the songs the mix put in out, so the mix has to come first.
        BySongs remembered(seeds, out, L"", 0);
        Tonvale::remixBySongs(&engine, remembered, nullptr, recipe.get(), 5, 0, 1, 0, true);
    }
    return 0;
}
