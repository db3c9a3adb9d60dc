/*
 * Decides which offered profiles end up in a result list and converts between providers and their
 * library objects. Each offer passes the rejectors first; a refused one may be parked in the
 * waiting list, and a parked provider that is acceptable by now takes its place. Whatever survives
 * uses up one unit of the remaining count, and the return value tells the caller whether to go on
 * offering. The free functions pick the objects of one profile type out of a provider list, or
 * turn objects back into providers.
 */
#include "library/similarity/profile_collector.h"

#include <algorithm>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/user_playlist.h"
#include "library/records/profile.h"

namespace Tonvale {

ProfileCollector::~ProfileCollector() = default;

void ProfileCollector::reset(int limit) {
    remaining = limit;
    misses = 0;
}

bool ProfileCollector::contains(ProfileProvider* provider) {
    return !given.empty() && std::find(given.begin(), given.end(), provider) != given.end();
}

bool ProfileCollector::isRejected(ProfileProvider* provider, bool& keep) {
    keep = true;
    for (const auto& rejector : rejectors) {
        if (rejector->isRejected(this, provider, keep)) return true;
    }
    return false;
}

bool ProfileCollector::addProfile(ProfileProvider* provider) {
    bool keep = true;
    ProfileProvider* substitute = nullptr;
    if (isRejected(provider, keep)) {
        for (size_t i = 0; i < waiting.size(); ++i) {
            // Receives the keep answer for a provider that is already waiting, so the answer for
            // the new offer stays untouched.
            bool scratch = true;
            if (!isRejected(waiting[i], scratch)) {
                substitute = waiting[i];
                break;
            }
        }
        // Added after the search for a substitute, so the refused provider is not asked about
        // twice in one call. With 100 waiting it is dropped.
        if (keep && waiting.size() < waitingLimit) waiting.push_back(provider);
        if (!substitute) return true;
        provider = substitute;
    }
    if (remaining <= 0) {
        // With nothing remaining, misses 1 to 9 still return true and the tenth returns false. A
        // substitute found above stays in the waiting list, since it was not taken.
        ++misses;
        return misses <= missLimit;
    }
    collected.push_back(provider);
    // Taken, a substitute leaves the waiting list, as a song does.
    if (substitute) {
        const auto held = std::find(waiting.begin(), waiting.end(), substitute);
        if (held != waiting.end()) waiting.erase(held);
    }
    --remaining;
    return remaining > 0;
}

namespace {

template <typename Item>
void selectOfType(const std::vector<ProfileProvider*>& providers, int type,
                  std::vector<Item*>& out) {
    for (ProfileProvider* provider : providers) {
        // The cast below is unchecked, so this type test is all that ties the associated object to
        // Item. Null providers are skipped.
        if (provider && provider->getProfileType() == type) {
            out.push_back(static_cast<Item*>(provider->getProfileAssociation()));
        }
    }
}

template <typename Item>
void appendProviders(const std::vector<Item*>& items, std::vector<ProfileProvider*>& out) {
    // Nulls are passed on, so the appended entries line up one to one with items.
    for (Item* item : items)
        out.push_back(item ? static_cast<ProfileProvider*>(item) : nullptr);
}

} // namespace

void selectUserPlaylists(const std::vector<ProfileProvider*>& providers,
                         std::vector<UserPlaylist*>& out) {
    selectOfType(providers, PlaylistProfileType, out);
}

void selectAlbums(const std::vector<ProfileProvider*>& providers, std::vector<Album*>& out) {
    selectOfType(providers, AlbumProfileType, out);
}

void selectArtists(const std::vector<ProfileProvider*>& providers, std::vector<Artist*>& out) {
    selectOfType(providers, ArtistProfileType, out);
}

void appendPlaylistProviders(const std::vector<UserPlaylist*>& items,
                             std::vector<ProfileProvider*>& out) {
    appendProviders(items, out);
}

void appendAlbumProviders(const std::vector<Album*>& items, std::vector<ProfileProvider*>& out) {
    appendProviders(items, out);
}

void appendArtistProviders(const std::vector<Artist*>& items, std::vector<ProfileProvider*>& out) {
    appendProviders(items, out);
}

} // namespace Tonvale
