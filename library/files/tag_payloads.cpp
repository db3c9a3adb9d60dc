/*
 * Packs a song's analysis or fingerprint into a byte record, writes it as base64 text behind a
 * description, and unpacks such payloads again. An analysis record is a version byte, a flag byte,
 * a four-byte number and the values, high bytes first; version 2 appends a second set of values
 * for the album or artist. The tag readers apply an unpacked record to a song and its flags, and a
 * song without analysis needs readAnalysisTag to succeed before readFingerprintTag will accept
 * anything. The text and query builders give out the same kind of record without the description.
 */
#include "library/files/tag_payloads.h"

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine_statistics.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"
#include "library/tags/tag_decoder.h"

namespace Tonvale {

namespace {

// Songs an album or artist needs, listed and analysed, before its average
// stands for the group.
constexpr int groupMinimum = 6;

// Going through uint32_t gives negative numbers well-defined shifts: 258 is stored as 00 00 01 02
// and -2 as FF FF FF FE.
void putInt32(unsigned char* at, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    at[0] = static_cast<unsigned char>(bits >> 24);
    at[1] = static_cast<unsigned char>(bits >> 16);
    at[2] = static_cast<unsigned char>(bits >> 8);
    at[3] = static_cast<unsigned char>(bits);
}

int32_t getInt32(const unsigned char* at) {
    return static_cast<int32_t>((uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) |
                                (uint32_t(at[2]) << 8) | uint32_t(at[3]));
}

// Two bytes a value, high byte first, so the 35 values of a record fill 70 bytes.
void putValues(unsigned char* at, const int16_t* values) {
    for (int i = 0; i < analysisValueCount; ++i) {
        uint16_t bits = static_cast<uint16_t>(values[i]);
        at[2 * i] = static_cast<unsigned char>(bits >> 8);
        at[2 * i + 1] = static_cast<unsigned char>(bits);
    }
}

void getValues(const unsigned char* at, int16_t* values) {
    for (int i = 0; i < analysisValueCount; ++i)
        values[i] = static_cast<int16_t>((uint16_t(at[2 * i]) << 8) | uint16_t(at[2 * i + 1]));
}

// Truncated toward zero and kept in 16 bits.
void serverProfileValues(const Artist& artist, int16_t* values) {
    for (int i = 0; i < analysisValueCount; ++i)
        values[i] = wrapToInt16(toInt32(artist.serverProfile[i]));
}

// The first source that succeeds wins: the album, then the artist's listed songs, then the
// artist's server profile. An album of five songs is passed over even when all five are analysed.
// False makes makeAnalysisTag write version 1.
bool groupValues(const Song& song, int16_t* values) {
    if (song.album && song.album->songs.size() >= size_t(groupMinimum) &&
        averageAnalysis(values, song.album->songs, groupMinimum))
        return true;
    if (song.artist) {
        std::vector<Song*> listed = song.artist->getSongs(nullptr);
        if (listed.size() >= size_t(groupMinimum) && averageAnalysis(values, listed, groupMinimum))
            return true;
        if (song.artist->serverProfile) {
            serverProfileValues(*song.artist, values);
            return true;
        }
    }
    return false;
}

// description, separator, base64 text; no terminator.
unsigned char* buildPayload(const char* description, bool separator, const std::string& text,
                            int& length) {
    size_t descriptionLength = std::strlen(description);
    size_t total = descriptionLength + (separator ? 1 : 0) + text.size();
    // The trailing () zeroes the buffer, and the separator is the one zero byte that neither copy
    // overwrites.
    auto* payload = new unsigned char[total]();
    std::memcpy(payload, description, descriptionLength);
    std::memcpy(payload + descriptionLength + (separator ? 1 : 0), text.data(), text.size());
    length = static_cast<int>(total);
    return payload;
}

// The decoded record behind the description and the separator; empty when
// the payload does not carry that description or its text does not decode.
std::vector<unsigned char> decodePayload(const unsigned char* bytes, int length, int skip,
                                         const char* description) {
    if (!bytes || length <= 0 || skip < 0) return {};
    if (bytes[length - 1] == 0) --length; // a writer that added a terminator
    // 64-bit arithmetic keeps a large skip from overflowing, and the length test stands before
    // memcmp so that a short payload is not read past its end. The skipped bytes are not looked
    // at.
    int64_t prefix = int64_t(std::strlen(description)) + skip;
    if (length <= prefix || std::memcmp(bytes, description, std::strlen(description)) != 0)
        return {};
    // The decoder translates in place; the reader's buffer stays untouched.
    std::vector<char> text(bytes + prefix, bytes + length);
    int decodedLength = 0;
    std::unique_ptr<unsigned char[]> decoded(
        base64Decode(text.data(), static_cast<int>(text.size()), decodedLength));
    if (!decoded || decodedLength <= 0) return {};
    return std::vector<unsigned char>(decoded.get(), decoded.get() + decodedLength);
}

std::string versionOneText(int processed, int32_t number, const int16_t* values) {
    // Version, processed and number take bytes 0 to 5 and the values bytes 6 to 75. With processed
    // and number both 0 the record starts 01 00 00 00 00 00.
    unsigned char record[analysisRecordSize] = {};
    record[0] = 1;
    record[1] = static_cast<unsigned char>(processed);
    putInt32(record + 2, number);
    putValues(record + 6, values);
    return base64Encode(record, analysisRecordSize);
}

} // namespace

unsigned char* makeAnalysisTag(const Song& song, int& length, bool separator) {
    length = 0;
    if (!song.isAnalyzed()) return nullptr;
    int16_t group[analysisValueCount] = {};
    bool hasGroup = groupValues(song, group);

    unsigned char record[groupAnalysisRecordSize] = {};
    // The group values go after the first 76 bytes, so both versions share one layout up to there
    // and parseAnalysisPayload needs only one set of offsets.
    int size = hasGroup ? groupAnalysisRecordSize : analysisRecordSize;
    record[0] = hasGroup ? 2 : 1;
    record[1] = (song.flags & Song::Processed) ? 1 : 0;
    putInt32(record + 2, song.serverSongNumber);
    putValues(record + 6, song.analysis);
    if (hasGroup) putValues(record + analysisRecordSize, group);
    return buildPayload(tonvaleDataName, separator, base64Encode(record, size), length);
}

unsigned char* makeFingerprintTag(const Song& song, int& length, bool separator) {
    length = 0;
    if (!song.fingerprint) return nullptr;
    unsigned char record[Fingerprint::byteSize];
    int size = song.fingerprint->toBytes(record);
    return buildPayload(tonvaleFingerprintName, separator, base64Encode(record, size), length);
}

bool parseAnalysisPayload(const unsigned char* bytes, int length, int skip, int16_t* values,
                          int32_t& serverSongNumber) {
    std::vector<unsigned char> record = decodePayload(bytes, length, skip, tonvaleDataName);
    // The bare form has no version byte, so its size of 70 alone identifies it, and the song
    // number it cannot carry is given as 0.
    if (record.size() == size_t(bareAnalysisRecordSize)) {
        getValues(record.data(), values);
        serverSongNumber = 0;
        return true;
    }
    // Group values in a 146-byte record are accepted but not handed back. On false, values and
    // serverSongNumber are left as they were.
    if ((record.size() == size_t(analysisRecordSize) ||
         record.size() == size_t(groupAnalysisRecordSize)) &&
        (record[0] == 1 || record[0] == 2)) {
        serverSongNumber = getInt32(record.data() + 2);
        getValues(record.data() + 6, values);
        return true;
    }
    return false;
}

bool parseFingerprintPayload(const unsigned char* bytes, int length, int skip,
                             Fingerprint& fingerprint) {
    std::vector<unsigned char> record = decodePayload(bytes, length, skip, tonvaleFingerprintName);
    if (record.empty() || record.size() > size_t(INT32_MAX)) return false;
    return fingerprint.fromBytes(record.data(), static_cast<int>(record.size()));
}

bool readAnalysisTag(Song& song, TagDecoder& decoder) {
    const unsigned char* bytes = nullptr;
    int length = 0;
    uint8_t skip = 0;
    int16_t values[analysisValueCount];
    int32_t number = 0;
    if (!decoder.getAnalysisData(bytes, length, skip) ||
        !parseAnalysisPayload(bytes, length, skip, values, number)) {
        song.flags &= ~Song::HasArchivedAnalysis;
        return false;
    }
    // From here the payload counts as archived and its number replaces the song's, even if the
    // song's analysis is kept below. A false return therefore does not mean an unchanged song.
    song.flags |= Song::HasArchivedAnalysis;
    song.serverSongNumber = number;
    // A song with both a fingerprint and an analysis keeps its own values, so reading the
    // fingerprint first would block the archived values of a song already analysed.
    if (song.fingerprint && song.isAnalyzed()) return false;
    std::memcpy(song.analysis, values, sizeof values);
    song.flags |= Song::Analyzed;
    song.flags &= ~Song::New;
    return true;
}

bool readFingerprintTag(Song& song, TagDecoder& decoder) {
    if (!song.isAnalyzed()) return false;
    const unsigned char* bytes = nullptr;
    int length = 0;
    uint8_t skip = 0;
    if (!decoder.getFingerprintData(bytes, length, skip)) return false;
    // Parsed into a fresh object because a failed parse leaves it in an unspecified state; the
    // song's own fingerprint is replaced only after success.
    auto fingerprint = std::make_unique<Fingerprint>();
    if (!parseFingerprintPayload(bytes, length, skip, *fingerprint)) return false;
    song.fingerprint = std::move(fingerprint);
    song.flags &= ~(Song::HasFingerprint | Song::AnalyzedLocally | Song::New);
    // With Processed set and AnalyzedLocally cleared, Engine::scanPendingWork no longer counts the
    // song as pending.
    song.flags |= Song::HasFingerprint | Song::Processed;
    song.removeCustomField(Song::FieldFileDigest);
    song.removeCustomField(Song::FieldAudioDigest);
    return true;
}

std::string getAnalysisText(const MusicData& item) {
    if (!item.isAnalyzed()) return std::string();
    if (item.getDataKind() == 2) {
        if (const auto* song = dynamic_cast<const Song*>(&item)) {
            int length = 0;
            // Without a separator the base64 starts right after the description, so cutting off
            // the name's length leaves the text alone.
            std::unique_ptr<unsigned char[]> payload(makeAnalysisTag(*song, length, false));
            if (payload) {
                size_t prefix = std::strlen(tonvaleDataName);
                return std::string(reinterpret_cast<const char*>(payload.get()) + prefix,
                                   size_t(length) - prefix);
            }
        }
    }
    return versionOneText(0, 0, item.analysis);
}

std::string getArtistAnalysisText(const Artist& artist) {
    int16_t values[analysisValueCount] = {};
    int fromServer = 0;
    std::vector<Song*> listed = artist.getSongs(nullptr);
    if (listed.size() >= size_t(groupMinimum) && averageAnalysis(values, listed, groupMinimum)) {
        fromServer = 0;
    } else if (artist.serverProfile) {
        serverProfileValues(artist, values);
        fromServer = 1;
    } else {
        return std::string();
    }
    // Byte 1 tells the source here, where a song's record keeps its Processed mark. With five
    // songs and a server profile, the profile is used and the byte is 1.
    return versionOneText(fromServer, artist.serverArtistId, values);
}

std::wstring makeRecommendationQuery(const Song& song, const wchar_t* baseAddress, float rwh,
                                     int store, const wchar_t* language, int rt) {
    std::string query = toNarrowStringOrEmpty(baseAddress);
    // Written even when there is no title, so that the parameters after it can all start with '&'.
    query += "?title=";
    if (song.title) query += urlEncode(toNarrowString(song.getTitle()));
    if (song.album) query += "&album=" + urlEncode(toNarrowString(song.album->getName()));
    if (song.artist) query += "&artist=" + urlEncode(toNarrowString(song.artist->getName()));
    if (song.isAnalyzed()) {
        int length = 0;
        std::unique_ptr<unsigned char[]> payload(makeAnalysisTag(song, length, false));
        if (payload) {
            size_t prefix = std::strlen(tonvaleDataName);
            // Base64 can contain '+', '/' and '=', which have meanings of their own in a query, so
            // the text is encoded once more.
            query += "&data=" +
                     urlEncode(std::string(reinterpret_cast<const char*>(payload.get()) + prefix,
                                           size_t(length) - prefix));
        }
    }
    query += "&v=1";
    query += "&rwh=" + std::to_string(toInt32(rwh));
    query += "&rt=" + std::to_string(rt);
    query += "&store=" + std::to_string(store);
    // Encoded like every other value: a language text from outside must not
    // be able to add parameters of its own.
    if (language && *language) query += "&lang=" + urlEncode(toNarrowString(language));
    query += "&os=mac";
    return toWideString(query);
}

} // namespace Tonvale
