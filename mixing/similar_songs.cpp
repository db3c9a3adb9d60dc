// The engine's similar-songs view, built on the mix engine's collection.

#include <algorithm>
#include <memory>

#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/engine_listener.h"
#include "library/records/profile.h"
#include "mixing/mix_engine.h"
#include "mixing/rejectors.h"

namespace Tonvale {

// Each usable seed gets its own pass over this engine, and all passes feed one collector, so the
// rejectors and the size limit work on the merged result. Null or unanalysed seeds are skipped,
// though they still reach the rejector and the combined profile.
std::vector<Song*> Engine::findSimilarSongs(const std::vector<Song*>& seeds, int profileWeight,
                                            bool separately, GenreFilter* filter, int separation,
                                            int separationUnit, void* context) {
    MixEngine mix;
    mix.addEngine(this);
    HostContext* host = getHostContext();
    // A negative host list size is raised to 0, so -1 asks for no songs.
    SongCollector collector(std::max(0, host ? host->getListSize() : defaultHostListSize),
                            SongCollector::Songs);
    addSpecificSongRejector(collector, seeds);
    addArtistSeparation(collector, separation, separationUnit);
    addDuplicateSongRejector(collector);

    // Declared outside the loop because the distances borrow it by raw pointer.
    std::unique_ptr<Profile> combined;
    if (profileWeight > 0 && !separately) combined = makeProfile(seeds, 2);

    for (Song* seed : seeds) {
        // Cancelling keeps what earlier seeds have collected.
        if (listener && listener->isCancelled(context)) break;
        if (!seed || !seed->isAnalyzed()) continue;
        std::unique_ptr<SongDistance> distance;
        // Looked up only without a combined profile; a seed that has none falls back to the plain
        // distance.
        Profile* own = profileWeight > 0 && !combined ? seed->getProfile() : nullptr;
        if (profileWeight > 0 && (combined || own)) {
            distance = std::make_unique<DistanceWithProfile>(combined ? combined.get() : own,
                                                             profileWeight, seed);
        } else {
            auto plain = std::make_unique<MultiSongDistance>(this);
            plain->seeds.push_back(seed);
            distance = std::move(plain);
        }
        mix.collect(filter, *distance, collector);
    }
    return collector.collected;
}

} // namespace Tonvale
