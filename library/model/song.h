#pragma once
// The library's record of one audio file or stream: location, tag values, the
// analysis, fingerprint and acoustic identifier, a flags word of processing
// state and typed custom fields, with its record in the cache file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/prefetch.h"
#include "library/records/custom_field_container.h"
#include "library/records/field_provider.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"

class AutoTagsTableRow;

namespace Tonvale {

class Album;
class Artist;
class Engine;
class Genre;

// A song's suppressed automatic tag edits (custom field 207); owns its rows.
using SuppressedEdits = std::vector<std::unique_ptr<AutoTagsTableRow>>;

// What Song::write hands to its custom-field writer.
struct SongWriteContext {
    Engine* engine = nullptr;
    StringWriteTable* strings = nullptr;
};

// What Song::read hands to its custom-field reader.
struct SongReadContext {
    Engine* engine = nullptr;
    int version = 0;
    StringReadTable* strings = nullptr;
    void* listenerContext = nullptr;
};

// Process-wide switches that forbid tag writing (off unless a host sets them).
extern bool tagWritingForbidden;
extern bool mp4TagWritingForbidden;

class Song : public MusicData, public FieldProvider, public CustomFieldContainer {
public:
    // Flag bits. Bits 12 to 15 are run-time state and are never stored.
    static constexpr uint32_t Processed = 0x1;
    static constexpr uint32_t Analyzed = 0x2;
    static constexpr uint32_t Failed = 0x4;
    static constexpr uint32_t HasFingerprint = 0x8;
    static constexpr uint32_t AnalyzedLocally = 0x10;
    static constexpr uint32_t InsufficientResources = 0x20;
    static constexpr uint32_t New = 0x40;
    static constexpr uint32_t Remote = 0x80;
    static constexpr uint32_t DuplicateAccepted = 0x100;
    static constexpr uint32_t HasLyrics = 0x200;
    static constexpr uint32_t HasArchivedAnalysis = 0x400;
    static constexpr uint32_t IsVBR = 0x800;
    static constexpr uint32_t LookedUp = 0x1000;
    static constexpr uint32_t Hidden = 0x2000;
    static constexpr uint32_t Seen = 0x4000;
    static constexpr uint32_t Saving = 0x8000;
    static constexpr uint32_t HasImage = 0x10000;
    static constexpr uint32_t HasDRM = 0x20000;
    static constexpr uint32_t HasDuplicate = 0x80000;
    static constexpr uint32_t PendingArchive = 0x200000;
    static constexpr uint32_t Disabled = 0x400000;
    static constexpr uint32_t TitleDefaulted = 0x1000000;
    static constexpr uint32_t ArtistDefaulted = 0x2000000;
    static constexpr uint32_t GenreDefaulted = 0x4000000;
    static constexpr uint32_t HasOrbin = 0x8000000;
    static constexpr uint32_t DigestAnswered = 0x10000000;
    static constexpr uint32_t ReadOnly = 0x20000000;
    static constexpr uint32_t RunTimeFlags = 0xF000;

    // Custom field ids.
    static constexpr int FieldComposer = 1;          // Artist*, not owned
    static constexpr int FieldLyricist = 2;          // Artist*
    static constexpr int FieldOrchestra = 3;         // Artist*
    static constexpr int FieldConductor = 4;         // Artist*
    static constexpr int FieldRating = 5;            // int, 1 to 5
    static constexpr int FieldExtraInt = 6;          // int, no meaning here
    static constexpr int FieldLyrics = 7;            // owned SongLyrics*
    static constexpr int FieldLastPlayed = 8;        // int, seconds since 1970
    static constexpr int FieldPlayCount = 9;         // int
    static constexpr int FieldPublisher = 10;        // owned wide text (new[])
    static constexpr int FieldPartOfSet = 11;        // owned wide text (new[])
    static constexpr int FieldOwningEngine = 12;     // Engine*, never stored
    static constexpr int FieldReserved = 13;         // never stored
    static constexpr int FieldUserFields = 200;      // owned StringMap*
    static constexpr int FieldFileDigest = 201;      // owned uint8_t[20]
    static constexpr int FieldAudioDigest = 202;     // owned uint8_t[20]
    static constexpr int FieldTrackGain = 203;       // owned double*
    static constexpr int FieldTrackPeak = 204;       // owned double*
    static constexpr int FieldAlbumGain = 205;       // owned double*
    static constexpr int FieldAlbumPeak = 206;       // owned double*
    static constexpr int FieldSuppressedEdits = 207; // owned SuppressedEdits*

    static constexpr int digestSize = 20;
    static constexpr int orbinSize = 16;

    Song();
    ~Song() override;

    // MusicData / ProfileProvider
    // The album's profile, else the artist's unless it is "Various Artists".
    Profile* getProfile() override;
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 0; }
    bool isAnalyzed() const override { return (flags & Analyzed) != 0; }
    int getDataKind() const override { return 2; }

    // FieldProvider
    std::wstring getField(Engine* engine, const char* token, bool& found) override;
    int getProviderType() const override { return SongFieldProvider; }
    void* getProviderObject() override { return this; }

    // CustomFieldContainer
    void freeCustomField(int id, CustomFieldValue value) override;
    // context: a SongReadContext, or null for the newest layout without an
    // engine (role artists then read as no value).
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override;
    bool isCustomFieldStored(int id, CustomFieldValue value) override;
    // context: a SongWriteContext.
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override;

    // Location. The full path has no length limit.
    std::wstring getFullPath() const;
    std::wstring getPath() const { return getFullPath(); }
    bool isStream() const;
    bool hasMP4Extension() const;
    bool isTagWriteBlocked() const;

