/*
 * Turns stored recipes into song lists: generate fills the list from albums, artists or a fixed
 * set of songs, and getTitle words a title for it. For albums and artists generate also records
 * how many songs passed the filter, and getTitle reads those counts, so the title reflects the
 * latest run. The recipes hold pointers they do not own, which the removal methods and forgetItems
 * take out. A process-wide slot owns one recipe and is purged the same way when an engine goes
 * away.
 */
#include "library/model/list_generator.h"

#include <algorithm>

#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/orderings.h"
#include "library/model/song.h"
#include "library/records/genre.h"
#include "library/records/localized_string.h"

using Tonvale::Album;
using Tonvale::Artist;
using Tonvale::Song;

namespace {

// Texts of the titles.
constexpr int oneAlbumText = 40132; // formatted with the album's name
constexpr int albumsText = 40133;
constexpr int oneArtistText = 40134; // formatted with the artist's name
constexpr int artistsText = 40135;
constexpr int artistsAlternateText = 42082;
constexpr int leftOutCountsText = 40490; // included and total count

// One registered text per id, made at its first use.
template <int id> IString& localized() {
    static IString text(id);
    return text;
}

// The counts text with the two numbers in place of its first two "%ls", as
// IString::format fills one: the host's text is never a printf format.
std::wstring countsText(int included, int total) {
    wchar_t first[formatThousandsCapacity];
    wchar_t second[formatThousandsCapacity];
    formatThousands(first, included);
    formatThousands(second, total);
    const wchar_t* args[2] = {first, second};
    int used = 0;
    std::wstring result;
    for (const wchar_t* p = localized<leftOutCountsText>().get(); *p; ++p) {
        // A doubled percent sign is tested first, so it cannot start a placeholder: with 7 and 10,
        // the text "%ls/%ls 5%%" becomes "7/10 5%".
        if (p[0] == L'%' && p[1] == L'%') {
            result += L'%';
            ++p;
        } else if (used < 2 && p[0] == L'%' && p[1] == L'l' && p[2] == L's') {
            // Numbers go in by order of appearance; once both are used, a further "%ls" is copied
            // as it stands.
            result += args[used++];
            p += 2;
        } else {
            result += *p;
        }
    }
    return result;
}

std::unique_ptr<ListGenerator>& current() {
    static std::unique_ptr<ListGenerator> generator;
    return generator;
}

} // namespace

// --- ByAlbum -----------------------------------------------------------------

void ByAlbum::generate(ListFilter& filter, std::vector<Song*>& out) {
    out.clear();
    someLeftOut = false;
    includedCount = 0;
    totalCount = 0;
    for (Album* album : albums) {
        for (Song* song : album->songs) {
            // Counted before the filter is asked: two albums of 5 songs with 3 refused give
            // totalCount 10 and includedCount 7. An album listed twice contributes its songs
            // twice.
            ++totalCount;
            if (filter.acceptsSong(song)) {
                ++includedCount;
                out.push_back(song);
            } else {
                someLeftOut = true;
            }
        }
    }
}

std::wstring ByAlbum::getTitle() {
    std::wstring title = albums.size() == 1 ? localized<oneAlbumText>().format(albums[0]->getName())
                                            : std::wstring(localized<albumsText>().get());
    if (someLeftOut) title += countsText(includedCount, totalCount);
    return title;
}

void ByAlbum::albumRemoved(Album* album) {
    eraseEvery(albums, album);
}

std::unique_ptr<ListGenerator> ByAlbum::clone() const {
    // Only the recipe is copied; the counts and the flag start at their defaults until the copy
    // runs generate itself.
    return std::make_unique<ByAlbum>(albums);
}

void ByAlbum::forgetItems(const std::unordered_set<const void*>& items) {
    eraseFound(albums, items);
}

// --- ByArtist ----------------------------------------------------------------

ByArtist::ByArtist(std::vector<Artist*> list, bool alternate)
    : artists(list), songArtists(std::move(list)), alternateTitle(alternate) {}

ByArtist::ByArtist(std::vector<Artist*> list, std::vector<Artist*> songList, bool alternate)
    : artists(std::move(list)), songArtists(std::move(songList)), alternateTitle(alternate) {}

