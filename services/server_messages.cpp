/*
 * Writes the requests and reads the replies of the server's binary messages. A request is a class
 * name and version byte, in most cases the client header built from the globals below, then counts
 * and records. Replies are opened by openReply, after which the reader of that class takes the
 * body with the version openReply found. The readers call requireComplete before they finish, and
 * throw ServerProtocolError on short or impossible input. Field order is the format, so a writer
 * and its reader have to change together.
 */
#include "services/server_messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "foundation/log_file.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/genre.h"
#include "services/client_key.h"

std::wstring clientApplicationName;
// While false, clientNumbers stay out of the header even if they are set.
bool clientNumbersConfigured = false;
int32_t clientNumbers[4] = {};
int32_t clientHeaderValue = 0;
int64_t longClientValue = 0;

namespace {

// An array, not a pointer: openReply takes the length from sizeof, less 1 for the closing zero.
const char classPrefix[] = "music.cpp.server.";
// Two bytes for a value and one for a key; readSongDescription skips a fingerprint by this length.
constexpr int fingerprintBytes = Fingerprint::valueCount * 2 + Fingerprint::keyCount;

// The input may have failed without a sign here, so callers follow up with requireComplete.
std::wstring readText(DataInput& input) {
    std::unique_ptr<wchar_t[]> text(input.readUTF());
    return std::wstring(text.get());
}

void readBytes(DataInput& input, uint8_t* out, int count) {
    if (!input.readFully(out, count)) throw ServerProtocolError("reply too short");
}

void readShorts(DataInput& input, int16_t* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = input.readShort();
}

// A count that cannot promise more records than the bytes left can hold.
int32_t readCount(DataInput& input, int minBytesEach) {
    const int32_t count = input.readInt();
    requireComplete(input);
    if (count < 0) throw ServerProtocolError("negative count " + std::to_string(count));
    // A negative available() switches the check off. The product is taken in 64 bits: 1000000000
    // records of 8 bytes would overflow 32 bits and could slip past. Ten records of 5 bytes with
    // 40 bytes left are refused, as 50 exceeds 40.
    const int64_t left = input.available();
    if (left >= 0 && static_cast<int64_t>(count) * minBytesEach > left)
        throw ServerProtocolError("count " + std::to_string(count) + " beyond the reply");
    return count;
}

// A record's version byte, 1 to newest.
int readRecordVersion(DataInput& input, int newest) {
    const int version = input.readByte();
    requireComplete(input);
    if (version < 1 || version > newest) throw ServerProtocolError("unsupported version");
    return version;
}

void skipBytes(DataInput& input, int count) {
    unsigned char scratch[256];
    while (count > 0) {
        // Skipped in steps of at most 256 bytes: 600 go as 256, 256 and 88.
        int step =
            count < static_cast<int>(sizeof scratch) ? count : static_cast<int>(sizeof scratch);
        if (!input.readFully(scratch, step)) throw ServerProtocolError("reply too short");
        count -= step;
    }
}

void writeRoleName(DataOutput& output, const Tonvale::Song& song, int field) {
    const Tonvale::Artist* person = song.getRoleArtist(field);
    output.writeUTF(person ? person->getName() : L"");
}

void writeHeaderAndCount(DataOutput& output, const char* name, int version, int32_t count) {
    // Fits requests where name, header and count follow one another; the song and artist requests
    // put another field among them and write the parts themselves.
    beginRequest(output, name, version);
    writeClientHeader(output, clientHeaderValue);
    output.writeInt(count);
}

} // namespace

std::string messageClassName(const char* name) {
    return std::string(classPrefix) + name;
}

int getClientVersion() {
    return 20;
}

void beginRequest(DataOutput& output, const char* name, int version) {
    output.writeUTF(messageClassName(name).c_str());
    output.writeByte(version);
}

