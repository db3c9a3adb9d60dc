/*
 * Turns a folder, an audio file or a playlist file into songs and playlists of an engine. addPath
 * picks the route; a folder goes through addFolder and scanFolder, which call each other for
 * nested folders and share one FolderWalk, so the visited set and a cancel hold for the whole
 * tree. Audio files end in addFile, which checks the file, applies the exclude filter, reads the
 * tags, stores the song and then lets revealSong settle what becomes visible. New songs go into a
 * batch when there is one; addPath brings its own when the caller gives none and hands it to the
 * engine at the end.
 */
#include "library/files/engine_adding.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <utility>

#include "foundation/failure_notices.h"
#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/path_utilities.h"
#include "foundation/platform_layer.h"
#include "library/files/songs_from_tags.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/orderings.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/user_playlist.h"
#include "library/playlists/m3u_reader.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "library/tags/format_lookup.h"
#include "library/tags/tag_decoder.h"
#include "platform/autorelease_pool.h"

namespace Tonvale {

// The two folder switches matter only inside a folder walk: a playlist path given straight to
// addPath is created even when both are off.
bool addPlaylistsInFolders = false;
bool createPlaylistsInFolders = false;
bool xspfEnabled = false;
bool quickTagScan = false;
bool logAddedFiles = false;

namespace {

// One add's walk through folders: what every level hands down, the folders
// already scanned (so links cannot lead round in a circle) and whether the
// host cancelled.
struct FolderWalk {
    // The walk borrows everything it points to, so it must not outlive the call that built it.
    Engine& engine;
    SongList* found;
    SongBatch* batch;
    SongFilter* exclude;
    void* context;
    // Device and inode together name a folder whatever path led to it, so two links to one folder
    // give the same pair.
    std::set<std::pair<dev_t, ino_t>> visited;
    // Once set it stays set, and each scanFolder level checks it after an entry so that the whole
    // recursion unwinds.
    bool cancelled = false;
};

// Lets unique_ptr close the listing on every way out, exceptions included. unique_ptr does not
// call its deleter for null, so a failed open never reaches closedir.
struct DirectoryCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// Declared ahead because addFolder and scanFolder call each other.
bool scanFolder(FolderWalk& walk, const wchar_t* folder);

// Each nested folder passes through here, so an exception costs only that folder: the level above
// gets false and goes on with its next entry. The pool is likewise drained once per folder rather
// than at the end of the tree.
bool addFolder(FolderWalk& walk, const wchar_t* folder) {
    AutoreleasePool pool;
    try {
        return scanFolder(walk, folder);
    } catch (...) {
        logTrappedException(L"addDirectory");
        return false;
    }
}

bool scanFolder(FolderWalk& walk, const wchar_t* folder) {
    if (!folder || !*folder) return false;
    struct stat facts;
    // insert gives second == false when the pair is already in the set, which ends a circle of
    // links. A folder that cannot be examined is not recorded and goes on to the open below, where
    // the failure is reported.
    if (wstat(folder, &facts) == 0 && !walk.visited.insert({facts.st_dev, facts.st_ino}).second)
        return false;
    std::unique_ptr<DIR, DirectoryCloser> listing(wopendir(folder));
    if (!listing) {
        // errno is copied first, because building the message makes calls that may overwrite it.
        const int error = errno;
        noticeFirstFailure("unreadable folders", "orbiscan: cannot read the folder " +
                                                     toNarrowString(folder) + ": " +
                                                     std::strerror(error));
        return false;
    }

    Engine& engine = walk.engine;
    bool anything = false;
    wchar_t name[1024];
    while (const struct dirent* entry = readdir(listing.get())) {
        // This also drops "." and "..", without which the walk would climb out of the folder it
        // was given.
        if (entry->d_name[0] == '.') continue;
        if (!direntName(entry, name)) continue;
        std::wstring fullPath = std::wstring(folder) + L"/" + name;
        bool added = false;
        bool addedSong = false;
        // The order of the tests matters: a folder named "live.mp3" is walked as a folder, and a
        // name the format registry takes is never tried as a playlist.
        if (isDirectory(fullPath.c_str())) {
            added = addedSong = addFolder(walk, fullPath.c_str());
        } else if (hasFormatForPath(name)) {
            added = addedSong = addFile(engine, folder, name, fullPath.c_str(), walk.found,
                                        walk.batch, walk.exclude, nullptr, walk.context);
        } else if (isPlaylistName(name) && (addPlaylistsInFolders || createPlaylistsInFolders)) {
            added = addPlaylistFile(engine, fullPath.c_str(), createPlaylistsInFolders,
                                    walk.context) != nullptr;
        }
        anything = anything || added;
        // A cancel below ends every level of the walk.
        if (walk.cancelled) break;
        // Progress is reported for every entry that gets this far, with 0 when nothing was added,
        // so the host can cancel even in a folder without audio. After a cancel from a nested
        // level the break above skips this call, so the host is not asked again.
        if (engine.listener &&
            !engine.listener->progress(&engine, addedSong ? 1 : 0, walk.context)) {
            walk.cancelled = true;
            break;
        }
    }
    return anything;
}

// Fits a 64-bit size into the song's 32-bit field without wrapping: 3000000000 becomes 2147483647,
// and a negative size becomes 0.
int32_t clampedSize(int64_t size) {
    if (size < 0) return 0;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

// Acts only on a hidden artist and clears the mark before telling the listener, so later songs of
// the same artist cause no second announcement.
void showArtist(Engine& engine, Artist* artist, void* context) {
    if (!artist || !artist->isHidden()) return;
    artist->setHidden(false);
    if (engine.listener) engine.listener->artistAdded(&engine, artist, context);
}

// Hidden marks for a new song, and the genre, artists and album it makes
// visible, each announced once.
void revealSong(Engine& engine, Song& song, void* context) {
    const int role = artistRoleView;
    // With a library filter the song's mark is set afresh from the filter. With no filter and a
    // view of any role nothing can be hidden, so the work ends here.
    if (engine.libraryFilter) {
        if (engine.libraryFilter->matchesChain(&engine, &song))
            song.flags &= ~Song::Hidden;
        else
            song.flags |= Song::Hidden;
    } else if (role == RoleAny) {
        return;
    }
    // A view tied to one role also hides songs that have nobody in that role, even when the filter
    // let them through. A role whose field is 0 skips this test.
    const int field = Song::fieldOfRole(role);
    if (!(song.flags & Song::Hidden) && field && !song.getCustomField(field))
        song.flags |= Song::Hidden;
    // A hidden song must not bring its genre, artists or album into view.
    if (song.flags & Song::Hidden) return;

    EngineListener* listener = engine.listener;
    if (song.genre && song.genre->hidden) {
        song.genre->hidden = false;
        if (listener) listener->genreAdded(&engine, song.genre, context);
    }
    // Only the people the current view lists are revealed: the main artist, the one in the viewed
    // role, or everyone on the song when the view takes any role.
    if (role == RoleMainArtist) {
        showArtist(engine, song.artist, context);
    } else if (field) {
        showArtist(engine, song.getRoleArtist(field), context);
    } else if (role == RoleAny) {
        std::vector<Artist*> people;
        song.getArtists(people);
        for (Artist* someone : people)
            showArtist(engine, someone, context);
    }
    if (song.album && song.album->hidden) {
        song.album->hidden = false;
        if (listener) listener->albumAdded(&engine, song.album, context);
    }
}

void logLine(const std::wstring& text) {
    logMessage(0, text.c_str());
}

} // namespace

bool isPlaylistName(const wchar_t* name) {
    return hasPlaylistExtension(name, L".m3u") ||
           (xspfEnabled && hasPlaylistExtension(name, L".xspf"));
}

// An importer makes the path count as a single file, whatever its name or kind, so neither the
// folder test nor the format test applies. A file path without a separator adds nothing, since
// addFile needs folder and name apart.
bool addPath(Engine& engine, const wchar_t* path, SongList* found, SongBatch* batch,
             SongFilter* exclude, FileImporter* importer, void* context) {
    if (!path) return false;
    SongBatch collected;
    // Songs are gathered even when the caller wants no batch, so the engine receives them in one
    // addSongs call instead of one sorted insertion per file.
    SongBatch* target = batch ? batch : &collected;
    bool added = false;
    if (!importer && isDirectory(path)) {
        std::wstring folder = stripTrailingSlash(path);
        added = addDirectory(engine, folder.c_str(), found, target, exclude, context);
    } else if (importer || hasFormatForPath(path)) {
        std::wstring full(path);
        size_t separator = full.find_last_of(L"/\\");
        if (separator != std::wstring::npos) {
            std::wstring folder = full.substr(0, separator);
            std::wstring name = full.substr(separator + 1);
            added = addFile(engine, folder.c_str(), name.c_str(), path, found, target, exclude,
                            importer, context);
        }
    } else if (isPlaylistName(path)) {
        added = addPlaylistFile(engine, path, true, context) != nullptr;
    }
    if (!batch && !collected.empty()) engine.addSongs(std::move(collected));
    return added;
}

bool addDirectory(Engine& engine, const wchar_t* folder, SongList* found, SongBatch* batch,
                  SongFilter* exclude, void* context) {
    FolderWalk walk{engine, found, batch, exclude, context, {}, false};
    return addFolder(walk, folder);
}

// Unlike addDirectory, the top level has no pool and no catch, so an exception raised there
// reaches the caller. Nested folders are still guarded by addFolder.
bool scanDirectory(Engine& engine, const wchar_t* folder, SongList* found, SongBatch* batch,
                   SongFilter* exclude, void* context) {
    FolderWalk walk{engine, found, batch, exclude, context, {}, false};
    return scanFolder(walk, folder);
}

// The song stays owned by the local pointer until it is stored, so an early failure frees it.
// Exceptions are logged and become false, which lets a folder walk go on with the next file.
bool addFile(Engine& engine, const wchar_t* folder, const wchar_t* fileName,
             const wchar_t* fullPath, SongList* found, SongBatch* batch, SongFilter* exclude,
             FileImporter* importer, void* context) {
    std::unique_ptr<Song> song;
    try {
        if (!folder || !fileName || !fullPath) return false;
        if (!importer) {
            // The lookup comes before any file access, so a known song costs no stat and no tag
            // reading. With an importer it is skipped, and the file is taken as new.
            if (Song* known = engine.findSong(folder, fileName)) {
                known->flags |= Song::Seen;
                if (found) found->push_back(known);
                return false;
            }
        }

        int32_t addedTime = 0;
        int32_t modifiedTime = 0;
        int64_t size = 0;
        struct stat facts;
        if (!importer) {
            if (wstat(fullPath, &facts) != 0) return false;
            // A pipe or device under an audio name would block the tag
            // reader's open or never end; only plain files are songs.
            if (!S_ISREG(facts.st_mode)) return false;
            modifiedTime = static_cast<int32_t>(facts.st_mtime);
            size = facts.st_size;
        } else {
            addedTime = importer->getAddedTime(fullPath);
            modifiedTime = importer->getModifiedTime(fullPath);
            size = importer->getFileSize(fullPath);
            // The importer's zeros mean unknown and are filled from the disk one by one: time 500
            // with size 0 keeps 500 and takes only the size. If the stat fails, the zeros stay.
            if ((modifiedTime == 0 || size == 0) && wstat(fullPath, &facts) == 0) {
                if (modifiedTime == 0) modifiedTime = static_cast<int32_t>(facts.st_mtime);
                if (size == 0) size = facts.st_size;
            }
        }
        if (addedTime == 0) addedTime = currentTime32();
        // Tested before the song exists, so an excluded file leaves no interned text and no tag
        // work behind. A filter without rows excludes nothing.
        if (exclude && exclude->rowCount > 0 && exclude->matchesFile(fullPath, modifiedTime, size))
            return false;

        song = std::make_unique<Song>();
        song->addedTime = addedTime;
        song->modifiedTime = modifiedTime;
        song->fileSize = clampedSize(size);
        song->directory = engine.internText(folder);
        song->fileName = engine.internText(fileName);
        song->flags |= Song::New | Song::Seen;

        std::unique_ptr<TagDecoder> decoder(importer ? importer->getTagDecoder(fullPath) : nullptr);
        try {
            updateSongFromTags(engine, fullPath, *song, decoder.get(), context, quickTagScan);
        } catch (...) {
            // The album lists the song; it must not keep a pointer to a song
            // that is about to go.
            song->setAlbum(nullptr, &engine);
            throw;
        }

        engine.markDirty(true);
        engine.touchContentTime();
        // Songs of a device library carry their engine's address in a custom field.
        if (engine.device)
            song->setCustomField(Song::FieldOwningEngine,
                                 reinterpret_cast<CustomFieldValue>(&engine));

        // The plain pointer is taken before the move, which leaves song empty; the steps below
        // still need the object.
        Song* added = song.get();
        if (batch) {
            batch->push_back(std::move(song));
        } else {
            auto& list = engine.songs;
            // The song list is kept in SongFileCompare order, so the song goes in at its sorted
            // place rather than at the end.
            auto at =
                std::lower_bound(list.begin(), list.end(), added, ByPointee<SongFileCompare>());
            list.insert(at, std::move(song));
        }
        if (found) found->push_back(added);

        revealSong(engine, *added, context);

        if (logAddedFiles) logLine(L"Added: " + std::wstring(folder) + L"/" + fileName);
        return true;
    } catch (...) {
        if (folder && fileName)
            logLine(L"Exception adding " + std::wstring(folder) + L"\\" + fileName);
        return false;
    }
}

// A playlist joins the engine only after its file was read, so an unreadable one is simply freed
// and leaves the library untouched. Null therefore covers a known path, a refusal and a failure
// alike.
UserPlaylist* addPlaylistFile(Engine& engine, const wchar_t* path, bool create, void* context) {
    if (!path) return nullptr;
    try {
        if (UserPlaylist* known = engine.findPlaylistByPath(path)) {
            known->seen = true;
            return nullptr;
        }
        struct stat facts;
        // Only a plain file is read: opening a pipe would wait for a writer.
        if (!create || wstat(path, &facts) != 0 || !S_ISREG(facts.st_mode)) return nullptr;

        auto playlist = std::make_unique<UserPlaylist>();
        playlist->creationTime = currentTime32();
        playlist->setPath(path, true);
        playlist->fileTime = static_cast<int32_t>(facts.st_mtime);
        playlist->seen = true;
        if (!readPlaylistFile(engine, *playlist)) return nullptr;

        engine.markDirty(false);
        engine.touchContentTime();
        UserPlaylist* added = engine.addPlaylist(std::move(playlist));
        if (engine.listener) engine.listener->playlistAdded(&engine, added, context);
        return added;
    } catch (...) {
        logLine(L"Exception adding " + std::wstring(path));
        return nullptr;
    }
}

} // namespace Tonvale
