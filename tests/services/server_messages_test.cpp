#include "services/server_messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "foundation/base64.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "services/client_key.h"
#include "services/server_exchange.h"
#include "song_fixtures.h"
#include "standin_fixture.h"

namespace {

// Replaces the last path component of STANDIN_SERVER with the scenarios folder, so the scenario
// files are found beside the server whatever the working directory is.
std::string scenario(const char* name) {
    return std::string(STANDIN_SERVER).substr(0, std::string(STANDIN_SERVER).rfind('/')) +
           "/scenarios/" + name;
}

// One exchange of the table: build writes the whole request, and check reads the reply body, given
// the version the reply arrived in. The version bounds are the range accepted for that reply. Both
// functions may capture locals of the test by reference, so a case must not outlive them.
struct MessageCase {
    const char* request;
    const char* reply;
    int minVersion, maxVersion;
    std::function<void(BufferDataOutput&)> build;
    std::function<void(DataInput&, int)> check;
};

TEST(ServerMessages, EveryRequestClassRoundTripsThroughTheServer) {
    // The server checks the key bytes of every header against its own reading
    // of the key text.
    const char* key = "1f0000000000000000000000000000ab";
    StandinServer server({"--scenario", scenario("every_reply.json"), "--key", key});
    ASSERT_NE(server.port(), 0);
    TransportScope scope(server.port());
    clientApplicationName = L"orbiscan";
    ASSERT_TRUE(setClientKey(key, 1));

    // Each song carries the state its request is about: plain names, a digest, a fingerprint or a
    // finished analysis.
    SongParts named(L"Artist", L"Title", 200);
    SongParts digest(L"Someone", L"Else", 200);
    digest.setDigest(0xaa);
    SongParts printed(L"Someone", L"Printed", 200);
    printed.setFingerprint();
    SongParts processed(L"Someone", L"Done", 200);
    processed.setProcessed();
    const uint8_t orbin[16] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                               0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    // Version 1, kind 2, no seeds, then the item: server song number 77.
    const unsigned char payload[] = {1, 2, 0, 0, 0, 0, 0, 0, 0, 77};

    // Makes the check shared by the five song requests. The numbers are captured by value because
    // the returned function outlives this call. With flagsWanted 0 the flag comparison holds for
    // every record, so those cases test the number alone.
    auto firstRecord = [](int number, int flagsWanted) {
        return [number, flagsWanted](DataInput& input, int version) {
            SongReply reply;
            readSongReply(input, version, reply);
            EXPECT_EQ(reply.batchHint, 10);
            ASSERT_EQ(reply.records.size(), 1u);
            EXPECT_EQ(reply.records[0]->number, number);
            EXPECT_EQ(reply.records[0]->flags & flagsWanted, flagsWanted);
        };
    };
    const std::vector<MessageCase> cases = {
        {"SubmitAnalysisRequest", "SongResponse", 1, 6,
         [&](BufferDataOutput& out) {
             writeSongRequest(out, MessageName::SubmitAnalysisRequest, {&processed.song}, false,
                              false);
         },
         firstRecord(506, SongResponseRecord::HasOrbin)},
        {"FPLookupRequest", "SongResponse", 1, 6,
         [&](BufferDataOutput& out) {
             writeSongRequest(out, MessageName::FPLookupRequest, {&printed.song}, false, true);
         },
         firstRecord(503, 0)},
        {"SHALookupRequest", "SongResponse", 1, 6,
         [&](BufferDataOutput& out) {
             writeSongRequest(out, MessageName::SHALookupRequest, {&digest.song}, true, false);
         },
         firstRecord(501, SongResponseRecord::HasFingerprint | SongResponseRecord::HasOrbin)},
        {"NameLookupRequest", "SongResponse", 1, 6,
         [&](BufferDataOutput& out) {
             writeSongRequest(out, MessageName::NameLookupRequest, {&named.song}, true, false);
         },
         firstRecord(504, 0)},
        {"OrbinLookupRequest", "SongResponse", 1, 6,
         [&](BufferDataOutput& out) { writeOrbinLookupRequest(out, {orbin}); },
         firstRecord(505, SongResponseRecord::Processed)},
        {"GenreRequest", "GenreResponse", 1, 1,
         [](BufferDataOutput& out) {
             writeGenreRequest(out, {L"Rock", L"Jazz"});
         },
         [](DataInput& input, int) {
             GenreReply reply;
             readGenreReply(input, reply);
             EXPECT_EQ(reply.dataVersion, 3);
             ASSERT_EQ(reply.values.size(), 2u);
             EXPECT_EQ(reply.values[1], std::make_pair(21, 22));
         }},
        {"ArtistRequest", "ArtistResponse", 1, 4,
         [](BufferDataOutput& out) { writeArtistRequest(out, {L"Artist"}); },
         [](DataInput& input, int version) {
             ArtistReply reply;
             readArtistReply(input, version, reply);
             ASSERT_EQ(reply.entries.size(), 1u);
             EXPECT_EQ(reply.entries[0].number, 71);
             EXPECT_EQ(reply.entries[0].related, (std::vector<int32_t>{73, 74}));
             EXPECT_TRUE(reply.entries[0].hasIdentifier);
             EXPECT_EQ(reply.entries[0].identifier[0], 0xe5);
         }},
        {"ArtistIDRequest", "ArtistResponse", 1, 4,
         [](BufferDataOutput& out) { writeArtistIDRequest(out, {73}); },
         [](DataInput& input, int version) {
             ArtistReply reply;
             readArtistReply(input, version, reply);
             ASSERT_EQ(reply.entries.size(), 1u);
             EXPECT_EQ(reply.entries[0].name, L"Related One");
         }},
        {"CDRequest", "CDResponse", 1, 1,
         [](BufferDataOutput& out) { writeCDRequest(out, "a1b2c3d4"); },
         [](DataInput& input, int) {
             std::vector<std::unique_ptr<SongDescription>> songs;
             readCDReply(input, songs);
             ASSERT_EQ(songs.size(), 2u);
             EXPECT_EQ(songs[0]->composer, L"Composer");
             EXPECT_EQ(songs[1]->duration, 202);
         }},
        {"TagFeedbackRequest", "OKResponse", 1, 2,
         [](BufferDataOutput& out) {
             writeTagFeedbackRequest(out, {{77, 3, L"Old", L"New"}});
         },
         [](DataInput& input, int version) {
             // There is no field to compare here. The case still tests the layout, because
             // requireComplete runs after each check and the reply must have been read to its last
             // byte.
             OKReply reply;
             readOKReply(input, version, reply);
         }},
        {"FeedbackRequest", "OKResponse", 1, 2,
         [&](BufferDataOutput& out) {
             writeFeedbackRequest(out, payload, static_cast<int>(sizeof payload));
         },
         [](DataInput& input, int version) {
             OKReply reply;
             readOKReply(input, version, reply);
         }},
        {"MetaDataRequest", "MetaDataResponse", 1, 2,
         [&](BufferDataOutput& out) {
             writeMetaDataRequest(out, 1, {{77, &named.song}});
         },
         [](DataInput& input, int version) {
             MetaDataReply reply;
             readMetaDataReply(input, version, reply);
             ASSERT_EQ(reply.entries.size(), 1u);
             ASSERT_TRUE(reply.entries[0].present);
             ASSERT_EQ(reply.entries[0].alternatives.size(), 1u);
             EXPECT_EQ(reply.entries[0].alternatives[0]->score, 90);
             EXPECT_EQ(reply.entries[0].description->title, L"First");
         }},
        {"UpdateRequest", "UpdateResponse", 1, 1,
         [](BufferDataOutput& out) { writeUpdateRequest(out); },
         [](DataInput& input, int) {
             UpdateReply reply;
             readUpdateReply(input, reply);
             EXPECT_EQ(reply.text, L"A new version is out.");
             ASSERT_EQ(reply.notes.size(), 2u);
             EXPECT_EQ(reply.notes[1].note, L"Fewer crashes.");
         }},
        {"MusicSourceRequest", "MusicSourceResponse", 5, 5,
         [](BufferDataOutput& out) { writeMusicSourceRequest(out); },
         [](DataInput& input, int) {
             MusicSourceReply reply;
             readMusicSourceReply(input, reply);
             ASSERT_EQ(reply.sources.size(), 2u);
             EXPECT_TRUE(reply.sources[0].flag);
             EXPECT_EQ(reply.sources[0].text2, L"two");
             EXPECT_EQ(reply.sources[1].name, L"Store");
         }},
    };

    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.request);
        BufferDataOutput request;
        c.build(request);
        // Shows that the callback really ran to its end; without it, an exchange that returned
        // true without reading the reply would pass.
        bool checked = false;
        EXPECT_TRUE(runServerExchange(request, c.request, {c.reply, c.minVersion, c.maxVersion},
                                      [&](DataInput& input, int version) {
                                          c.check(input, version);
                                          requireComplete(input);
                                          checked = true;
                                      }));
        EXPECT_TRUE(checked);
    }

    const std::vector<std::string> records = server.records();
    // One record per case, in order: a repeated or lost request would shift the indexes used
    // below, so the test stops here if the counts differ.
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        // jsonValue gives back the raw JSON text, so expected strings keep their quotes and a
        // missing error reads as null.
        EXPECT_EQ(jsonValue(records[i], "class"), std::string("\"") + cases[i].request + "\"");
        EXPECT_EQ(jsonValue(records[i], "protocol_error"), "null");
        EXPECT_EQ(jsonValue(records[i], "reply"), std::string("\"") + cases[i].reply + "\"");
    }
    // Everything on one persistent connection.
    EXPECT_EQ(jsonValue(records.front(), "connection"), jsonValue(records.back(), "connection"));
    // The header: app name and key (first digit of a pair is the low nibble).
    const std::string header = jsonValue(records[0], "header");
    // 6 is 4 + 2, and 4 is the bit that ClientKeyTexts checks for the presence of a key.
    EXPECT_EQ(jsonValue(header, "bits"), "6");
    EXPECT_EQ(jsonValue(header, "app_name"), "\"orbiscan\"");
    EXPECT_EQ(jsonValue(header, "key"), "\"f1" + std::string(28, '0') + "ba\"");
    // Records 6 and 7 are ArtistRequest and ArtistIDRequest, which get the same reply class; the
    // flag is false for names and true for numbers. Inserting or moving a case above them changes
    // these indexes.
    EXPECT_EQ(jsonValue(records[6], "flag"), "false");
    EXPECT_EQ(jsonValue(records[7], "flag"), "true");
    EXPECT_NE(records[0].find("\"extension\": \"mp3\""), std::string::npos);

    clientApplicationName.clear();
    setClientKey(nullptr, 0);
}

