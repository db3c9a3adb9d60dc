// Bringing a library back in line with the disk: changed files are read
// again, moved ones follow the host's answer, vanished ones go, and playlist
// files are re-read or dropped.

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/files/songs_from_tags.h"
#include "library/lyrics/lyric_statistics.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/model/word_index.h"
#include "library/playlists/m3u_reader.h"
#include "library/records/engine_listener.h"
#include "library/records/song_lyrics.h"
#include "library/records/song_relocation.h"
#include "library/tags/tag_decoder.h"

namespace Tonvale {

bool removeMissingItems = true;
bool logRefresh = false;

namespace {

constexpr size_t pathBufferSize = 1024;

// Cuts at the last slash of either kind: "/music/a/b.mp3" gives "/music/a" and "b.mp3". Without a
// slash it returns false and leaves both outputs as they were; a trailing slash gives an empty
// file name.
bool splitPath(const std::wstring& path, std::wstring& folder, std::wstring& file) {
    size_t split = path.find_last_of(L"/\\");
    if (split == std::wstring::npos) return false;
    folder = path.substr(0, split);
    file = path.substr(split + 1);
    return true;
}

} // namespace

// A null folder or file name is passed on as null to setSongLocation. False means the song is not
// in this engine or the new location was refused.
bool relocateSong(Engine& engine, Song* song, const wchar_t* folder, const wchar_t* fileName,
                  bool refile, void* context) {
    if (!song || engine.getSongIndex(song) < 0) return false;
    const wchar_t* newFolder = folder ? engine.internText(folder) : nullptr;
    const wchar_t* newFile = fileName ? engine.internText(fileName) : nullptr;
    // The song leaves its album before its folder changes, so that the old
    // album is not found again for it.
    Album* oldAlbum = nullptr;
    // Refiling applies only where albums are kept by folder and the folder differs by more than
    // letter case. A rename within the same folder leaves the album alone.
    if (refile && engine.albumsByFolder && song->album && newFolder &&
        wcsCaseCompare(newFolder, song->directory ? song->directory : L"") != 0) {
        oldAlbum = song->album;
        song->setAlbum(nullptr, &engine);
    }
    if (!engine.setSongLocation(song, newFolder, newFile)) {
        // The move was refused, so the song goes back to the album it was taken from.
        if (oldAlbum) song->setAlbum(oldAlbum, &engine);
        return false;
    }
    if (oldAlbum) {
        // The lookup runs after the move, so it sees the song in its new folder. The old album
        // still supplies the name, which is why it is removed last, and then only if it is empty
        // and is not the album just found.
        Album* album = engine.getAlbum(oldAlbum->getName(), song, context);
        song->setAlbum(album, &engine);
        if (song->artist) {
            song->artist->addAlbum(album);
            song->artist->pruneAlbums();
        }
        if (album != oldAlbum && oldAlbum->songs.empty()) engine.removeAlbum(oldAlbum, context);
    }
    engine.markDirty(false);
    return true;
}

// True means that the song was removed here or that updateSongFromTags returned true. When a
// removed list is given, a vanished song is only noted there and the call returns false, leaving
// the removal to the caller.
bool Engine::refreshSong(Song* song, std::vector<Song*>* removed, bool force, void* context) {
    std::wstring path = song->getFullPath();
    if (logRefresh) logMessage(0, (L"Refreshing " + path).c_str());
    struct stat record;
    bool present = wstat(path.c_str(), &record) == 0;
    if (!present && listener && path.size() < pathBufferSize) {
        // The host may find the file elsewhere and write its path back.
        wchar_t buffer[pathBufferSize] = {};
        // The buffer starts zeroed and at most 1023 characters are copied, so it is terminated.
        // Paths of 1024 characters or more never get here, as they would be cut short.
        wcsncpy(buffer, path.c_str(), pathBufferSize - 1);
        std::wstring folder, file;
        if (listener->locateFile(this, buffer, context)) {
            // The host has written into the buffer, so the end is set again before it is read as
            // text.
            buffer[pathBufferSize - 1] = 0;
            std::wstring moved(buffer);
            if (wstat(moved.c_str(), &record) == 0 && splitPath(moved, folder, file)) {
                relocateSong(*this, song, folder.c_str(), file.c_str(), true, context);
                present = true;
            }
        }
    }
    if (!present) {
        if (!removeMissingItems) return false;
        if (removed) {
            removed->push_back(song);
            return false;
        }
        return removeSong(song, context);
    }
    // Any difference in time counts, not only a newer one, so a file replaced by an older copy is
    // read again. A moved file that kept its time ends here with its tags unread unless force is
    // set.
    if (!force && int32_t(record.st_mtime) == song->modifiedTime) return false;
    markDirty(false);
    song->modifiedTime = int32_t(record.st_mtime);
    song->fileSize = int32_t(record.st_size);
    // The path is asked for again because a relocation above may have made the earlier one stale.
    return updateSongFromTags(*this, song->getFullPath().c_str(), *song, nullptr, context, false);
}

// Songs and playlists have separate try blocks, so an exception among the songs does not keep the
// playlists from being refreshed.
bool Engine::refresh(bool force, void* context) {
    bool changed = false;
    if (logRefresh) logMessage(0, L"Refreshing songs");
    try {
        // Vanished songs are removed only after the walk, because the copied list holds plain
        // pointers that a removal on the way could leave dangling.
        std::vector<Song*> removed;
        // The walk works on a copy: a moved song changes its place in the list.
        std::vector<Song*> walk;
        for (auto& song : songs)
            walk.push_back(song.get());
        for (Song* song : walk) {
            if (std::find(removed.begin(), removed.end(), song) != removed.end()) continue;
            if (refreshSong(song, &removed, force, context)) changed = true;
            // A cancel stops the walk only: songs already noted as missing are still removed and
            // the playlists are still handled.
            if (listener && !listener->progress(this, 1, context)) break;
        }
        if (logRefresh) logMessage(0, L"Refreshing songs (cleanup)");
        for (Song* song : removed)
            if (removeSong(song, context)) changed = true;
    } catch (...) {
        logTrappedException(L"refresh (1)");
    }
    if (logRefresh) logMessage(0, L"Refreshing playlists");
    try {
        // Playlists to drop are collected first, since removing one inside the loop would disturb
        // the list being iterated.
        std::vector<UserPlaylist*> gone;
        for (auto& playlist : userPlaylists) {
            // A playlist without a path has no file to compare with.
            if (!playlist->path) continue;
            struct stat record;
            if (wstat(playlist->path.get(), &record) != 0) {
                if (removeMissingItems) gone.push_back(playlist.get());
            } else if (int32_t(record.st_mtime) != playlist->fileTime) {
                markDirty(false);
                playlist->fileTime = int32_t(record.st_mtime);
                readPlaylistFile(*this, *playlist);
            }
        }
        for (UserPlaylist* playlist : gone)
            if (removePlaylist(playlist, nullptr)) changed = true;
    } catch (...) {
        logTrappedException(L"refresh (2)");
    }
    return changed;
}

// Visits only songs already marked as having lyrics, so it notices changed or lost lyrics but does
// not discover new ones. A song whose file cannot be opened keeps its mark and its words.
void Engine::refreshLyrics() {
    for (auto& held : songs) {
        Song* song = held.get();
        if (!(song->flags & Song::HasLyrics)) continue;
        std::unique_ptr<TagDecoder> reader(openTagDecoder(song->getFullPath().c_str(), true));
        if (!reader) continue;
        std::wstring text = reader->getLyrics();
        if (text.empty())
            song->flags &= ~Song::HasLyrics;
        else
            song->flags |= Song::HasLyrics;
        // Without a word index only the mark is kept up to date.
        if (!wordIndex) continue;
        if (!text.empty()) {
            setSongLyrics(wordIndex.get(), song, text);
        } else if (auto* lyrics = song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics)) {
            // The lyrics pointer comes from the custom field, so the words are taken out of the
            // index before the field is removed.
            removeSongWords(lyrics, song, wordIndex.get());
            song->removeCustomField(Song::FieldLyrics);
        }
    }
}

// Sets the location alone and, unlike relocateSong, does no album refiling. "b.mp3" fails for want
// of a folder and "/music/" for want of a file name.
bool Engine::setSongFullLocation(Song* song, const wchar_t* path) {
    std::wstring folder, file;
    if (!path || !splitPath(path, folder, file) || file.empty()) {
        logMessage(0, L"Unexpected call to setSongFullLocation (bad path).");
        return false;
    }
    const wchar_t* pooledFile = internText(file.c_str());
    return setSongLocation(song, internText(folder.c_str()), pooledFile);
}

} // namespace Tonvale
