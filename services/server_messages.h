#pragma once
// The identification service's typed messages: the envelope (class name and
// version), the client header, the records several exchanges carry, a
// builder for every request class and a reader for every reply class. Every
// reader checks each count and length against the bytes that remain before it
// allocates or loops, and throws ServerProtocolError on anything malformed, so
// that a reply is read whole before any of it is applied.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"

namespace Tonvale {
class Song;
}

class ServerProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Message names without the "music.cpp.server." prefix.
namespace MessageName {
constexpr const char* SubmitAnalysisRequest = "SubmitAnalysisRequest";
constexpr const char* FPLookupRequest = "FPLookupRequest";
constexpr const char* SHALookupRequest = "SHALookupRequest";
constexpr const char* NameLookupRequest = "NameLookupRequest";
constexpr const char* OrbinLookupRequest = "OrbinLookupRequest";
constexpr const char* GenreRequest = "GenreRequest";
constexpr const char* ArtistRequest = "ArtistRequest";
constexpr const char* ArtistIDRequest = "ArtistIDRequest";
constexpr const char* CDRequest = "CDRequest";
constexpr const char* TagFeedbackRequest = "TagFeedbackRequest";
constexpr const char* FeedbackRequest = "FeedbackRequest";
constexpr const char* MetaDataRequest = "MetaDataRequest";
constexpr const char* UpdateRequest = "UpdateRequest";
constexpr const char* MusicSourceRequest = "MusicSourceRequest";
constexpr const char* SongResponse = "SongResponse";
constexpr const char* GenreResponse = "GenreResponse";
constexpr const char* ArtistResponse = "ArtistResponse";
constexpr const char* CDResponse = "CDResponse";
constexpr const char* OKResponse = "OKResponse";
constexpr const char* MetaDataResponse = "MetaDataResponse";
constexpr const char* UpdateResponse = "UpdateResponse";
constexpr const char* MusicSourceResponse = "MusicSourceResponse";
constexpr const char* ErrorResponse = "ErrorResponse";
} // namespace MessageName

std::string messageClassName(const char* name); // with the prefix

// What the client header and the song requests carry, as configured.
extern std::wstring clientApplicationName; // empty: none
extern bool clientNumbersConfigured;
extern int32_t clientNumbers[4];
extern int32_t clientHeaderValue;
extern int64_t longClientValue;

int getClientVersion(); // 20

// Class name and version byte.
void beginRequest(DataOutput& output, const char* name, int version);
void writeClientHeader(DataOutput& output, int32_t clientValue);
// One library song as the server receives it; the song is only read.
void writeServerSong(DataOutput& output, const Tonvale::Song& song, bool noExtras, bool noAnalysis);

// --- Records ----------------------------------------------------------------

struct SongResponseRecord {
    static constexpr int32_t Processed = 0x1;
    static constexpr int32_t HasValues = 0x2;
    static constexpr int32_t HasOrbin = 0x4;
    static constexpr int32_t HasFingerprint = 0x8;

    int version = 0;
    int32_t number = 0;
    int32_t flags = 0;
    int16_t analysis[Tonvale::analysisValueCount] = {};
    bool orbinPresent = false; // version 3 only
    uint8_t orbin[16] = {};
    std::unique_ptr<Fingerprint> fingerprint; // version 3 only

    bool processed() const { return (flags & Processed) != 0; }
    bool carriesValues() const { return (flags & HasValues) != 0; }
};
std::unique_ptr<SongResponseRecord> newSongResponseRecord();
std::unique_ptr<SongResponseRecord> readSongResponseRecord(DataInput& input);

struct SongDescription {
    std::wstring title, artist, album, genre, composer, conductor, lyricist, orchestra;
    int16_t track = 0;
    int16_t year = 0;
    int32_t duration = 0;
    bool hasFileDigest = false, hasAudioDigest = false, hasOrbin = false;
    uint8_t fileDigest[20] = {};
    uint8_t audioDigest[20] = {};
    uint8_t orbin[16] = {};
};
std::unique_ptr<SongDescription> newSongDescription();
std::unique_ptr<SongDescription> readSongDescription(DataInput& input);
void writeSongDescription(DataOutput& output, const SongDescription& description);

struct MetaDataAlternative {
    int version = 0;
    int32_t score = 0;
    std::wstring albumTitle;
    int16_t track = 0;
    int16_t year = 0;
};
std::unique_ptr<MetaDataAlternative> newMetaDataAlternative();
std::unique_ptr<MetaDataAlternative> readMetaDataAlternative(DataInput& input);

// Prints 40 lower-case hex digits and a line break on standard output.
void printDigest(const uint8_t* digest);

// --- Requests ---------------------------------------------------------------

// Submit, FP, SHA and Name requests (version 10): long client value, the
// count, then each song.
void writeSongRequest(DataOutput& output, const char* name,
                      const std::vector<const Tonvale::Song*>& songs, bool noExtras,
                      bool noAnalysis);