TEST(ServerMessages, ClientKeyTexts) {
    struct Case {
        const char* text;
        int type;
        bool accepted;
        uint8_t firstByte;
    };
    // The order matters: each refused text follows a call that may have left a key, and the zero
    // type and first byte expected afterwards show that a refusal clears it. After AB... has
    // stored 0xBA, the 31-digit text must bring the byte back to 0. Type 0 means no key, so any
    // text is accepted and none of it is stored.
    const Case cases[] = {
        {"1f000000000000000000000000000000", 1, true, 0xF1},
        {"AB000000000000000000000000000000", 1, true, 0xBA},
        {"1f00000000000000000000000000000", 1, false, 0},   // 31 digits
        {"1f0000000000000000000000000000000", 1, false, 0}, // 33 digits
        {"1g000000000000000000000000000000", 1, false, 0},
        {nullptr, 1, false, 0},
        {"anything", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(setClientKey(c.text, c.type), c.accepted);
        EXPECT_EQ(getClientKeyType(), c.accepted ? c.type : 0);
        EXPECT_EQ(getClientKey()[0], c.firstByte);
        BufferDataOutput header;
        writeClientHeader(header, 0);
        // The second header byte has bit 4 set only if a key is in force, so accepting type 0
        // leaves it clear.
        EXPECT_EQ((header.data()[1] & 4) != 0, c.accepted && c.type != 0);
    }
    setClientKey(nullptr, 0);
}

TEST(ServerMessages, RedactedDumpsHideKeyAndPassword) {
    ASSERT_TRUE(setClientKey("00112233445566778899aabbccddeeff", 1));
    BufferDataOutput request;
    writeUpdateRequest(request);
    const std::string dump = redactedRequestDump(request.data(), static_cast<int>(request.size()));
    EXPECT_NE(dump.find("[redacted]"), std::string::npos);
    // The marker alone would not prove that the request is hidden, so the dump must also not
    // contain the full encoded request.
    const std::string whole = base64Encode(request.data(), static_cast<int>(request.size()));
    EXPECT_EQ(dump.find(whole), std::string::npos);
    // Only the two values are replaced; the parameter name, the Basic scheme and the line ends
    // stay, so the text remains readable as a request.
    const std::string text = redactedRequestText(
        "GET /a?REQUEST=QUJD HTTP/1.0\r\nProxy-Authorization: Basic dTpzZWNyZXQ=\r\n\r\n", true);
    EXPECT_EQ(text, "GET /a?REQUEST=[redacted] HTTP/1.0\r\nProxy-Authorization: Basic "
                    "[redacted]\r\n\r\n");
    setClientKey(nullptr, 0);
}

TEST(ServerMessages, SongRecordsCarryIdentifierAndFingerprintOnlyFromVersionThree) {
    for (int version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        BufferDataOutput out;
        out.writeByte(version);
        if (version >= 2) out.writeInt(42);
        // Both flags are set in every version, but the data they announce exists only in version
        // 3, so for 1 and 2 the reader must not act on them. Version 1 also lacks the number,
        // which then reads as 0. The available() check catches a reader that takes too few bytes.
        out.writeInt(SongResponseRecord::HasOrbin | SongResponseRecord::HasFingerprint);
        if (version == 3) {
            for (int i = 0; i < 16; ++i)
                out.writeByte(0x5a);
            Fingerprint().write(out);
        }
        BufferDataInput in(out.data(), static_cast<int>(out.size()));
        std::unique_ptr<SongResponseRecord> record = readSongResponseRecord(in);
        EXPECT_EQ(record->number, version >= 2 ? 42 : 0);
        EXPECT_EQ(record->orbinPresent, version == 3);
        EXPECT_EQ(record->fingerprint != nullptr, version == 3);
        EXPECT_EQ(in.available(), 0);
    }
    // These five bytes would be a complete record under version 1, so it is the version byte 4
    // that causes the refusal and not a lack of data.
    const unsigned char unknown[] = {4, 0, 0, 0, 0};
    BufferDataInput in(unknown, sizeof unknown);
    EXPECT_THROW(readSongResponseRecord(in), ServerProtocolError);
}

TEST(ServerMessages, CountsBeyondTheReplyAreRefusedBeforeAnythingIsRead) {
    // The three counts are a negative one, one just too large for the single byte that follows,
    // and the largest 32-bit value. The last would ask for a huge allocation if the count were
    // used before being compared with the bytes left.
    for (int32_t count : {-1, 2, 0x7fffffff}) {
        SCOPED_TRACE(count);
        BufferDataOutput out;
        out.writeInt(count);
        out.writeByte(3); // one byte: room for no record
        BufferDataInput in(out.data(), static_cast<int>(out.size()));
        SongReply reply;
        EXPECT_THROW(readSongReply(in, 1, reply), ServerProtocolError);
        EXPECT_TRUE(reply.records.empty());
    }
}

TEST(ServerMessages, ServerErrorTextReachesTheLogEscaped) {
    // Doubling the backslash keeps the result unambiguous: a real line break becomes \n, while a
    // backslash followed by n in the message becomes \\n. Letters beyond ASCII are not control
    // characters and pass unchanged.
    EXPECT_EQ(escapeControlCharacters(L"bad\nline\r\x1b[2J\\end"), L"bad\\nline\\r\\x1B[2J\\\\end");
    EXPECT_EQ(escapeControlCharacters(L"plain \x00e9t\x00e9"), L"plain \x00e9t\x00e9");
}

} // namespace

