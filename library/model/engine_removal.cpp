// Taking genres, artists, albums, songs and playlists out of the library.
// Everyone who may hold a pointer to the item hears of it before it is freed:
// the current list generator, the listener, the playlists and the word index.

#include <algorithm>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/list_generator.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/model/word_index.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "library/records/song_lyrics.h"

namespace Tonvale {

namespace {

// Takes the item out of its list and hands over its ownership; null when the
// list does not hold that object.
template <typename T>
std::unique_ptr<T> extract(std::vector<std::unique_ptr<T>>& list, const T* item) {
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const std::unique_ptr<T>& held) { return held.get() == item; });
    if (at == list.end()) return nullptr;
    std::unique_ptr<T> owned = std::move(*at);
    list.erase(at);
    return owned;
}

constexpr int roleFields[] = {Song::FieldComposer, Song::FieldLyricist, Song::FieldOrchestra,
                              Song::FieldConductor};

// Drops every pointer the song holds to the artist.
void forgetArtist(Song* song, const Artist* artist) {
    if (song->artist == artist) song->artist = nullptr;
    for (int field : roleFields)
        if (song->getRoleArtist(field) == artist) song->removeCustomField(field);
}

} // namespace

bool Engine::removeGenre(Genre* genre, void* context) {
    if (!genre) return false;
    for (auto& song : songs)
        if (song->genre == genre) return false;
    std::unique_ptr<Genre> owned = extract(genres, genre);
    if (!owned) return false;
    for (auto& artist : artists) {
        auto& list = artist->genres;
        list.erase(std::remove(list.begin(), list.end(), genre), list.end());
    }
    if (ListGenerator* generator = currentListGenerator()) generator->genreRemoved(genre);
    if (listener) listener->genreRemoved(this, genre, context);
    return true;
}

bool Engine::removeArtist(Artist* artist, void* context) {
    std::unique_ptr<Artist> owned = extract(artists, artist);
    if (!owned) return false;
    // Callers remove artists no song refers to; should one still do, it
    // loses the pointer rather than keep a dangling one.
    for (Album* album : artist->albums)
        for (Song* song : album->songs)
            forgetArtist(song, artist);
    if (ListGenerator* generator = currentListGenerator()) generator->artistRemoved(artist);
    if (listener) listener->artistRemoved(this, artist, context);
    return true;
}

bool Engine::removeAlbum(Album* album, void* context) {
    std::unique_ptr<Album> owned = extract(albums, album);
    if (!owned) return false;
    for (Song* song : album->songs)
        if (song->album == album) song->album = nullptr;
    for (auto& artist : artists)
        artist->removeAlbum(album);
    if (ListGenerator* generator = currentListGenerator()) generator->albumRemoved(album);
    if (listener) listener->albumRemoved(this, album, context);
    return true;
}

bool Engine::removeSong(Song* song, void* context) {
    int index = getSongIndex(song);
    // Playlists forget the song first, whether or not the library holds it,
    // so none of them keeps the pointer through the notices below.
    for (auto& playlist : userPlaylists)
        playlist->forgetSong(song);
    if (index < 0) return false;

    markDirty(false);
    touchContentTime();
    std::unique_ptr<Song> owned = std::move(songs[index]);
    songs.erase(songs.begin() + index);

    // Each removed item's pointer is cleared in the song, so that the song's
    // own notice never shows a freed object.
    if (Genre* genre = song->genre) {
        if (removeGenre(genre, context)) song->genre = nullptr;
    }
    if (Album* album = song->album) {
        bool firstChanged = album->removeSong(song);
        if (album->songs.empty()) {
            if (removeAlbum(album, context)) song->album = nullptr;
        } else if (firstChanged) {
            reseatAlbum(album);
        }
    }
    std::vector<Artist*> people;
    song->getArtists(people);
    for (Artist* artist : people) {
        if (!artist->albums.empty()) continue;
        forgetArtist(song, artist);
        removeArtist(artist, context);
    }

    if (ListGenerator* generator = currentListGenerator()) generator->songRemoved(song);
    if (listener) listener->songRemoved(this, song, context);
    if (wordIndex) {
        if (auto* lyrics = song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics))
            removeSongWords(lyrics, song, wordIndex.get());
    }
    return true;
}

bool Engine::removePlaylist(UserPlaylist* playlist, void* context) {
    std::unique_ptr<UserPlaylist> owned = extract(userPlaylists, playlist);
    if (!owned) return false;
    if (isSavedPlaylistType(playlist->type)) {
        markDirty(false);
        touchContentTime();
    }
    if (listener) listener->playlistRemoved(this, playlist, context);
    return true;
}

bool Engine::removePlaylists(bool fileBacked, void* context) {
    std::vector<UserPlaylist*> chosen;
    for (auto& playlist : userPlaylists)
        if (fileBacked ? playlist->path != nullptr : isSavedPlaylistType(playlist->type))
            chosen.push_back(playlist.get());
    bool all = true;
    for (UserPlaylist* playlist : chosen)
        all = removePlaylist(playlist, context) && all;
    return all;
}

void Engine::countPlaylists(int& fileBacked, int& saved) const {
    fileBacked = 0;
    saved = 0;
    for (auto& playlist : userPlaylists) {
        if (playlist->path)
            ++fileBacked;
        else if (isSavedPlaylistType(playlist->type))
            ++saved;
    }
}

} // namespace Tonvale
