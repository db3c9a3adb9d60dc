#pragma once
// The music library: one object that owns its genres, artists, albums, songs,
// user playlists, song filters, watch folders and feeds, the pool of shared
// folder and file-name texts, the analysis statistics that normalise
// profiles, its times and flags, the host's listener and the cache path.
//
// The engine has no lock of its own: whoever changes a library while workers
// run holds the global job mutex.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/records/column_layout.h"
#include "library/records/custom_field_container.h"

class Fingerprint;

namespace Tonvale {

class Album;
class Artist;
class DeviceThunk;
class Engine;
class EngineFilter;
class EngineListener;
class Feed;
class Genre;
class GenreFilter;
class HostContext;
class MusicData;
class Profile;
class ProfileDistance;
class Song;
class SongFilter;
class UserPlaylist;
struct WatchFolder;
struct WordIndex;

// Number of analysis values per song, and of the statistics kept for them.
constexpr int statisticsValueCount = 35;

// The artist role whose artists the host shows: 1 main artist (the default),
// 14 composer, 15 conductor, 16 orchestra, 17 lyricist, -1 every role.
// Process-wide; only a host changes it.
extern int artistRoleView;

// Set by a load that met a cache of a newer version (above 33); cleared at
// the start of every load.
extern std::atomic<bool> newerCacheFound;
// While on, caches older than version 29 come back with pending work (their
// songs lack the file digests the fingerprint jobs compute). On at start.
extern bool fileDigestsEnabled;

// How one song reaches the identification service (its talkToServer); the
// services install it, and without it submitArchive sends nothing.
extern bool (*archiveSongSender)(Engine& engine, Song& song, void* context);

// Refresh switches: songs and playlists whose files are gone are removed
// (on); each phase and song is logged (off).
extern bool removeMissingItems;
extern bool logRefresh;
// Multiplies the fingerprint tolerance during a duplicate search (1.0).
extern double duplicateMatchFactor;

// Size and nanosecond modification time of a cache file, to tell whether
// someone else replaced it.
struct CacheFileStamp {
    bool known = false;
    int64_t modifiedNanoseconds = 0;
    int64_t size = 0;
    bool operator==(const CacheFileStamp& other) const {
        return known == other.known && modifiedNanoseconds == other.modifiedNanoseconds &&
               size == other.size;
    }
    bool operator!=(const CacheFileStamp& other) const { return !(*this == other); }
};
// known false when the file cannot be read.
CacheFileStamp stampCacheFile(const wchar_t* path);

class Engine : public CustomFieldContainer, public ColumnLayoutContainer {
public:
    static constexpr int FieldUserFields = 200;   // owned StringMap*, stored when not empty
    static constexpr int FieldColumnLayout = 201; // owned ColumnLayout*, always stored
    static constexpr int FieldHostObject = 202; // BuddyRecord*, the host's, not owned, never stored

    // listener may be null and is not owned.
    Engine(EngineListener* listener, bool archive, bool device);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- Custom fields and column layout -------------------------------------

    void freeCustomField(int id, CustomFieldValue value) override;
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override;
    bool isCustomFieldStored(int id, CustomFieldValue value) override;
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override;
    ColumnLayout* getColumnLayout() const override;
    // The engine takes ownership; the previous layout is destroyed.
    void setColumnLayout(ColumnLayout* layout) override;

    // --- State ---------------------------------------------------------------

    // Modified time := now, dirty, pending-work |= pending; the new
    // pending-work flag.
    bool markDirty(bool pending);
    void touchContentTime();
    // False and no change when the mode is already `on`. The album list is
    // re-sorted at the next load, not here.
    bool setAlbumsByFolder(bool on);
    void setExactNames(int value);
    // A new version clears every genre's second server value and every
    // library artist's serverExtra.
    void setServerDataVersion(int version);
    // Copies the path; null clears it.
    void setCachePath(const wchar_t* path);
    bool isDirty() const;
    // Sets the changed-on-disk flag once the cache file's time differs from
    // the time last seen; a missing file leaves it clear.
    bool isChangedOnDisk();
    // Deletes a loaded archive library; the next look-up may load it again.
    void closeArchive();
    void setLyricIndexing(bool on);
    // The profile types of artists and albums.
    static bool isArtistOrAlbumKind(int kind);
    HostContext* getHostContext() const;
    int getHostValue() const;
    int notifyJobStatus(Song* song, int code, void* context);

