#pragma once
// The profile-level twin of the song collector: gathers artists, albums or
// playlists offered nearest first, with rejectors, a waiting list of refused
// providers and a count limit.

#include <memory>
#include <string>
#include <vector>

namespace Tonvale {

class Album;
class Artist;
class ProfileCollector;
class ProfileProvider;
class UserPlaylist;

// A profile-collector rule; the mixing code implements the family.
class ProfileRejector {
public:
    virtual ~ProfileRejector() = default;
    // True refuses the provider; clearing keep keeps it off the waiting list.
    virtual bool isRejected(ProfileCollector* collector, ProfileProvider* provider, bool& keep) = 0;
    virtual std::wstring getName() const = 0;
    // Keeps its slot; nothing calls it.
    virtual void reserved() {}
};

class ProfileCollector {
public:
    static constexpr size_t waitingLimit = 100;
    static constexpr int missLimit = 9;

    ProfileCollector() = default;
    explicit ProfileCollector(int limit) : remaining(limit) {}
    ProfileCollector(const ProfileCollector&) = delete;
    ProfileCollector& operator=(const ProfileCollector&) = delete;
    virtual ~ProfileCollector();

    // True asks for more offers.
    virtual bool addProfile(ProfileProvider* provider);
    // True when the given list holds this very provider.
    virtual bool contains(ProfileProvider* provider);

    // keep starts true; the first rejector that refuses ends the walk.
    bool isRejected(ProfileProvider* provider, bool& keep);
    // New limit, misses 0; the lists stay.
    void reset(int limit);

    int remaining = 0;
    int misses = 0;
    std::vector<std::unique_ptr<ProfileRejector>> rejectors;
    std::vector<ProfileProvider*> given;     // not owned
    std::vector<ProfileProvider*> waiting;   // not owned
    std::vector<ProfileProvider*> collected; // not owned; the result
};

// Providers of profile type 5, 2 or 1: their associated objects.
void selectUserPlaylists(const std::vector<ProfileProvider*>& providers,
                         std::vector<UserPlaylist*>& out);
void selectAlbums(const std::vector<ProfileProvider*>& providers, std::vector<Album*>& out);
void selectArtists(const std::vector<ProfileProvider*>& providers, std::vector<Artist*>& out);
// Each item as its provider part; null stays null.
void appendPlaylistProviders(const std::vector<UserPlaylist*>& items,
                             std::vector<ProfileProvider*>& out);
void appendAlbumProviders(const std::vector<Album*>& items, std::vector<ProfileProvider*>& out);
void appendArtistProviders(const std::vector<Artist*>& items, std::vector<ProfileProvider*>& out);

} // namespace Tonvale