void ByArtist::generate(ListFilter& filter, std::vector<Song*>& out) {
    out.clear();
    totalCount = 0;
    for (Artist* artist : songArtists)
        artist->collectViewSongs(out, filter.getSongFilter(), &totalCount);
    // Without a role view one song may come in through several artists, so the list is sorted and
    // repeats are dropped. Otherwise the songs stay in the order collectViewSongs left them in.
    if (Tonvale::artistRoleView == Tonvale::RoleAny && songArtists.size() >= 2 && out.size() >= 2) {
        // Equal sort titles fall back to the pointer, so that entries of one
        // song lie next to each other and the order stays strict.
        std::sort(out.begin(), out.end(), [](const Song* a, const Song* b) {
            int order = compareNames(a->getSortTitle(), b->getSortTitle());
            if (order != 0) return order < 0;
            // std::less orders pointers to unrelated objects consistently, which the plain <
            // operator does not promise.
            return std::less<const Song*>()(a, b);
        });
        // std::unique compares neighbours only, so it depends on the sort above.
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    includedCount = int(out.size());
    someLeftOut = includedCount < totalCount;
}

std::wstring ByArtist::getTitle() {
    std::wstring title;
    if (songArtists.size() == 1)
        title = localized<oneArtistText>().format(songArtists[0]->getName());
    else
        title = alternateTitle ? localized<artistsAlternateText>().get()
                               : localized<artistsText>().get();
    if (someLeftOut) title += countsText(includedCount, totalCount);
    return title;
}

void ByArtist::artistRemoved(Artist* artist) {
    eraseEvery(artists, artist);
    eraseEvery(songArtists, artist);
}

std::unique_ptr<ListGenerator> ByArtist::clone() const {
    return std::make_unique<ByArtist>(artists, songArtists, alternateTitle);
}

void ByArtist::forgetItems(const std::unordered_set<const void*>& items) {
    eraseFound(artists, items);
    eraseFound(songArtists, items);
}

bool ByArtist::hasArtist(const Artist* artist) const {
    return std::find(artists.begin(), artists.end(), artist) != artists.end();
}

bool ByArtist::hasSongArtist(const Artist* artist) const {
    return std::find(songArtists.begin(), songArtists.end(), artist) != songArtists.end();
}

void ByArtist::collectAlbums(ListFilter& filter, std::vector<Album*>& out) const {
    out.clear();
    Tonvale::AlbumCompare order;
    for (Artist* artist : songArtists) {
        for (Album* album : artist->albums) {
            if (!filter.acceptsAlbum(album)) continue;
            // With a role view set, being in the artist's album list is not enough: the artist
            // must hold that role on the album.
            if (Tonvale::artistRoleView != Tonvale::RoleAny &&
                !album->hasArtistInRole(artist, Tonvale::artistRoleView))
                continue;
            // Repeats are found by pointer, not with the ordering, because two different albums
            // could compare equal and both must stay.
            if (std::find(out.begin(), out.end(), album) != out.end()) continue;
            out.insert(std::upper_bound(out.begin(), out.end(), album, order), album);
        }
    }
}

// --- Playlist ------------------------------------------------------------------

void Playlist::generate(ListFilter&, std::vector<Song*>& out) {
    // The filter is not consulted: the list goes out whole, in stored order and with its repeats.
    out = songs;
}

void Playlist::songRemoved(Song* song) {
    eraseEvery(songs, song);
}

std::unique_ptr<ListGenerator> Playlist::clone() const {
    auto copy = std::make_unique<Playlist>(songs, title);
    // The constructor takes no flag, so it is carried over separately. A subclass that does not
    // override clone gets a plain Playlist from here.
    copy->flagged = flagged;
    return copy;
}

void Playlist::forgetItems(const std::unordered_set<const void*>& items) {
    eraseFound(songs, items);
}

// --- The last-mix slot --------------------------------------------------------

ListGenerator* currentListGenerator() {
    return current().get();
}

void setCurrentListGenerator(std::unique_ptr<ListGenerator> generator) {
    // Outside items (albums, artists, service answers) are freed by their
    // owners without telling the slot, so the remembered mix keeps songs only.
    if (generator && generator->getKind() == ListGenerator::BySongsKind) {
        // The cast relies on getKind alone, so no class unrelated to BySongs may report
        // BySongsKind.
        auto& seeds = static_cast<BySongs&>(*generator).seeds;
        seeds.erase(std::remove_if(
                        seeds.begin(), seeds.end(),
                        [](Tonvale::MusicData* seed) { return !seed || seed->getDataKind() != 2; }),
                    seeds.end());
    }
    // The previous generator is deleted here, so a pointer obtained earlier from
    // currentListGenerator must not be used afterwards.
    current() = std::move(generator);
}

void forgetEngineInCurrentListGenerator(const Tonvale::Engine& engine) {
    ListGenerator* generator = current().get();
    if (!generator) return;
    // The addresses are read from the engine's own lists, so this has to run while the engine
    // still holds its items.
    std::unordered_set<const void*> items;
    items.reserve(engine.songs.size() + engine.albums.size() + engine.artists.size());
    // The set compares raw addresses, and a Song* can differ from the MusicData* of the same
    // object when that base does not sit at its start. Songs are therefore entered in both forms:
    // this one matches lists of MusicData* such as the seeds, the next one lists of Song*.
    for (const auto& song : engine.songs)
        items.insert(static_cast<const Tonvale::MusicData*>(song.get()));
    for (const auto& song : engine.songs)
        items.insert(song.get());
    for (const auto& album : engine.albums)
        items.insert(album.get());
    for (const auto& artist : engine.artists)
        items.insert(artist.get());
    for (const auto& artist : engine.serverArtists)
        items.insert(artist.get());
    generator->forgetItems(items);
}