    // The pool's copy of the text, entered with the number pool size + 1 when
    // new (exact match). The copy lives as long as the engine; songs point
    // their folder and file name at it. Null gives null.
    const wchar_t* internText(const wchar_t* text);
    // Re-points the song's folder and file name at pooled copies, so that the
    // song no longer depends on whoever owned the texts it had (a load's
    // string table).
    void internSongTexts(Song* song);

    // --- Look-ups and item creation ------------------------------------------

    // First genre of that name, ignoring case.
    Genre* findGenre(const wchar_t* name) const;
    // Creates the genre (numbered by the genre counter) when missing.
    Genre* getGenre(const wchar_t* name, void* context);
    // Exact or fuzzy by the exact-names setting; creates the artist when none
    // matches.
    Artist* getArtist(const wchar_t* name, void* context);
    Artist* findArtist(const wchar_t* name, void* context = nullptr) const;
    // Appends the artists with that server id in list order; true when out
    // is then not empty.
    bool collectArtistsByServerId(int id, std::vector<Artist*>& out) const;
    // List positions, -1 when absent.
    int indexOfArtist(const Artist* artist) const;
    int indexOfAlbum(const Album* album) const;
    // The album of that name placed by the song's folder; created when
    // missing. The caller adds the song to the album afterwards (and calls
    // reseatAlbum when that changed the album's first song).
    Album* getAlbum(const wchar_t* name, Song* song, void* context);
    // Puts an album back at its sorted place after its first song (part of
    // its sort key) changed. An album not in the list is ignored.
    void reseatAlbum(Album* album);
    // Both parts equal ignoring case.
    Song* findSong(const wchar_t* folder, const wchar_t* fileName) const;
    // -1 when the song object is not in the list. Locations that differ only
    // in letter case share a key; each such song is still found.
    int getSongIndex(const Song* song) const;
    // First song with HasOrbin and these 16 bytes.
    Song* findSongByOrbin(const uint8_t* orbin) const;
    // Moves the song within the sorted list; null keeps that part. The texts
    // are stored without copying (normally pooled ones).
    bool setSongLocation(Song* song, const wchar_t* folder, const wchar_t* fileName);
    // Takes ownership of the songs, appends them and sorts the whole list.
    void addSongs(std::vector<std::unique_ptr<Song>> batch);

    // --- Tag archive (tag_archive.cpp) ----------------------------------------

    // Writes the song's payloads into its own file; true also when there was
    // nothing to do. engine may be null.
    static bool archiveSong(Engine* engine, Song* song);
    // Archives the songs marked for it (mode: 1 processed ones, 2 processed
    // ones of complete albums, else all); the number archived.
    static int archiveSongs(Engine* engine, int mode, void* context);
    void sortSongs();

    // Only while the loading flag is set (else they throw). An index outside
    // the list gives null, so a damaged record never reads outside a list.
    Genre* genreAt(int index) const;
    Artist* artistAt(int index) const;
    Album* albumAt(int index) const;
    // Outside the list: null when allowMissing, else throws "Bad song index".
    Song* getSongByIndex(int index, bool allowMissing) const;

    UserPlaylist* findPlaylistByPath(const wchar_t* path) const;

    // True when the values differ for the tags; an empty new value does not
    // differ from the default name ("Miscellaneous", "Various Artists").
    static bool genreNameDiffers(const wchar_t* oldValue, const wchar_t* newValue);
    static bool albumNameDiffers(const wchar_t* oldValue, const wchar_t* newValue);
    bool artistNameDiffers(const wchar_t* oldValue, const wchar_t* newValue) const;
    bool roleNameDiffers(const wchar_t* oldValue, const wchar_t* newValue) const;

    // Names no other song filter or playlist has; defined with the unique
    // name chooser.
    std::wstring uniqueFilterName(const wchar_t* wanted, const SongFilter* filter,
                                  const wchar_t* defaultName, const wchar_t* reservedName) const;
    std::wstring uniquePlaylistName(const wchar_t* wanted, const UserPlaylist* playlist,
                                    const wchar_t* defaultName) const;

    // --- Items a host hands over ---------------------------------------------

    // The engine takes ownership and keeps insertion order.
    UserPlaylist* addPlaylist(std::unique_ptr<UserPlaylist> playlist);
    SongFilter* addSongFilter(std::unique_ptr<SongFilter> filter);

    // --- Statistics and profiles ---------------------------------------------

