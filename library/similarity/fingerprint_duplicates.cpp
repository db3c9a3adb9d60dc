// Songs of the visible library that are recordings of the same music: their
// fingerprints match. Candidates share three of their four key bytes, so the
// costly comparison runs only within small groups.

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

#include "library/model/engine.h"
#include "library/model/orderings.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/fingerprint.h"

namespace Tonvale {

// Factor applied to fingerprintMatchTolerance for the length of one duplicate search. At 1.0 the
// search matches exactly as strictly as the rest of the program; with a tolerance of 0.2, a factor
// of 1.5 would make it 0.3.
double duplicateMatchFactor = 1.0;

namespace {

using Triple = std::array<uint8_t, 3>;

// The four triples of a song's key bytes, in search order.
std::array<Triple, 4> triplesOf(const Fingerprint& fingerprint) {
    // Each triple leaves out one byte, so two songs whose keys differ in one position still meet
    // in the index: {1,2,3,4} and {1,2,9,4} share {1,2,4}.
    const uint8_t* k = fingerprint.keys;
    return {Triple{k[0], k[1], k[2]}, Triple{k[0], k[1], k[3]}, Triple{k[0], k[2], k[3]},
            Triple{k[1], k[2], k[3]}};
}

// Puts the tolerance back however the search ends.
class ToleranceScope {
public:
    // The tolerance is a global, so the object must live until the last matches() call of the
    // search.
    ToleranceScope() : saved_(fingerprintMatchTolerance) {
        fingerprintMatchTolerance = saved_ * duplicateMatchFactor;
    }
    ~ToleranceScope() { fingerprintMatchTolerance = saved_; }

private:
    double saved_;
};

} // namespace

void Engine::findFingerprintDuplicates(std::vector<Song*>& out, void* context) {
    markDirty(false);
    ToleranceScope tolerance;
    std::map<Triple, std::vector<Song*>> index;
    for (auto& held : songs) {
        Song* song = held.get();
        if (song->flags & Song::Hidden) continue;
        // Cleared before the fingerprint test, so a visible song that no longer has a fingerprint
        // loses its old mark too. Hidden songs keep theirs.
        song->flags &= ~Song::HasDuplicate;
        if (!song->fingerprint) continue;
        for (const Triple& triple : triplesOf(*song->fingerprint))
            index[triple].push_back(song);
    }

    std::vector<std::vector<Song*>> groups;
    std::set<const Song*> grouped;
    for (size_t i = 0; i < songs.size(); ++i) {
        Song* s = songs[i].get();
        if (!s->fingerprint || (s->flags & Song::Hidden) || grouped.count(s)) continue;
        std::vector<Song*> group;
        size_t accepted = 0;
        for (const Triple& triple : triplesOf(*s->fingerprint)) {
            auto found = index.find(triple);
            if (found == index.end()) continue;
            for (Song* c : found->second) {
                if (c == s || !s->fingerprint->matches(*c->fingerprint)) continue;
                // The seed joins only with its first match, so a group is either empty or has at
                // least two members.
                if (group.empty()) {
                    group.push_back(s);
                    s->flags |= Song::HasDuplicate;
                    accepted = (s->flags & Song::DuplicateAccepted) ? 1 : 0;
                }
                // A candidate can turn up under several triples, and repeated key bytes list it
                // more than once under the same one.
                if (std::find(group.begin(), group.end(), c) != group.end()) continue;
                group.push_back(c);
                c->flags |= Song::HasDuplicate;
                if (c->flags & Song::DuplicateAccepted) ++accepted;
            }
        }
        // A group whose members are all accepted is not reported, though its songs stay marked:
        // three members with two accepted are listed, with three accepted they are not.
        if (!group.empty() && group.size() != accepted) {
            std::sort(group.begin(), group.end(), SomeAlgorithm());
            for (Song* member : group)
                grouped.insert(member);
            groups.push_back(std::move(group));
        }
        // Stopping here still sorts and delivers the groups found so far.
        if (listener && !listener->progress(this, 1, context)) break;
    }
    std::sort(groups.begin(), groups.end(), SomeAlgorithm2());
    for (auto& group : groups)
        out.insert(out.end(), group.begin(), group.end());
}

} // namespace Tonvale
