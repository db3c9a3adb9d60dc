// The analysis and fingerprint payloads archived in tags: the records a song
// makes, the forms readers accept, and what a song takes back from them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "library/files/tag_payloads.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"

namespace {

using namespace Tonvale;
using enginetest::SongSpec;
using Bytes = std::vector<unsigned char>;

// Takes the text by value, so whatever the decoder does to the buffer stays in this copy.
Bytes decodeBase64(std::string text) {
    int count = 0;
    std::unique_ptr<unsigned char[]> bytes(
        base64Decode(&text[0], static_cast<int>(text.size()), count));
    // A refused text comes back as an empty record. Callers therefore check the size before they
    // index into the result.
    return bytes ? Bytes(bytes.get(), bytes.get() + count) : Bytes();
}

std::string encode(const Bytes& record) {
    return base64Encode(record.data(), static_cast<int>(record.size()));
}

// High byte first: the bytes FF FD give 0xFFFD, which the cast turns into -3.
int16_t shortAt(const Bytes& record, size_t at) {
    return static_cast<int16_t>((record[at] << 8) | record[at + 1]);
}

int32_t intAt(const Bytes& record, size_t at) {
    // Each byte is widened to uint32_t before the shift, so a top byte of 0x80 or more never
    // shifts into the sign bit of an int. FF FE 1D C0 gives -123456.
    return static_cast<int32_t>((uint32_t(record[at]) << 24) | (uint32_t(record[at + 1]) << 16) |
                                (uint32_t(record[at + 2]) << 8) | uint32_t(record[at + 3]));
}

// An analysis record: header (when any), then values first, first + 1, ...
Bytes analysisRecord(size_t size, int version, int32_t number, int16_t first) {
    Bytes record(size, 0);
    size_t values = 0;
    // Only the bare 70-byte form has no header; version and number are ignored for it and the
    // values start at byte 0 instead of 6.
    if (size != size_t(bareAnalysisRecordSize)) {
        record[0] = static_cast<unsigned char>(version);
        record[1] = 1;
        for (int i = 0; i < 4; ++i)
            record[2 + i] = static_cast<unsigned char>(uint32_t(number) >> (24 - 8 * i));
        values = 6;
    }
    // Writes 35 values, 70 bytes, so the size must be 70 or at least 76. In a 146-byte record the
    // group values from byte 76 on stay zero.
    for (int i = 0; i < analysisValueCount; ++i) {
        uint16_t bits = static_cast<uint16_t>(first + i);
        record[values + 2 * i] = static_cast<unsigned char>(bits >> 8);
        record[values + 2 * i + 1] = static_cast<unsigned char>(bits);
    }
    return record;
}

// ORs the flag in, so flags the song already has survive; a test that assigns flags outright must
// do so before this call. The last value is first + 34.
void setValues(Song* song, int16_t first) {
    song->flags |= Song::Analyzed;
    for (int i = 0; i < analysisValueCount; ++i)
        song->analysis[i] = static_cast<int16_t>(first + i);
}

std::unique_ptr<Fingerprint> sampleFingerprint() {
    auto fingerprint = std::make_unique<Fingerprint>();
    // Starts at -13000 and climbs by 97, so neighbouring values differ and a shifted or swapped
    // one shows up in a comparison.
    for (int i = 0; i < Fingerprint::valueCount; ++i)
        fingerprint->bands[i] = static_cast<int16_t>(i * 97 - 13000);
    const uint8_t keys[] = {9, 7, 5, 2};
    std::memcpy(fingerprint->keys, keys, sizeof keys);
    return fingerprint;
}

// The record behind a payload made by the library, with the layout checked.
Bytes recordOf(const unsigned char* payload, int length, const char* description, bool separator) {
    // For "Tonvale Data" the text starts at byte 13 with a separator and at byte 12 without.
    size_t prefix = std::strlen(description) + (separator ? 1 : 0);
    EXPECT_GT(size_t(length), prefix);
    EXPECT_EQ(std::memcmp(payload, description, std::strlen(description)), 0);
    if (separator) {
        EXPECT_EQ(payload[prefix - 1], 0);
    }
    // Built with an explicit length, so a NUL inside or after the text is kept and the next check
    // can find it.
    std::string text(reinterpret_cast<const char*>(payload) + prefix, size_t(length) - prefix);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    return decodeBase64(text);
}

struct GroupCase {
    const char* name;
    int albumSongs;      // songs on the song's album, the song included
    int analysedOnAlbum; // of those, analysed (the song always is)
    int otherAlbumSongs; // analysed songs of the artist elsewhere
    bool serverProfile;
    // 76 is a 6-byte header plus 35 values of two bytes; 146 adds 35 group values after them.
    size_t expectedSize;
    int16_t expectedGroupFirst; // group value 0 of a version 2 record
};

// Songs on the album are analysed with values 100+i, 110+i, ... so their
// average is predictable; the artist's other songs use 1000+i.
TEST(TagPayloads, AnalysisRecordCarriesTheFirstGroupThatQualifies) {
    // The expected group values are truncated averages. Six album songs give (100 + 110 + ... +
    // 150) / 6 = 125. Five album songs and one elsewhere give (600 + 1000) / 6 = 266, and the
    // server profile's -3.9 becomes -3. With five analysed songs and no profile there is no group,
    // and the short record is made.
    const GroupCase cases[] = {
        {"alone", 1, 1, 0, false, 76, 0},
        {"album of six analysed", 6, 6, 0, false, 146, 125},
        {"five of six analysed, server profile", 6, 5, 0, true, 146, -3},
        {"five of six analysed, artist has six", 6, 5, 1, false, 146, 266},
        {"five of six analysed, nothing else", 6, 5, 0, false, 76, 0},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine(nullptr, false, false);
        Song* song = nullptr;
        for (int i = 0; i < c.albumSongs; ++i) {
            std::wstring file = L"s" + std::to_wstring(i) + L".mp3";
            Song* added = enginetest::addSong(engine, SongSpec{L"/m/a", file.c_str()});
            if (i < c.analysedOnAlbum) setValues(added, int16_t(100 + 10 * i));
            // The first song is the one archived. It is analysed in each case, so its own values
            // are 100 + i.
            if (i == 0) song = added;
        }
        for (int i = 0; i < c.otherAlbumSongs; ++i) {
            // Same artist but another album, so this song counts towards the artist's average and
            // not the album's.
            Song* other =
                enginetest::addSong(engine, SongSpec{L"/m/b", L"o.mp3", L"T", L"Artist", L"Other"});
            setValues(other, 1000);
        }
        if (c.serverProfile) {
            // The trailing parentheses zero the array, so only the entries set afterwards differ
            // from 0.
            song->artist->serverProfile.reset(new double[Artist::serverProfileSize]());
            song->artist->serverProfile[0] = -3.9;
        }
        song->serverSongNumber = -123456;
        song->flags |= Song::Processed;

        for (bool separator : {true, false}) {
            int length = -1;
            std::unique_ptr<unsigned char[]> payload(makeAnalysisTag(*song, length, separator));
            ASSERT_TRUE(payload);
            Bytes record = recordOf(payload.get(), length, "Tonvale Data", separator);
            ASSERT_EQ(record.size(), c.expectedSize);
            // The version byte follows the form: 2 when group values are present, 1 when they are
            // not.
            EXPECT_EQ(record[0], c.expectedSize == 146 ? 2 : 1);
            EXPECT_EQ(record[1], 1);
            EXPECT_EQ(intAt(record, 2), -123456);
            for (int i = 0; i < analysisValueCount; ++i)
                EXPECT_EQ(shortAt(record, 6 + 2 * i), 100 + i);
            if (record.size() == 146) {
                EXPECT_EQ(shortAt(record, 76), c.expectedGroupFirst);
            }
        }
    }
}

TEST(TagPayloads, ServerProfileValuesAreTruncatedAndKeptInSixteenBits) {
    Engine engine(nullptr, false, false);
    Song* song = enginetest::addSong(engine, SongSpec{L"/m", L"a.mp3"});
    // A single analysed song is too few for an average, which leaves the server profile as the
    // source of the group values.
    setValues(song, 0);
    song->artist->serverProfile.reset(new double[Artist::serverProfileSize]());
    song->artist->serverProfile[1] = 2.99;
    song->artist->serverProfile[2] = 40000.5;
    song->artist->serverProfile[3] = std::nan("");
    int length = 0;
    std::unique_ptr<unsigned char[]> payload(makeAnalysisTag(*song, length, false));
    Bytes record = recordOf(payload.get(), length, "Tonvale Data", false);
    ASSERT_EQ(record.size(), 146u);
    // Group value k sits at byte 76 + 2k, so bytes 78, 80 and 82 hold entries 1, 2 and 3. 2.99
    // loses its fraction, and 40000 does not fit in 16 signed bits and wraps to -25536.
    EXPECT_EQ(shortAt(record, 78), 2);
    EXPECT_EQ(shortAt(record, 80), int16_t(40000 - 65536));
    EXPECT_EQ(shortAt(record, 82), 0); // the invalid-conversion value keeps its low bits
}

TEST(TagPayloads, NothingToArchiveGivesNoPayload) {
    Song song;
    // A value other than 0, so the check below proves that the call resets the length even when it
    // returns null.
    int length = 7;
    EXPECT_EQ(makeAnalysisTag(song, length, true), nullptr);
    EXPECT_EQ(length, 0);
    length = 7;
    EXPECT_EQ(makeFingerprintTag(song, length, true), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(TagPayloads, FingerprintPayloadIsTheVersionedRecordAndNeedsNoAnalysis) {
    // The Analyzed flag is deliberately left unset: a fingerprint alone is enough for a payload.
    Song song;
    song.fingerprint = sampleFingerprint();
    unsigned char expected[Fingerprint::byteSize];
    song.fingerprint->toBytes(expected);
    for (bool separator : {true, false}) {
        int length = 0;
        std::unique_ptr<unsigned char[]> payload(makeFingerprintTag(song, length, separator));
        ASSERT_TRUE(payload);
        Bytes record = recordOf(payload.get(), length, "Tonvale Fingerprint", separator);
        EXPECT_EQ(record, Bytes(expected, expected + sizeof expected));
    }
}

// The payload is a std::string because it may contain NULs. The skip is the number of bytes the
// reader is told to pass over between description and text; number and first matter only for
// accepted cases.
struct ParseCase {
    const char* name;
    std::string payload;
    int skip;
    bool accepted;
    int32_t number;
    int16_t first;
};

TEST(TagPayloads, ReadersAcceptExactlyTheKnownRecordForms) {
    const std::string id = "Tonvale Data";
    auto form = [&](const Bytes& record, int skip) {
        return faketags::payload(id.c_str(), uint8_t(skip), encode(record));
    };
    // Size and version are judged separately: 146 bytes with version 1 and 76 bytes with version 2
    // both pass. Each refused case breaks one rule. The 75 and 77 byte records start with 1, a
    // valid version, so only their size is wrong. The 96 '#' are as long as the text of a 70-byte
    // record, so only the characters are wrong. A 76-byte record encodes to 104 characters, of
    // which the cut case keeps 101. A skip of 200 points past the end of a 117-byte payload.
    const ParseCase cases[] = {
        {"unversioned 70 bytes", form(analysisRecord(70, 0, 0, 5), 1), 1, true, 0, 5},
        {"version 1", form(analysisRecord(76, 1, 77, 6), 1), 1, true, 77, 6},
        {"version 2", form(analysisRecord(146, 2, -8, 7), 1), 1, true, -8, 7},
        {"146 bytes with version 1", form(analysisRecord(146, 1, 3, 8), 1), 1, true, 3, 8},
        {"76 bytes with version 2", form(analysisRecord(76, 2, 4, 9), 1), 1, true, 4, 9},
        {"no separator", form(analysisRecord(76, 1, 5, 10), 0), 0, true, 5, 10},
        {"one trailing NUL", form(analysisRecord(76, 1, 6, 11), 1) + '\0', 1, true, 6, 11},
        {"two trailing NULs", form(analysisRecord(76, 1, 6, 11), 1) + '\0' + '\0', 1, false, 0, 0},
        {"version 0", form(analysisRecord(76, 0, 1, 1), 1), 1, false, 0, 0},
        {"version 3", form(analysisRecord(146, 3, 1, 1), 1), 1, false, 0, 0},
        {"75 bytes", form(Bytes(75, 1), 1), 1, false, 0, 0},
        {"77 bytes", form(Bytes(77, 1), 1), 1, false, 0, 0},
        {"other description", faketags::payload("Tonvale Date", 1, encode(Bytes(70, 1))), 1, false,
         0, 0},
        {"description alone", id + '\0', 1, false, 0, 0},
        {"shorter than the description", "Tonv", 1, false, 0, 0},
        {"not base64", id + '\0' + std::string(96, '#'), 1, false, 0, 0},
        {"base64 cut short", form(analysisRecord(76, 1, 5, 10), 1).substr(0, 13 + 101), 1, false, 0,
         0},
        {"padding inside the text", id + '\0' + "AA==" + encode(analysisRecord(70, 0, 0, 1)), 1,
         false, 0, 0},
        {"line break in the text", id + '\0' + encode(analysisRecord(70, 0, 0, 1)).insert(48, "\n"),
         1, false, 0, 0},
        {"separator misjudged", form(analysisRecord(76, 1, 5, 10), 0), 1, false, 0, 0},
        {"separator beyond the text", form(analysisRecord(76, 1, 5, 10), 1), 200, false, 0, 0},
        {"empty", "", 1, false, 0, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t values[analysisValueCount] = {};
        int32_t number = -1;
        bool accepted =
            parseAnalysisPayload(reinterpret_cast<const unsigned char*>(c.payload.data()),
                                 int(c.payload.size()), c.skip, values, number);
        EXPECT_EQ(accepted, c.accepted);
        // Values are compared only when acceptance was both expected and given; a wrong verdict is
        // already reported by the line above.
        if (accepted && c.accepted) {
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(values[0], c.first);
            // Checking the last value as well as the first shows that the whole run was read from
            // the right offset.
            EXPECT_EQ(values[34], c.first + 34);
        }
    }
    int16_t values[analysisValueCount];
    int32_t number = 0;
    // A null payload is refused even when the length claims 100 bytes.
    EXPECT_FALSE(parseAnalysisPayload(nullptr, 100, 1, values, number));
}

std::string analysisPayload(int32_t number, int16_t first, uint8_t skip = 1) {
    return faketags::payload("Tonvale Data", skip, encode(analysisRecord(76, 1, number, first)));
}

// The archived number and the archived values are taken separately. A song with its own analysis
// and fingerprint keeps its values and gets false, yet still takes the number 42 and keeps the
// archive flag. A refused or absent payload clears that flag and leaves the number at 0.
TEST(TagPayloads, SongTakesArchivedAnalysisUnlessItHasItsOwnWithFingerprint) {
    struct Case {
        const char* name;
        bool analysed;
        bool fingerprint;
        std::string stored;
        bool result;
        int16_t first; // analysis value 0 afterwards
        bool archivedFlag;
    };
    const Case cases[] = {
        {"fresh song", false, false, analysisPayload(42, 300), true, 300, true},
        {"analysed without fingerprint", true, false, analysisPayload(42, 300), true, 300, true},
        {"analysed with fingerprint", true, true, analysisPayload(42, 300), false, 1, true},
        {"refused payload", false, false, "Tonvale Data", false, 0, false},
        {"no payload", true, true, "", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Song song;
        // The archive flag starts set, so the cases can show it being cleared. This assignment
        // must precede setValues, which adds Analyzed to it.
        song.flags = Song::New | Song::HasArchivedAnalysis;
        if (c.analysed) setValues(&song, 1);
        if (c.fingerprint) song.fingerprint = sampleFingerprint();
        faketags::TagValues values;
        values.analysis = c.stored;
        faketags::FakeTagWriter decoder(values);
        EXPECT_EQ(readAnalysisTag(song, decoder), c.result);
        EXPECT_EQ(song.analysis[0], c.first);
        EXPECT_EQ((song.flags & Song::HasArchivedAnalysis) != 0, c.archivedFlag);
        EXPECT_EQ(song.serverSongNumber, c.archivedFlag ? 42 : 0);
        if (c.result) {
            EXPECT_TRUE(song.isAnalyzed());
            EXPECT_FALSE(song.flags & Song::New);
        }
    }
}

TEST(TagPayloads, FingerprintIsTakenOnlyByAnAnalysedSong) {
    Song source;
    source.fingerprint = sampleFingerprint();
    int length = 0;
    std::unique_ptr<unsigned char[]> made(makeFingerprintTag(source, length, true));
    faketags::TagValues values;
    // The length is passed because the payload has a NUL after the description, where a plain C
    // string would end.
    values.fingerprint.assign(reinterpret_cast<char*>(made.get()), size_t(length));

    faketags::Calls calls;
    {
        Song song;
        faketags::FakeTagWriter decoder(values, &calls);
        EXPECT_FALSE(readFingerprintTag(song, decoder));
        // The refusal comes before the decoder is asked, so an unanalysed song costs no read of
        // the stored fingerprint.
        EXPECT_EQ(calls.fingerprintAsked, 0);
        EXPECT_FALSE(song.fingerprint);
    }
    Song song;
    setValues(&song, 0);
    // Both flags are set so that the check below can see them go: taking the fingerprint clears
    // them and adds HasFingerprint and Processed.
    song.flags |= Song::AnalyzedLocally | Song::New;
    // The song is given both arrays and the test does not free them. Taking an archived
    // fingerprint must drop the two digests, so the fields read 0 afterwards.
    song.setCustomField(Song::FieldFileDigest,
                        reinterpret_cast<CustomFieldValue>(new uint8_t[20]()));
    song.setCustomField(Song::FieldAudioDigest,
                        reinterpret_cast<CustomFieldValue>(new uint8_t[20]()));
    faketags::FakeTagWriter decoder(values);
    ASSERT_TRUE(readFingerprintTag(song, decoder));
    ASSERT_TRUE(song.fingerprint);
    EXPECT_EQ(std::memcmp(song.fingerprint->bands, source.fingerprint->bands,
                          sizeof source.fingerprint->bands),
              0);
    EXPECT_EQ(song.flags &
                  (Song::HasFingerprint | Song::Processed | Song::AnalyzedLocally | Song::New),
              Song::HasFingerprint | Song::Processed);
    EXPECT_EQ(song.getCustomField(Song::FieldFileDigest), 0);
    EXPECT_EQ(song.getCustomField(Song::FieldAudioDigest), 0);
}

TEST(TagPayloads, DamagedFingerprintPayloadsLeaveTheSongAlone) {
    unsigned char good[Fingerprint::byteSize];
    sampleFingerprint()->toBytes(good);
    Bytes wrongVersion(good, good + sizeof good);
    // Byte 0 is the record's version; the rest of the record stays valid.
    wrongVersion[0] = 2;
    // One fault per payload: an unknown version, a record cut to 564 bytes, a good record under
    // the analysis description, text that is not base64, and a description with nothing behind it.
    const std::string cases[] = {
        faketags::payload("Tonvale Fingerprint", 1, encode(wrongVersion)),
        faketags::payload("Tonvale Fingerprint", 1, encode(Bytes(good, good + 564))),
        faketags::payload("Tonvale Data", 1, encode(Bytes(good, good + sizeof good))),
        faketags::payload("Tonvale Fingerprint", 1, "!!!!"),
        "Tonvale Fingerprint",
    };
    for (const std::string& stored : cases) {
        Song song;
        setValues(&song, 0);
        faketags::TagValues values;
        values.fingerprint = stored;
        faketags::FakeTagWriter decoder(values);
        EXPECT_FALSE(readFingerprintTag(song, decoder));
        EXPECT_FALSE(song.fingerprint);
        // Compares the whole flag word, so a reader that set or cleared a flag before failing
        // would be caught.
        EXPECT_EQ(song.flags, Song::Analyzed);
    }
}

// An analysed item that is not a library song (a service answer).
class AnswerItem : public MusicData {
public:
    bool isAnalyzed() const override { return analysed; }
    int getDataKind() const override { return 1; }
    Profile* getProfile() override { return nullptr; }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 100; }
    bool analysed = true;
};

TEST(TagPayloads, AnalysisTextOfSongsAndOtherItems) {
    AnswerItem answer;
    for (int i = 0; i < analysisValueCount; ++i)
        answer.analysis[i] = int16_t(-i);
    Bytes expected = analysisRecord(76, 1, 0, 0);
    // An item that is not a song has 0 in byte 1, where analysisRecord writes 1, and its number is
    // 0.
    expected[1] = 0;
    for (int i = 0; i < analysisValueCount; ++i) {
        // The detour through int16_t gives the two's complement bits: -1 becomes 0xFFFF, stored as
        // FF FF.
        uint16_t bits = uint16_t(int16_t(-i));
        expected[6 + 2 * i] = uint8_t(bits >> 8);
        expected[7 + 2 * i] = uint8_t(bits);
    }
    EXPECT_EQ(getAnalysisText(answer), encode(expected));
    answer.analysed = false;
    EXPECT_EQ(getAnalysisText(answer), "");

    Engine engine(nullptr, false, false);
    Song* song = enginetest::addSong(engine, SongSpec{L"/m", L"a.mp3"});
    EXPECT_EQ(getAnalysisText(*song), "");
    setValues(song, 20);
    song->serverSongNumber = 9;
    int length = 0;
    std::unique_ptr<unsigned char[]> payload(makeAnalysisTag(*song, length, false));
    // The text of a song is its tag payload without the description; 12 is the length of "Tonvale
    // Data", and no separator was asked for.
    EXPECT_EQ(getAnalysisText(*song),
              std::string(reinterpret_cast<char*>(payload.get()) + 12, size_t(length) - 12));
}

TEST(TagPayloads, ArtistAnalysisTextPrefersItsSongsOverItsServerProfile) {
    Engine engine(nullptr, false, false);
    Song* first = enginetest::addSong(engine, SongSpec{L"/m", L"0.mp3"});
    Artist* artist = first->artist;
    // Four different bytes, so a wrong byte order in the record's number would show.
    artist->serverArtistId = 0x01020304;
    EXPECT_EQ(getArtistAnalysisText(*artist), "");

    artist->serverProfile.reset(new double[Artist::serverProfileSize]());
    // Expected as -7 below: the conversion truncates towards zero and does not round down to -8.
    artist->serverProfile[0] = -7.8;
    Bytes record = decodeBase64(getArtistAnalysisText(*artist));
    ASSERT_EQ(record.size(), 76u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(intAt(record, 2), 0x01020304);
    EXPECT_EQ(shortAt(record, 6), -7);

    // The server profile stays in place while six songs become analysed, so the change in the
    // record shows that the songs win. Byte 1 tells the sources apart here: 1 for the profile, 0
    // for the average.
    setValues(first, 10);
    for (int i = 1; i < 6; ++i) {
        std::wstring file = std::to_wstring(i) + L".mp3";
        setValues(enginetest::addSong(engine, SongSpec{L"/m", file.c_str()}), int16_t(10 + i));
    }
    record = decodeBase64(getArtistAnalysisText(*artist));
    ASSERT_EQ(record.size(), 76u);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(shortAt(record, 6), 12); // (10 + 11 + ... + 15) / 6, truncated
}

TEST(TagPayloads, RecommendationQuery) {
    Song bare;
    bare.setTitle(L"My Song");
    // A song with only a title gives no album, artist or data parameter. The weight 3.9 is cut to
    // 3, and the empty language in the next call leaves out lang altogether.
    EXPECT_EQ(makeRecommendationQuery(bare, L"http://127.0.0.1/q", 3.9f, 1, L"en", 2),
              L"http://127.0.0.1/q?title=My+Song&v=1&rwh=3&rt=2&store=1&lang=en&os=mac");
    EXPECT_EQ(makeRecommendationQuery(bare, L"b", 0.f, 0, L"", 0),
              L"b?title=My+Song&v=1&rwh=0&rt=0&store=0&os=mac");
    // A language text cannot smuggle in parameters of its own.
    EXPECT_EQ(makeRecommendationQuery(bare, L"b", 0.f, 0, L"en&os=x y", 0),
              L"b?title=My+Song&v=1&rwh=0&rt=0&store=0&lang=en%26os%3dx+y&os=mac");

    Engine engine(nullptr, false, false);
    Song* song = enginetest::addSong(engine, SongSpec{L"/m", L"a.mp3", L"T&T", L"A B", L"X/Y"});
    setValues(song, 0);
    std::wstring query = makeRecommendationQuery(*song, L"b", 1.f, 1, L"de", 1);
    // rfind with position 0 matches only at the start of the query. The long data text is not
    // compared; the check after this one looks for the parameters that follow it.
    EXPECT_EQ(query.rfind(L"b?title=T%26T&album=X%2fY&artist=A+B&data=", 0), 0u);
    EXPECT_NE(query.find(L"&v=1&rwh=1&rt=1&store=1&lang=de&os=mac"), std::wstring::npos);
}

} // namespace