void writeClientHeader(DataOutput& output, int32_t clientValue) {
    const int keyType = getClientKeyType();
    // The bits tell the server which optional parts follow, and the parts come in bit order. With
    // an application name and a key but no numbers, bits is 2 + 4 = 6 and the name goes out before
    // the key.
    int bits = 0;
    if (clientNumbersConfigured) bits |= 1;
    if (!clientApplicationName.empty()) bits |= 2;
    if (keyType != 0) bits |= 4;
    output.writeByte(2);
    output.writeByte(bits);
    output.writeInt(clientValue);
    if (bits & 1)
        for (int32_t number : clientNumbers)
            output.writeInt(number);
    if (bits & 2) output.writeUTF(clientApplicationName.c_str());
    if (bits & 4) {
        output.writeByte(keyType);
        const uint8_t* key = getClientKey();
        for (int i = 0; i < clientKeySize; ++i)
            output.writeByte(key[i]);
    }
}

void writeServerSong(DataOutput& output, const Tonvale::Song& song, bool noExtras,
                     bool noAnalysis) {
    using Tonvale::Song;
    const uint8_t* fileDigest = song.getCustomFieldPointer<uint8_t>(Song::FieldFileDigest);
    const uint8_t* audioDigest = song.getCustomFieldPointer<uint8_t>(Song::FieldAudioDigest);
    std::wstring extension;
    const wchar_t* fileName = song.fileName ? song.fileName : L"";
    if (const wchar_t* dot = wcsrchr(fileName, L'.')) extension = dot + 1;
    // Tested apart from extension, because a name that ends in a dot has an empty one: "song."
    // still sets the bit and sends an empty text, while "live.2.mp3" sends mp3.
    const bool hasExtension = wcschr(fileName, L'.') != nullptr;
    const bool hasOrbin = (song.flags & Song::HasOrbin) != 0;

    // The byte of bits stands ahead of the parts it announces, so presence is settled before
    // anything is written. readSongDescription reads this same order.
    int bits = 0;
    if (song.getRoleArtist(Song::FieldComposer)) bits |= 0x01;
    if (song.getRoleArtist(Song::FieldConductor)) bits |= 0x02;
    if (song.getRoleArtist(Song::FieldLyricist)) bits |= 0x04;
    if (song.getRoleArtist(Song::FieldOrchestra)) bits |= 0x08;
    if (fileDigest) bits |= 0x10;
    if (audioDigest) bits |= 0x20;
    if (hasExtension) bits |= 0x40;
    if (hasOrbin) bits |= 0x80;

    output.writeByte(4);
    output.writeShort(song.year);
    output.writeByte(bits);
    if (bits & 0x01) writeRoleName(output, song, Song::FieldComposer);
    if (bits & 0x02) writeRoleName(output, song, Song::FieldConductor);
    if (bits & 0x04) writeRoleName(output, song, Song::FieldLyricist);
    if (bits & 0x08) writeRoleName(output, song, Song::FieldOrchestra);
    // No length goes out with a digest, so digestSize has to equal the 20 bytes
    // readSongDescription takes.
    for (const uint8_t* digest : {fileDigest, audioDigest})
        if (digest)
            for (int i = 0; i < Song::digestSize; ++i)
                output.writeByte(digest[i]);
    if (hasExtension) output.writeUTF(extension.c_str());
    if (hasOrbin)
        for (uint8_t byte : song.orbin)
            output.writeByte(byte);
    output.writeShort(song.track);
    output.writeUTF(song.getTitle());
    output.writeUTF(song.artist ? song.artist->getName() : L"");
    output.writeUTF(song.album ? song.album->getName() : L"");
    output.writeUTF(song.genre ? song.genre->getName() : L"");
    output.writeInt(song.duration);
    // The two booleans go out in any case; noExtras turns both parts off, noAnalysis only the
    // second.
    const bool withFingerprint = !noExtras && song.fingerprint != nullptr;
    output.writeBoolean(withFingerprint);
    if (withFingerprint) song.fingerprint->writeVersioned(output);
    const bool withAnalysis = !noExtras && !noAnalysis && (song.flags & Song::Processed) != 0;
    output.writeBoolean(withAnalysis);
    if (withAnalysis)
        for (int16_t value : song.analysis)
            output.writeShort(value);
}