namespace {

TEST(ServerMessages, ErrorReplyIsLoggedOnOneLineAndFailsTheExchange) {
    ScratchFolder folder;
    const std::string scenarioPath = folder / "error.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts and reads it.
    std::ofstream(scenarioPath)
        << R"({"error": {"code": 3, "message": "first\nsecond\u001b[2J", "value": 9}})";
    StandinServer server({"--scenario", scenarioPath});
    TransportScope scope(server.port());
    const std::wstring savedPath = logFilePath;
    logFilePath = toWideString(folder / "log.txt");
    BufferDataOutput request;
    writeGenreRequest(request, {L"Rock"});
    bool read = false;
    // An error reply is a well-formed answer of another class, so the exchange returns false and
    // the callback for GenreResponse is not called.
    EXPECT_FALSE(runServerExchange(request, "talkToServerGenres", {"GenreResponse", 1, 1},
                                   [&read](DataInput&, int) { read = true; }));
    EXPECT_FALSE(read);
    logFilePath = savedPath;
    // The comparison is exact: one line with the message alone, without the code 3 or the value 9.
    // The line break and the escape character from the server appear as text, so they can neither
    // start a second log line nor control a terminal.
    EXPECT_EQ(readFile(folder / "log.txt"), "first\\nsecond\\x1B[2J\n");
    EXPECT_EQ(jsonValue(server.records().at(0), "reply"), "\"ErrorResponse\"");
}

} // namespace
