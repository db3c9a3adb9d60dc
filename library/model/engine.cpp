/*
 * Runs the life of a music library object: its teardown, its own custom fields, its change flags
 * and the text pool its songs point into. Setters that affect saved state return early when
 * nothing changes and otherwise go through markDirty, whose flag isDirty reports together with
 * that of the attached device. Questions for the host are passed to the listener, with null or 0
 * as the answer when there is none. Items handed over by a host move into owning lists, and the
 * caller gets back a plain pointer to use but not to free.
 */
#include "library/model/engine.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/list_generator.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/user_playlist.h"
#include "library/model/word_index.h"
#include "library/records/device_thunk.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/engine_listener.h"
#include "library/records/feed.h"
#include "library/records/genre.h"
#include "library/records/song_lyrics.h"
#include "library/records/watch_folder.h"

namespace Tonvale {

int artistRoleView = RoleMainArtist;

int32_t currentTime32() {
    return static_cast<int32_t>(time(nullptr));
}

Engine::Engine(EngineListener* listener, bool archive, bool device)
    : device(device), archive(archive), listener(listener) {}

Engine::~Engine() {
    // The last mix must not keep pointers into a library that goes away.
    forgetEngineInCurrentListGenerator(*this);
    // The index goes whole: taking each song's words out first would cost a
    // pass over every word's hits per song.
    if (wordIndex) {
        clearWordIndex(*wordIndex);
        wordIndex.reset();
    }
    // Items go in this order, each list in list order; none of their
    // destructors follows the pointers the others hold.
    for (auto& artist : artists)
        artist.reset();
    for (auto& album : albums)
        album.reset();
    for (auto& genre : genres)
        genre.reset();
    for (auto& song : songs)
        song.reset();
    // The archive library is itself an Engine, so its destructor runs this same sequence on its
    // own lists.
    archiveEngine.reset();
    cachePath.reset();
    // The engine owns what a host hands it; playlists cache song pointers
    // but do not follow them when they go.
    userPlaylists.clear();
    songFilters.clear();
    feeds.clear();
    watchFolders.clear();
    serverArtists.clear();
    clearCustomFields();
}

// --- Custom fields and column layout -------------------------------------------

void Engine::freeCustomField(int id, CustomFieldValue value) {
    // The id decides which type the raw value is cast back to, so it must be the id the value was
    // stored under; ids unknown here go to the base class.
    switch (id) {
    case FieldUserFields:
        deleteStringMap(reinterpret_cast<StringMap*>(value));
        return;
    case FieldColumnLayout:
        delete reinterpret_cast<ColumnLayout*>(value);
        return;
    // The host owns this object, so the engine lets go of the pointer without deleting it.
    case FieldHostObject:
        return;
    default:
        CustomFieldContainer::freeCustomField(id, value);
    }
}

CustomFieldValue Engine::readCustomField(DataInput& input, int id, void* context) {
    switch (id) {
    case FieldUserFields:
        return reinterpret_cast<CustomFieldValue>(readStringMap(input));
    case FieldColumnLayout: {
        auto layout = std::make_unique<ColumnLayout>();
        layout->read(input);
        // The unique_ptr gives up the layout only after read has returned, so an exception during
        // the read still frees the half-filled layout.
        return reinterpret_cast<CustomFieldValue>(layout.release());
    }
    default:
        return CustomFieldContainer::readCustomField(input, id, context);
    }
}

bool Engine::isCustomFieldStored(int id, CustomFieldValue value) {
    switch (id) {
    case FieldUserFields: {
        auto* map = reinterpret_cast<StringMap*>(value);
        // writeCustomField dereferences the map without testing it, so a null map has to be turned
        // down here.
        return map && !map->empty();
    }
    case FieldColumnLayout:
        return true;
    default:
        return CustomFieldContainer::isCustomFieldStored(id, value);
    }
}

void Engine::writeCustomField(DataOutput& output, int id, CustomFieldValue value, void* context) {
    switch (id) {
    case FieldUserFields:
        writeStringMap(output, *reinterpret_cast<StringMap*>(value));
        return;
    case FieldColumnLayout:
        reinterpret_cast<ColumnLayout*>(value)->write(output);
        return;
    default:
        CustomFieldContainer::writeCustomField(output, id, value, context);
    }
}

ColumnLayout* Engine::getColumnLayout() const {
    return getCustomFieldPointer<ColumnLayout>(FieldColumnLayout);
}

void Engine::setColumnLayout(ColumnLayout* layout) {
    // Setting the held layout again must not free it.
    if (layout && layout == getColumnLayout()) return;
    setCustomFieldPointer(FieldColumnLayout, layout);
}

// --- State ---------------------------------------------------------------------

bool Engine::markDirty(bool pending) {
    modifiedTime = currentTime32();
    dirty = true;
    // The flag only latches on: after markDirty(true), a later markDirty(false) keeps it set and
    // still returns true.
    pendingWork = pendingWork || pending;
    return pendingWork;
}

void Engine::touchContentTime() {
    contentTime = currentTime32();
}

bool Engine::setAlbumsByFolder(bool on) {
    if (on == albumsByFolder) return false;
    albumsByFolder = on;
    markDirty(false);
    return true;
}

void Engine::setExactNames(int value) {
    exactNames = value;
}

void Engine::setServerDataVersion(int version) {
    if (version == serverDataVersion) return;
    serverDataVersion = version;
    for (auto& genre : genres)
        genre->serverValue2 = 0;
    for (auto& artist : artists)
        artist->serverExtra = 0;
    markDirty(false);
}

void Engine::setCachePath(const wchar_t* path) {
    cachePath.reset();
    if (!path) return;
    size_t length = wcslen(path);
    // One extra character holds the terminating null, which the copy below includes.
    cachePath.reset(new wchar_t[length + 1]);
    wmemcpy(cachePath.get(), path, length + 1);
}

bool Engine::isDirty() const {
    // A change in the attached device counts as unsaved work even while the library's own flag is
    // clear.
    if (deviceThunk && deviceThunk->modified) return true;
    return dirty;
}

bool Engine::isChangedOnDisk() {
    // Once the flag is set the disk is not looked at again here, and without a cache path there is
    // nothing to compare. The whole stamp counts, so a replacement file of the same size but
    // another modification time is noticed.
    if (!changedOnDisk && cachePath) {
        CacheFileStamp stamp = stampCacheFile(cachePath.get());
        if (stamp.known && stamp != cacheStampLastSeen) changedOnDisk = true;
    }
    return changedOnDisk;
}

// The permission to try again is given back only when an archive was really loaded; otherwise
// tryArchive keeps its value.
void Engine::closeArchive() {
    if (!archiveEngine) return;
    archiveEngine.reset();
    tryArchive = true;
}

void Engine::setLyricIndexing(bool on) {
    if (on) {
        if (wordIndex) return;
        wordIndex = initWordIndex();
        markDirty(false);
        return;
    }
    if (!wordIndex) return;
    // The marks go together with the index, so that no song stays flagged once the index is gone.
    // This happens only on a real switch from on to off, because the test above returns when there
    // is no index.
    for (auto& song : songs)
        song->flags &= ~Song::HasLyrics;
    clearWordIndex(*wordIndex);
    wordIndex.reset();
    markDirty(false);
}

bool Engine::isArtistOrAlbumKind(int kind) {
    return kind == 1 || kind == 2;
}

HostContext* Engine::getHostContext() const {
    return listener ? listener->getHostContext() : nullptr;
}

int Engine::getHostValue() const {
    return listener ? listener->hostValue() : 0;
}

int Engine::notifyJobStatus(Song* song, int code, void* context) {
    return listener ? listener->jobStatus(this, song, code, context) : 0;
}

const wchar_t* Engine::internText(const wchar_t* text) {
    if (!text) return nullptr;
    auto found = textPool.find(text);
    // The size is taken before the insertion, so the first text gets number 1 and the third new
    // one gets 3. A text already in the pool keeps its number.
    if (found == textPool.end())
        found = textPool.emplace(text, static_cast<int32_t>(textPool.size() + 1)).first;
    // A std::map never moves its keys when others are inserted, which is what lets songs hold this
    // pointer while the pool grows.
    return found->first.c_str();
}

// Call this while the old owner of the texts is still alive, since the lookup reads the old text
// before the pointer is replaced. A null part stays null.
void Engine::internSongTexts(Song* song) {
    if (!song) return;
    song->directory = internText(song->directory);
    song->fileName = internText(song->fileName);
}

// --- Items a host hands over ---------------------------------------------------

UserPlaylist* Engine::addPlaylist(std::unique_ptr<UserPlaylist> playlist) {
    if (!playlist) return nullptr;
    userPlaylists.push_back(std::move(playlist));
    // The pointer stays good when the list grows, because only the owning pointers are moved and
    // not the playlist itself.
    return userPlaylists.back().get();
}

SongFilter* Engine::addSongFilter(std::unique_ptr<SongFilter> filter) {
    if (!filter) return nullptr;
    songFilters.push_back(std::move(filter));
    return songFilters.back().get();
}

// --- Free functions ------------------------------------------------------------

SongFilter* getCurrentSongFilter(EngineListener* listener) {
    // Either link may be absent, the listener or its host context, and each gives null rather than
    // a filter.
    if (!listener) return nullptr;
    HostContext* host = listener->getHostContext();
    return host ? host->getActiveSongFilter() : nullptr;
}

bool isDirectory(const wchar_t* path) {
    if (!path) return false;
    struct stat record;
    // A failed wstat leaves the record unfilled, so its result must be tested before the mode is
    // read; a path that does not exist therefore gives false.
    return wstat(path, &record) == 0 && S_ISDIR(record.st_mode);
}

} // namespace Tonvale