// --- Records ----------------------------------------------------------------

std::unique_ptr<SongResponseRecord> newSongResponseRecord() {
    return std::unique_ptr<SongResponseRecord>(new SongResponseRecord());
}

std::unique_ptr<SongResponseRecord> readSongResponseRecord(DataInput& input) {
    std::unique_ptr<SongResponseRecord> record = newSongResponseRecord();
    record->version = readRecordVersion(input, 3);
    // Version 1 records have no number, so the default stays.
    if (record->version >= 2) record->number = input.readInt();
    record->flags = input.readInt();
    if (record->carriesValues()) readShorts(input, record->analysis, Tonvale::analysisValueCount);
    // Older versions carry no such bytes, even with the flag set; reading them would eat into the
    // next record.
    if (record->version == 3 && (record->flags & SongResponseRecord::HasOrbin)) {
        readBytes(input, record->orbin, 16);
        record->orbinPresent = true;
    }
    if (record->version == 3 && (record->flags & SongResponseRecord::HasFingerprint)) {
        std::unique_ptr<Fingerprint> print = readFingerprint(input);
        if (!print) throw ServerProtocolError("reply too short");
        record->fingerprint = std::move(print);
    }
    requireComplete(input);
    return record;
}

std::unique_ptr<SongDescription> newSongDescription() {
    return std::unique_ptr<SongDescription>(new SongDescription());
}

std::unique_ptr<SongDescription> readSongDescription(DataInput& input) {
    std::unique_ptr<SongDescription> song = newSongDescription();
    const int version = readRecordVersion(input, 4);
    // Version 1 has neither this block nor the track, version 2 adds the track, and versions 3 and
    // 4 read alike.
    if (version >= 3) {
        song->year = input.readShort();
        const int bits = input.readByte();
        if (bits & 0x01) song->composer = readText(input);
        if (bits & 0x02) song->conductor = readText(input);
        if (bits & 0x04) song->lyricist = readText(input);
        if (bits & 0x08) song->orchestra = readText(input);
        // The flag is set after the bytes, and readBytes throws when they are short, so a set flag
        // means a whole digest.
        if (bits & 0x10) readBytes(input, song->fileDigest, 20), song->hasFileDigest = true;
        if (bits & 0x20) readBytes(input, song->audioDigest, 20), song->hasAudioDigest = true;
        // The file extension has no field here but must be read to reach the bytes behind it.
        if (bits & 0x40) readText(input);
        if (bits & 0x80) readBytes(input, song->orbin, 16), song->hasOrbin = true;
    }
    if (version >= 2) song->track = input.readShort();
    song->title = readText(input);
    song->artist = readText(input);
    song->album = readText(input);
    song->genre = readText(input);
    song->duration = input.readInt();
    // Fingerprint and analysis are dropped; skipping their exact lengths keeps the input at the
    // start of the next record.
    if (input.readBoolean()) skipBytes(input, fingerprintBytes);
    if (input.readBoolean()) skipBytes(input, Tonvale::analysisValueCount * 2);
    requireComplete(input);
    return song;
}

