// The cache file: the whole library in one versioned big-endian stream, its
// safe save and its load with the clean-up that follows, and the archive
// library beside it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>
#include <set>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/file_replacement.h"
#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"
#include "foundation/text_utilities.h"
#include "library/cache/cache_failure.h"
#include "library/cache/cache_file_output.h"
#include "library/cache/device_registry.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"

#include "foundation/file_replacement.h"
#include "library/model/orderings.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/user_playlist.h"
#include "library/model/word_index.h"
#include "library/records/engine_listener.h"
#include "library/records/feed.h"
#include "library/records/genre.h"
#include "library/records/watch_folder.h"

namespace Tonvale {

std::atomic<bool> newerCacheFound{false};
bool (*archiveSongSender)(Engine& engine, Song& song, void* context) = nullptr;
bool fileDigestsEnabled = true;

namespace {

// Saves write only this version, while loads take 1 up to it. A new field in the stream needs a
// higher number here and a matching version test in readCacheBody, or older files would be read
// out of step from that field on.
constexpr int cacheVersion = 32;

// Keeps the low 32 bits and reads them as signed: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
// Needed because the file stores some 32-bit members, such as contentTime, as longs.
int32_t low32(int64_t value) {
    return int32_t(uint32_t(uint64_t(value)));
}

// A count read from the file: negative or more items than bytes remain
// fails the load with a text naming the list.
int32_t readCount(DataInput& input, const char* failure) {
    int32_t count = input.readInt();
    if (input.failed()) return 0;
    if (count < 0 || !fitsRemaining(input, count, 1)) throw failure;
    return count;
}

// Watch folders, playlists and filters: zero or less reads nothing.
int32_t readListCount(DataInput& input, const char* failure) {
    int32_t count = input.readInt();
    if (input.failed() || count <= 0) return 0;
    if (!fitsRemaining(input, count, 1)) throw failure;
    return count;
}

// Reserving is only a speed-up: never more than the bytes that remain could
// hold.
template <typename List> void reserveFor(List& list, DataInput& input, int32_t count) {
    // The count must not be negative, since it ends up as a size_t; readCount sees to that. With
    // 8000 bytes left the cap is 1000, so a count of 5000 reserves 1000 more places and the list
    // grows by itself after that. A negative remainder gives a cap of 4096.
    int64_t remaining = input.available();
    int64_t cap = remaining < 0 ? 4096 : remaining / 8;
    list.reserve(list.size() + size_t(std::min<int64_t>(count, cap)));
}

// A counted list of records, each made and read by `read`.
template <typename T, typename Read>
void readList(DataInput& input, std::vector<std::unique_ptr<T>>& list, const char* failure,
              Read read) {
    // A stream that fails inside a record ends the loop without throwing, and that half-read
    // record still joins the list. The failed() test in readCacheBody later turns this into a
    // refused load.
    int32_t count = readCount(input, failure);
    reserveFor(list, input, count);
    for (int32_t i = 0; i < count && !input.failed(); ++i)
        list.push_back(read());
}

// Takes the stated record's thrown text and names the record in it.
[[noreturn]] void rethrowNamed(const char* record, const char* text) {
    // The load's errors are thrown as plain char pointers, so the text must outlive this call; a
    // local string would be gone when the handler reads it. It holds until the next call on the
    // same thread. "Bad version" from a SongFilter becomes "Bad version (SongFilter)", and a text
    // that already holds the record's name is passed on unchanged.
    static thread_local std::string message;
    message = std::string(text) + " (" + record + ")";
    if (std::string(text).find(record) != std::string::npos) throw text;
    throw message.c_str();
}

// Playlists and filters: a count of zero or less reads none; a record that
// refuses its version fails the load with a text naming the record.
template <typename T, typename Make>
void readRecords(DataInput& input, std::vector<std::unique_ptr<T>>& list, const char* failure,
                 const char* record, Make make) {
    int32_t count = readListCount(input, failure);
    for (int32_t i = 0; i < count && !input.failed(); ++i) {
        // The item joins the list only after its read returns, so a record that throws is freed
        // here and never seen in the list.
        auto item = make();
        try {
            item->read(input);
        } catch (const char* text) {
            rethrowNamed(record, text);
        }
        list.push_back(std::move(item));
    }
}

// The temporary file stands in the same folder as the cache, so the rename in flush stays within
// one file system and replaces the old file in a single step.
std::wstring savingPath(const wchar_t* cachePath) {
    return std::wstring(cachePath) + L"-saving";
}

// why: the step that failed and the system's reason, kept for the caller.
void reportSaveError(Engine& engine, const wchar_t* text, const std::string& why, void* context) {
    setCacheSaveFailure(why);
    logMessage(0, text);
    if (engine.listener) engine.listener->showError(text, context);
}

// The error number is a parameter because errno may change while the message is built; callers
// copy errno first and then assemble their texts.
std::string systemReason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Syncs the folder so that the rename itself survives a crash.
void syncFolderOf(const wchar_t* path) {
    std::wstring folder(path);
    size_t split = folder.find_last_of(L'/');
    // "/music/lib" gives "/music", "/lib" gives "/", and a bare "lib" gives the current folder. A
    // folder that can't be opened is passed over without an error, as the rename has already been
    // done by then.
    folder = split == std::wstring::npos ? L"." : split == 0 ? L"/" : folder.substr(0, split);
    int fd = wopen(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Every artist whose sort name equals the one before it (fuzzy order) goes
// into the first artist of its run, in every role, before it is deleted.
bool mergeFuzzyArtists(Engine& engine) {
    auto& artists = engine.artists;
    // Equal names must be neighbours for the run search below, hence the sort. It is stable, so
    // among equal names the one listed first becomes the keeper.
    if (!std::is_sorted(artists.begin(), artists.end(), ByPointee<ArtistSmushCompare>()))
        std::stable_sort(artists.begin(), artists.end(), ByPointee<ArtistSmushCompare>());
    std::map<const Artist*, Artist*> keeperOf;
    // Each name is compared with the first of its run, not with its neighbour. For "Abba", "ABBA",
    // "Beck", with the first two equal, i=1 maps to artist 0 and i=2 starts a new run at 2. A
    // keeper is therefore never itself a key, and one look-up always reaches the final artist.
    for (size_t i = 1, first = 0; i < artists.size(); ++i) {
        if (compareNames(artists[i]->getSortName(), artists[first]->getSortName()) == 0)
            keeperOf[artists[i].get()] = artists[first].get();
        else
            first = i;
    }
    if (keeperOf.empty()) return false;
    auto keeper = [&](Artist* someone) -> Artist* {
        auto found = keeperOf.find(someone);
        return found == keeperOf.end() ? someone : found->second;
    };
    for (auto& song : engine.songs) {
        Artist* main = keeper(song->artist);
        if (main != song->artist) {
            // The kept artist must also list the song's album, because readCache removes artists
            // without albums from a library that is not an archive.
            song->artist = main;
            if (song->album) main->addAlbum(song->album);
        }
        for (int field : {Song::FieldComposer, Song::FieldLyricist, Song::FieldOrchestra,
                          Song::FieldConductor}) {
            Artist* role = song->getRoleArtist(field);
            Artist* moved = keeper(role);
            if (moved == role) continue;
            song->setCustomFieldPointer(field, moved);
            if (song->album) moved->addAlbum(song->album);
        }
    }
    // Erasing destroys the merged artists, so it has to come after the songs' main and role
    // pointers have been moved to the keepers.
    artists.erase(std::remove_if(artists.begin(), artists.end(),
                                 [&](const std::unique_ptr<Artist>& artist) {
                                     return keeperOf.count(artist.get()) != 0;
                                 }),
                  artists.end());
    return true;
}

// Ends a load's positional reading and its old album numbers, however the
// load ends.
class LoadScope {
public:
    // The album number map is installed only for files up to version 4. readCacheBody ends it
    // early on success; albums_ then turns false, so the destructor does not remove it a second
    // time.
    LoadScope(Engine& engine, bool oldAlbumNumbers) : engine_(engine), albums_(oldAlbumNumbers) {
        if (albums_) installAlbumNumberMap();
    }
    ~LoadScope() {
        endAlbumNumbers();
        engine_.loadPositions = false;
        engine_.loadedArtists.clear();
        engine_.loadedArtists.shrink_to_fit();
        engine_.loadedAlbums.clear();
        engine_.loadedAlbums.shrink_to_fit();
        engine_.loading = false;
    }
    void endAlbumNumbers() {
        if (albums_) removeAlbumNumberMap();
        albums_ = false;
    }

private:
    Engine& engine_;
    bool albums_;
};

// Owns the texts that songs and the word index share while a file is read. They are deleted when
// readCacheBody ends, normally or by a throw, so nothing that outlives the load may point into the
// table.
class StringTableOwner {
public:
    ~StringTableOwner() {
        for (wchar_t* text : table)
            delete[] text;
    }
    StringReadTable table;
};

} // namespace

CacheFileStamp stampCacheFile(const wchar_t* path) {
    // A path that is null or can't be examined gives a stamp with known false. The time is kept in
    // nanoseconds, so that a rewrite within the same second can still be told apart: 2 s and 5 ns
    // become 2000000005.
    CacheFileStamp stamp;
    struct stat record;
    if (!path || wstat(path, &record) != 0) return stamp;
    stamp.known = true;
    stamp.modifiedNanoseconds =
        int64_t(record.st_mtim.tv_sec) * 1000000000 + record.st_mtim.tv_nsec;
    stamp.size = int64_t(record.st_size);
    return stamp;
}

// --- Save ----------------------------------------------------------------------

bool Engine::flush(bool force, void* context) {
    // Saves in the order write beside, sync, close, rename, sync folder, so the old cache stays
    // whole until the new one is complete. A clean library or one without a path counts as saved.
    // On false, cacheSaveFailure holds the reason and dirty is not cleared here, so a later call
    // tries again.
    setCacheSaveFailure(std::string());
    if (!isDirty() || !cachePath) return true;
    // A cache reached through a link is saved where the link points.
    const std::wstring linkedPath = toWideString(followLinks(toNarrowString(cachePath.get())));
    const wchar_t* path = linkedPath.c_str();
    CacheFileStamp onDisk = stampCacheFile(path);
    // A file that differs from the stamp of the last load or save was changed by someone else, and
    // only force overwrites it. A file that has vanished has no known stamp and is simply written
    // anew.
    if (!force && onDisk.known && onDisk != cacheStampLastSeen) {
        changedOnDisk = true;
        setCacheSaveFailure("another program changed it since it was read; it is left as it is");
        return false;
    }
    Lock lock(globalJobMutex(), 9);
    try {
        std::wstring temporary = savingPath(path);
        // A leftover of an interrupted save is never trusted, only replaced.
        // (Without one there is nothing to remove: a read-only file system
        // refuses even that, and its reason belongs to the create below.)
        struct stat leftover;
        if (::lstat(toNarrowString(temporary).c_str(), &leftover) == 0 &&
            wunlink(temporary.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            reportSaveError(
                *this, L"Error creating updated cache.",
                systemReason("cannot remove the leftover " + toNarrowString(temporary.c_str()),
                             error),
                context);
            return false;
        }
        // The new file takes over the permission bits of the one it replaces. A first save is
        // readable and writable by the owner alone.
        struct stat old;
        unsigned mode =
            onDisk.known && wstat(path, &old) == 0 ? unsigned(old.st_mode & 07777) : 0600;
        if (!writeCacheFile(temporary.c_str(), mode)) {
            const std::string why = cacheSaveFailure();
            reportSaveError(*this, L"Error creating updated cache.", why, context);
            wunlink(temporary.c_str());
            return false;
        }
        if (wrename(temporary.c_str(), path) != 0) {
            const int error = errno;
            reportSaveError(*this, L"Error renaming updated cache.",
                            systemReason("cannot rename the new cache file " +
                                             toNarrowString(temporary.c_str()) + " to its name",
                                         error),
                            context);
            return false;
        }
        if (cacheSaveHook) cacheSaveHook(CacheSaveStage::Renamed, 0);
        syncFolderOf(path);
        // The stamp is taken from the renamed file and remembered below; without that, the next
        // flush would take this library's own save for a change by another program.
        CacheFileStamp saved = stampCacheFile(path);
        if (!saved.known) {
            const int error = errno;
            setCacheSaveFailure(systemReason("cannot read it back after the save", error));
            return false;
        }
        dirty = false;
        // A device kept in this cache had its state saved with it.
        if (deviceThunk && deviceThunk->keptInCache) deviceThunk->modified = false;
        changedOnDisk = false;
        cacheStampLastSeen = saved;
        cacheTimeLastSeen = int32_t(saved.modifiedNanoseconds / 1000000000);
        return true;
    } catch (...) {
        logTrappedException(L"flush");
        setCacheSaveFailure("an unexpected error stopped the save");
        return false;
    }
}

bool Engine::writeCacheFile(const wchar_t* path, unsigned mode) {
    CacheFileOutput output;
    if (!output.create(path, mode_t(mode))) {
        setCacheSaveFailure(output.failure());
        return false;
    }
    bool written = writeCache(output, cacheVersion);
    // finish runs even after a failed write, because it closes the file before flush removes it.
    // Its result counts on its own: bytes still in the buffer, the sync or the close may fail
    // after writeCache has succeeded.
    bool finished = output.finish();
    if (!written) {
        // A write that failed in the file says so; else the library itself
        // could not be written (its reason is kept by writeCache).
        if (output.failed()) setCacheSaveFailure(output.failure());
        return false;
    }
    if (!finished) {
        setCacheSaveFailure(output.failure());
        if (logExceptions) logMessage(0, L"Error saving cache [file failed].");
        return false;
    }
    return true;
}

bool Engine::writeCache(DataOutput& output, int version) {
    // Genre numbers are set to list positions, the order in which writeCacheBody writes the
    // genres: the first gets 0, the second 1. The listener is told before the first byte goes out.
    if (version < cacheVersion) return false;
    for (size_t i = 0; i < genres.size(); ++i)
        genres[i]->number = int32_t(i);
    if (listener) listener->willSaveCache(this);
    try {
        output.writeByte(cacheVersion);
        writeCacheBody(output, cacheVersion);
    } catch (...) {
        // Rethrowing inside the handler sorts the exception by type: a thrown char text is put
        // into the failure message, while anything else keeps the general wording.
        std::string text = "an unexpected error";
        try {
            throw;
        } catch (const char* thrown) {
            text = thrown;
        } catch (...) {
        }
        setCacheSaveFailure("the library could not be written: " + text);
        if (logExceptions) logMessage(0, L"Error saving cache [exception].");
        return false;
    }
    return true;
}

void Engine::writeCacheBody(DataOutput& output, int version) {
    // The order, widths and conditions of these writes must mirror what readCacheBody reads for
    // the current version. There are no field tags or lengths to recover by, so one field too many
    // or too few shifts everything after it.
    if (version > cacheVersion) throw "Unexpected feeds";
    // Positions are looked up once, not per song.
    std::unordered_map<const Artist*, int32_t> artistPositions;
    std::unordered_map<const Album*, int32_t> albumPositions;
    for (size_t i = 0; i < artists.size(); ++i)
        artistPositions[artists[i].get()] = int32_t(i);
    for (size_t i = 0; i < albums.size(); ++i)
        albumPositions[albums[i].get()] = int32_t(i);
    std::unordered_map<const Song*, int32_t> songPositions;
    for (size_t i = 0; i < songs.size(); ++i)
        songPositions[songs[i].get()] = int32_t(i);
    savePositions = {&artistPositions, &albumPositions, &songPositions};
    // savePositions points at the local maps above. Reset is declared after them and so is
    // destroyed first, which clears the pointers before the maps go, also when a record throws.
    struct Reset {
        Engine& engine;
        ~Reset() { engine.savePositions = {}; }
    } reset{*this};
    // The feed count is always zero, because the reader refuses a file with any feeds; a library
    // that holds some can't be saved.
    output.writeInt(0);
    if (!feeds.empty()) throw "Unexpected feeds";
    output.writeInt(int32_t(serverArtists.size()));
    for (auto& artist : serverArtists)
        artist->write(output);
    output.writeInt(serverDataVersion);
    writeCustomFields(output, nullptr);
    output.writeLong(contentTime);
    output.writeBoolean(albumsByFolder);
    output.writeBoolean(deviceThunk != nullptr);
    if (deviceThunk) writeDeviceRecord(output, *deviceThunk);
    // Fills the slot that the reader puts into reservedValue.
    output.writeLong(0);
    // B goes before A here, but in each folder below flagA goes before flagB. The reader relies on
    // both orders.
    output.writeBoolean(watchDefaultB);
    output.writeBoolean(watchDefaultA);
    output.writeInt(int32_t(watchFolders.size()));
    for (auto& folder : watchFolders) {
        output.writeUTF(folder->path.c_str());
        output.writeBoolean(folder->flagA);
        output.writeBoolean(folder->flagB);
    }
    // The count uses the same test as the loop that writes. Counting all playlists would make the
    // reader take the bytes that follow for further playlists.
    int32_t kept = int32_t(std::count_if(
        userPlaylists.begin(), userPlaylists.end(),
        [](const std::unique_ptr<UserPlaylist>& p) { return isSavedPlaylistType(p->type); }));
    output.writeInt(kept);
    for (auto& playlist : userPlaylists)
        if (isSavedPlaylistType(playlist->type)) playlist->write(output, this);
    output.writeInt(int32_t(songFilters.size()));
    for (auto& filter : songFilters)
        filter->write(output);
    output.writeInt(exactNames);

    // One table serves the songs and then the word index, as one table does when reading. Artists
    // and albums are written before the songs because the songs refer to them by position.
    StringWriteTable strings;
    output.writeInt(int32_t(genres.size()));
    for (auto& genre : genres)
        genre->write(output);
    output.writeInt(int32_t(artists.size()));
    for (auto& artist : artists)
        artist->write(output);
    output.writeInt(int32_t(albums.size()));
    for (auto& album : albums)
        album->write(output);
    output.writeInt(int32_t(songs.size()));
    for (auto& song : songs)
        song->write(output, *this, strings);
    output.writeBoolean(wordIndex != nullptr);
    if (wordIndex) writeWordIndex(*wordIndex, output, *this, strings);
}

// --- Load ----------------------------------------------------------------------

std::unique_ptr<Engine> Engine::loadCache(const wchar_t* path, bool asArchive, bool asDevice,
                                          EngineListener* listener, void* context) {
    srand(unsigned(time(nullptr)));
    FileDataInput input;
    if (!input.open(path)) {
        setCacheLoadFailure(regularFileFailure());
        return nullptr;
    }
    std::unique_ptr<Engine> engine = readCache(input, path, asArchive, asDevice, listener, context);
    // The stream's state is taken before close. An engine read from a failed stream is dropped,
    // and a general reason is filled in only if readCache left none.
    bool failed = input.failed();
    input.close();
    if (failed || !engine) {
        if (cacheLoadFailure().empty()) setCacheLoadFailure("it could not be read");
        return nullptr;
    }
    CacheFileStamp stamp = stampCacheFile(path);
    if (stamp.known) {
        engine->cacheStampLastSeen = stamp;
        engine->cacheTimeLastSeen = int32_t(stamp.modifiedNanoseconds / 1000000000);
        engine->modifiedTime = engine->cacheTimeLastSeen;
    }
    // Files before version 23 carry no contentTime. The file's own time stands in, and the library
    // is marked dirty so that the next save stores it.
    if (engine->contentTime == 0) {
        engine->contentTime = engine->modifiedTime;
        engine->markDirty(false);
    }
    return engine;
}

std::unique_ptr<Engine> Engine::readCache(DataInput& input, const wchar_t* path, bool asArchive,
                                          bool asDevice, EngineListener* listener, void* context) {
    newerCacheFound = false;
    setCacheLoadFailure(std::string());
    // The size is taken before the first read, since available() shrinks as bytes are used and the
    // failure texts need the full length.
    const int64_t size = input.available();
    int version = input.readByte();
    if (input.failed()) {
        setCacheLoadFailure(size == 0 ? "it is empty" : damagedCacheText(input, size, ""));
        return nullptr;
    }
    // Version 33 passes this test and is refused by readCacheBody, without setting
    // newerCacheFound. Version 40 stops here and does set it.
    if (version == 0 || version > 33) {
        newerCacheFound = version > 33;
        setCacheLoadFailure(cacheVersionRefusal(version, cacheVersion));
        return nullptr;
    }
    // Old 8-bit texts are read by this stream only, so other loads and
    // streams are not affected.
    input.setLegacyStrings(version <= 9);
    // Declared outside the try, so the half-filled engine still exists while LoadScope's
    // destructor resets its members during a throw. It is freed when this function returns null.
    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>(listener, asArchive, asDevice);
        if (path) engine->setCachePath(path);
        engine->readCacheBody(input, version, asArchive, context);
        if (!engine->archive) {
            if (!engine->pendingWork) engine->scanPendingWork();
            engine->updateStatistics();
            // The artists are gathered first and removed afterwards, so the list is not changed
            // while it is being walked. An archive keeps its artists without albums.
            std::vector<Artist*> empty;
            for (auto& artist : engine->artists)
                if (artist->albums.empty()) empty.push_back(artist.get());
            for (Artist* artist : empty)
                engine->removeArtist(artist, context);
        }
        input.setLegacyStrings(false);
        return engine;
    } catch (const char* text) {
        if (logExceptions) {
            logMessage(0, L"Error loading cache.");
            logMessageNarrow(0, text);
        }
        setCacheLoadFailure(version == 33 ? cacheVersionRefusal(version, cacheVersion)
                                          : damagedCacheText(input, size, text));
    } catch (const wchar_t* text) {
        if (logExceptions) {
            logMessage(0, L"Error loading cache.");
            logMessage(0, text);
        }
        setCacheLoadFailure(damagedCacheText(input, size, toNarrowString(text)));
    } catch (...) {
        if (logExceptions) logMessage(0, L"Unknown error loading cache.");
        setCacheLoadFailure(damagedCacheText(input, size, ""));
    }
    input.setLegacyStrings(false);
    return nullptr;
}

void Engine::readCacheBody(DataInput& input, int v, bool asArchive, void* context) {
    // Each field is read only from the version that introduced it, in the order writeCacheBody
    // writes, with fields of old versions in between. Afterwards come the checks, merging, sorting
    // and interning. Any problem leaves by a throw that readCache turns into a failure text.
    loading = true;
    LoadScope scope(*this, v <= 4);
    int32_t loadTime = currentTime32();
    StringTableOwner strings;
    if (v == 33) throw "Unsupported!";
    if (v <= 0 || v > 33) {
        input.setError("Bad version");
    } else {
        if (v >= 30 && input.readInt() > 0) throw "Unsupported feeds";
        if (v >= 27) {
            readList(input, serverArtists, "Bad server artist count", [&] {
                auto artist = std::make_unique<Artist>();
                artist->read(input, v);
                return artist;
            });
            serverDataVersion = input.readInt();
        }
        if (v >= 24) readCustomFields(input, nullptr);
        if (v >= 23) contentTime = low32(input.readLong());
        if (v >= 22) albumsByFolder = input.readBoolean();
        // The boolean must be read for every file from version 21 on, device or not. The failed()
        // test after it keeps a device record from being read out of a broken stream.
        if (v >= 21 && input.readBoolean() && !input.failed()) {
            ownDeviceThunk = readDeviceRecord(input);
            ownDeviceThunk->keptInCache = true;
            deviceThunk = ownDeviceThunk.get();
        }
        if (v >= 19) reservedValue = low32(input.readLong());
        if (v >= 15) watchDefaultB = input.readBoolean();
        if (v >= 14) {
            watchDefaultA = input.readBoolean();
            int32_t count = readListCount(input, "Bad watch folder count");
            for (int32_t i = 0; i < count && !input.failed(); ++i) {
                auto folder = std::make_unique<WatchFolder>();
                std::unique_ptr<wchar_t[]> text(input.readUTF());
                folder->path = text.get();
                // Version 14 and 15 files have no flags per folder, so folders take the library's
                // defaults. In a version 14 file only watchDefaultA was read, and flagB gets the
                // value watchDefaultB had before the load.
                folder->flagA = v >= 16 ? input.readBoolean() : watchDefaultA;
                folder->flagB = v >= 16 ? input.readBoolean() : watchDefaultB;
                watchFolders.push_back(std::move(folder));
            }
        }
        if (v >= 12) {
            readRecords(input, userPlaylists, "Bad playlist count", "UserPlaylist",
                        [] { return std::make_unique<UserPlaylist>(); });
            readRecords(input, songFilters, "Bad song filter count", "SongFilter",
                        [] { return std::make_unique<SongFilter>(songFilterKindStored); });
        }
        // Values that are no longer kept must still be consumed to stay in step. A version 5 file
        // gives a boolean and two longs here; version 6 gives a boolean and a long, twice over.
        if (v >= 11 && v <= 18) input.readInt();
        if (v >= 9) exactNames = input.readInt();
        if (v >= 6 && v <= 7) {
            input.readBoolean();
            input.readLong();
        }
        if (v >= 4 && v <= 7) pendingWork = input.readBoolean();
        if (v >= 3 && v <= 7) input.readLong();
        if (v >= 2 && v <= 5) input.readLong();

        readList(input, genres, "Bad genre count", [&] {
            auto genre = std::make_unique<Genre>(genreCounter++);
            genre->read(input, v);
            return genre;
        });
        readList(input, artists, "Bad artist count", [&] {
            auto artist = std::make_unique<Artist>();
            artist->read(input, v);
            if (device) artist->setCustomFieldPointer(Artist::FieldOwningEngine, this);
            return artist;
        });
        readList(input, albums, "Bad album count", [&] {
            auto album = std::make_unique<Album>();
            album->read(input, v);
            return album;
        });
        // Songs name artists and albums by these positions, whatever the
        // songs themselves add or move meanwhile.
        loadPositions = true;
        for (auto& artist : artists)
            loadedArtists.push_back(artist.get());
        for (auto& album : albums)
            loadedAlbums.push_back(album.get());
        int32_t count = readCount(input, "Bad song count");
        reserveFor(songs, input, count);
        for (int32_t i = 0; i < count && !input.failed(); ++i) {
            auto song = std::make_unique<Song>();
            Song* reading = song.get();
            // Listed first, so that a damaged record is freed with the rest.
            songs.push_back(std::move(song));
            reading->read(input, v, *this, strings.table, context);
            // Times of files up to version 6 are replaced by one moment taken at the start, so all
            // their songs get the same value. The markDirty calls below let a save keep it.
            if (v <= 6) reading->addedTime = loadTime;
            if (device) reading->setCustomFieldPointer(Song::FieldOwningEngine, this);
        }
        if (v >= 20 && input.readBoolean() && !input.failed()) {
            try {
                wordIndex = readWordIndex(input, *this, strings.table);
            } catch (const char* text) {
                rethrowNamed("word index", text);
            }
        }
    }
    // The loops above only stop when the stream fails. This is where a truncated file becomes an
    // error, before any of the work on the lists below.
    if (input.failed()) throw "Error reading cache - file was probably corrupt.";

    if (v <= 4) {
        scope.endAlbumNumbers();
        markDirty(false);
    } else if (v <= 6) {
        markDirty(false);
    }
    // With pendingWork set, readCache skips its own scanPendingWork.
    if (v <= 28 && fileDigestsEnabled) pendingWork = true;
    for (auto& playlist : userPlaylists)
        playlist->relinkHistory(*this);
    loadPositions = false;
    loading = false;

    // The merge runs for archives too; asArchive only decides whether the library is marked dirty.
    // With exactNames other than zero nothing is merged, and the full-name order below applies
    // instead.
    if (exactNames == 0 && mergeFuzzyArtists(*this) && !asArchive) markDirty(false);
    // Look-ups by exact name search the list in full-name order; an artist
    // made during the load ("Various Artists") stands at its end until here.
    if (exactNames != 0 &&
        !std::is_sorted(artists.begin(), artists.end(), ByPointee<ArtistFullCompare>()))
        std::stable_sort(artists.begin(), artists.end(), ByPointee<ArtistFullCompare>());
    // A file this library wrote is in order already; one pass tells.
    ByPointee<AlbumCompare> albumOrder{AlbumCompare(albumsByFolder)};
    // Albums are ordered by the albumsByFolder setting just read, so the comparison can't be built
    // before that field is known.
    if (!std::is_sorted(albums.begin(), albums.end(), albumOrder))
        std::stable_sort(albums.begin(), albums.end(), albumOrder);
    if (!std::is_sorted(songs.begin(), songs.end(), ByPointee<SongFileCompare>()))
        std::stable_sort(songs.begin(), songs.end(), ByPointee<SongFileCompare>());
    for (wchar_t* text : strings.table)
        if (text) internText(text);
    for (auto& song : songs)
        internSongTexts(song.get());

    // An artist stays if it has a song in any role, composer or conductor included. This also runs
    // for archives and comes before readCache's stricter test for albums.
    std::vector<Artist*> unused;
    for (auto& artist : artists) {
        std::vector<Song*> found;
        artist->collectSongs(found, nullptr, nullptr, RoleAny);
        if (found.empty()) unused.push_back(artist.get());
    }
    for (Artist* artist : unused)
        removeArtist(artist, context);
}

// --- Archive library -----------------------------------------------------------

void Engine::openArchive(void* context) {
    // tryArchive is cleared before the file is looked for, so a missing or unreadable archive is
    // not tried again on each call. An archive never opens an archive of its own.
    if (archive || archiveEngine || !tryArchive || !cachePath) return;
    tryArchive = false;
    std::wstring path(cachePath.get());
    // "/music/lib.tqlib" leads to "/music/archive.tqlib". A bare file name, or a cache directly in
    // the root folder, gets no archive.
    size_t split = path.find_last_of(L"/\\");
    if (split == std::wstring::npos || split == 0) return;
    path = path.substr(0, split + 1) + L"archive.tqlib";
    struct stat record;
    if (wstat(path.c_str(), &record) != 0) return;
    archiveEngine = loadCache(path.c_str(), true, false, listener, context);
}

void Engine::submitArchive(void* context) {
    openArchive(context);
    // Without an archive or a sender nothing happens. The sender's result is ignored, so one
    // refused song does not stop the rest.
    if (!archiveEngine || !archiveSongSender) return;
    for (auto& song : archiveEngine->songs)
        if ((song->flags & Song::Processed) && song->fingerprint)
            archiveSongSender(*archiveEngine, *song, context);
}

} // namespace Tonvale