    // Means and deviations over the analysed songs (the built-in tables while
    // the library is small), then every artist's and album's profile.
    void updateStatistics();
    // Null when fewer than `minimum` items are analysed or every value is 0.
    std::unique_ptr<Profile> makeProfile(const std::vector<MusicData*>& items, int minimum) const;
    std::unique_ptr<Profile> makeProfile(const std::vector<Song*>& songs, int minimum) const;
    // Null for null values; no all-zero test.
    std::unique_ptr<Profile> makeProfileFromValues(const double* values, int count) const;

    // --- Similar items --------------------------------------------------------

    // The count items nearest to the profile (squared profile distance),
    // nearest first; hidden items, items without a profile and items the
    // filter (when given) refuses are left out.
    std::vector<Album*> rankAlbumsByProfile(GenreFilter* filter, const Profile& profile,
                                            unsigned count) const;
    std::vector<Artist*> rankArtistsByProfile(GenreFilter* filter, const Profile& profile,
                                              unsigned count) const;
    // The same by the distance's score of each item's profile; hidden items
    // count, and a negative score (or none) leaves the item out.
    std::vector<Album*> rankAlbumsByDistance(GenreFilter* filter, unsigned count,
                                             ProfileDistance& distance) const;
    std::vector<Artist*> rankArtistsByDistance(GenreFilter* filter, unsigned count,
                                               ProfileDistance& distance) const;

    // Up to the host's list size (20 without a host) of the songs that sound
    // most like the seeds, collected seed after seed: without the seeds
    // themselves, repeats, or artists closer than the separation. A positive
    // profile weight adds the seeds' shared profile (each seed's own when
    // separately), else the plain analysis distance counts. The filter, when
    // given, must accept every song. Defined with the mixing code it is
    // built from (mixing/), which a caller links.
    std::vector<Song*> findSimilarSongs(const std::vector<Song*>& seeds, int profileWeight,
                                        bool separately, GenreFilter* filter, int separation,
                                        int separationUnit, void* context);

    // --- Library filter and pending work -------------------------------------

    // Not owned; null removes the filter. Applies it at once.
    void setLibraryFilter(SongFilter* filter);
    // Recomputes every hidden mark; sends no notices.
    void applyLibraryFilter();
    // Visible failed songs (not analysed ones only, when asked), then the
    // whole list sorted by artist, album, title and folder.
    void collectFailedSongs(std::vector<Song*>& out, bool notAnalyzedOnly) const;
    // Sets the pending-work flag when a song still needs the services.
    void scanPendingWork();

    // --- Cache file ------------------------------------------------------------

    // Saves a dirty library to its cache path: a fresh "-saving" file beside
    // it, written, synced and renamed over the old one. Unforced, it refuses
    // (and sets changedOnDisk) when the file on disk is not the one last
    // loaded or saved. True also when there was nothing to save.
    bool flush(bool force, void* context);
    // Creates the file fresh (it must not exist), writes the whole cache and
    // syncs it; false on any failure.
    bool writeCacheFile(const wchar_t* path, unsigned mode = 0600);
    // Refuses versions below 32; writes 32.
    bool writeCache(DataOutput& output, int version);
    void writeCacheBody(DataOutput& output, int version);
    // A new library, or null when the file cannot be read or is refused.
    static std::unique_ptr<Engine> loadCache(const wchar_t* path, bool asArchive, bool asDevice,
                                             EngineListener* listener, void* context);
    static std::unique_ptr<Engine> readCache(DataInput& input, const wchar_t* path, bool asArchive,
                                             bool asDevice, EngineListener* listener,
                                             void* context);
    // Throws a narrow text on a refused or damaged file.
    void readCacheBody(DataInput& input, int version, bool asArchive, void* context);
    // Loads "archive.tqlib" beside the cache, once per engine.
    void openArchive(void* context);
    // Sends every processed archive song with a fingerprint through
    // archiveSongSender.
    void submitArchive(void* context);

    // --- Song and filter look-ups ----------------------------------------------

    Song* findSongByPath(const wchar_t* path) const;
    // Prefers a processed song, then an analysed one; searches the archive
    // library when the library has no processed match.
    Song* findSongByFingerprint(const Song* skip, const Fingerprint& fingerprint, void* context);
    Song* findSongByName(const wchar_t* artistName, const wchar_t* title, int duration,
                         void* context);
    SongFilter* findSongFilter(const wchar_t* name) const;
    void getReferableFilterNames(const SongFilter* filter, std::vector<std::wstring>& out) const;
    std::unique_ptr<EngineFilter> makeEngineFilter(const wchar_t* text);

