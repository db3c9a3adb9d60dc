/*
 * Walks the artists, albums and user playlists of the added engines, scores each profile against a
 * seed and offers the results to a collector, nearest first. mix drives collect once per seed, and
 * collect pulls its items from nextCandidate, which keeps its place in three index members.
 * Engines and kinds must be added before mixing, or there is nothing to walk. The items stay owned
 * by their engines, so collected pointers last only as long as those lists do.
 */
#include "mixing/profile_mix_engine.h"

#include <algorithm>
#include <memory>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song_distance.h"
#include "library/model/user_playlist.h"
#include "library/records/engine_listener.h"
#include "library/records/profile.h"
#include "library/records/score.h"
#include "mixing/mix_engine.h"
#include "mixing/rejectors.h"

namespace Tonvale {

namespace {

// The item at index of the kind's list, or null past its end (or for a kind
// without items).
template <typename T>
ProfileProvider* itemAt(const std::vector<std::unique_ptr<T>>& list, size_t index, bool& end) {
    end = index >= list.size();
    return end ? nullptr : list[index].get();
}

} // namespace

void ProfileMixEngine::addEngine(Engine* engine) {
    if (!engine) return;
    engines.push_back(engine);
    // A flag rather than a null test on listener: a first engine without a listener still settles
    // the matter, and later engines do not supply one.
    if (!listenerSet) {
        listener = engine->listener;
        listenerSet = true;
    }
}

// The three indices form a cursor that survives between calls. They are plain list positions, so
// changing a list during a walk can skip or repeat items.
ProfileProvider* ProfileMixEngine::nextCandidate() {
    while (engineIndex < engines.size()) {
        Engine& engine = *engines[engineIndex];
        while (kindIndex < kinds.size()) {
            for (;;) {
                bool end = true;
                ProfileProvider* item = nullptr;
                switch (kinds[kindIndex]) {
                case ArtistProfileType:
                    item = itemAt(engine.artists, itemIndex, end);
                    break;
                case AlbumProfileType:
                    item = itemAt(engine.albums, itemIndex, end);
                    break;
                case PlaylistProfileType:
                    item = itemAt(engine.userPlaylists, itemIndex, end);
                    break;
                // An unknown kind leaves end true and is passed over like an empty list.
                default:
                    break;
                }
                if (end) break;
                // Moves on before the item is returned, so the next call resumes behind it.
                ++itemIndex;
                if (item->getProfile()) return item;
            }
            ++kindIndex;
            itemIndex = 0;
        }
        ++engineIndex;
        kindIndex = 0;
        itemIndex = 0;
    }
    return nullptr;
}

bool ProfileMixEngine::collect(ProfileProviderDistance& distance, ProfileCollector& into) {
    // Rewinds the cursor, so every call walks all items again and disturbs any walk already under
    // way.
    engineIndex = kindIndex = itemIndex = 0;
    std::vector<Score<ProfileProvider>> scores;
    while (ProfileProvider* candidate = nextCandidate()) {
        double score = distance.getDistance(candidate);
        // A NaN score fails this comparison too and is dropped with the far ones.
        if (score < analysisDistanceLimit) scores.push_back({score, candidate});
        // Cancelling leaves before anything is offered, so the collector gets no partial result
        // from this call.
        if (listener && listener->isCancelled(cancelContext)) return false;
    }
    std::sort(scores.begin(), scores.end(), BasicScoreLesser());
    for (const Score<ProfileProvider>& score : scores)
        if (!into.addProfile(score.item)) break;
    return true;
}

void ProfileMixEngine::mix(const std::vector<ProfileProvider*>& seeds, int variety, int count,
                           bool keepSeeds) {
    collector.reset(count);
    // variety takes effect only with a single seed; several seeds get their spread from the
    // shuffle below.
    if (seeds.size() == 1) addRandomProfileRejector(collector, variety);
    if (keepSeeds) collector.given = seeds;
    if (seeds.size() == 1) {
        std::unique_ptr<ProfileProviderDistance> distance = profileDistanceFor(seeds[0]);
        collect(*distance, collector);
        return;
    }
    // Each seed fills a collector of its own, and the lists are then joined. Shuffling before the
    // final offer keeps the first seed's items from always coming first when the count cuts the
    // list off.
    std::vector<ProfileProvider*> merged;
    for (ProfileProvider* seed : seeds) {
        ProfileCollector own(count);
        if (keepSeeds) own.given = seeds;
        std::unique_ptr<ProfileProviderDistance> distance = profileDistanceFor(seed);
        collect(*distance, own);
        merged.insert(merged.end(), own.collected.begin(), own.collected.end());
    }
    shuffleList(merged);
    for (ProfileProvider* provider : merged)
        if (!collector.addProfile(provider)) break;
}

} // namespace Tonvale