void writeOrbinLookupRequest(DataOutput& output, const std::vector<const uint8_t*>& orbins);
void writeGenreRequest(DataOutput& output, const std::vector<std::wstring>& names);
void writeArtistRequest(DataOutput& output, const std::vector<std::wstring>& names);
void writeArtistIDRequest(DataOutput& output, const std::vector<int32_t>& numbers);
void writeCDRequest(DataOutput& output, const std::string& discId);
struct TagFeedbackEntry {
    int32_t serverSongNumber = 0;
    int32_t fieldId = 0;
    std::wstring oldValue, newValue;
};
void writeTagFeedbackRequest(DataOutput& output, const std::vector<TagFeedbackEntry>& rows);
void writeFeedbackRequest(DataOutput& output, const unsigned char* payload, int length);
struct MetaDataQuery {
    int32_t serverSongNumber = 0;
    const Tonvale::Song* song = nullptr;
};
void writeMetaDataRequest(DataOutput& output, int32_t modeBits,
                          const std::vector<MetaDataQuery>& songs);
void writeUpdateRequest(DataOutput& output);
void writeMusicSourceRequest(DataOutput& output);

// --- Replies ----------------------------------------------------------------

enum class ReplyOpen { Expected, ErrorReply, OtherClass };

// Reads the class name and version. The expected class within minVersion to
// maxVersion gives Expected; out of range throws versionText. An error reply
// of version 1 is read whole and its message logged with control characters
// escaped (another version throws errorVersionText); any other class gives
// OtherClass.
ReplyOpen openReply(DataInput& input, const char* expected, int minVersion, int maxVersion,
                    int& version, const char* versionText = "unsupported version",
                    const char* errorVersionText = "unsupported version");

struct ErrorReply {
    int code = 0;
    std::wstring message;
    int64_t value = 0;
};
ErrorReply readErrorReply(DataInput& input);

struct SongReply {
    int version = 0;
    int32_t valueA = 0;    // versions 5, 6
    int32_t batchHint = 0; // versions 4 to 6
    int32_t unused = 0;    // versions 4 to 6
    int64_t valueB = 0;    // versions 2 to 6
    std::vector<std::unique_ptr<SongResponseRecord>> records;
};
void readSongReply(DataInput& input, int version, SongReply& reply);

struct GenreReply {
    int32_t batchHint = 0;
    int32_t dataVersion = 0;
    std::vector<std::pair<int32_t, int32_t>> values; // A, B
};
void readGenreReply(DataInput& input, GenreReply& reply);

struct ArtistEntry {
    int32_t number = 0;
    int32_t value = 0;
    bool hasProfile = false;
    double profile[Tonvale::analysisValueCount] = {};
    int32_t samples = 0;
    std::vector<int32_t> related; // versions 3, 4
    int32_t boundValue = 0;
    std::wstring name, text;
    bool hasIdentifier = false; // version 4
    uint8_t identifier[16] = {};
};
struct ArtistReply {
    int version = 0;
    int32_t dataVersion = 0; // versions 3, 4
    int32_t batchHint = 0;   // versions 2 to 4
    int32_t unused = 0;
    std::vector<ArtistEntry> entries;
};
void readArtistReply(DataInput& input, int version, ArtistReply& reply);
// The fields before the count, for exchanges that apply entry by entry.
void readArtistReplyHead(DataInput& input, int version, ArtistReply& reply);
// One entry read whole; a profile with a non-finite value or a negative
// sample count is taken as absent. The related count is bounded by the bytes
// left before anything is allocated.
void readArtistEntry(DataInput& input, int version, ArtistEntry& entry);
// A count that is not negative; callers bound their loops by what they asked.
int32_t readEntryCount(DataInput& input);

void readCDReply(DataInput& input, std::vector<std::unique_ptr<SongDescription>>& out);

struct OKReply {
    int32_t value = 0; // version 2
    int64_t longValue = 0;
};
void readOKReply(DataInput& input, int version, OKReply& reply);

struct MetaDataEntry {
    bool present = false;
    std::vector<std::unique_ptr<MetaDataAlternative>> alternatives; // version 2
    std::unique_ptr<SongDescription> description;
    int32_t first = 0, second = 0;
};
struct MetaDataReply {
    int64_t value = 0;
    std::vector<MetaDataEntry> entries;
};
void readMetaDataReply(DataInput& input, int version, MetaDataReply& reply);
void readMetaDataEntry(DataInput& input, int version, MetaDataEntry& entry);

struct UpdateNote {
    int32_t number = 0;
    int64_t value = 0;
    std::wstring note;
};
struct UpdateReply {
    std::wstring text;
    std::vector<UpdateNote> notes;
};
void readUpdateReply(DataInput& input, UpdateReply& reply);

struct MusicSourceEntry {
    int version = 0;
    bool flag = false;         // version 3
    std::wstring text3, text2; // versions 2, 3
    int32_t id = 0;
    std::wstring name;
};
struct MusicSourceReply {
    double first[Tonvale::analysisValueCount] = {};
    double second[Tonvale::analysisValueCount] = {};
    std::vector<MusicSourceEntry> sources;
};
// After the version byte 5: the byte 1, else "unsupported version".
void readMusicSourceReply(DataInput& input, MusicSourceReply& reply);

// Throws unless the stream has been read without a failure.
void requireComplete(DataInput& input);
// A text with every control character written as \n, \r, \t or \xNN, so a
// peer's text cannot add lines to a log.
std::wstring escapeControlCharacters(const std::wstring& text);
