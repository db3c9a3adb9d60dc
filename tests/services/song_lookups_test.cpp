#include "services/song_lookups.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

#include "library/model/engine.h"
#include "services/helper_process.h"
#include "services/transport.h"
#include "song_fixtures.h"
#include "standin_fixture.h"
#include "tests/library/rich_library.h"

using Tonvale::Song;

namespace {

// The scenarios folder lies beside the server program, so the path is cut at its last slash:
// "/a/server.py" would give "/a/scenarios/every_reply.json".
std::string everyReply() {
    const std::string server = STANDIN_SERVER;
    return server.substr(0, server.rfind('/')) + "/scenarios/every_reply.json";
}

struct LookupTest : ::testing::Test {
    Tonvale::Engine engine{nullptr, false, false};
};

// Thirteen faults over two transports make 26 rounds, each with its own server, settings and song,
// so no round inherits a connection or a retry gap from the one before.
TEST_F(LookupTest, BadRepliesChangeNoSongInEitherTransport) {
    // drip: one byte per half second, so only the whole-exchange deadline ends it.
    const char* faults[] = {
        "short-frame", "short-body",    "huge-length", "over-cap", "negative-length",
        "wrong-class", "wrong-version", "error",       "error-v2", "stall",
        "close",       "zero-length",   "drip"};
    for (bool http : {false, true}) {
        for (const char* fault : faults) {
            SCOPED_TRACE(std::string(fault) + (http ? " http" : " direct"));
            StandinServer server(
                {"--scenario", everyReply(), "--fault", fault, "--stall-seconds", "3"});
            ASSERT_NE(server.port(), 0);
            TransportScope scope(server.port());
            // This has to follow the scope, whose constructor sets 5 seconds. In the drip case a
            // byte arrives every half second, so the 1 second socket time-out does not run out and
            // this limit ends the exchange.
            requestDeadlineSeconds = 2;
            if (http) setHTTPServer(L"127.0.0.1", server.port());
            SongParts parts(L"Someone", L"Else", 200);
            parts.setDigest(0xaa); // the scenario knows this digest
            // Taken once the digest is in place. A good reply to this digest removes it and sets
            // the number to 501, as a later test shows, so a faulty reply that was applied anyway
            // would make the snapshots differ.
            const SongSnapshot before(parts.song);
            talkToServer(engine, parts.song);
            EXPECT_TRUE(SongSnapshot(parts.song) == before);
            // One request, decoded without error, shows that the fault lay in the reply alone and
            // that the failed exchange was not repeated.
            ASSERT_EQ(server.records().size(), 1u);
            EXPECT_EQ(jsonValue(server.records()[0], "protocol_error"), "null");
        }
    }
}

TEST_F(LookupTest, TheArchiveBesideTheCacheIsSentThroughTheService) {
    StandinServer server({"--scenario", everyReply()});
    TransportScope scope(server.port());
    ScratchFolder folder;
    Tonvale::Engine archived(nullptr, false, false);
    richlibrary::fill(archived, 3, 0, false);
    std::vector<unsigned char> bytes = richlibrary::save(archived);
    // The stream is a temporary, closed at the end of this statement, so the archive is complete
    // on disk before the engine looks for it.
    std::ofstream(folder / "archive.tqlib", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    installHelperCallbacks();
    const std::wstring cache = toWideString(folder / "library.tqlib");
    engine.setCachePath(cache.c_str());
    engine.submitArchive(nullptr);
    ASSERT_TRUE(engine.archiveEngine);
    // The expected number is counted from the archive as loaded: a song needs both the Processed
    // flag and a fingerprint. Requiring more than zero keeps the comparison from passing when
    // nothing was sent.
    size_t sendable = 0;
    for (auto& song : engine.archiveEngine->songs)
        if ((song->flags & Song::Processed) && song->fingerprint) ++sendable;
    EXPECT_GT(sendable, 0u);
    EXPECT_EQ(server.records().size(), sendable);
}

TEST_F(LookupTest, DigestLookupBringsNumberIdentifierValuesAndFingerprint) {
    StandinServer server({"--scenario", everyReply()});
    TransportScope scope(server.port());
    SongParts parts(L"Someone", L"Else", 200);
    parts.setDigest(0xaa);
    // Set beforehand so that the check further down can see the reply clear it.
    parts.song.flags |= Song::New;
    talkToServer(engine, parts.song);
    EXPECT_EQ(jsonValue(server.records().at(0), "class"), "\"SHALookupRequest\"");
    EXPECT_EQ(parts.song.serverSongNumber, 501);
    EXPECT_EQ(parts.song.orbin[0], 0xa5);
    // Index 34 is the last of the 35 values, so the whole list has to arrive for this to hold.
    EXPECT_EQ(parts.song.analysis[34], 34);
    ASSERT_NE(parts.song.fingerprint, nullptr);
    const uint32_t set = Song::HasOrbin | Song::DigestAnswered | Song::Analyzed | Song::Processed |
                         Song::HasFingerprint | Song::PendingArchive;
    // Masking with the set demands these six flags and lets others be present.
    EXPECT_EQ(parts.song.flags & set, set);
    EXPECT_EQ(parts.song.flags & Song::New, 0u);
    EXPECT_EQ(parts.song.getCustomField(Song::FieldFileDigest), 0);
}

// The first song has both a fingerprint and a digest, and the fingerprint decides the request. The
// second has only names. The last two are processed and differ by one second: 10 seconds is long
// enough to submit, 9 is not, so four songs give three requests.
TEST_F(LookupTest, RequestKindFollowsWhatTheSongHas) {
    StandinServer server({"--scenario", everyReply()});
    TransportScope scope(server.port());
    SongParts printed(L"A", L"B", 200);
    printed.setFingerprint();
    printed.setDigest(0x01);
    SongParts named(L"Artist", L"Title", 200);
    SongParts shortSong(L"A", L"Short", 9);
    shortSong.setProcessed();
    SongParts tenSeconds(L"A", L"Ten", 10);
    tenSeconds.setProcessed();
    for (SongParts* parts : {&printed, &named, &shortSong, &tenSeconds})
        talkToServer(engine, parts->song);
    const std::vector<std::string> records = server.records();
    ASSERT_EQ(records.size(), 3u); // the 9-second song is never submitted
    EXPECT_EQ(jsonValue(records[0], "class"), "\"FPLookupRequest\"");
    EXPECT_EQ(jsonValue(records[1], "class"), "\"NameLookupRequest\"");
    EXPECT_EQ(jsonValue(records[2], "class"), "\"SubmitAnalysisRequest\"");
    // A name record never brings a number.
    EXPECT_EQ(named.song.serverSongNumber, 0);
    // The submission is done.
    EXPECT_EQ(tenSeconds.song.flags & Song::AnalyzedLocally, 0u);
}

TEST_F(LookupTest, BatchHintsOnlyForNameAndFingerprintLookups) {
    StandinServer server({"--scenario", everyReply()});
    TransportScope scope(server.port());
    SongParts printed(L"A", L"B", 200);
    printed.setFingerprint();
    SongParts digest(L"A", L"C", 200);
    digest.setDigest(0xbb);
    // Both sizes start at 3, which differs from the 10 found after the fingerprint lookup, so a
    // size that was written can be told from one left alone.
    nameLookupBatchSize = fingerprintLookupBatchSize = 3;
    EXPECT_TRUE(doMultipleLookups(engine, {&digest.song}, DigestLookup));
    EXPECT_EQ(fingerprintLookupBatchSize, 3);
    EXPECT_TRUE(doMultipleLookups(engine, {&printed.song}, FingerprintLookup));
    EXPECT_EQ(fingerprintLookupBatchSize, 10);
    EXPECT_EQ(nameLookupBatchSize, 3);
    // Kind 7 is refused before anything is sent, which is why the server still has two records.
    EXPECT_FALSE(doMultipleLookups(engine, {&printed.song}, 7));
    EXPECT_EQ(server.records().size(), 2u);
    // These sizes are globals, so they are put back for later tests.
    nameLookupBatchSize = fingerprintLookupBatchSize = 10;
}

TEST_F(LookupTest, KnownDataIsKept) {
    // Version-1 records with no number; a processed record without values.
    ScratchFolder probe;
    const std::string scenario = writeScenario(probe, R"({"song_response": {"version": 1},
                   "songs": [{"match": {"title": "Tentative"},
                              "record": {"version": 1, "flags": 1}},
                             {"match": {"any": true},
                              "record": {"version": 1, "processed": true,
                                         "analysis": )" + analysisJson(7) +
                                                          "}}]}");
    StandinServer server({"--scenario", scenario});
    TransportScope scope(server.port());
    SongParts known(L"A", L"Known", 200);
    // The reply carries no number for this song, and that absence must not reset 77 to zero.
    known.song.serverSongNumber = 77;
    known.setDigest(0x01);
    SongParts tentative(L"A", L"Tentative", 200);
    tentative.setDigest(0x02);
    tentative.song.flags |= Song::Analyzed;
    // The record for this title has no values, so 5 has to survive. A 7 here would mean the other
    // record had been applied to this song.
    tentative.song.analysis[0] = 5;
    EXPECT_TRUE(doMultipleLookups(engine, {&known.song, &tentative.song}, DigestLookup));
    EXPECT_EQ(known.song.serverSongNumber, 77);
    EXPECT_EQ(known.song.analysis[0], 7); // the values still arrive
    EXPECT_EQ(tentative.song.analysis[0], 5);
    EXPECT_EQ(tentative.song.flags & Song::Processed, 0u);
}

// One song is asked about and more records come back. The call still succeeds and the song gets
// 501, as in the plain digest lookup.
TEST_F(LookupTest, RecordsBeyondTheRequestAreDropped) {
    StandinServer server({"--scenario", everyReply(), "--fault", "extra-records"});
    TransportScope scope(server.port());
    SongParts digest(L"A", L"C", 200);
    digest.setDigest(0xaa);
    EXPECT_TRUE(doMultipleLookups(engine, {&digest.song}, DigestLookup));
    EXPECT_EQ(digest.song.serverSongNumber, 501);
}

TEST_F(LookupTest, OrbinLookupsGiveVirtualItemsWhereValuesCame) {
    ScratchFolder probe;
    const std::string scenario =
        writeScenario(probe, R"({"songs": [{"match": {"orbin": "22222222222222222222222222222222"},
                              "record": {"number": 9, "analysis": )" +
                                 analysisJson(40) + "}}]}");
    StandinServer server({"--scenario", scenario});
    TransportScope scope(server.port());
    uint8_t ids[3][16];
    // Fills the identifiers with 0x11, 0x22 and 0x33. The second, written in hex, is the row of 32
    // twos that the scenario matches.
    for (int i = 0; i < 3; ++i)
        memset(ids[i], 0x11 * (i + 1), 16);
    std::vector<std::unique_ptr<Tonvale::VirtualData>> items;
    // The result keeps the order and length of the request: an identifier without values leaves a
    // null entry in its place, so items[1] still belongs to ids[1].
    ASSERT_TRUE(doOrbinLookups({ids[0], ids[1], ids[2]}, items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], nullptr);
    ASSERT_NE(items[1], nullptr);
    EXPECT_EQ(items[1]->analysis[0], 40);
    EXPECT_EQ(items[1]->getDataKind(), 1);
    EXPECT_TRUE(items[1]->isAnalyzed());
    EXPECT_EQ(items[1]->getProfile(), nullptr);
    EXPECT_EQ(items[1]->getProfileType(), 100);
    EXPECT_EQ(items[2], nullptr);
}

// 75 seconds are written as 1:15, and 5 seconds as 0:05 with the seconds padded to two digits. The
// log path is a global, so it is saved first and restored at the end.
TEST(LogJobResult, ElapsedTimeAsMinutesAndSeconds) {
    ScratchFolder folder;
    const std::wstring saved = logFilePath;
    logFilePath = toWideString(folder / "log.txt");
    SongParts parts(L"A", L"B", 10);
    parts.song.fileName = L"track.mp3";
    logJobResult(0, 75, L"Analyzed", parts.song);
    logJobResult(0, 5, L"Fingerprinted", parts.song);
    const std::string text = readFile(folder / "log.txt");
    EXPECT_NE(text.find(" [1:15] Analyzed: track.mp3\n"), std::string::npos);
    EXPECT_NE(text.find(" [0:05] Fingerprinted: track.mp3\n"), std::string::npos);
    logFilePath = saved;
}

} // namespace
