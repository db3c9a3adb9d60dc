// Finding library items by name, path, identifier or index, and making
// genres, artists and albums on first use.

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/orderings.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"

namespace Tonvale {

namespace {

// Lets null and empty text compare as equal throughout the lookups, and keeps null away from the
// comparison functions.
const wchar_t* orEmpty(const wchar_t* text) {
    return text ? text : L"";
}

// SongFileCompare on a (file name, folder) key.
int compareLocation(const wchar_t* fileA, const wchar_t* folderA, const wchar_t* fileB,
                    const wchar_t* folderB) {
    // The file name decides first and the folder only breaks ties, so a.mp3 in folder z sorts
    // before b.mp3 in folder a. The order must agree with the one sortSongs uses, or the binary
    // searches below miss songs.
    int r = wcsCaseCompare(orEmpty(fileA), orEmpty(fileB));
    if (r != 0) return r;
    return wcsCaseCompare(orEmpty(folderA), orEmpty(folderB));
}

using SongList = std::vector<std::unique_ptr<Song>>;

// Gives the first song whose location is not below the key, which is also where a new song with
// that key belongs. It may be the end of the list, so callers test for that before using it.
SongList::const_iterator lowerBoundLocation(const SongList& songs, const wchar_t* folder,
                                            const wchar_t* fileName) {
    // The 0 is only a placeholder that lower_bound requires; the real key reaches the comparison
    // through the captured folder and fileName.
    return std::lower_bound(
        songs.begin(), songs.end(), 0, [&](const std::unique_ptr<Song>& song, int) {
            return compareLocation(song->fileName, song->directory, fileName, folder) < 0;
        });
}

// The song's place in the list. Songs whose locations differ only in letter
// case share one key, so the whole run of equal keys is searched.
long findSongPosition(const SongList& songs, const Song* song) {
    // The key comes from the song's present folder and file name, so the position has to be looked
    // up before either is changed.
    if (!song) return -1;
    // With Song.mp3 and song.mp3 in one folder, both have the same key and the search stops at the
    // first. The loop then walks the run of two until the pointer matches, and ends at the first
    // different key.
    for (auto it = lowerBoundLocation(songs, song->directory, song->fileName);
         it != songs.end() &&
         compareLocation((*it)->fileName, (*it)->directory, song->fileName, song->directory) == 0;
         ++it)
        if (it->get() == song) return it - songs.begin();
    return -1;
}

// True when an empty new value meets an old one that is exactly the default name, case included.
// The default then stands for an empty tag and is not taken as a change.
bool isDefaultName(const wchar_t* oldValue, const wchar_t* newValue, const wchar_t* defaultName) {
    return (!newValue || !*newValue) && oldValue && wcscmp(oldValue, defaultName) == 0;
}

} // namespace

// --- Genres --------------------------------------------------------------------

Genre* Engine::findGenre(const wchar_t* name) const {
    // Genres are kept in creation order and not sorted, so this is a linear scan; a null name is
    // looked up as the empty one.
    for (auto& genre : genres)
        if (wcsCaseCompare(genre->getName(), orEmpty(name)) == 0) return genre.get();
    return nullptr;
}

Genre* Engine::getGenre(const wchar_t* name, void* context) {
    if (Genre* found = findGenre(name)) return found;
    // The counter moves on only when a genre is really made, so finding an existing one uses up no
    // number.
    auto genre = std::make_unique<Genre>(genreCounter++);
    // While a library filter is set a new genre starts hidden, and the listener is not told about
    // hidden items.
    genre->hidden = libraryFilter != nullptr;
    genre->setName(orEmpty(name));
    Genre* added = genre.get();
    genres.push_back(std::move(genre));
    if (listener && !added->hidden) listener->genreAdded(this, added, context);
    return added;
}

// --- Artists -------------------------------------------------------------------

namespace {

// Where an artist of that name is or would go, and whether it is there.
std::pair<size_t, bool> placeArtist(const std::vector<std::unique_ptr<Artist>>& artists,
                                    const Artist& probe, bool exact) {
    size_t pos;
    bool found = false;
    if (exact) {
        // The search gives only a position, so equality is tested separately. For a name sorting
        // after every artist the position equals the list size, and the bounds test keeps the list
        // from being read there.
        pos = std::lower_bound(artists.begin(), artists.end(), &probe,
                               ByPointee<ArtistFullCompare>()) -
              artists.begin();
        found = pos < artists.size() && wcscmp(artists[pos]->getName(), probe.getName()) == 0;
    } else {
        pos = std::lower_bound(artists.begin(), artists.end(), &probe,
                               ByPointee<ArtistSmushCompare>()) -
              artists.begin();
        // Without exact names two artists count as the same when their sort names compare equal,
        // even if the displayed names differ.
        found = pos < artists.size() &&
                compareNames(artists[pos]->getSortName(), probe.getSortName()) == 0;
    }
    return {pos, found};
}

} // namespace

Artist* Engine::getArtist(const wchar_t* name, void* context) {
    // This object first serves as the search key and, when nothing matches, becomes the new list
    // entry itself; on a match it is simply dropped.
    auto artist = std::make_unique<Artist>();
    artist->setName(orEmpty(name));
    // Under any role view other than RoleAny a new artist starts hidden, and that includes the
    // default view. The listener call at the end is then skipped.
    artist->setHidden(libraryFilter != nullptr || artistRoleView != RoleAny);
    if (loading) {
        // The list is in file order until the load sorts it.
        for (auto& held : artists)
            if (exactNames ? wcscmp(held->getName(), artist->getName()) == 0
                           : compareNames(held->getSortName(), artist->getSortName()) == 0)
                return held.get();
        Artist* added = artist.get();
        // Appending keeps the positions of the artists already read, and the listener hears
        // nothing during a load.
        artists.push_back(std::move(artist));
        return added;
    }
    auto [pos, found] = placeArtist(artists, *artist, exactNames != 0);
    if (found) return artists[pos].get();
    Artist* added = artist.get();
    // Inserting at the position found keeps the list sorted for the next binary search.
    artists.insert(artists.begin() + pos, std::move(artist));
    if (listener && !added->isHidden()) listener->artistAdded(this, added, context);
    return added;
}

Artist* Engine::findArtist(const wchar_t* name, void* context) const {
    // The probe lives only for this call, so a failed search leaves the library unchanged.
    Artist probe;
    probe.setName(orEmpty(name));
    auto [pos, found] = placeArtist(artists, probe, exactNames != 0);
    return found ? artists[pos].get() : nullptr;
}

bool Engine::collectArtistsByServerId(int id, std::vector<Artist*>& out) const {
    for (auto& artist : artists)
        if (artist->serverArtistId == id) out.push_back(artist.get());
    // The answer covers whatever out held before: with two artists already in it and no match
    // here, the result is still true.
    return !out.empty();
}

int Engine::indexOfArtist(const Artist* artist) const {
    // During a save the prepared map replaces the scan of the whole list for each lookup. It is
    // then the only source, so an artist missing from the map gives -1 without the list being
    // tried.
    if (savePositions.artists) {
        auto found = savePositions.artists->find(artist);
        return found == savePositions.artists->end() ? -1 : found->second;
    }
    for (size_t i = 0; i < artists.size(); ++i)
        if (artists[i].get() == artist) return static_cast<int>(i);
    return -1;
}

int Engine::indexOfAlbum(const Album* album) const {
    if (savePositions.albums) {
        auto found = savePositions.albums->find(album);
        return found == savePositions.albums->end() ? -1 : found->second;
    }
    for (size_t i = 0; i < albums.size(); ++i)
        if (albums[i].get() == album) return static_cast<int>(i);
    return -1;
}

// --- Albums --------------------------------------------------------------------

Album* Engine::getAlbum(const wchar_t* name, Song* song, void* context) {
    // As in getArtist, the new album is the search key first and the list entry only when no match
    // exists.
    auto album = std::make_unique<Album>();
    album->setName(orEmpty(name));
    album->hidden = libraryFilter != nullptr;
    // The song only places the album by its folder for the search.
    if (song) album->songs.push_back(song);
    // A load cannot use the binary search below, because the list is not sorted yet; every held
    // album is compared in turn.
    if (loading) {
        // The list is in file order until the load sorts it.
        for (auto& held : albums)
            if (Album::compare(held.get(), album.get(), albumsByFolder) == 0) return held.get();
        album->songs.clear();
        Album* added = album.get();
        albums.push_back(std::move(album));
        return added;
    }
    auto pos = std::lower_bound(albums.begin(), albums.end(), album.get(),
                                ByPointee<AlbumCompare>{AlbumCompare(albumsByFolder)});
    if (pos != albums.end() && Album::compare(pos->get(), album.get(), albumsByFolder) == 0)
        return pos->get();
    // The song was borrowed for the comparison only. It is taken out again because the caller adds
    // it afterwards, and it would otherwise be listed twice.
    album->songs.clear();
    Album* added = album.get();
    albums.insert(pos, std::move(album));
    if (listener && !added->hidden) listener->albumAdded(this, added, context);
    return added;
}

void Engine::reseatAlbum(Album* album) {
    // A load sorts the whole list once at its end.
    if (loading) return;
    // The album is sought by pointer, since its sort key has already changed and a binary search
    // could look in the wrong place.
    auto at = std::find_if(albums.begin(), albums.end(),
                           [&](const std::unique_ptr<Album>& held) { return held.get() == album; });
    if (at == albums.end()) return;
    // Ownership is taken out before the erase, which would otherwise destroy the album. The new
    // place is searched only after the erase, when the remaining list is in order again.
    std::unique_ptr<Album> held = std::move(*at);
    albums.erase(at);
    auto pos = std::lower_bound(albums.begin(), albums.end(), held.get(),
                                ByPointee<AlbumCompare>{AlbumCompare(albumsByFolder)});
    albums.insert(pos, std::move(held));
}

// --- Songs ---------------------------------------------------------------------

Song* Engine::findSong(const wchar_t* folder, const wchar_t* fileName) const {
    // The lower bound is merely the nearest candidate, so both parts are compared again below. If
    // several songs differ only in letter case, the first of them is returned.
    auto it = lowerBoundLocation(songs, folder, fileName);
    if (it == songs.end()) return nullptr;
    const Song* song = it->get();
    if (wcsCaseCompare(orEmpty(song->directory), orEmpty(folder)) == 0 &&
        wcsCaseCompare(orEmpty(song->fileName), orEmpty(fileName)) == 0)
        return it->get();
    return nullptr;
}

int Engine::getSongIndex(const Song* song) const {
    // During a save the prepared positions answer instead of the list, as in indexOfArtist.
    if (savePositions.songs) {
        auto found = savePositions.songs->find(song);
        return found == savePositions.songs->end() ? -1 : found->second;
    }
    return static_cast<int>(findSongPosition(songs, song));
}

// Songs without the HasOrbin flag are skipped before their bytes are compared, so an unset value
// cannot match.
Song* Engine::findSongByOrbin(const uint8_t* orbin) const {
    if (!orbin) return nullptr;
    for (auto& song : songs)
        if ((song->flags & Song::HasOrbin) && memcmp(song->orbin, orbin, Song::orbinSize) == 0)
            return song.get();
    return nullptr;
}

bool Engine::setSongLocation(Song* song, const wchar_t* folder, const wchar_t* fileName) {
    // Must come before the location changes, because the search uses the song's old key.
    long pos = findSongPosition(songs, song);
    if (pos < 0) {
        logMessage(0, L"Unexpected call to setSongLocation (missing song).");
        return false;
    }
    // Only ownership moves here; the song object stays where it is, so the plain song pointer is
    // still valid further down.
    std::unique_ptr<Song> held = std::move(songs[pos]);
    songs.erase(songs.begin() + pos);
    if (folder) held->directory = folder;
    if (fileName) held->fileName = fileName;
    // Searched after the erase and with the new key. Renaming b.mp3 to z.mp3 in the list a, b, c
    // first leaves a, c, then finds position 2 and gives a, c, z.
    auto at = lowerBoundLocation(songs, held->directory, held->fileName);
    songs.insert(songs.begin() + (at - songs.begin()), std::move(held));
    // The folder of an album's first song is part of the album's sort key.
    if (folder && song->album && !song->album->songs.empty() && song->album->songs.front() == song)
        reseatAlbum(song->album);
    return true;
}

void Engine::addSongs(std::vector<std::unique_ptr<Song>> batch) {
    // Null entries are skipped, since the sort and the later searches dereference every song.
    for (auto& song : batch)
        if (song) songs.push_back(std::move(song));
    sortSongs();
}

void Engine::sortSongs() {
    // Restores the order every location search relies on. Songs with equal keys may end up in any
    // order among themselves, which findSongPosition allows for by checking the whole run.
    std::sort(songs.begin(), songs.end(), ByPointee<SongFileCompare>());
}

// --- Loading accessors ---------------------------------------------------------

Genre* Engine::genreAt(int index) const {
    // The exception is a plain character pointer, so a handler has to catch const char*. Genres
    // need no separate file-order list as artists and albums do, because getGenre only appends.
    if (!loading) throw "Too late to deserialize genres";
    if (index < 0 || static_cast<size_t>(index) >= genres.size()) return nullptr;
    return genres[index].get();
}

Artist* Engine::artistAt(int index) const {
    if (!loading) throw "Too late to deserialize artists";
    // Two sources are possible: the live list, or the copy in file order when lookups during the
    // load may have moved entries. The index must mean a place in the file, so the copy wins while
    // loadPositions is set.
    if (!loadPositions) {
        if (index < 0 || static_cast<size_t>(index) >= artists.size()) return nullptr;
        return artists[index].get();
    }
    if (index < 0 || static_cast<size_t>(index) >= loadedArtists.size()) return nullptr;
    return loadedArtists[index];
}

Album* Engine::albumAt(int index) const {
    if (!loading) throw "Too late to deserialize albums";
    // The same choice as in artistAt, with the index checked against whichever list is read.
    if (!loadPositions) {
        if (index < 0 || static_cast<size_t>(index) >= albums.size()) return nullptr;
        return albums[index].get();
    }
    if (index < 0 || static_cast<size_t>(index) >= loadedAlbums.size()) return nullptr;
    return loadedAlbums[index];
}

Song* Engine::getSongByIndex(int index, bool allowMissing) const {
    if (!loading) throw "Too late to deserialize songs";
    // With 10 songs the valid indices are 0 to 9; both -1 and 10 fall through to the handling of
    // missing songs.
    if (index >= 0 && static_cast<size_t>(index) < songs.size()) return songs[index].get();
    if (allowMissing) return nullptr;
    throw "Bad song index";
}

// --- Playlists -----------------------------------------------------------------

UserPlaylist* Engine::findPlaylistByPath(const wchar_t* path) const {
    // Playlists without a path are passed over, so a null argument, compared as empty text, does
    // not match them.
    for (auto& playlist : userPlaylists)
        if (playlist->path && wcsCaseCompare(playlist->path.get(), orEmpty(path)) == 0)
            return playlist.get();
    return nullptr;
}

// --- Name-change tests ---------------------------------------------------------

bool Engine::genreNameDiffers(const wchar_t* oldValue, const wchar_t* newValue) {
    // An old Miscellaneous with an empty new value is no change, while Rock with an empty one is.
    // Rock against rock is no change either, since letter case is ignored below.
    if (isDefaultName(oldValue, newValue, L"Miscellaneous")) return false;
    return wcsCaseCompare(orEmpty(oldValue), orEmpty(newValue)) != 0;
}

bool Engine::albumNameDiffers(const wchar_t* oldValue, const wchar_t* newValue) {
    // Albums share the default name and the comparison of genres.
    return genreNameDiffers(oldValue, newValue);
}

bool Engine::roleNameDiffers(const wchar_t* oldValue, const wchar_t* newValue) const {
    // With exact names even a change of letter case counts. Otherwise both sides pass through
    // skipArticle first, so they are compared on the same footing.
    if (exactNames) return wcscmp(orEmpty(oldValue), orEmpty(newValue)) != 0;
    return compareNames(skipArticle(orEmpty(oldValue)), skipArticle(orEmpty(newValue))) != 0;
}

bool Engine::artistNameDiffers(const wchar_t* oldValue, const wchar_t* newValue) const {
    // Only this method excuses the default artist name; roleNameDiffers called directly reports
    // Various Artists against an empty value as a change.
    if (isDefaultName(oldValue, newValue, L"Various Artists")) return false;
    return roleNameDiffers(oldValue, newValue);
}

} // namespace Tonvale
