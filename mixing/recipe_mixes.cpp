/*
 * Builds song lists steered by a recipe, from given seeds or by regenerating a remembered mix. The
 * entries for genres, artists, albums and song pools draw seed songs and go through mixSongs,
 * which runs MixEngine::mix on an engine of its own and copies out the collector's songs. A recipe
 * either gives one distance for all seeds together, or one per seed; in that case each seed fills
 * its own collector and the merged finds are offered to a main one.
 */
#include "mixing/recipe_mixes.h"

#include "expression/expression_context.h"
#include "foundation/log_file.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "mixing/mix_engine.h"
#include "mixing/mix_entries.h"
#include "mixing/recipe.h"
#include "mixing/rejectors.h"

namespace Tonvale {

namespace {

std::vector<MusicData*> asItems(const std::vector<Song*>& songs) {
    return std::vector<MusicData*>(songs.begin(), songs.end());
}

// Collects with a distance the recipe gave; a recipe may give none.
void collectWith(MixEngine& mix, GenreFilter* filter, std::unique_ptr<SongDistance> distance,
                 SongCollector& into) {
    if (distance) mix.collect(filter, *distance, into);
}

// The pool comes by value, so drawing seeds from it changes no list of the caller. mixSongs gets
// false for remember because the last step here does that; passing it on would remember the mix
// twice.
void mixPool(Engine* engine, std::vector<Song*> pool, std::vector<Song*>& out, GenreFilter* filter,
             Recipe* recipe, int size, int unit, bool remember, int separation,
             int separationUnit) {
    if (pool.empty()) return;
    std::vector<Song*> seeds = drawPoolSeeds(pool);
    mixSongs(engine, asItems(seeds), out, filter, recipe, size, unit, false, false, separation,
             separationUnit);
    if (remember) rememberMix(asItems(seeds), out, 0);
}

} // namespace

// Takes the first engine added, or null when there is none, so addEngine has to come first. A new
// context replaces the old one together with the seeds set on it.
void MixEngine::createContext(Recipe* recipe) {
    context = std::make_unique<ExpressionContext>(engines.empty() ? nullptr : engines[0], nullptr,
                                                  recipe);
}

// Without a context the seeds are dropped silently, so createContext must come before.
void MixEngine::setContextSeeds(const std::vector<MusicData*>& items) {
    if (context) context->seeds = items;
}

void MixEngine::setContextSeed(MusicData* item) {
    if (context) context->seeds = {item};
}

// Does nothing without a recipe. An exception from any step in the try block ends the mix and is
// logged, not passed on; mixSongs then hands out whatever the collector holds.
void MixEngine::mix(Engine* engine, const std::vector<MusicData*>& seeds, GenreFilter* filter,
                    Recipe* recipe, int size, int unit, bool keepSeeds, int separation,
                    int separationUnit) {
    if (!recipe) return;
    try {
        createContext(recipe);
        const std::vector<Song*> songs = seedSongs(seeds);
        setContextSeeds(seeds);
        recipe->prepareMix(*this, engine, 1, seeds);
        collector.setMixLimit(size, unit);
        const bool separately = seeds.size() >= 2 && recipe->mixesSeedsSeparately();
        // The fifth argument gives the collector's part: 1 when it gathers everything itself, 2
        // when it takes the merged songs, 3 below for the collector of a single seed.
        recipe->setupCollector(*this, engine, &collector, 1, separately ? 2 : 1, seeds);
        addArtistSeparation(collector, separation, separationUnit);
        addDuplicateSongRejector(collector);
        if (keepSeeds) collector.exemptSongs = songs;

        if (!separately) {
            collectWith(*this, filter, recipe->getSeedsDistance(*this, engine, seeds, nullptr),
                        collector);
            return;
        }
        std::vector<Song*> merged;
        for (MusicData* seed : seeds) {
            // Each seed gets the whole size, not a share: three seeds at size 10 make three
            // collectors of 10. The duplicate rejector of each sees only that collector's songs,
            // so repeats between seeds are left to the main collector.
            SongCollector own(size, unit);
            recipe->setupCollector(*this, engine, &own, 1, 3, seeds);
            addArtistSeparation(own, separation, separationUnit);
            addDuplicateSongRejector(own);
            if (keepSeeds) own.exemptSongs = songs;
            collectWith(*this, filter, recipe->getSeedDistance(*this, engine, seed, nullptr), own);
            merged.insert(merged.end(), own.collected.begin(), own.collected.end());
        }
        // Unshuffled, the songs of the first seed would all be offered before those of the second.
        shuffleList(merged);
        offerAll(collector, merged);
    } catch (...) {
        logTrappedException(L"MixEngine::mix (recipe)");
    }
}

// Replaces out in full, even when the recipe is null and no mix ran.
void mixSongs(Engine* engine, const std::vector<MusicData*>& seeds, std::vector<Song*>& out,
              GenreFilter* filter, Recipe* recipe, int size, int unit, bool keepSeeds,
              bool remember, int separation, int separationUnit) {
    MixEngine mix(size, unit);
    mix.addEngine(engine);
    mix.mix(engine, seeds, filter, recipe, size, unit, keepSeeds, separation, separationUnit);
    out = mix.collector.collected;
    if (remember) rememberMix(seeds, out, 0);
}

// Draws from the caller's own pool. Unlike mixPool it does not stop at an empty pool, so out is
// replaced then too.
void mixSongPool(Engine* engine, std::vector<Song*>& pool, std::vector<Song*>& out,
                 GenreFilter* filter, Recipe* recipe, int size, int unit, int separation,
                 int separationUnit) {
    std::vector<Song*> seeds = drawPoolSeeds(pool);
    mixSongs(engine, asItems(seeds), out, filter, recipe, size, unit, false, false, separation,
             separationUnit);
}

void mixGenres(Engine* engine, const std::vector<Genre*>& genres, std::vector<Song*>& out,
               GenreFilter* filter, Recipe* recipe, int size, int unit, bool remember,
               int separation, int separationUnit) {
    mixPool(engine, genrePool(engine, genres, filter), out, filter, recipe, size, unit, remember,
            separation, separationUnit);
}

void mixArtists(Engine* engine, const std::vector<Artist*>& artists, std::vector<Song*>& out,
                GenreFilter* filter, Recipe* recipe, int size, int unit, bool remember,
                int separation, int separationUnit) {
    mixPool(engine, artistPool(artists, filter), out, filter, recipe, size, unit, remember,
            separation, separationUnit);
}

void mixAlbums(Engine* engine, const std::vector<Album*>& albums, std::vector<Song*>& out,
               GenreFilter* filter, Recipe* recipe, int size, int unit, bool remember,
               int separation, int separationUnit) {
    mixPool(engine, albumPool(albums, filter), out, filter, recipe, size, unit, remember,
            separation, separationUnit);
}

// Follows the steps of MixEngine::mix, handing the recipe 2 where that passes 1. The engine named
// walk supplies the context and does the collecting, but the songs land in main, not in walk's own
// collector.
bool remixBySongs(Engine* engine, BySongs& mix, GenreFilter* filter, Recipe* recipe, int size,
                  int unit, int separation, int separationUnit, bool keepCurrentSongs) {
    // Nothing to steer by: the songs stay as they are.
    if (mix.seeds.empty() || !recipe) return false;
    const std::vector<Song*> current = mix.songs;
    const std::vector<MusicData*> seeds = mix.seeds;
    const bool separately = seeds.size() >= 2 && recipe->mixesSeedsSeparately();
    SongCollector main(size, unit);
    if (keepCurrentSongs) main.exemptSongs = current;
    addArtistSeparation(main, separation, separationUnit);
    addDuplicateSongRejector(main);

    MixEngine walk(size, unit);
    walk.addEngine(engine);
    walk.createContext(recipe);
    walk.setContextSeeds(seeds);
    recipe->prepareMix(walk, engine, 2, seeds);
    recipe->setupCollector(walk, engine, &main, 2, separately ? 2 : 1, seeds);

    if (separately) {
        std::vector<Song*> merged;
        for (MusicData* seed : seeds) {
            SongCollector own(size, unit);
            own.exemptSongs = current;
            addArtistSeparation(own, separation, separationUnit);
            addDuplicateSongRejector(own);
            collectWith(walk, filter, recipe->getSeedDistance(walk, engine, seed, &mix), own);
            merged.insert(merged.end(), own.collected.begin(), own.collected.end());
        }
        offerCurrentFirst(main, std::move(merged), current);
    } else {
        collectWith(walk, filter, recipe->getSeedsDistance(walk, engine, seeds, &mix), main);
    }
    // Written only after all collecting, so the distance calls that receive the mix still see its
    // old songs.
    mix.songs = main.collected;
    return true;
}

bool matchSeeds(MixEngine& mix, Expression* condition, const std::vector<MusicData*>& seeds,
                bool matchAny) {
    if (!mix.context) return false;
    // The leading :: calls the global function that takes a context, not this one.
    return ::matchSeeds(*mix.context, condition, seeds, matchAny);
}

} // namespace Tonvale