void writeSongDescription(DataOutput& output, const SongDescription& song) {
    // The counterpart of readSongDescription at version 4, but not a full copy of what was read:
    // bit 0x40 is never set, since the extension is not kept, and a role with an empty name is
    // left out.
    int bits = 0;
    if (!song.composer.empty()) bits |= 0x01;
    if (!song.conductor.empty()) bits |= 0x02;
    if (!song.lyricist.empty()) bits |= 0x04;
    if (!song.orchestra.empty()) bits |= 0x08;
    if (song.hasFileDigest) bits |= 0x10;
    if (song.hasAudioDigest) bits |= 0x20;
    if (song.hasOrbin) bits |= 0x80;
    output.writeByte(4);
    output.writeShort(song.year);
    output.writeByte(bits);
    if (bits & 0x01) output.writeUTF(song.composer.c_str());
    if (bits & 0x02) output.writeUTF(song.conductor.c_str());
    if (bits & 0x04) output.writeUTF(song.lyricist.c_str());
    if (bits & 0x08) output.writeUTF(song.orchestra.c_str());
    if (bits & 0x10)
        for (uint8_t byte : song.fileDigest)
            output.writeByte(byte);
    if (bits & 0x20)
        for (uint8_t byte : song.audioDigest)
            output.writeByte(byte);
    if (bits & 0x80)
        for (uint8_t byte : song.orbin)
            output.writeByte(byte);
    output.writeShort(song.track);
    output.writeUTF(song.title.c_str());
    output.writeUTF(song.artist.c_str());
    output.writeUTF(song.album.c_str());
    output.writeUTF(song.genre.c_str());
    output.writeInt(song.duration);
    output.writeBoolean(false);
    output.writeBoolean(false);
}

std::unique_ptr<MetaDataAlternative> newMetaDataAlternative() {
    return std::unique_ptr<MetaDataAlternative>(new MetaDataAlternative());
}

std::unique_ptr<MetaDataAlternative> readMetaDataAlternative(DataInput& input) {
    std::unique_ptr<MetaDataAlternative> alternative = newMetaDataAlternative();
    alternative->version = readRecordVersion(input, 2);
    if (alternative->version == 2) alternative->score = input.readInt();
    alternative->albumTitle = readText(input);
    alternative->track = input.readShort();
    alternative->year = input.readShort();
    requireComplete(input);
    return alternative;
}

void printDigest(const uint8_t* digest) {
    for (int i = 0; i < 20; ++i)
        printf("%02x", digest[i]);
    printf("\n");
}

// --- Requests ---------------------------------------------------------------

void writeSongRequest(DataOutput& output, const char* name,
                      const std::vector<const Tonvale::Song*>& songs, bool noExtras,
                      bool noAnalysis) {
    beginRequest(output, name, 10);
    writeClientHeader(output, clientHeaderValue);
    output.writeLong(longClientValue);
    output.writeInt(static_cast<int32_t>(songs.size()));
    for (const Tonvale::Song* song : songs)
        writeServerSong(output, *song, noExtras, noAnalysis);
}

void writeOrbinLookupRequest(DataOutput& output, const std::vector<const uint8_t*>& orbins) {
    writeHeaderAndCount(output, MessageName::OrbinLookupRequest, 1,
                        static_cast<int32_t>(orbins.size()));
    // Sixteen bytes each without a length, so a pointer must have 16 readable bytes behind it.
    for (const uint8_t* orbin : orbins)
        for (int i = 0; i < 16; ++i)
            output.writeByte(orbin[i]);
}

void writeGenreRequest(DataOutput& output, const std::vector<std::wstring>& names) {
    writeHeaderAndCount(output, MessageName::GenreRequest, 1, static_cast<int32_t>(names.size()));
    for (const std::wstring& name : names)
        output.writeUTF(name.c_str());
}

void writeArtistRequest(DataOutput& output, const std::vector<std::wstring>& names) {
    beginRequest(output, MessageName::ArtistRequest, 4);
    // False announces names; writeArtistIDRequest sends true in this place and then numbers.
    output.writeBoolean(false);
    writeClientHeader(output, clientHeaderValue);
    output.writeInt(static_cast<int32_t>(names.size()));
    for (const std::wstring& name : names)
        output.writeUTF(name.c_str());
}

