/*
 * Picks one song to stand for several copies of a recording, marks the other copies, and prepares
 * seed lists and genre filters for a mix. Copies are found by fingerprint, then narrowed by bit
 * rate, artist and album size until a random draw settles what is left. The genre functions all
 * feed a GenreList, which breaks albums, artists and lists down to songs, and hand its genres to
 * the filter.
 */
#include "mixing/representative_songs.h"

#include <algorithm>
#include <cwchar>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine_statistics.h"
#include "library/model/genre_filter.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "mixing/mix_engine.h"

namespace Tonvale {

namespace {

// Has the same value as the constant in rejectors.cpp; the two are separate and must be changed
// together.
constexpr int32_t variousArtistsServerId = 3799;
const wchar_t* const miscellaneousAlbum = L"Miscellaneous";

int32_t serverArtistOf(const Song* song) {
    return song->artist ? song->artist->serverArtistId : 0;
}

bool onMiscellaneous(const Song* song) {
    return song->album && std::wcscmp(song->album->getName(), miscellaneousAlbum) == 0;
}

size_t albumSize(const Song* song) {
    return song->album ? song->album->songs.size() : 0;
}

// Removes the songs the test picks unless that would leave none.
template <typename Test> void removeUnlessEmptied(std::vector<Song*>& songs, Test test) {
    // The test runs over the list here and again in the removal, so it must give the same answer
    // both times.
    if (std::all_of(songs.begin(), songs.end(), test)) return;
    songs.erase(std::remove_if(songs.begin(), songs.end(), test), songs.end());
}

// Both songs must have a fingerprint; markDuplicates checks that before calling.
bool sameRecording(const Song* a, const Song* b) {
    return a->fingerprint->matches(*b->fingerprint) && a->fingerprint->sharesKeys(*b->fingerprint);
}

// Collects genres once each, in the order first met.
class GenreList {
public:
    void add(const Song* song) {
        if (!song) return;
        // A run of songs of one genre costs one look.
        if (last && song->genre == last->genre) return;
        last = song;
        if (song->genre && std::find(genres.begin(), genres.end(), song->genre) == genres.end())
            genres.push_back(song->genre);
    }
    // The item type picks the overload: a list of artists goes to each artist, then to its song
    // list, then to the single songs.
    template <typename T> void add(const std::vector<T*>& items) {
        for (const T* item : items)
            add(item);
    }
    void add(const Album* album) {
        if (album) add(album->songs);
    }
    void add(const Artist* artist) {
        if (artist) add(artist->getSongs(nullptr));
    }
    std::vector<Genre*> genres;

private:
    const Song* last = nullptr;
};

// Shortens the caller's list even when the answer is false. True means at least two analysed items
// are left.
template <typename T> bool keepAnalysedItems(std::vector<T*>& items) {
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const T* item) { return !item || !item->isAnalyzed(); }),
                items.end());
    return items.size() > 1;
}

} // namespace

// Shrinks the list it is given, so pass a copy if the full list is still needed. Each step works
// on the survivors of the one before, and none of them can empty the list. Null only when there is
// no song at all.
Song* chooseRepresentative(std::vector<Song*>& songs) {
    songs.erase(std::remove(songs.begin(), songs.end(), nullptr), songs.end());
    if (songs.empty()) return nullptr;
    int16_t highest = songs[0]->bitRate;
    int32_t firstArtist = 0;
    bool twoArtists = false;
    for (const Song* song : songs) {
        highest = std::max(highest, song->bitRate);
        int32_t id = serverArtistOf(song);
        if (id == 0) continue;
        // Songs without a server number are skipped, so 0, 12, 12 counts as one artist. This looks
        // at every song, including those the bit rate step removes next.
        if (firstArtist == 0)
            firstArtist = id;
        else if (id != firstArtist)
            twoArtists = true;
    }
    removeUnlessEmptied(songs, [&](const Song* song) { return song->bitRate < highest; });
    if (songs.size() == 1) return songs[0];
    if (twoArtists)
        removeUnlessEmptied(
            songs, [](const Song* song) { return serverArtistOf(song) == variousArtistsServerId; });
    size_t largest = 0;
    for (const Song* song : songs)
        if (song->album && !onMiscellaneous(song)) largest = std::max(largest, albumSize(song));
    // Skipped when no song is on an album other than Miscellaneous. With albums of 1 and 12 songs
    // and a Miscellaneous of 40, largest is 12 and only songs from albums of that size stay.
    if (largest >= 1)
        removeUnlessEmptied(songs, [&](const Song* song) {
            return onMiscellaneous(song) || albumSize(song) < largest;
        });
    size_t index = static_cast<size_t>(randomUnit() * double(songs.size()));
    // Guards against a draw of exactly 1, which with three songs would give index 3, past the end.
    if (index >= songs.size()) index = 0;
    return songs[index];
}

// The result has one entry per position in songs, 1 for a copy to drop and 0 otherwise; its length
// is not stored. Null songs and songs without a fingerprint stay 0.
std::unique_ptr<int[]> markDuplicates(const std::vector<Song*>& songs) {
    const size_t n = songs.size();
    std::unique_ptr<int[]> marks(new int[n]());
    std::vector<bool> grouped(n, false);
    auto printed = [&](size_t i) { return songs[i] && songs[i]->fingerprint; };
    for (size_t i = 0; i < n; ++i) {
        if (grouped[i] || !printed(i)) continue;
        grouped[i] = true;
        std::vector<size_t> group = {i};
        for (size_t j = 0; j < n; ++j) {
            // Candidates are compared with song i only, not with the other members. If A matches B
            // and B matches C but A does not match C, the group is A and B, and C starts its own.
            if (grouped[j] || !printed(j) || !sameRecording(songs[j], songs[i])) continue;
            grouped[j] = true;
            group.push_back(j);
        }
        if (group.size() < 2) continue;
        std::vector<Song*> copies;
        for (size_t member : group)
            copies.push_back(songs[member]);
        Song* representative = chooseRepresentative(copies);
        for (size_t member : group)
            if (songs[member] != representative) marks[member] = 1;
    }
    return marks;
}

bool keepAnalysed(std::vector<MusicData*>& items) {
    return keepAnalysedItems(items);
}

bool keepAnalysed(std::vector<Song*>& items) {
    return keepAnalysedItems(items);
}

namespace {

// A source without genres still calls setGenres, with an empty list.
template <typename Source> void restrictWith(GenreFilter& filter, const Source& source) {
    GenreList list;
    list.add(source);
    filter.setGenres(list.genres);
}

} // namespace

void restrictToGenres(GenreFilter& filter, const std::vector<MusicData*>& items) {
    restrictWith(filter, seedSongs(items));
}

void restrictToGenres(GenreFilter& filter, Song* song) {
    restrictWith(filter, static_cast<const Song*>(song));
}

void restrictToGenres(GenreFilter& filter, const std::vector<Song*>& songs) {
    restrictWith(filter, songs);
}

void restrictToGenres(GenreFilter& filter, Album* album) {
    restrictWith(filter, static_cast<const Album*>(album));
}

void restrictToGenres(GenreFilter& filter, const std::vector<Album*>& albums) {
    restrictWith(filter, albums);
}

void restrictToGenres(GenreFilter& filter, Artist* artist) {
    restrictWith(filter, static_cast<const Artist*>(artist));
}

void restrictToGenres(GenreFilter& filter, const std::vector<Artist*>& artists) {
    restrictWith(filter, artists);
}

} // namespace Tonvale
