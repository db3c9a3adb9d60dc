/*
 * Decides whether an offered song or profile item is refused, by comparing it with what the
 * collector already holds, with a fixed list, or with a random draw. The song rules share the
 * matching helpers at the top. Besides the answer, a rule may set the flag that says whether a
 * refused item can wait; rules that leave it alone keep the caller's value. The functions at the
 * end append rules to a collector's list.
 */
#include "mixing/rejectors.h"

#include <algorithm>
#include <memory>

#include "foundation/platform_layer.h"
#include "library/model/artist.h"
#include "library/model/engine_statistics.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "library/records/profile.h"

namespace Tonvale {

namespace {

// The service's number for "Various Artists" songs; it ties no two artists.
constexpr int32_t variousArtistsServerId = 3799;

// Numbers of 0 or below tie no artists: two songs with 0 are not taken as the same artist, two
// with 57 are.
bool sameServerArtist(const Song& a, const Song& b) {
    if (!a.artist || !b.artist) return false;
    int32_t id = a.artist->serverArtistId;
    return id > 0 && id != variousArtistsServerId && id == b.artist->serverArtistId;
}

bool sameArtistObject(const Song& a, const Song& b) {
    return a.artist && a.artist == b.artist;
}

int64_t measureOf(const Song& song, int unit) {
    switch (unit) {
    case SongCollector::Seconds:
        return song.duration;
    case SongCollector::Bytes:
        return song.fileSize;
    default:
        return 1;
    }
}

// A song without a fingerprint matches nothing here, not even itself, which is why repeatsOneOf
// also compares the pointers.
bool fingerprintsMatch(const Song& a, const Song& b) {
    if (!a.fingerprint || !b.fingerprint) return false;
    return a.fingerprint->sharesKeys(*b.fingerprint) && a.fingerprint->matches(*b.fingerprint);
}

// Fingerprints are tried on the whole list before the cheaper name test.
bool repeatsOneOf(const Song& song, const std::vector<Song*>& list) {
    for (const Song* other : list)
        if (other && fingerprintsMatch(song, *other)) return true;
    for (const Song* other : list)
        if (other && (other == &song || sameArtistAndTitle(*other, song))) return true;
    return false;
}

} // namespace

// Walks back from the newest collected song until the budget is used up. With separation 10 in
// Seconds the budget is 600; an offered song of 250 leaves 350, 100, then -150, so three songs are
// examined. The comparison comes before the subtraction, so the newest song is examined however
// small the budget is. holdBack is left as the caller set it.
bool DuplicateArtistRejector::rejects(SongCollector* collector, Song* song, bool& holdBack) {
    if (separation < 1 || !collector || !song) return false;
    int64_t budget;
    switch (unit) {
    case SongCollector::Seconds:
        budget = int64_t(separation) * 60;
        break;
    case SongCollector::Bytes:
        // Widened before multiplying, since 2048 times 1048576 is 2^31, one more than a 32-bit int
        // holds.
        budget = int64_t(separation) * 1048576;
        break;
    default:
        budget = separation;
        break;
    }
    const std::vector<Song*>& collected = collector->collected;
    if (collected.empty()) return false;
    // Every step costs what the offered song itself would take.
    const int64_t step = measureOf(*song, unit);
    for (size_t k = collected.size(); k-- > 0;) {
        const Song& examined = *collected[k];
        if (sameArtistObject(examined, *song) || sameServerArtist(examined, *song)) return true;
        budget -= step;
        if (budget <= 0) return false;
    }
    return false;
}

bool DuplicateSongRejector::rejects(SongCollector* collector, Song* song, bool& holdBack) {
    if (!collector || !song || !repeatsOneOf(*song, collector->collected)) return false;
    holdBack = false;
    return true;
}

bool SpecificSongRejector::rejects(SongCollector*, Song* song, bool& holdBack) {
    if (!song || !repeatsOneOf(*song, songs)) return false;
    holdBack = false;
    return true;
}

// A song the collector already contains is let through without a draw. With probability 0.75, a
// draw of 0.8 passes the song and a draw of 0.75 or less refuses it.
bool RandomRejector::rejects(SongCollector* collector, Song* song, bool& holdBack) {
    if (probability <= 0 || (collector && collector->contains(song))) return false;
    if (probability < randomUnit()) return false;
    holdBack = false;
    return true;
}

bool ToggledSongRejector::rejects(SongCollector*, Song* song, bool& holdBack) {
    if (!on || std::find(songs.begin(), songs.end(), song) == songs.end()) return false;
    holdBack = true;
    return true;
}

namespace {

// The type is tested before the cast, because the association is an Artist only for that type.
Artist* artistOf(ProfileProvider* item) {
    if (!item || item->getProfileType() != ArtistProfileType) return nullptr;
    return static_cast<Artist*>(item->getProfileAssociation());
}

} // namespace

bool DuplicateArtistProfileRejector::isRejected(ProfileCollector* collector, ProfileProvider* item,
                                                bool&) {
    Artist* artist = artistOf(item);
    if (!artist || !collector) return false;
    const std::vector<ProfileProvider*>& collected = collector->collected;
    for (size_t k = collected.size(); k-- > 0;) {
        Artist* other = artistOf(collected[k]);
        // An item of another kind ends the search. After artist A, an album and artist B, a new A
        // is compared with B only and accepted.
        if (!other) return false;
        // Two artists without a number, both 0, must not match here. Differing numbers do not
        // settle it either, as the name test still follows.
        if (artist->serverArtistId != 0 && other->serverArtistId == artist->serverArtistId)
            return true;
        // getName never answers null; an unnamed artist is "".
        if (wcsCaseCompare(other->getName(), artist->getName()) == 0) return true;
    }
    return false;
}

bool RandomProfileRejector::isRejected(ProfileCollector* collector, ProfileProvider* item,
                                       bool& keep) {
    if (probability <= 0 || (collector && collector->contains(item))) return false;
    if (probability < randomUnit()) return false;
    keep = false;
    return true;
}

// Variety 1 gives 0.5, 3 gives 0.75 and 9 gives 0.9, so the result stays below 1. Adding 1 as a
// double keeps the largest int from overflowing.
double refusalProbability(int variety) {
    return variety < 1 ? 0 : 1.0 - 1.0 / (double(variety) + 1.0);
}

void addArtistSeparation(SongCollector& collector, int separation, int unit) {
    if (separation < 1) return;
    collector.rejectors.push_back(std::make_unique<DuplicateArtistRejector>(separation, unit));
}

void addRandomRejector(SongCollector& collector, int variety) {
    if (variety < 1) return;
    collector.rejectors.push_back(std::make_unique<RandomRejector>(refusalProbability(variety)));
}

// With variety and separation both 0, only the duplicate song rule is added.
void addMixRejectors(SongCollector& collector, int variety, int separation, int unit) {
    addRandomRejector(collector, variety);
    addArtistSeparation(collector, separation, unit);
    addDuplicateSongRejector(collector);
}

void addRandomProfileRejector(ProfileCollector& collector, int variety) {
    if (variety < 1) return;
    collector.rejectors.push_back(
        std::make_unique<RandomProfileRejector>(refusalProbability(variety)));
}

void addDuplicateArtistProfileRejector(ProfileCollector& collector) {
    collector.rejectors.push_back(std::make_unique<DuplicateArtistProfileRejector>());
}

void addDuplicateSongRejector(SongCollector& collector) {
    collector.rejectors.push_back(std::make_unique<DuplicateSongRejector>());
}

// The rejector keeps its own copy of the list, so later changes to the caller's vector have no
// effect on it.
void addSpecificSongRejector(SongCollector& collector, const std::vector<Song*>& songs) {
    collector.rejectors.push_back(std::make_unique<SpecificSongRejector>(songs));
}

} // namespace Tonvale