void writeArtistIDRequest(DataOutput& output, const std::vector<int32_t>& numbers) {
    beginRequest(output, MessageName::ArtistIDRequest, 4);
    output.writeBoolean(true);
    writeClientHeader(output, clientHeaderValue);
    output.writeInt(static_cast<int32_t>(numbers.size()));
    // The order matters: readArtistIDReply matches answer i to number i.
    for (int32_t number : numbers)
        output.writeInt(number);
}

void writeCDRequest(DataOutput& output, const std::string& discId) {
    beginRequest(output, MessageName::CDRequest, 1);
    output.writeUTF(discId.c_str());
}

void writeTagFeedbackRequest(DataOutput& output, const std::vector<TagFeedbackEntry>& rows) {
    beginRequest(output, MessageName::TagFeedbackRequest, 1);
    output.writeInt(static_cast<int32_t>(rows.size()));
    for (const TagFeedbackEntry& row : rows) {
        output.writeByte(1);
        output.writeInt(row.serverSongNumber);
        output.writeInt(row.fieldId);
        output.writeUTF(row.oldValue.c_str());
        output.writeUTF(row.newValue.c_str());
    }
}

void writeFeedbackRequest(DataOutput& output, const unsigned char* payload, int length) {
    writeHeaderAndCount(output, MessageName::FeedbackRequest, 1, length);
    for (int i = 0; i < length; ++i)
        output.writeByte(payload[i]);
}

void writeMetaDataRequest(DataOutput& output, int32_t modeBits,
                          const std::vector<MetaDataQuery>& songs) {
    beginRequest(output, MessageName::MetaDataRequest, 4);
    writeClientHeader(output, clientHeaderValue);
    output.writeInt(modeBits);
    output.writeInt(static_cast<int32_t>(songs.size()));
    for (const MetaDataQuery& query : songs) {
        output.writeInt(query.serverSongNumber);
        // Both switches are true, so neither fingerprint nor analysis goes along.
        writeServerSong(output, *query.song, true, true);
    }
}

void writeUpdateRequest(DataOutput& output) {
    beginRequest(output, MessageName::UpdateRequest, 4);
    writeClientHeader(output, clientHeaderValue);
}

void writeMusicSourceRequest(DataOutput& output) {
    beginRequest(output, MessageName::MusicSourceRequest, 7);
    writeClientHeader(output, clientHeaderValue);
}

// --- Replies ----------------------------------------------------------------

void requireComplete(DataInput& input) {
    // One check can cover a run of reads, provided failed() stays true once set. It has to come
    // before a value decides how much is read or allocated.
    if (input.failed()) throw ServerProtocolError("reply too short");
}

