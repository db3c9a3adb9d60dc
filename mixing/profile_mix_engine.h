#pragma once
// The mix engine's counterpart for whole items: ranks the artists, albums
// and user playlists of one or more libraries by the distance of their
// profiles to seed items and gathers the closest into a profile collector.
// Runs on the caller's thread and takes no lock.

#include <cstddef>
#include <vector>

#include "library/similarity/profile_collector.h"

namespace Tonvale {

class Engine;
class EngineListener;
class ProfileProviderDistance;

class ProfileMixEngine {
public:
    ProfileMixEngine() = default;
    ProfileMixEngine(const ProfileMixEngine&) = delete;
    ProfileMixEngine& operator=(const ProfileMixEngine&) = delete;

    // Not owned. The first engine's listener becomes the mix's listener.
    void addEngine(Engine* engine);
    // 1 artists, 2 albums, 5 user playlists; other kinds give nothing.
    void addKind(int kind) { kinds.push_back(kind); }

    // Engine after engine, kind after kind, items in list order; items
    // without a profile are skipped. Null at the end.
    ProfileProvider* nextCandidate();

    // As the song mix engine's collect: scores of 1.6e10 or more and NaN are
    // dropped, the rest offered nearest first; false when cancelled.
    bool collect(ProfileProviderDistance& distance, ProfileCollector& into);

    // Resets the own collector to the count and fills it.
    void mix(const std::vector<ProfileProvider*>& seeds, int variety, int count, bool keepSeeds);

    std::vector<Engine*> engines; // not owned
    size_t engineIndex = 0;
    size_t itemIndex = 0;
    size_t kindIndex = 0;
    std::vector<int> kinds;
    ProfileCollector collector;
    EngineListener* listener = nullptr; // not owned
    void* cancelContext = nullptr;

private:
    bool listenerSet = false;
};

} // namespace Tonvale
