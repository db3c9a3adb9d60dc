// Albums and artists ranked by how close their profiles are to a profile or
// by a profile distance's verdict.

#include <algorithm>
#include <cmath>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/genre_filter.h"
#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "library/records/score.h"

namespace Tonvale {

namespace {

// Without a filter every album passes. The overloads here and below let the ranking templates
// treat albums and artists alike.
bool accepts(GenreFilter* filter, const Album* album) {
    return !filter || filter->acceptsAlbum(album);
}

bool accepts(GenreFilter* filter, const Artist* artist) {
    return !filter || filter->acceptsArtist(artist);
}

// Albums carry a plain flag where artists answer through a method; the overload pair hides that
// difference.
bool isHidden(const Album& album) {
    return album.hidden;
}

bool isHidden(const Artist& artist) {
    return artist.isHidden();
}

// The count best of the scores, best first.
template <typename Item> std::vector<Item*> best(std::vector<Score<Item>>& scores, unsigned count) {
    // When fewer are wanted than were scored, only the leading part is put in order: scores 0.9,
    // 0.2, 0.5 with a count of 2 leave 0.2, 0.5. A count of 0 gives an empty result. Items with
    // equal scores come in no particular order.
    if (count < scores.size()) {
        std::partial_sort(scores.begin(), scores.begin() + count, scores.end(), BasicScoreLesser());
        scores.resize(count);
    } else {
        std::sort(scores.begin(), scores.end(), BasicScoreLesser());
    }
    std::vector<Item*> ranked;
    ranked.reserve(scores.size());
    for (const Score<Item>& score : scores)
        ranked.push_back(score.item);
    return ranked;
}

// Scores the visible, accepted items that have a profile; the null test must stay ahead of the
// dereference below. A NaN distance is kept here, and BasicScoreLesser places it last.
template <typename Item>
std::vector<Item*> rankByProfile(const std::vector<std::unique_ptr<Item>>& items,
                                 GenreFilter* filter, const Profile& profile, unsigned count) {
    std::vector<Score<Item>> scores;
    for (const auto& item : items) {
        if (isHidden(*item) || !item->getProfile() || !accepts(filter, item.get())) continue;
        scores.push_back({profile.squaredDistance(*item->getProfile()), item.get()});
    }
    return best(scores, count);
}

template <typename Item>
std::vector<Item*> rankByDistance(const std::vector<std::unique_ptr<Item>>& items,
                                  GenreFilter* filter, unsigned count, ProfileDistance& distance) {
    std::vector<Score<Item>> scores;
    for (const auto& item : items) {
        if (!item->getProfile() || !accepts(filter, item.get())) continue;
        // NaN fails the comparison with 0 too, so the negated test drops it where a plain score <
        // 0 would let it through. A score of 0 is kept and ranks first.
        double score = distance.getDistance(item->getProfile());
        // A negative score, or none at all, rejects the item.
        if (!(score >= 0)) continue;
        scores.push_back({score, item.get()});
    }
    return best(scores, count);
}

} // namespace

// The result borrows its pointers from the engine's own list, so they are valid only while those
// albums exist.
std::vector<Album*> Engine::rankAlbumsByProfile(GenreFilter* filter, const Profile& profile,
                                                unsigned count) const {
    return rankByProfile(albums, filter, profile, count);
}

std::vector<Album*> Engine::rankAlbumsByDistance(GenreFilter* filter, unsigned count,
                                                 ProfileDistance& distance) const {
    return rankByDistance(albums, filter, count, distance);
}

std::vector<Artist*> Engine::rankArtistsByProfile(GenreFilter* filter, const Profile& profile,
                                                  unsigned count) const {
    return rankByProfile(artists, filter, profile, count);
}

// The distance object is asked once for each artist that has a profile and passes the filter, in
// list order and before any sorting.
std::vector<Artist*> Engine::rankArtistsByDistance(GenreFilter* filter, unsigned count,
                                                   ProfileDistance& distance) const {
    return rankByDistance(artists, filter, count, distance);
}

} // namespace Tonvale