std::wstring escapeControlCharacters(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // The backslash is escaped too, so that a line break, shown as \n, differs from a
        // backslash and an n in the text, shown as \\n.
        if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\t')
            out += L"\\t";
        else if (c == L'\\')
            out += L"\\\\";
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
            // At least two digits: 0x07 becomes \x07 and 0x2028 becomes \x2028. Twelve places hold
            // the prefix, eight digits and the closing zero.
            wchar_t buffer[12];
            swprintf(buffer, 12, L"\\x%02X", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

ErrorReply readErrorReply(DataInput& input) {
    ErrorReply reply;
    // Starts behind the version byte; class name and version must have been read.
    reply.code = input.readByte();
    reply.message = readText(input);
    reply.value = input.readLong();
    requireComplete(input);
    return reply;
}

ReplyOpen openReply(DataInput& input, const char* expected, int minVersion, int maxVersion,
                    int& version, const char* versionText, const char* errorVersionText) {
    const std::wstring name = readText(input);
    requireComplete(input);
    // The ASCII names are widened character by character; without the minus 1 the closing zero
    // would be part of the text and no reply would match.
    const std::wstring wanted = std::wstring(classPrefix, classPrefix + sizeof classPrefix - 1) +
                                std::wstring(expected, expected + strlen(expected));
    if (name == wanted) {
        // From here a short or unsupported reply throws; a class neither expected nor an error is
        // returned as OtherClass with version untouched.
        version = input.readByte();
        requireComplete(input);
        if (version < minVersion || version > maxVersion) throw ServerProtocolError(versionText);
        return ReplyOpen::Expected;
    }
    if (name == L"music.cpp.server.ErrorResponse") {
        version = input.readByte();
        requireComplete(input);
        if (version != 1) throw ServerProtocolError(errorVersionText);
        ErrorReply error = readErrorReply(input);
        // The message is logged here and not returned; a caller that needs it reads the reply
        // again.
        logMessage(0, escapeControlCharacters(error.message).c_str());
        return ReplyOpen::ErrorReply;
    }
    return ReplyOpen::OtherClass;
}

void readSongReply(DataInput& input, int version, SongReply& reply) {
    reply.version = version;
    // Newer fields stand in front: version 5 has valueA, batchHint, unused and valueB, version 3
    // has only valueB, version 1 none of them.
    if (version >= 5) reply.valueA = input.readInt();
    if (version >= 4) {
        reply.batchHint = input.readInt();
        reply.unused = input.readInt();
    }
    // One reader for every exchange: value B from version 2 on, like the
    // version-gated fields before it.
    if (version >= 2) reply.valueB = input.readLong();
    // The shortest record has 5 bytes: a version byte and the int of flags, in version 1.
    const int32_t count = readCount(input, 5);
    reply.records.clear();
    for (int32_t i = 0; i < count; ++i)
        reply.records.push_back(readSongResponseRecord(input));
}

void readGenreReply(DataInput& input, GenreReply& reply) {
    reply.batchHint = input.readInt();
    reply.dataVersion = input.readInt();
    // Two ints make 8 bytes a pair. The count is bounded here, so one check after the loop is
    // enough.
    const int32_t count = readCount(input, 8);
    reply.values.clear();
    for (int32_t i = 0; i < count; ++i) {
        int32_t a = input.readInt();
        int32_t b = input.readInt();
        reply.values.emplace_back(a, b);
    }
    requireComplete(input);
}

void readArtistReplyHead(DataInput& input, int version, ArtistReply& reply) {
    reply.version = version;
    // Version 2 starts with batchHint; version 3 puts dataVersion ahead of it, and version 1 has
    // no head.
    if (version >= 3) reply.dataVersion = input.readInt();
    if (version >= 2) {
        reply.batchHint = input.readInt();
        reply.unused = input.readInt();
    }
    requireComplete(input);
}

void readArtistEntry(DataInput& input, int version, ArtistEntry& entry) {
    entry.number = input.readInt();
    entry.value = input.readInt();
    entry.hasProfile = input.readBoolean();
    if (entry.hasProfile) {
        // A bad value is only noted, so that the rest of the profile and samples are still read
        // and the input stays in step.
        bool usable = true;
        for (double& value : entry.profile) {
            value = input.readDouble();
            if (!std::isfinite(value)) usable = false;
        }
        entry.samples = input.readInt();
        // A NaN or an infinity would break every sort by score afterwards.
        if (!usable || entry.samples < 0) {
            entry.hasProfile = false;
            entry.samples = 0;
            for (double& value : entry.profile)
                value = 0;
        }
    }
    // Up to version 2 the name stays empty, so readArtistIDReply adds no artist from such an
    // entry.
    if (version >= 3) {
        // Bounded before the resize, so a wild count throws instead of asking for a huge block of
        // memory, as long as available() knows the bytes left.
        const int32_t related = readCount(input, 4);
        entry.related.resize(size_t(related));
        for (int32_t& number : entry.related)
            number = input.readInt();
        entry.boundValue = input.readInt();
        entry.name = readText(input);
        entry.text = readText(input);
    }
    if (version >= 4) {
        entry.hasIdentifier = input.readBoolean();
        if (entry.hasIdentifier) readBytes(input, entry.identifier, 16);
    }
    requireComplete(input);
}

int32_t readEntryCount(DataInput& input) {
    // Sets no upper limit, unlike readCount, so the caller has to compare the count with what it
    // can take.
    const int32_t count = input.readInt();
    requireComplete(input);
    if (count < 0) throw ServerProtocolError("negative count " + std::to_string(count));
    return count;
}

void readArtistReply(DataInput& input, int version, ArtistReply& reply) {
    readArtistReplyHead(input, version, reply);
    // Nine bytes are the least an entry takes: two ints and a false boolean, in version 1 or 2.
    const int32_t count = readCount(input, 9);
    reply.entries.clear();
    for (int32_t i = 0; i < count; ++i) {
        ArtistEntry entry;
        readArtistEntry(input, version, entry);
        reply.entries.push_back(std::move(entry));
    }
}

void readCDReply(DataInput& input, std::vector<std::unique_ptr<SongDescription>>& out) {
    // The least is a version 1 description: 1 version byte, four empty texts of 2 length bytes, 4
    // bytes of duration and 2 booleans, 15 in all. Records are added to out, which is not cleared.
    const int32_t count = readCount(input, 15);
    for (int32_t i = 0; i < count; ++i)
        out.push_back(readSongDescription(input));
}

void readOKReply(DataInput& input, int version, OKReply& reply) {
    if (version == 2) reply.value = input.readInt();
    reply.longValue = input.readLong();
    requireComplete(input);
}

void readMetaDataEntry(DataInput& input, int version, MetaDataEntry& entry) {
    entry.present = input.readBoolean();
    requireComplete(input);
    // An absent entry is this one byte, which is why readMetaDataReply counts with 1 byte each.
    if (!entry.present) return;
    if (version == 2) {
        const int alternatives = input.readByte();
        requireComplete(input);
        for (int k = 0; k < alternatives; ++k)
            entry.alternatives.push_back(readMetaDataAlternative(input));
    }
    entry.description = readSongDescription(input);
    entry.first = input.readInt();
    entry.second = input.readInt();
    requireComplete(input);
}

void readMetaDataReply(DataInput& input, int version, MetaDataReply& reply) {
    reply.value = input.readLong();
    const int32_t count = readCount(input, 1);
    reply.entries.clear();
    for (int32_t i = 0; i < count; ++i) {
        MetaDataEntry entry;
        readMetaDataEntry(input, version, entry);
        reply.entries.push_back(std::move(entry));
    }
}

void readUpdateReply(DataInput& input, UpdateReply& reply) {
    reply.text = readText(input);
    // An int, a long and an empty text's 2 length bytes make 14.
    const int32_t count = readCount(input, 14);
    reply.notes.clear();
    for (int32_t i = 0; i < count; ++i) {
        UpdateNote note;
        note.number = input.readInt();
        note.value = input.readLong();
        note.note = readText(input);
        // Checked for each note, so a note cut short is not added.
        requireComplete(input);
        reply.notes.push_back(std::move(note));
    }
}

void readMusicSourceReply(DataInput& input, MusicSourceReply& reply) {
    const int marker = input.readByte();
    requireComplete(input);
    if (marker != 1) throw ServerProtocolError("unsupported version");
    for (double& value : reply.first)
        value = input.readDouble();
    for (double& value : reply.second)
        value = input.readDouble();
    // Also covers the doubles above, as readCount checks for a short input. Seven bytes are a
    // version 1 source: version byte, id and an empty name.
    const int32_t count = readCount(input, 7);
    reply.sources.clear();
    for (int32_t i = 0; i < count; ++i) {
        MusicSourceEntry source;
        source.version = readRecordVersion(input, 3);
        if (source.version >= 3) source.flag = input.readBoolean();
        // In the message text3 comes before text2, and the older fields id and name close the
        // record.
        if (source.version >= 2) {
            source.text3 = readText(input);
            source.text2 = readText(input);
        }
        source.id = input.readInt();
        source.name = readText(input);
        requireComplete(input);
        reply.sources.push_back(std::move(source));
    }
}