    // Names and people.
    const wchar_t* getTitle() const { return title ? title.get() : L""; }
    void setTitle(const wchar_t* text); // copies; null clears
    const wchar_t* getSortTitle() const;
    Artist* getRoleArtist(int fieldId) const;
    // The custom field that holds the artist of a role (RoleComposer and
    // the other three); 0 for any other role.
    static int fieldOfRole(int role);
    // Main artist, then composer, conductor, lyricist, orchestra; no repeats.
    void getArtists(std::vector<Artist*>& out) const;
    bool hasArtist(const Artist* someone) const;
    bool hasArtistInRole(const Artist* someone, int role) const;
    // Moves the song between albums' lists (and their artists' album lists).
    // With an engine, an album whose first song changed is re-seated in the
    // engine's sorted album list.
    void setAlbum(Album* newAlbum, Engine* engine = nullptr);

    // Acoustic identifier.
    std::string getOrbinText() const;

    // -1 remote; analysed: 0 processed, 2 failed, 1 other; not analysed:
    // 4 insufficient resources, 5 failed, 3 other.
    int getStatus() const;
    void setPlayedNow();
    void suppressEdit(const AutoTagsTableRow& edit);
    bool isEditSuppressed(const AutoTagsTableRow& edit) const;

    // The cache record. write stores positions of the engine's artist and
    // album lists and the genre's number; read resolves them through the
    // engine's loading accessors and enters the song in its album.
    void write(DataOutput& output, Engine& engine, StringWriteTable& strings);
    void read(DataInput& input, int version, Engine& engine, StringReadTable& strings,
              void* context);

    // What filters and tables read of every song comes first, next to the
    // custom-field block, so that it spans as few cache lines as it can.
    Album* album = nullptr;   // not owned
    Artist* artist = nullptr; // not owned
    Genre* genre = nullptr;   // not owned
    std::unique_ptr<wchar_t[]> title;
    int32_t fileSize = 0;
    int32_t addedTime = 0;
    int32_t modifiedTime = 0;
    int16_t track = 0;
    int16_t year = 0;
    int16_t duration = 0;
    int16_t bitRate = 0;
    uint32_t flags = 0;
    int32_t serverSongNumber = 0;
    const wchar_t* directory = nullptr; // the engine's text pool, not owned
    const wchar_t* fileName = nullptr;  // the engine's text pool, not owned
    uint8_t orbin[orbinSize] = {};
    std::unique_ptr<Fingerprint> fingerprint;
};

// A song offered by an outside store (a music-source item); its location is
// remoteLocation, and storeKind is the id of its music source, the id that
// findMusicSource looks up.
class RecommendableSong : public Song {
public:
    explicit RecommendableSong(int32_t kind) : storeKind(kind) {}

    virtual std::wstring getStoreLink() const { return std::wstring(); }

    const wchar_t* remoteLocation = nullptr; // the host keeps it alive
    int32_t storeKind;
};

// The album-page address prefix of the record store behind CDBabySong; ends
// with '/'. A setting: a host may replace it.
extern std::wstring storeAlbumPagePrefix;

class CDBabySong : public RecommendableSong {
public:
    CDBabySong() : RecommendableSong(1) {}

    // The store's album page for the code in remoteLocation.
    std::wstring getStoreLink() const override;
};

// A walk over many songs starts loading each song's record some songs ahead
// (prefetchSongRecord), then, a few songs ahead once the record is in, what
// it points to (prefetchSongData): the title's first characters and the
// custom fields, which tests read and which sit elsewhere in memory. Null is
// ignored.
inline void prefetchSongRecord(const Song* song) {
    if (!song) return;
    // The fields a test reads, from the custom-field block's pointer to the
    // flags: these three addresses are less than a cache line apart.
    prefetchLine(static_cast<const CustomFieldContainer*>(song));
    prefetchLine(&song->title);
    prefetchLine(&song->flags);
}
inline void prefetchSongData(const Song* song) {
    if (!song) return;
    // Two lines: a test of the first characters needs the second whenever
    // the text starts late in its first.
    if (song->title) prefetchLines(song->title.get(), 2);
    song->prefetchCustomFields();
}
// The distances a walk uses for the two.
constexpr size_t songRecordLead = 16;
constexpr size_t songDataLead = 8;
inline const Song* walkedSong(const Song* song) {
    return song;
}
inline const Song* walkedSong(const std::unique_ptr<Song>& song) {
    return song.get();
}
// Both fetches, each at its distance ahead of index i of a walk over songs.
template <typename Songs> inline void prefetchSongsAhead(const Songs& songs, size_t i) {
    if (i + songRecordLead < songs.size())
        prefetchSongRecord(walkedSong(songs[i + songRecordLead]));
    if (i + songDataLead < songs.size()) prefetchSongData(walkedSong(songs[i + songDataLead]));
}

// Deletes through the virtual destructor; null is ignored.
void deleteSong(Song* song);

// 32 lower-case hex digits in groups 8-4-4-4-12; "" for null.
std::string formatOrbin(const uint8_t* bytes);
// 36-character grouped or 32-character plain text into 16 bytes; any other
// length leaves out unchanged. Non-hex characters count as 0. Returns 0.
int parseOrbinText(const char* text, uint8_t* out);

// The last extension is .m4a, .m4p, .mp4 or .aac, ignoring case.
bool isMP4Path(const std::wstring& path);

// An item of the host's file tree: a group of child items or one file.
class FileTreeItem {
public:
    virtual ~FileTreeItem() = default;
    virtual bool isGroup() const = 0;
    virtual const std::vector<FileTreeItem*>& children() const = 0; // groups
    virtual std::wstring itemPath() const = 0;                      // files
};

// Depth first, stopping at the first MP4-family file.
bool containsMP4File(const FileTreeItem* item);

} // namespace Tonvale
