/*
 * Builds song lists that resemble given seeds, and reruns an earlier mix under the limits passed
 * in. Songs go straight to a MixEngine, while genres, artists and albums are first turned into a
 * pool of analysed songs from which a few seeds are drawn. Either way a new mix runs through
 * mixSongs, which replaces the caller's list with what the engine collected. With remember set,
 * seeds and result are wrapped in a BySongs and handed over as the current list generator.
 * remixBySongs takes such a BySongs, walks the engine again with distances built from its seeds
 * and lists, and swaps the new songs in.
 */
#include "mixing/mix_entries.h"

#include <algorithm>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/engine_statistics.h"
#include "library/model/genre_filter.h"
#include "library/model/list_generator.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "mixing/mix_engine.h"
#include "mixing/rejectors.h"

namespace Tonvale {

namespace {

// Gate shared by the three pool builders. A null filter accepts every analysed song, and the null
// check on song comes first because the other tests call through the pointer.
bool poolable(Song* song, GenreFilter* filter) {
    return song && song->isAnalyzed() && (!filter || filter->accepts(song));
}

// Copies pointer by pointer, because a vector of Song* does not convert to a vector of MusicData*
// although each element does.
std::vector<MusicData*> asItems(const std::vector<Song*>& songs) {
    return std::vector<MusicData*>(songs.begin(), songs.end());
}

// Up to four seeds drawn from the pool, mixed with a profile weight of at
// least 100; the seeds drawn.
std::vector<Song*> mixDrawnSeeds(Engine* engine, std::vector<Song*>& pool, std::vector<Song*>& out,
                                 GenreFilter* filter, int profileWeight, int variety, int size,
                                 int unit, int separation, int separationUnit) {
    // The pool is a reference, so the draw shrinks whichever list was passed: the caller's own in
    // mixSongPool, a private copy in mixPool.
    std::vector<Song*> seeds = drawPoolSeeds(pool);
    // A profile weight of 30 becomes 100 here, while 250 stays 250. The second false turns
    // remembering off, because mixPool does that itself with the seeds returned from here.
    mixSongs(engine, asItems(seeds), out, filter, std::max(profileWeight, 100), variety, size, unit,
             false, false, separation, separationUnit);
    return seeds;
}

// The pool entries remember the seeds drawn: remembering the rest of the
// pool would make a remix run one collection per song.
void mixPool(Engine* engine, std::vector<Song*> pool, std::vector<Song*>& out, GenreFilter* filter,
             int profileWeight, int variety, int size, int unit, bool remember, int separation,
             int separationUnit) {
    if (pool.empty()) return;
    std::vector<Song*> seeds = mixDrawnSeeds(engine, pool, out, filter, profileWeight, variety,
                                             size, unit, separation, separationUnit);
    if (remember) rememberMix(asItems(seeds), out, profileWeight);
}

} // namespace

void mixSongs(Engine* engine, const std::vector<MusicData*>& seeds, std::vector<Song*>& out,
              GenreFilter* filter, int profileWeight, int variety, int size, int unit,
              bool keepSeeds, bool remember, int separation, int separationUnit) {
    MixEngine mix(size, unit);
    mix.addEngine(engine);
    mix.mix(seeds, filter, profileWeight, variety, size, unit, keepSeeds, separation,
            separationUnit);
    out = mix.collector.collected;
    // Remembering has to follow the assignment above, since out is recorded as the songs of the
    // mix.
    if (remember) rememberMix(seeds, out, profileWeight);
}

void mixSongPool(Engine* engine, std::vector<Song*>& pool, std::vector<Song*>& out,
                 GenreFilter* filter, int profileWeight, int variety, int size, int unit,
                 int separation, int separationUnit) {
    mixDrawnSeeds(engine, pool, out, filter, profileWeight, variety, size, unit, separation,
                  separationUnit);
}

void mixGenres(Engine* engine, const std::vector<Genre*>& genres, std::vector<Song*>& out,
               GenreFilter* filter, int profileWeight, int variety, int size, int unit,
               bool remember, int separation, int separationUnit) {
    mixPool(engine, genrePool(engine, genres, filter), out, filter, profileWeight, variety, size,
            unit, remember, separation, separationUnit);
}

void mixArtists(Engine* engine, const std::vector<Artist*>& artists, std::vector<Song*>& out,
                GenreFilter* filter, int profileWeight, int variety, int size, int unit,
                bool remember, int separation, int separationUnit) {
    mixPool(engine, artistPool(artists, filter), out, filter, profileWeight, variety, size, unit,
            remember, separation, separationUnit);
}

void mixAlbums(Engine* engine, const std::vector<Album*>& albums, std::vector<Song*>& out,
               GenreFilter* filter, int profileWeight, int variety, int size, int unit,
               bool remember, int separation, int separationUnit) {
    mixPool(engine, albumPool(albums, filter), out, filter, profileWeight, variety, size, unit,
            remember, separation, separationUnit);
}

// Scans all songs of the engine once per genre, so the pool is grouped in the order of genres, and
// a genre listed twice puts its songs in twice. A null engine gives an empty pool.
std::vector<Song*> genrePool(Engine* engine, const std::vector<Genre*>& genres,
                             GenreFilter* filter) {
    std::vector<Song*> pool;
    if (!engine) return pool;
    for (Genre* genre : genres)
        for (const auto& song : engine->songs)
            if (song->genre == genre && poolable(song.get(), filter)) pool.push_back(song.get());
    return pool;
}

std::vector<Song*> artistPool(const std::vector<Artist*>& artists, GenreFilter* filter) {
    std::vector<Song*> pool;
    for (Artist* artist : artists) {
        if (!artist) continue;
        // getSongs is given the filter already, but poolable still runs on each song because being
        // analysed is a condition of its own.
        for (Song* song : artist->getSongs(filter))
            if (poolable(song, filter)) pool.push_back(song);
    }
    return pool;
}

std::vector<Song*> albumPool(const std::vector<Album*>& albums, GenreFilter* filter) {
    std::vector<Song*> pool;
    for (Album* album : albums) {
        if (!album) continue;
        // The album's list is read unfiltered, so poolable is where the filter takes effect.
        for (Song* song : album->songs)
            if (poolable(song, filter)) pool.push_back(song);
    }
    return pool;
}

std::vector<Song*> drawPoolSeeds(std::vector<Song*>& pool) {
    // Five is the smallest pool that is drawn from, and it keeps one song. A pool of four comes
    // back as a copy in its own order, with no random number used.
    if (pool.size() < 5) return pool;
    std::vector<Song*> seeds;
    for (int draw = 0; draw < 4; ++draw) {
        // Scales the random number to a position: 0.37 in a pool of ten gives 3.7, cut to index 3.
        // The size is read again on each turn because the erase below shortens the pool.
        size_t index = static_cast<size_t>(randomUnit() * double(pool.size()));
        // Covers a product that reaches the size: a random value of 1.0 in a pool of ten would
        // give index 10, which becomes 9.
        if (index >= pool.size()) index = pool.size() - 1;
        seeds.push_back(pool[index]);
        // Removing the pick keeps the same entry from being drawn again on a later turn.
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return seeds;
}

void rememberMix(const std::vector<MusicData*>& seeds, const std::vector<Song*>& songs,
                 int profileWeight) {
    setLastMix(std::make_unique<BySongs>(seeds, songs, L"", profileWeight));
}

// Takes ownership and passes it on, so the caller's pointer is empty afterwards. Any ListGenerator
// can be set, not just the BySongs that rememberMix makes.
void setLastMix(std::unique_ptr<ListGenerator> generator) {
    setCurrentListGenerator(std::move(generator));
}

namespace {

// The remix distance: profile-weighted when the weight and the seed's
// profile allow it, steered by the mix's lists.
std::unique_ptr<SongDistance> remixDistance(Engine* engine, const BySongs& mix, MusicData* seed,
                                            bool oneSeed) {
    if (mix.profileWeight < 1 || !seed || !seed->getProfile()) {
        auto distance = std::make_unique<MultiSongDistance>(engine);
        // A lone seed takes the lists through addListsTo; one of several takes them through
        // addSeedListsTo, which is told the seed. The profile branch below makes the same choice,
        // so the two must change together.
        if (oneSeed)
            mix.addListsTo(*distance);
        else
            mix.addSeedListsTo(seed, *distance);
        return distance;
    }
    auto distance = std::make_unique<MultiSongDistanceWithProfile>(mix.profileWeight);
    if (oneSeed)
        mix.addListsTo(*distance);
    else
        mix.addSeedListsTo(seed, *distance);
    return distance;
}

} // namespace

bool remixBySongs(Engine* engine, BySongs& mix, GenreFilter* filter, int variety, int size,
                  int unit, int separation, int separationUnit) {
    // Nothing to steer by: the songs stay as they are.
    if (mix.seeds.empty()) return false;
    // A copy, so that the exemptions and the final merge work on the old songs whatever happens to
    // mix.songs.
    const std::vector<Song*> current = mix.songs;
    SongCollector main(size, unit);
    main.exemptSongs = current;
    // Variety goes to main only when the walk fills main directly. With several seeds it goes to
    // each seed's own collector instead, and main merges what those let through.
    if (mix.seeds.size() == 1) addRandomRejector(main, variety);
    addArtistSeparation(main, separation, separationUnit);
    addDuplicateSongRejector(main);
    MixEngine walk(size, unit);
    walk.addEngine(engine);

    if (mix.seeds.size() == 1) {
        std::unique_ptr<SongDistance> distance = remixDistance(engine, mix, mix.seeds[0], true);
        walk.collect(filter, *distance, main);
    } else {
        std::vector<Song*> merged;
        for (MusicData* seed : mix.seeds) {
            // Each seed gets a collector of the full size: with three seeds and a limit of 25
            // songs, up to 75 candidates can reach merged, and main then applies the limit once
            // more.
            SongCollector own(size, unit);
            own.exemptSongs = current;
            addMixRejectors(own, variety, separation, separationUnit);
            std::unique_ptr<SongDistance> distance = remixDistance(engine, mix, seed, false);
            walk.collect(filter, *distance, own);
            merged.insert(merged.end(), own.collected.begin(), own.collected.end());
        }
        // The candidates arrive grouped by seed. Main carries separation and duplicate rules of
        // its own because the separate collectors cannot see each other's songs.
        offerCurrentFirst(main, std::move(merged), current);
    }
    // The songs are replaced even when nothing was collected; true says that the remix ran, not
    // that it found songs.
    mix.songs = main.collected;
    return true;
}

} // namespace Tonvale
