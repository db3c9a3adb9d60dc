/*
 * Keeps an album's songs in track order and answers questions about them, such as whether they
 * share an artist or genre. Adding or removing a song also updates the album lists of its artists,
 * and the result tells the caller whether the first song changed. Cache records are read and
 * written in one fixed field order; records of version 4 and below also enter their album number
 * in a per-thread map, which has to be installed before the load. The look-up at the end finds
 * albums by song path, by artist and album, or by album name.
 */
#include "library/model/album.h"

#include <algorithm>
#include <functional>
#include <map>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/genre_filter.h"
#include "library/model/orderings.h"
#include "library/model/song.h"

namespace Tonvale {

namespace {

// One map per thread: a load installs its own for its duration, so loads on
// other threads keep theirs.
thread_local std::unique_ptr<std::map<int32_t, Album*>> albumNumbers;

// The song whose full path is the text: split at the later of the last '/'
// and the last '\'.
Song* findSongAtPath(const Engine& engine, const std::wstring& path) {
    // "/music/a/b.mp3" gives the folder "/music/a" and the file "b.mp3". Text without a separator
    // cannot be a full path.
    size_t split = path.find_last_of(L"/\\");
    if (split == std::wstring::npos) return nullptr;
    std::wstring folder = path.substr(0, split);
    std::wstring file = path.substr(split + 1);
    return engine.findSong(folder.c_str(), file.c_str());
}

} // namespace

void installAlbumNumberMap() {
    // Replaces a map this thread may still have, so numbers from an earlier load cannot leak into
    // this one.
    albumNumbers = std::make_unique<std::map<int32_t, Album*>>();
}

void removeAlbumNumberMap() {
    albumNumbers.reset();
}

bool hasAlbumNumberMap() {
    return albumNumbers != nullptr;
}

Album* findAlbumByOldNumber(int32_t number) {
    // Null means either that no map is installed or that the number is unknown; hasAlbumNumberMap
    // tells the two apart.
    if (!albumNumbers) return nullptr;
    auto found = albumNumbers->find(number);
    return found == albumNumbers->end() ? nullptr : found->second;
}

Album::~Album() {
    // A failed old-format load may free albums while the map still names them.
    if (albumNumbers) {
        // Searches by value, since the album does not know its number and several numbers may name
        // it. erase returns the next entry, which keeps the iterator valid.
        for (auto it = albumNumbers->begin(); it != albumNumbers->end();)
            it = it->second == this ? albumNumbers->erase(it) : std::next(it);
    }
    // Has to happen while the object is still an Album: from a base class destructor, virtual
    // calls would no longer reach the overrides below.
    clearCustomFields();
}

void Album::freeCustomField(int id, CustomFieldValue value) {
    if (id == FieldUserFields) {
        // The field's integer value carries a pointer to a string map, so freeing the field means
        // deleting the map.
        deleteStringMap(reinterpret_cast<StringMap*>(value));
        return;
    }
    CustomFieldContainer::freeCustomField(id, value);
}

CustomFieldValue Album::readCustomField(DataInput& input, int id, void* context) {
    if (id == FieldUserFields) return reinterpret_cast<CustomFieldValue>(readStringMap(input));
    return CustomFieldContainer::readCustomField(input, id, context);
}

bool Album::isCustomFieldStored(int id, CustomFieldValue value) {
    if (id == FieldUserFields) {
        auto* map = reinterpret_cast<StringMap*>(value);
        // A null or empty map is not worth a record entry. The null test also matters to
        // writeCustomField, which dereferences the map unchecked.
        return map && !map->empty();
    }
    return CustomFieldContainer::isCustomFieldStored(id, value);
}

void Album::writeCustomField(DataOutput& output, int id, CustomFieldValue value, void* context) {
    if (id == FieldUserFields) {
        writeStringMap(output, *reinterpret_cast<StringMap*>(value));
        return;
    }
    CustomFieldContainer::writeCustomField(output, id, value, context);
}

void Album::setName(const wchar_t* text) {
    name.reset(text ? wstrdup(text) : nullptr);
}

const wchar_t* Album::getSortName() const {
    return skipArticle(getName());
}

// --- Songs -----------------------------------------------------------------------

bool Album::addSong(Song* song) {
    if (!song) return false;
    Song* first = songs.empty() ? nullptr : songs.front();
    // The binary search relies on the list being in TrackCompare order already; after a change to
    // a song's track, sortSongs has to restore it. A song that ties with others goes before them.
    songs.insert(std::lower_bound(songs.begin(), songs.end(), song, TrackCompare()), song);
    std::vector<Artist*> artists;
    song->getArtists(artists);
    for (Artist* someone : artists)
        someone->addAlbum(this);
    // Also true for the first song of an empty album, where the old first is null.
    return songs.front() != first;
}

bool Album::removeSong(Song* song) {
    auto found = std::find(songs.begin(), songs.end(), song);
    if (found == songs.end()) return false;
    bool wasFirst = found == songs.begin();
    // Erased before the artists prune their albums, so that they see the album without this song.
    songs.erase(found);
    std::vector<Artist*> artists;
    song->getArtists(artists);
    for (Artist* someone : artists)
        someone->pruneAlbums();
    return wasFirst;
}

bool Album::sortSongs() {
    Song* first = songs.empty() ? nullptr : songs.front();
    std::sort(songs.begin(), songs.end(), TrackCompare());
    // Tells the caller only about a new first song, not about other moves.
    return !songs.empty() && songs.front() != first;
}

void Album::collectSongs(std::vector<Song*>& out, GenreFilter* filter) const {
    for (Song* song : songs)
        if (!filter || filter->accepts(song)) out.push_back(song);
}

bool Album::hasArtist(const Artist* someone) const {
    // False for an album without songs.
    return std::any_of(songs.begin(), songs.end(),
                       [someone](const Song* song) { return song->hasArtist(someone); });
}

bool Album::hasArtistInRole(const Artist* someone, int role) const {
    return std::any_of(songs.begin(), songs.end(), [someone, role](const Song* song) {
        return song->hasArtistInRole(someone, role);
    });
}

int Album::countArtists() const {
    // The song table asks for this of every song: most albums fit the
    // fixed list and need no allocation.
    constexpr size_t fixedCount = 32;
    // Left uninitialised; only the first count entries are ever read.
    const Artist* fixed[fixedCount];
    size_t count = 0;
    std::vector<const Artist*> more;
    for (const Song* song : songs) {
        const Artist* artist = song->artist;
        // Songs without an artist are not counted. Both lists are searched, as an artist may have
        // gone to either: 40 different artists fill the 32 fixed places and put 8 in the vector.
        if (!artist || std::find(fixed, fixed + count, artist) != fixed + count ||
            std::find(more.begin(), more.end(), artist) != more.end())
            continue;
        if (count < fixedCount)
            fixed[count++] = artist;
        else
            more.push_back(artist);
    }
    return int(count + more.size());
}

Artist* Album::getCommonArtist() const {
    // Null can mean no songs, mixed artists, or songs that all lack an artist.
    if (songs.empty()) return nullptr;
    return hasMixedArtists() ? nullptr : songs.front()->artist;
}

bool Album::hasMixedArtists() const {
    // Comparing with the first song is enough, as one difference already makes a mix. Albums with
    // fewer than two songs are never mixed.
    for (size_t i = 1; i < songs.size(); ++i)
        if (songs[i]->artist != songs.front()->artist) return true;
    return false;
}

bool Album::hasMixedGenres() const {
    for (size_t i = 1; i < songs.size(); ++i)
        if (songs[i]->genre != songs.front()->genre) return true;
    return false;
}

int Album::findSongWithGenre(const Genre* genre) const {
    for (size_t i = 0; i < songs.size(); ++i)
        if (songs[i]->genre == genre) return int(i);
    return -1;
}

int Album::getLastTrackNumber() const {
    // Songs without a positive track number are passed over. The result belongs to the last
    // numbered song in list order.
    for (auto it = songs.rbegin(); it != songs.rend(); ++it)
        if ((*it)->track > 0) return (*it)->track;
    return 0;
}

bool Album::hasSongRefusedBy(GenreFilter& filter) const {
    for (const Song* song : songs)
        if (!filter.accepts(song)) return true;
    return false;
}

bool Album::isFullyProcessed() const {
    return std::all_of(songs.begin(), songs.end(), [](const Song* song) {
        // Either flag will do: a song whose processing failed counts as finished. An album without
        // songs also passes.
        return (song->flags & (Song::Failed | Song::Processed)) != 0;
    });
}

bool Album::allSongsHaveOrbin() const {
    return std::all_of(songs.begin(), songs.end(),
                       [](const Song* song) { return (song->flags & Song::HasOrbin) != 0; });
}

std::string Album::getOrbinText() const {
    if (!allSongsHaveOrbin()) return std::string();
    uint8_t combined[Song::orbinSize] = {};
    for (const Song* song : songs)
        for (int i = 0; i < Song::orbinSize; ++i)
            combined[i] ^= song->orbin[i];
    return formatOrbin(combined);
}

const wchar_t* Album::firstFolder() const {
    return songs.empty() ? nullptr : songs.front()->directory;
}

void Album::updateProfile(Engine& engine) {
    // Dropped first, so an album that has shrunk below six songs does not keep an outdated
    // profile.
    profile.reset();
    if (songs.size() >= 6) profile = engine.makeProfile(songs, 6);
}

int Album::compare(const Album* a, const Album* b, bool byFolder) {
    if (a == b) return 0;
    int r = wcsCaseCompare(a->getSortName(), b->getSortName());
    if (r != 0 || !byFolder) return r;
    if (a->songs.empty()) {
        // Among albums of one name, those without songs come last.
        if (!b->songs.empty()) return 1;
        // Two songless albums of one name are never equal.
        return std::less<const Album*>()(a, b) ? -1 : 1;
    }
    if (b->songs.empty()) return -1;
    const wchar_t* folderA = a->firstFolder();
    const wchar_t* folderB = b->firstFolder();
    return wcsCaseCompare(folderA ? folderA : L"", folderB ? folderB : L"");
}

// --- Cache record ----------------------------------------------------------------

void Album::read(DataInput& input, int version) {
    // Older records have no custom fields, so reading them would take bytes that belong to what
    // follows.
    if (version >= 26) readCustomFields(input, nullptr);
    extra = uint32_t(input.readInt());
    if (version <= 4) {
        // Read even when no map is installed, because the name comes after it in the record.
        int32_t number = input.readInt();
        if (albumNumbers) (*albumNumbers)[number] = this;
    }
    name.reset(readUTFOrNull(input));
}

void Album::write(DataOutput& output) {
    // The order must match what read expects of the newest version: custom fields, extra, name.
    writeCustomFields(output, nullptr);
    output.writeInt(int32_t(extra));
    writeUTFOrEmpty(output, name.get());
}

void RecommendableAlbum::read(DataInput& input, int version) {
    // The two host texts stand before the album's own data, B ahead of A, here and in write alike.
    hostTextB.reset(readUTFOrNull(input));
    hostTextA.reset(readUTFOrNull(input));
    Album::read(input, version);
}

void RecommendableAlbum::write(DataOutput& output) {
    writeUTFOrEmpty(output, hostTextB.get());
    writeUTFOrEmpty(output, hostTextA.get());
    Album::write(output);
}

void deleteAlbum(Album* album) {
    delete album;
}

// --- Look-up by key --------------------------------------------------------------

int findAlbumsByKey(Engine& engine, const std::wstring& key, std::vector<Album*>& out) {
    // The path is tried first, so a song path that contains "@@" is still taken as a path. Matches
    // are appended; what out already holds stays.
    if (Song* song = findSongAtPath(engine, key)) {
        out.push_back(song->album);
        return 1;
    }
    size_t split = key.find(L"@@");
    int found = 0;
    if (split == std::wstring::npos) {
        const wchar_t* wanted = skipArticle(key.c_str());
        // Both sides are compared without their article and ignoring case, and every album that
        // matches is returned.
        for (const auto& album : engine.albums) {
            if (wcsCaseCompare(album->getSortName(), wanted) == 0) {
                out.push_back(album.get());
                ++found;
            }
        }
        return found;
    }
    // The first "@@" divides the key: "Anna@@Blue" gives the artist "Anna" and the album "Blue".
    std::wstring artistName = key.substr(0, split);
    std::wstring albumName = key.substr(split + 2);
    Artist* someone = engine.findArtist(artistName.c_str());
    if (!someone) return 0;
    const wchar_t* wanted = skipArticle(albumName.c_str());
    // Only this artist's albums are searched, so another artist's album of the same name does not
    // match.
    for (Album* album : someone->albums) {
        if (wcsCaseCompare(album->getSortName(), wanted) == 0) {
            out.push_back(album);
            ++found;
        }
    }
    return found;
}

} // namespace Tonvale