    // --- Refresh and duplicates ------------------------------------------------

    bool refresh(bool force, void* context);
    bool refreshSong(Song* song, std::vector<Song*>* removed, bool force, void* context);
    void refreshLyrics();
    bool setSongFullLocation(Song* song, const wchar_t* path);
    // Appends groups of songs whose fingerprints match, each group's first
    // song the one it was found from.
    void findFingerprintDuplicates(std::vector<Song*>& out, void* context);

    // --- Removing items ------------------------------------------------------
    // Each tells the current list generator and the listener before the item
    // is freed; true when something was removed.

    // Only when no song has the genre.
    bool removeGenre(Genre* genre, void* context);
    // The caller removes an artist or album only when no song refers to it.
    bool removeArtist(Artist* artist, void* context);
    bool removeAlbum(Album* album, void* context);
    // Also removes the song's genre, album and artists when nothing else uses
    // them. Every playlist forgets the song, found or not.
    bool removeSong(Song* song, void* context);
    bool removePlaylist(UserPlaylist* playlist, void* context);
    // fileBacked: every playlist with a file path, else every saved kind;
    // true when every removal succeeded (also for none).
    bool removePlaylists(bool fileBacked, void* context);
    void countPlaylists(int& fileBacked, int& saved) const;

    // --- Members -------------------------------------------------------------

    std::map<std::wstring, int32_t> textPool;                 // keys are the pooled texts
    std::vector<std::unique_ptr<Artist>> artists;             // ArtistSmushCompare order
    std::vector<std::unique_ptr<Album>> albums;               // AlbumCompare order (by-folder mode)
    std::vector<std::unique_ptr<UserPlaylist>> userPlaylists; // insertion order
    std::vector<std::unique_ptr<SongFilter>> songFilters;
    std::vector<std::unique_ptr<Feed>> feeds;               // empty when the cache is saved
    std::vector<std::unique_ptr<Genre>> genres;             // creation order
    std::vector<std::unique_ptr<Song>> songs;               // SongFileCompare order
    std::vector<std::unique_ptr<WatchFolder>> watchFolders; // kept for the host
    bool watchDefaultA = true;
    bool watchDefaultB = true;
    std::vector<std::unique_ptr<Artist>> serverArtists; // apart from the library's artists
    int32_t cacheTimeLastSeen = 0;
    CacheFileStamp cacheStampLastSeen; // the file as last loaded or saved
    bool changedOnDisk = false;
    SongFilter* libraryFilter = nullptr; // not owned
    double deviations[statisticsValueCount] = {};
    double means[statisticsValueCount] = {};
    int32_t reservedValue = 0;
    bool loading = false;
    bool device;
    std::unique_ptr<WordIndex> wordIndex;
    int32_t modifiedTime = 0;
    int32_t contentTime = 0;
    int32_t serverDataVersion = 0;
    bool albumsByFolder = true;
    DeviceThunk* deviceThunk = nullptr; // not owned
    // The library's own device, when it came from the cache record.
    std::unique_ptr<DeviceThunk> ownDeviceThunk;
    // While a load reads items by position: the lists in file order, which
    // lookups during the load may reorder.
    bool loadPositions = false;
    std::vector<Artist*> loadedArtists;
    std::vector<Album*> loadedAlbums;
    // While a save writes songs: list positions by item.
    struct SavePositions {
        const std::unordered_map<const Artist*, int32_t>* artists = nullptr;
        const std::unordered_map<const Album*, int32_t>* albums = nullptr;
        const std::unordered_map<const Song*, int32_t>* songs = nullptr;
    } savePositions;
    bool archive;
    int32_t exactNames = 0;
    bool tryArchive = true;
    std::unique_ptr<Engine> archiveEngine;
    int32_t genreCounter = 0;
    EngineListener* listener; // not owned
    std::unique_ptr<wchar_t[]> cachePath;
    bool dirty = false;
    bool pendingWork = false;
};

// The host's active song filter; null when the host context is. listener
// must not be null.
SongFilter* getCurrentSongFilter(EngineListener* listener);

// True when the path names a folder (symbolic links followed); false for null.
bool isDirectory(const wchar_t* path);

// The path without one trailing '/' or '\'.
std::wstring stripTrailingSeparator(const std::wstring& path);

// Seconds since 1970, as the library's 32-bit times keep them.
int32_t currentTime32();

} // namespace Tonvale
