/*
 * Loads and saves a song's cache record, manages its typed custom fields and answers questions
 * about its location, people and processing state. write and read must pass through the same
 * fields in the same order; each hands a context to the custom-field container, which comes back
 * to writeCustomField and readCustomField for single values. A custom field value is a plain
 * number or a pointer held in an integer, and only the id tells which, so the functions that read,
 * write and free values must agree on each id. Artists and albums are stored as numbers that the
 * engine resolves on loading.
 */
#include "library/model/song.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/naming_pattern.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/genre.h"
#include "library/records/song_lyrics.h"

namespace Tonvale {

bool tagWritingForbidden = false;
// Consulted on each isTagWriteBlocked call, so a change takes effect at once; it concerns only
// songs whose file name has an MP4-family extension.
bool mp4TagWritingForbidden = false;
// Read each time a link is built, so a replacement affects later links only.
std::wstring storeAlbumPagePrefix = L"https://store.example.com/album/";

namespace {

// Relies on the four role ids being consecutive, 1 to 4. A role with an id outside that run would
// be missed by the reader, the writer and getRoleArtist alike.
bool isRoleField(int id) {
    return id >= Song::FieldComposer && id <= Song::FieldConductor;
}
bool isGainField(int id) {
    return id >= Song::FieldTrackGain && id <= Song::FieldAlbumPeak;
}
// Publisher and part of set: texts below the base's text range.
bool isTextField(int id) {
    return id == Song::FieldPublisher || id == Song::FieldPartOfSet;
}
bool isDigestField(int id) {
    return id == Song::FieldFileDigest || id == Song::FieldAudioDigest;
}

// Ids the song reads itself; caches up to version 28 hold nothing else.
bool isOwnField(int id) {
    return (id >= 1 && id <= 11) || (id >= 200 && id <= 207);
}

// The text from the last '.' of a file name, or null when there is none.
const wchar_t* extensionOf(const wchar_t* name) {
    return name ? std::wcsrchr(name, L'.') : nullptr;
}

// The dot is part of the compared text, so candidates must be written with it: "a.b.mp4" is
// compared as ".mp4". A name that is null or has no dot matches nothing.
bool extensionIsOneOf(const wchar_t* name, std::initializer_list<const wchar_t*> extensions) {
    const wchar_t* extension = extensionOf(name);
    if (!extension) return false;
    for (const wchar_t* candidate : extensions)
        if (wcsCaseCompare(extension, candidate) == 0) return true;
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// A row takes at least its field id and two string references.
constexpr int64_t minimumRowBytes = 12;

} // namespace

Song::Song() = default;

Song::~Song() {
    // This has to happen here: once the base destructor runs, virtual calls no longer reach Song's
    // freeCustomField, which knows how to free the lyrics, digests, gains and other values of this
    // class.
    clearCustomFields();
}

Profile* Song::getProfile() {
    // An album without a profile does not end the search; the artist is tried next. The result is
    // null when neither qualifies.
    if (album && album->getProfile()) return album->getProfile();
    if (artist && wcsCaseCompare(artist->getName(), L"Various Artists") != 0)
        return artist->getProfile();
    return nullptr;
}

std::wstring Song::getField(Engine* engine, const char* token, bool& found) {
    return getSongPatternValue(engine, this, token, found);
}

// --- Custom fields -------------------------------------------------------------

void Song::freeCustomField(int id, CustomFieldValue value) {
    if (value == 0) return;
    // Each cast and form of delete must match how the value for that id is allocated in
    // readCustomField and by code that sets the field: array delete for digests and texts, plain
    // delete for lyrics, gains and edits.
    switch (id) {
    case FieldLyrics:
        delete reinterpret_cast<SongLyrics*>(value);
        return;
    case FieldUserFields:
        deleteStringMap(reinterpret_cast<StringMap*>(value));
        return;
    case FieldFileDigest:
    case FieldAudioDigest:
        delete[] reinterpret_cast<uint8_t*>(value);
        return;
    case FieldSuppressedEdits:
        delete reinterpret_cast<SuppressedEdits*>(value);
        return;
    default:
        break;
    }
    if (isGainField(id)) {
        delete reinterpret_cast<double*>(value);
        return;
    }
    if (isTextField(id)) {
        delete[] reinterpret_cast<wchar_t*>(value);
        return;
    }
    // 1 to 6, 8, 9, 12 and 13 own nothing.
    if (id > 13) CustomFieldContainer::freeCustomField(id, value);
}

CustomFieldValue Song::readCustomField(DataInput& input, int id, void* context) {
    auto* reading = static_cast<SongReadContext*>(context);
    if (reading && reading->version <= 28 && !isOwnField(id)) return 0;

    if (isRoleField(id)) {
        // The position is consumed before it is checked, so a bad one costs only this field and
        // the stream stays aligned for the next. Negative, past the end of the artist list, or
        // without an engine, it reads as no value.
        int32_t position = input.readInt();
        Engine* engine = reading ? reading->engine : nullptr;
        if (position < 0 || !engine || size_t(position) >= engine->artists.size()) return 0;
        return reinterpret_cast<CustomFieldValue>(engine->artistAt(position));
    }
    if (id == FieldOwningEngine || id == FieldReserved) {
        // Never written by us; a stream that carries one must not plant a
        // pointer, so the int is consumed and dropped.
        input.readInt();
        return 0;
    }
    if (id == FieldLyrics) {
        if (reading && reading->strings)
            return reinterpret_cast<CustomFieldValue>(
                readSongLyrics(input, *reading->strings).release());
        StringReadTable strings;
        std::unique_ptr<SongLyrics> lyrics;
        // The table local to this call owns raw texts that no destructor frees, so they are
        // released before the exception travels on.
        try {
            lyrics = readSongLyrics(input, strings);
        } catch (...) {
            for (wchar_t* text : strings)
                delete[] text;
            throw;
        }
        for (wchar_t* text : strings)
            delete[] text;
        return reinterpret_cast<CustomFieldValue>(lyrics.release());
    }
    if (id == FieldUserFields) return reinterpret_cast<CustomFieldValue>(readStringMap(input));
    if (isDigestField(id)) {
        // The buffer stays owned locally until all 20 bytes have arrived; a short read frees it
        // and yields no value rather than a partial digest.
        std::unique_ptr<uint8_t[]> digest(new uint8_t[digestSize]);
        if (!input.readFully(digest.get(), digestSize)) return 0;
        return reinterpret_cast<CustomFieldValue>(digest.release());
    }
    if (isGainField(id)) return reinterpret_cast<CustomFieldValue>(new double(input.readDouble()));
    if (isTextField(id)) return reinterpret_cast<CustomFieldValue>(readUTFOrNull(input));
    if (id == FieldSuppressedEdits) {
        if (input.readByte() != 1) throw "Unsupported version (suppressed edits)";
        int32_t count = input.readInt();
        // Checks the count against the bytes left before any row is allocated: with 100 bytes
        // available, 100 / 12 allows at most 8 rows. A negative available means the amount is
        // unknown, and then only a negative count is rejected.
        int64_t available = input.available();
        if (count < 0 || (available >= 0 && count > available / minimumRowBytes))
            throw "Bad suppressed edits";
        // No rows means no value, which matches isCustomFieldStored refusing an empty list.
        if (count == 0) return 0;
        StringReadTable localStrings;
        StringReadTable& strings = reading && reading->strings ? *reading->strings : localStrings;
        auto edits = std::make_unique<SuppressedEdits>();
        // A failed input ends the loop early, so a large count cannot keep producing rows from a
        // stream that has run dry.
        for (int32_t i = 0; i < count && !input.failed(); ++i) {
            auto row = std::make_unique<AutoTagsTableRow>();
            row->read(input, strings);
            edits->push_back(std::move(row));
        }
        // Frees only the fallback table. When the caller supplied one, localStrings is empty and
        // the caller's texts are left alone.
        for (wchar_t* text : localStrings)
            delete[] text;
        return reinterpret_cast<CustomFieldValue>(edits.release());
    }
    // 5, 6, 8, 9 (ints) and the base ranges; 208 and up throw.
    return CustomFieldContainer::readCustomField(input, id, context);
}

bool Song::isCustomFieldStored(int id, CustomFieldValue value) {
    if (id == FieldOwningEngine || id == FieldReserved) return false;
    if (id == FieldUserFields) {
        auto* map = reinterpret_cast<StringMap*>(value);
        return map && !map->empty();
    }
    if (id == FieldSuppressedEdits) {
        auto* edits = reinterpret_cast<SuppressedEdits*>(value);
        return edits && !edits->empty();
    }
    // Ids from 208 up are refused because loading them would throw. Below 200, all ids except 12
    // and 13 are stored.
    if (id >= 200) return id <= FieldSuppressedEdits;
    return true;
}

void Song::writeCustomField(DataOutput& output, int id, CustomFieldValue value, void* context) {
    auto* writing = static_cast<SongWriteContext*>(context);
    if (isRoleField(id)) {
        auto* someone = reinterpret_cast<Artist*>(value);
        // Pointers mean nothing in a later run, so the artist's list position is stored. Without
        // an engine -1 is written, which readCustomField turns into no value.
        output.writeInt(writing && writing->engine ? writing->engine->indexOfArtist(someone) : -1);
        return;
    }
    if (id == FieldLyrics) {
        StringWriteTable localStrings;
        reinterpret_cast<SongLyrics*>(value)->write(
            output, writing && writing->strings ? *writing->strings : localStrings);
        return;
    }
    if (id == FieldUserFields) {
        writeStringMap(output, *reinterpret_cast<StringMap*>(value));
        return;
    }
    if (isDigestField(id)) {
        const auto* digest = reinterpret_cast<const uint8_t*>(value);
        for (int i = 0; i < digestSize; ++i)
            output.writeByte(digest[i]);
        return;
    }
    if (isGainField(id)) {
        output.writeDouble(*reinterpret_cast<double*>(value));
        return;
    }
    if (isTextField(id)) {
        writeUTFOrEmpty(output, reinterpret_cast<const wchar_t*>(value));
        return;
    }
    if (id == FieldSuppressedEdits) {
        const auto& edits = *reinterpret_cast<SuppressedEdits*>(value);
        StringWriteTable localStrings;
        StringWriteTable& strings = writing && writing->strings ? *writing->strings : localStrings;
        // The leading 1 is the layout version: readCustomField throws on any other byte, so a
        // changed row layout needs a new number here and a matching branch there.
        output.writeByte(1);
        output.writeInt(int32_t(edits.size()));
        for (const auto& row : edits)
            row->write(output, strings);
        return;
    }
    CustomFieldContainer::writeCustomField(output, id, value, context);
}

// --- Location --------------------------------------------------------------------

std::wstring Song::getFullPath() const {
    std::wstring path = wstringOrEmpty(directory);
    // Adds a separator only when the folder lacks one: "/a" and "b.mp3" give "/a/b.mp3", while the
    // root "/" gives "/b.mp3". A null folder acts like the root.
    if (path.empty() || path.back() != L'/') path += L'/';
    path += wstringOrEmpty(fileName);
    return path;
}

bool Song::isStream() const {
    if (!directory) return false;
    // Compares the prefix exactly, so the scheme must be in lower case. The lengths 7 and 8 cover
    // the whole prefix including both slashes.
    return std::wcsncmp(directory, L"http://", 7) == 0 ||
           std::wcsncmp(directory, L"https://", 8) == 0;
}

bool Song::hasMP4Extension() const {
    return extensionIsOneOf(fileName, {L".m4a", L".m4p", L".mp4", L".aac"});
}

bool isMP4Path(const std::wstring& path) {
    // Searching the whole path for the last dot does no harm when only a folder has one:
    // "/x.mp4/readme" yields ".mp4/readme", which equals none of the candidates.
    return extensionIsOneOf(path.c_str(), {L".m4a", L".m4p", L".mp4", L".aac"});
}

bool containsMP4File(const FileTreeItem* item) {
    if (!item) return false;
    // Children are asked for only on groups and a path only on files, as the item's interface
    // divides them. An empty group gives false.
    if (!item->isGroup()) return isMP4Path(item->itemPath());
    for (const FileTreeItem* child : item->children())
        if (containsMP4File(child)) return true;
    return false;
}

bool Song::isTagWriteBlocked() const {
    if (tagWritingForbidden) return true;
    if (mp4TagWritingForbidden && hasMP4Extension()) return true;
    return (flags & ReadOnly) != 0;
}

// --- Names and people ------------------------------------------------------------

void Song::setTitle(const wchar_t* text) {
    // The copy is made before reset frees the old title, so text may point into the current title.
    // The copy must come from new[], because the smart pointer releases it with delete[].
    title.reset(text ? wstrdup(text) : nullptr);
}

const wchar_t* Song::getSortTitle() const {
    return skipArticle(getTitle());
}

int Song::fieldOfRole(int role) {
    switch (role) {
    case RoleComposer:
        return FieldComposer;
    case RoleConductor:
        return FieldConductor;
    case RoleOrchestra:
        return FieldOrchestra;
    case RoleLyricist:
        return FieldLyricist;
    default:
        return 0;
    }
}

Artist* Song::getRoleArtist(int fieldId) const {
    // Also turns away the 0 that fieldOfRole gives for an unknown role, so the two can be chained
    // without a check between them.
    if (!isRoleField(fieldId)) return nullptr;
    return getCustomFieldPointer<Artist>(fieldId);
}

void Song::getArtists(std::vector<Artist*>& out) const {
    out.clear();
    if (artist) out.push_back(artist);
    for (int id : {FieldComposer, FieldConductor, FieldLyricist, FieldOrchestra}) {
        Artist* someone = getRoleArtist(id);
        // One person may fill several roles; the search keeps a composer who is also the main
        // artist from being listed twice. It covers at most five entries.
        if (someone && std::find(out.begin(), out.end(), someone) == out.end())
            out.push_back(someone);
    }
}

bool Song::hasArtist(const Artist* someone) const {
    if (!someone) return false;
    if (artist == someone) return true;
    for (int id : {FieldComposer, FieldConductor, FieldLyricist, FieldOrchestra})
        if (getRoleArtist(id) == someone) return true;
    return false;
}

bool Song::hasArtistInRole(const Artist* someone, int role) const {
    if (!someone) return false;
    switch (role) {
    case RoleMainArtist:
        return artist == someone;
    case RoleComposer:
        return getRoleArtist(FieldComposer) == someone;
    case RoleConductor:
        return getRoleArtist(FieldConductor) == someone;
    case RoleOrchestra:
        return getRoleArtist(FieldOrchestra) == someone;
    case RoleLyricist:
        return getRoleArtist(FieldLyricist) == someone;
    default:
        // Any role not listed above means "in any role", so an unknown number widens the test
        // instead of failing it.
        return hasArtist(someone);
    }
}

void Song::setAlbum(Album* newAlbum, Engine* engine) {
    // Without this check, setting the same album again would remove the song and append it anew,
    // possibly changing the album's first song.
    if (newAlbum == album) return;
    Album* oldAlbum = album;
    bool oldFirstChanged = oldAlbum && oldAlbum->removeSong(this);
    album = newAlbum;
    bool newFirstChanged = newAlbum && newAlbum->addSong(this);
    if (engine) {
        // Re-seating waits until both song lists and the album pointer are up to date, so the
        // engine never sorts an album in the middle of the move. Only a changed first song calls
        // for it.
        if (oldFirstChanged) engine->reseatAlbum(oldAlbum);
        if (newFirstChanged) engine->reseatAlbum(newAlbum);
    }
}

// --- Identifier and state --------------------------------------------------------

std::string formatOrbin(const uint8_t* bytes) {
    if (!bytes) return std::string();
    std::string text;
    text.reserve(36);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, that is after 8, 12, 16 and 20 digits; 32 digits
        // and 4 dashes make the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

int parseOrbinText(const char* text, uint8_t* out) {
    if (!text || !out) return 0;
    size_t length = std::strlen(text);
    if (length != 36 && length != 32) return 0;
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // In the grouped form these positions are stepped over whatever character they hold. After
        // four bytes at is 8 and moves to 9; two more bytes bring it to 13, the next dash. The
        // pair "3f" then becomes 3 * 16 + 15 = 63.
        if (length == 36 && (at == 8 || at == 13 || at == 18 || at == 23)) ++at;
        out[i] = uint8_t(hexValue(text[at]) << 4 | hexValue(text[at + 1]));
        at += 2;
    }
    return 0;
}

std::string Song::getOrbinText() const {
    // The flag decides, not the bytes, so an identifier filled in without setting HasOrbin still
    // reads as empty.
    return (flags & HasOrbin) ? formatOrbin(orbin) : std::string();
}

int Song::getStatus() const {
    // The order of tests settles combined flags: Remote outranks everything, Processed outranks
    // Failed on an analysed song (Analyzed, Processed and Failed together give 0), and
    // InsufficientResources outranks Failed on one not analysed.
    if (flags & Remote) return -1;
    if (isAnalyzed()) {
        if (flags & Processed) return 0;
        return (flags & Failed) ? 2 : 1;
    }
    if (flags & InsufficientResources) return 4;
    return (flags & Failed) ? 5 : 3;
}

void Song::setPlayedNow() {
    // The time is stored as the value itself, not behind a pointer, so there is nothing to free
    // when it is replaced.
    setCustomField(FieldLastPlayed, CustomFieldValue(currentTime32()));
}

void Song::suppressEdit(const AutoTagsTableRow& edit) {
    auto* edits = getCustomFieldPointer<SuppressedEdits>(FieldSuppressedEdits);
    if (!edits) {
        edits = new SuppressedEdits();
        // From here the song owns the list and frees it through freeCustomField; the local pointer
        // only serves to add the row.
        setCustomFieldPointer(FieldSuppressedEdits, edits);
    }
    // Stores a copy, so the caller keeps its own row. Repeated edits are not filtered out, which
    // isEditSuppressed tolerates since it stops at the first match.
    edits->push_back(std::make_unique<AutoTagsTableRow>(edit));
}

bool Song::isEditSuppressed(const AutoTagsTableRow& edit) const {
    const auto* edits = getCustomFieldPointer<SuppressedEdits>(FieldSuppressedEdits);
    if (!edits) return false;
    for (const auto& row : *edits)
        if (isSameEdit(*row, edit)) return true;
    return false;
}

// --- Cache record ----------------------------------------------------------------

void Song::write(DataOutput& output, Engine& engine, StringWriteTable& strings) {
    // There is only one layout to write, the newest; read alone deals with older ones. A field
    // added here needs a version test at the same place in read.
    SongWriteContext context{&engine, &strings};
    for (uint8_t byte : orbin)
        output.writeByte(byte);
    output.writeInt(serverSongNumber);
    writeCustomFields(output, &context);
    output.writeLong(addedTime);
    output.writeUTF(getTitle());
    output.writeShort(genre ? genre->number : -1);
    // The -1 written for a missing artist, genre or album is not read back as null: read replaces
    // it with the engine's "Various Artists" or "Miscellaneous" entry.
    output.writeInt(artist ? engine.indexOfArtist(artist) : -1);
    writeStringRef(output, fileName, strings);
    writeStringRef(output, directory, strings);
    output.writeInt(album ? engine.indexOfAlbum(album) : -1);
    output.writeShort(year);
    output.writeShort(track);
    output.writeShort(duration);
    output.writeShort(bitRate);
    output.writeLong(fileSize);
    output.writeLong(modifiedTime);
    // The fingerprint flag announces the record that follows, so it is made
    // to agree with the member.
    uint32_t stored = flags & ~RunTimeFlags;
    // Works on a copy, so the live flags keep their run-time bits. For example, 0x1042 loses
    // 0x1000 and, with a fingerprint present, is stored as 0x4A.
    stored = fingerprint ? (stored | HasFingerprint) : (stored & ~HasFingerprint);
    output.writeInt(int32_t(stored));
    if (fingerprint) fingerprint->write(output);
    for (int16_t value : analysis)
        output.writeShort(value);
}

void Song::read(DataInput& input, int version, Engine& engine, StringReadTable& strings,
                void* context) {
    SongReadContext reading{&engine, version, &strings, context};
    if (version >= 29) input.readFully(orbin, orbinSize);
    if (version >= 17) {
        int32_t number = input.readInt();
        // Versions 17 to 28 also carry this number, so it must be consumed, but its value is kept
        // only from version 29 on.
        serverSongNumber = version >= 29 ? number : 0;
        readCustomFields(input, &reading);
    }
    // The record holds 64 bits and the member 32, so the low half is taken. Going through the
    // unsigned type keeps negatives intact: a stored -1 has the low half 0xFFFFFFFF and becomes -1
    // again. Before version 7 there is nothing to consume.
    addedTime = version >= 7 ? int32_t(uint32_t(input.readLong())) : 0;
    title.reset(input.readUTF());
    // Older records hold a boolean here that is no longer used; skipping the read would shift all
    // later fields by its size.
    if (version <= 16) input.readBoolean();

    int16_t genreNumber = input.readShort();
    genre =
        genreNumber < 0 ? engine.getGenre(L"Miscellaneous", context) : engine.genreAt(genreNumber);
    int32_t artistNumber = input.readInt();
    artist = artistNumber < 0 ? engine.getArtist(L"Various Artists", context)
                              : engine.artistAt(artistNumber);
    fileName = readStringRef(input, strings);
    directory = readStringRef(input, strings);
    int32_t albumNumber = input.readInt();
    // When a map of old numbers exists, the stored number is looked up there instead of being
    // taken as a list position. A negative number leaves the album open until the default is
    // chosen near the end.
    if (albumNumber < 0)
        album = nullptr;
    else if (hasAlbumNumberMap())
        album = findAlbumByOldNumber(albumNumber);
    else
        album = engine.albumAt(albumNumber);

    year = input.readShort();
    track = version >= 28 ? input.readShort() : int16_t(input.readByte());
    duration = version >= 17 ? input.readShort() : int16_t(uint16_t(uint32_t(input.readInt())));
    // A negative rate marks a variable bit rate: -192 becomes 192 with this set. It has to wait in
    // a local variable because flags is overwritten by the stored word further down.
    bool variable = false;
    if (version >= 17) {
        int16_t rate = input.readShort();
        if (rate < 0) {
            // -32768 has no 16-bit magnitude; the largest one stands in.
            bitRate = rate == INT16_MIN ? INT16_MAX : int16_t(-rate);
            variable = true;
        } else {
            bitRate = rate;
        }
    }
    fileSize = int32_t(uint32_t(input.readLong()));
    modifiedTime = int32_t(uint32_t(input.readLong()));
    flags = version >= 17 ? uint32_t(input.readInt()) : uint32_t(int32_t(input.readShort()));
    // The flag is the only sign that a fingerprint record follows; testing anything else would
    // misplace the analysis values after it.
    if (flags & HasFingerprint) {
        fingerprint = std::make_unique<Fingerprint>();
        fingerprint->read(input);
    }
    unsigned char values[sizeof analysis];
    input.readFully(values, int(sizeof values));
    for (size_t i = 0; i < sizeof analysis / sizeof analysis[0]; ++i)
        analysis[i] = int16_t(uint16_t(values[2 * i] << 8 | values[2 * i + 1]));

    // Up to version 17 the stored bit is ignored and the sign of the rate alone decides. Later
    // versions accept either, so the order of these two lines matters.
    if (version <= 17) flags &= ~IsVBR;
    if (variable) flags |= IsVBR;

    // Covers both a negative number and a lookup that found nothing, and comes late because the
    // engine is given the song itself, which should have its fields by then.
    if (!album) album = engine.getAlbum(L"Miscellaneous", this, context);
    // The song enters the list directly rather than through setAlbum, which would see the album as
    // unchanged and return without adding it.
    if (album && album->addSong(this)) engine.reseatAlbum(album);

    // For these file types, older records lose their fingerprint, digests and analysed state, so
    // the song counts as not analysed and getStatus no longer answers 0, 1 or 2. This runs last
    // because the stored bytes must be consumed and the flags settled first.
    if (version <= 28 &&
        extensionIsOneOf(fileName, {L".wav", L".wave", L".aac", L".m4a", L".m4p", L".mp4"})) {
        fingerprint.reset();
        flags &= ~(Processed | HasFingerprint | AnalyzedLocally);
        removeCustomField(FieldFileDigest);
        removeCustomField(FieldAudioDigest);
        flags &= ~(Analyzed | HasArchivedAnalysis);
    }
}

// --- Outside songs ---------------------------------------------------------------

std::wstring CDBabySong::getStoreLink() const {
    std::wstring location = wstringOrEmpty(remoteLocation);
    // The code starts after the first 24 characters and ends before the first dash: a location
    // with "abc12-03" from there on gives "abc12". Null, or a location of 24 characters or fewer,
    // gives an empty code; the length test keeps substr from throwing on a shorter one.
    std::wstring code = location.size() > 24 ? location.substr(24) : std::wstring();
    size_t dash = code.find(L'-');
    if (dash != std::wstring::npos) code.erase(dash);
    return storeAlbumPagePrefix + code + L"/from/quendar";
}

void deleteSong(Song* song) {
    delete song;
}

} // namespace Tonvale
