#pragma once
// Builds playlists from seeds: walks the songs of one or more libraries,
// scores every analysed candidate with a song distance and offers the
// candidates, closest first, to a song collector whose rejectors and size
// limit decide what ends up in the playlist. Runs on the caller's thread and
// takes no lock; the libraries must not change meanwhile.

#include <cstddef>
#include <memory>
#include <vector>

#include "library/similarity/song_collector.h"

class ExpressionContext;
class Recipe;

namespace Tonvale {

class Engine;
class EngineListener;
class GenreFilter;
class MusicData;
class Profile;
class ProfileProvider;
class ProfileProviderDistance;
class Song;
class SongDistance;

class MixEngine {
public:
    MixEngine();
    // The own collector's limit (SongCollector units).
    MixEngine(int size, int unit);
    MixEngine(const MixEngine&) = delete;
    MixEngine& operator=(const MixEngine&) = delete;
    ~MixEngine();

    // Not owned. The first engine's listener becomes the mix's listener.
    void addEngine(Engine* engine);

    // A fresh evaluation context for the first engine and the recipe (not
    // owned); the one held before is deleted.
    void createContext(Recipe* recipe);
    // Copies into the context's seeds; nothing without a context.
    void setContextSeeds(const std::vector<MusicData*>& items);
    void setContextSeed(MusicData* item);

    // The next analysed song of the walk that the filter (when given)
    // accepts: each engine's songs in list order, engine after engine; null
    // at the end.
    Song* nextCandidate(GenreFilter* filter);

    // Scores every candidate, drops scores of 1.6e10 or more (and NaN), and
    // offers the rest closest first (equal scores in the walk's order) until
    // the collector refuses. A listener
    // that cancels stops the walk and nothing is offered; false then. While
    // it runs the context (when there is one) sees the collector.
    bool collect(GenreFilter* filter, SongDistance& distance, SongCollector& into);

    // The plain mix into the own collector; a second mix on the same object
    // adds to what the first left.
    void mix(const std::vector<MusicData*>& seeds, GenreFilter* filter, int profileWeight,
             int variety, int size, int unit, bool keepSeeds, int separation, int separationUnit);
    // The recipe mix (defined with the recipes).
    void mix(Engine* engine, const std::vector<MusicData*>& seeds, GenreFilter* filter,
             Recipe* recipe, int size, int unit, bool keepSeeds, int separation,
             int separationUnit);

    std::vector<Engine*> engines; // not owned
    size_t engineIndex = 0;
    size_t songIndex = 0;
    SongCollector collector;
    std::unique_ptr<ExpressionContext> context;
    EngineListener* listener = nullptr; // not owned
    void* cancelContext = nullptr;      // handed to isCancelled

private:
    struct RankedSong {
        double score;
        size_t order; // in the walk: equal scores keep it
        Song* song;
    };

    bool listenerSet = false;
    std::vector<RankedSong> ranked_; // collect's scores
};

// The library songs among the items, in order.
std::vector<Song*> seedSongs(const std::vector<MusicData*>& items);

// New distances for a mix. A weight of 0 or less, or a seed without a
// profile (the given one, else its own), gives the plain analysis distance.
std::unique_ptr<SongDistance> songDistanceFor(MusicData* seed, int profileWeight, Profile* profile);
std::unique_ptr<ProfileProviderDistance> profileDistanceFor(ProfileProvider* provider);

// rand() % bound, for the shuffles.
size_t randomIndex(size_t bound);
// For i from 1 to n - 1, swaps element i with element rand() % (i + 1).
template <typename T> void shuffleList(std::vector<T>& list) {
    for (size_t i = 1; i < list.size(); ++i)
        std::swap(list[i], list[randomIndex(i + 1)]);
}

// Offers the songs in order until one offer answers false; false then.
bool offerAll(SongCollector& collector, const std::vector<Song*>& songs);

// Merges per-seed collections into the main one: each current song the
// merged list holds is offered first (a refusal ends all offering), then
// the rest, shuffled.
void offerCurrentFirst(SongCollector& main, std::vector<Song*> merged,
                       const std::vector<Song*>& current);

} // namespace Tonvale
