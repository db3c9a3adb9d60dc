#pragma once
// Builds playlists from seeds: walks the songs of one or more libraries,
// scores every analysed candidate with a song distance and offers the
// candidates, closest first, to a song collector whose rejectors and size
// limit decide what ends up in the playlist. Runs on the caller's thread and
// takes no lock; the libraries must not change meanwhile.

#include <cstddef>
#include <vector>

#include "library/song_collector.h"

namespace Tonvale {

class Engine;
class EngineListener;
class GenreFilter;
class Song;
class SongDistance;

class MixEngine {
public:
    MixEngine() = default;
    // The own collector's limit (SongCollector units).
    MixEngine(int size, int unit) : collector(size, unit) {}
    MixEngine(const MixEngine&) = delete;
    MixEngine& operator=(const MixEngine&) = delete;

    // Not owned. The first engine's listener becomes the mix's listener.
    void addEngine(Engine* engine);

    // The next analysed song of the walk that the filter (when given)
    // accepts: each engine's songs in list order, engine after engine; null
    // at the end.
    Song* nextCandidate(GenreFilter* filter);

    // Scores every candidate, drops scores of 1.6e10 or more (and NaN), and
    // offers the rest closest first until the collector refuses. A listener
    // that cancels stops the walk and nothing is offered; false then.
    bool collect(GenreFilter* filter, SongDistance& distance, SongCollector& into);

    std::vector<Engine*> engines; // not owned
    size_t engineIndex = 0;
    size_t songIndex = 0;
    SongCollector collector;
    EngineListener* listener = nullptr; // not owned
    void* cancelContext = nullptr;      // handed to isCancelled

private:
    bool listenerSet = false;
};

} // namespace Tonvale
