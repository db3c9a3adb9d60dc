/*
 * Keeps one performer's links to albums and derives everything else from them. Songs are not
 * listed here: a song is found by walking the albums and asking each of their songs whether it has
 * this artist in the wanted role. The genre list, song count and profile are computed from that
 * walk, so they go stale until updateProfile or rebuildGenres runs again. The cache record holds
 * the name, custom fields, flags and server data, but neither albums nor genres, which have to be
 * filled again after read.
 */
#include "library/model/artist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/engine.h"
#include "library/model/genre_filter.h"
#include "library/model/orderings.h"
#include "library/model/song.h"

namespace Tonvale {

namespace {

// Truncation toward zero; NaN and values outside int32 give INT32_MIN.
int32_t countFromDouble(double value) {
    // Casting a double outside the int32 range is undefined, so such values are caught first. The
    // lower bound is -2147483649 because -2147483648.5 still truncates to a valid INT32_MIN.
    if (std::isnan(value) || value >= 2147483648.0 || value <= -2147483649.0) return INT32_MIN;
    return int32_t(value);
}

} // namespace

Artist::Artist() : name(wstrdup(L"")) {}

Artist::~Artist() {
    // Has to happen in this destructor: once the base destructor runs, virtual calls no longer
    // reach the freeCustomField below, which knows how to free this class's own ids.
    clearCustomFields();
}

void Artist::setName(const wchar_t* text) {
    // The copy is made before reset frees the old name, so text may point into the current name.
    name.reset(wstrdup(text ? text : L""));
}

const wchar_t* Artist::getSortName() const {
    return skipArticle(getName());
}

void Artist::setHidden(bool on) {
    flags = on ? (flags | Hidden) : (flags & ~Hidden);
}

void Artist::setHasArtistId(bool on) {
    flags = on ? (flags | HasArtistId) : (flags & ~HasArtistId);
}

std::string Artist::getArtistIdText() const {
    return hasArtistId() ? formatOrbin(artistId) : std::string();
}

// --- Custom fields -------------------------------------------------------------

void Artist::freeCustomField(int id, CustomFieldValue value) {
    if (value == 0) return;
    if (id == FieldRelatedArtists) {
        delete[] reinterpret_cast<int32_t*>(value);
    } else if (id == FieldUserFields) {
        // The owning engine's id matches no branch and is left alone, since the artist only refers
        // to the engine.
        deleteStringMap(reinterpret_cast<StringMap*>(value));
    } else if (id != FieldOwningEngine) {
        CustomFieldContainer::freeCustomField(id, value);
    }
}

CustomFieldValue Artist::readCustomField(DataInput& input, int id, void* context) {
    if (id == FieldRelatedArtists) {
        int32_t count = input.readInt();
        int64_t available = input.available();
        // A negative available skips the size check. Dividing avoids overflow: with 19 bytes left
        // 19 / 4 is 4, so a count of 5 is refused before anything is allocated.
        if (count < 0 || (available >= 0 && count > available / 4)) throw "Bad related artists";
        // Element 0 holds the count and the ids follow, so 3 ids take 4 elements. The smart
        // pointer frees the array if a read throws; release then hands it to the field, and
        // freeCustomField deletes it.
        std::unique_ptr<int32_t[]> ids(new int32_t[size_t(count) + 1]);
        ids[0] = count;
        for (int32_t i = 1; i <= count; ++i)
            ids[i] = input.readInt();
        return reinterpret_cast<CustomFieldValue>(ids.release());
    }
    if (id == FieldUserFields) return reinterpret_cast<CustomFieldValue>(readStringMap(input));
    return CustomFieldContainer::readCustomField(input, id, context);
}

bool Artist::isCustomFieldStored(int id, CustomFieldValue value) {
    if (id == FieldRelatedArtists) return true;
    if (id == FieldUserFields) {
        auto* map = reinterpret_cast<StringMap*>(value);
        return map && !map->empty();
    }
    // A pointer means nothing in a later run, so it stays out of the cache.
    if (id == FieldOwningEngine) return false;
    return CustomFieldContainer::isCustomFieldStored(id, value);
}

void Artist::writeCustomField(DataOutput& output, int id, CustomFieldValue value, void* context) {
    if (id == FieldRelatedArtists) {
        const auto* ids = reinterpret_cast<const int32_t*>(value);
        // A negative count is written as 0, because readCustomField throws on negative counts.
        int32_t count = std::max<int32_t>(ids[0], 0);
        output.writeInt(count);
        for (int32_t i = 1; i <= count; ++i)
            output.writeInt(ids[i]);
        return;
    }
    if (id == FieldUserFields) {
        writeStringMap(output, *reinterpret_cast<StringMap*>(value));
        return;
    }
    CustomFieldContainer::writeCustomField(output, id, value, context);
}

// --- Albums and genres -----------------------------------------------------------

void Artist::addAlbum(Album* album) {
    // Repeats are found by pointer, as two different albums may compare equal in the ordering.
    if (!album || std::find(albums.begin(), albums.end(), album) != albums.end()) return;
    // The binary search relies on the list already being in this order. An album whose sort keys
    // change while it is listed has to be repositioned, or later insertions may land in the wrong
    // place.
    auto position = std::lower_bound(albums.begin(), albums.end(), album, AlbumCompare(true));
    albums.insert(position, album);
}

void Artist::removeAlbum(Album* album) {
    auto found = std::find(albums.begin(), albums.end(), album);
    if (found != albums.end()) albums.erase(found);
}

void Artist::pruneAlbums() {
    // Asks the albums for their present songs, so a song must have left its album before this call
    // for its removal to count.
    albums.erase(std::remove_if(albums.begin(), albums.end(),
                                [this](const Album* album) { return !album->hasArtist(this); }),
                 albums.end());
}

bool Artist::hasGenre(const Genre* genre) const {
    return std::find(genres.begin(), genres.end(), genre) != genres.end();
}

void Artist::addGenreOf(const Song* song) {
    // Genres therefore stand in the order in which the song walk first meets them.
    if (!song || (song->flags & Song::Hidden) || !song->genre || hasGenre(song->genre)) return;
    genres.push_back(song->genre);
}

void Artist::rebuildGenres() {
    genres.clear();
    for (const Song* song : getSongs(nullptr))
        addGenreOf(song);
}

// --- Songs -----------------------------------------------------------------------

void Artist::collectSongs(std::vector<Song*>& out, GenreFilter* filter, int* count,
                          int role) const {
    for (const Album* album : albums) {
        for (Song* song : album->songs) {
            if (!song->hasArtistInRole(this, role)) continue;
            // Counted before the filter is asked: with 10 songs in the role and 4 accepted, count
            // grows by 10 and out by 4. Neither is reset here, so callers can add up several
            // artists.
            if (count) ++*count;
            if (!filter || filter->accepts(song)) out.push_back(song);
        }
    }
}

void Artist::collectViewSongs(std::vector<Song*>& out, GenreFilter* filter, int* count) const {
    collectSongs(out, filter, count, artistRoleView);
}

std::vector<Song*> Artist::getSongs(GenreFilter* filter) const {
    std::vector<Song*> songs;
    collectViewSongs(songs, filter, nullptr);
    return songs;
}

bool Artist::hasSongRefusedBy(GenreFilter& filter) const {
    for (const Album* album : albums) {
        for (const Song* song : album->songs) {
            // Hidden songs cannot cause a refusal here, although collectSongs does return them.
            if (song->flags & Song::Hidden) continue;
            if (song->hasArtistInRole(this, artistRoleView) && !filter.accepts(song)) return true;
        }
    }
    return false;
}

// --- Profiles --------------------------------------------------------------------

void Artist::updateProfile(Engine& engine, bool rebuildGenreList) {
    // Cleared first so that the flag is set only when the profile built below came from the
    // server's values.
    flags &= ~ServerProfileUsed;
    profile.reset();
    std::vector<Song*> songs = getSongs(nullptr);
    // Hidden songs are included in this number, while addGenreOf leaves them out of the genres.
    songCount = int32_t(songs.size());
    // With 5 songs or fewer, or when makeProfile yields nothing, the server's values are the
    // fallback. If those are absent too, the artist ends up without a profile.
    if (songs.size() >= 6) profile = engine.makeProfile(songs, 6);
    if (!profile && serverProfile) {
        profile = engine.makeProfileFromValues(
            serverProfile.get(), countFromDouble(serverProfile[serverProfileSize - 1]));
        if (profile) flags |= ServerProfileUsed;
    }
    // Same result as rebuildGenres, but reuses the songs already collected instead of walking the
    // albums again.
    if (rebuildGenreList) {
        genres.clear();
        for (const Song* song : songs)
            addGenreOf(song);
    }
}

std::unique_ptr<Profile> Artist::makeServerProfile(const double* means,
                                                   const double* deviations) const {
    if (!serverProfile) return nullptr;
    double values[profileValueCount];
    // Each value becomes its distance from the mean in deviations: 12 with mean 10 and deviation 4
    // gives 0.5. A zero deviation gives 0 instead of a division by zero. The artist's own profile
    // is not touched.
    for (int i = 0; i < profileValueCount; ++i)
        values[i] = deviations[i] == 0 ? 0 : (serverProfile[i] - means[i]) / deviations[i];
    return std::make_unique<Profile>(values, countFromDouble(serverProfile[serverProfileSize - 1]));
}

// --- Cache record ----------------------------------------------------------------

void Artist::read(DataInput& input, int version) {
    wchar_t* text = readUTFOrNull(input);
    name.reset(text ? text : wstrdup(L""));
    // The record has no field tags, so each version must be read in exactly the order it was
    // written. Version 26 lacks serverExtra, 25 also lacks the custom fields, 13 to 24 go from the
    // name straight to the server time, and up to 12 the name is the whole record.
    if (version >= 27) {
        serverExtra = uint32_t(input.readInt());
        readCustomFields(input, nullptr);
        flags = uint32_t(input.readInt());
    } else if (version == 26) {
        readCustomFields(input, nullptr);
        flags = uint32_t(input.readInt());
    } else if (version == 25) {
        flags = uint32_t(input.readInt());
    } else if (version <= 12) {
        return;
    }
    // Stored as 64 bits, of which the low 32 are kept; a negative time survives because write
    // extends its sign.
    serverTime = int32_t(uint32_t(input.readLong()));
    // A time of zero or less means no server data follows, and write tests the same condition.
    if (serverTime > 0) {
        serverArtistId = input.readInt();
        type = uint32_t(input.readInt());
        if (input.readBoolean()) {
            serverProfile.reset(new double[serverProfileSize]);
            for (int i = 0; i < serverProfileSize - 1; ++i)
                serverProfile[i] = input.readDouble();
            // The count is an int in the record but shares the double array in memory, hence
            // countFromDouble wherever it is taken out.
            serverProfile[serverProfileSize - 1] = input.readInt();
        }
    }
    // Depends on the flags read above, so it cannot move ahead of them.
    if (version >= 30 && hasArtistId()) input.readFully(artistId, sizeof artistId);
}

// Writes only the newest layout. A change in order or content needs a new version and a matching
// branch in read.
void Artist::write(DataOutput& output) {
    writeUTFOrEmpty(output, name.get());
    output.writeInt(int32_t(serverExtra));
    writeCustomFields(output, nullptr);
    // Hidden is masked out in the record only; the artist in memory stays hidden.
    output.writeInt(int32_t(flags & ~Hidden));
    output.writeLong(serverTime);
    if (serverTime > 0) {
        output.writeInt(serverArtistId);
        output.writeInt(int32_t(type));
        output.writeBoolean(serverProfile != nullptr);
        if (serverProfile) {
            for (int i = 0; i < serverProfileSize - 1; ++i)
                output.writeDouble(serverProfile[i]);
            output.writeInt(countFromDouble(serverProfile[serverProfileSize - 1]));
        }
    }
    if (hasArtistId()) {
        for (uint8_t byte : artistId)
            output.writeByte(byte);
    }
}

void deleteArtist(Artist* artist) {
    delete artist;
}

} // namespace Tonvale
