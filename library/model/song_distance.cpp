/*
 * Measures how far a candidate lies from one or more seeds by analysis values, by profiles or by
 * both. The classes with several seeds keep the smallest distance, then replace it with a sentinel
 * when an avoided or rejected entry is nearer. A missing seed or candidate is answered before
 * anything is dereferenced. The provider classes at the end fetch a profile and hand it to a
 * profile comparison.
 */
#include "library/model/song_distance.h"

#include "foundation/log_file.h"
#include "library/model/engine_statistics.h"
#include "library/records/music_data.h"
#include "library/records/profile.h"

namespace Tonvale {

namespace {

// Dimensions of the analysis that the song distances compare.
constexpr int comparedValues = 33;

bool isOneOf(const std::vector<MusicData*>& list, const MusicData* item) {
    for (const MusicData* entry : list)
        if (entry == item) return true;
    return false;
}

} // namespace

double BasicSongDistance::getDistance(MusicData* item) {
    if (!seed || !item) return farSongDistance;
    return analysisDistance(*seed, *item);
}

DistanceWithProfile::DistanceWithProfile(Profile* profile, int n, MusicData* seed)
    : n(n), seed(seed), profile(profile) {
    // The product is an integer one; a 64-bit product keeps it defined for
    // every int.
    double scaled = static_cast<double>(static_cast<int64_t>(n) * 652) / 14;
    // With n = 7 the scaled factor is 7 * 652 / 14 = 326 and the weight 326 * 326 = 106276.
    // Squaring makes the sign of n irrelevant.
    profileWeight = scaled * scaled;
}

double DistanceWithProfile::getDistance(MusicData* item) {
    if (!seed || !item) return farSongDistance;
    double sum = 0;
    for (int i = 0; i < comparedValues; ++i) {
        int difference = seed->analysis[i] - item->analysis[i];
        double d = profile ? difference * profile->values[i] : difference;
        sum += d * d;
        // Squares never lower the sum, so past the limit the item stays far whatever follows. The
        // partial sum is returned, without the profile term.
        if (sum > analysisDistanceLimit) return sum;
    }
    Profile* other = item->getProfile();
    double pd =
        (profile && other) ? profile->squaredDistance(*other) : defaultSquaredProfileDistance;
    return pd * profileWeight + sum;
}

double MultiSongDistanceWithProfile::getDistance(MusicData* item) {
    if (seeds.empty() || !item) return farSongDistance;
    // The base method reads seed and profile from the object, so both are overwritten for each
    // song compared. After the call they still point at the last one.
    auto distanceTo = [&](MusicData* song) {
        seed = song;
        profile = song->getProfile();
        return DistanceWithProfile::getDistance(item);
    };
    double result = distanceTo(seeds[0]);
    for (size_t i = 1; i < seeds.size(); ++i) {
        double d = distanceTo(seeds[i]);
        if (d < result) result = d;
    }
    // Only a strictly nearer avoided song rejects the item: with the best seed at 50, an avoided
    // song at 50 keeps it and one at 49 makes it far.
    for (MusicData* song : avoided)
        if (result > distanceTo(song)) return farSongDistance;
    if (isOneOf(excluded, item)) return farSongDistance;
    return result;
}

double MultiSongDistance::getDistance(MusicData* item) {
    if (seeds.empty() || !item) return farSongDistance;
    double result = analysisDistance(*item, *seeds[0]);
    for (size_t i = 1; i < seeds.size(); ++i) {
        double d = analysisDistance(*item, *seeds[i]);
        if (d < result) result = d;
    }
    for (MusicData* song : avoided)
        if (result > analysisDistance(*item, *song)) return farSongDistance;
    if (isOneOf(excluded, item)) return farSongDistance;
    return result;
}

double MultiProfileDistance::getDistance(Profile* candidate) {
    if (seeds.empty() || !candidate) return noProfileDistance;
    if (candidate == seeds[0]) return rejectedProfileDistance;
    double result = candidate->squaredDistance(*seeds[0]);
    for (size_t i = 1; i < seeds.size(); ++i) {
        double d = candidate->squaredDistance(*seeds[i]);
        if (d < result) result = d;
    }
    for (Profile* other : rejected)
        if (result > candidate->squaredDistance(*other)) return rejectedProfileDistance;
    return result;
}

double BasicProfileDistance::getDistance(ProfileProvider* provider) {
    Profile* other = provider ? provider->getProfile() : nullptr;
    if (!other || !profile) {
        logMessage(0, L"Missing profile in BasicProfileDistance.");
        return noProfileDistance;
    }
    return profile->squaredDistance(*other);
}

double ProfileDistanceAdaptor::getDistance(ProfileProvider* provider) {
    Profile* other = provider ? provider->getProfile() : nullptr;
    if (!other || !distance) return noProfileDistance;
    // The inner answer passes through unchanged, including rejectedProfileDistance from a
    // MultiProfileDistance.
    return distance->getDistance(other);
}

} // namespace Tonvale
