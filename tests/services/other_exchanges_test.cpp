/*
 * Runs the smaller exchanges with the server, such as genres, artists, discs, music sources,
 * updates and feedback, against a scripted one, and checks both the request sent and what the
 * reply changes. A ScriptedExchange takes a JSON scenario and answers the calls made while it is
 * in scope; its records then show what was sent. Malformed replies are written field by field into
 * a BufferDataOutput and handed over through rawReplyScenario. The batch sizes, the music sources
 * and the feedback queue are shared by the whole process, so tests must leave them as they found
 * them.
 */
#include "services/other_lookups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/genre.h"
#include "library/records/music_source.h"
#include "scripted_exchange.h"
#include "services/feedback_queue.h"
#include "services/job_scheduler.h"
#include "services/transport.h"
#include "services/virtual_data.h"
#include "song_fixtures.h"

using Tonvale::Artist;

namespace {

struct OtherExchangeTest : ::testing::Test {
    Tonvale::Engine engine{nullptr, false, false};
    // Replies overwrite the batch sizes with their hints, and the music sources are loaded only
    // once. Without this a test would depend on the ones that ran before it.
    void TearDown() override {
        genreBatchSize = artistBatchSize = 10;
        resetCDIdeaSources();
        Tonvale::clearMusicSources();
    }
};

// The leading true announces that a profile follows. Value 0 is the caller's and each other value
// is its own index, so a single NaN or infinity can be placed in an otherwise ordinary profile.
void writeProfile(BufferDataOutput& out, double first, int32_t samples) {
    out.writeBoolean(true);
    for (int i = 0; i < Tonvale::analysisValueCount; ++i)
        out.writeDouble(i == 0 ? first : i);
    out.writeInt(samples);
}

// A version-4 artist entry with related numbers.
void writeArtistEntry(BufferDataOutput& out, int32_t number, const std::vector<int32_t>& related,
                      const wchar_t* name) {
    // The fields carry no names or lengths of their own, so their order is the format: leaving one
    // out shifts everything after it. The false is the missing profile, and the related numbers
    // come straight after their count.
    out.writeInt(number);
    out.writeInt(7);
    out.writeBoolean(false);
    out.writeInt(static_cast<int32_t>(related.size()));
    for (int32_t r : related)
        out.writeInt(r);
    out.writeInt(3);
    out.writeUTF(name);
    out.writeUTF(L"");
    out.writeBoolean(false);
}

// The rest of a version-4 entry after its value: the profile, no related
// numbers, the name "B", no identifier.
std::function<void(BufferDataOutput&)> profileThenTail(double first, int32_t samples) {
    // Both values are captured by copy because the function is kept in a table and called long
    // after this one has returned.
    return [first, samples](BufferDataOutput& out) {
        writeProfile(out, first, samples);
        out.writeInt(0);
        out.writeInt(0);
        out.writeUTF(L"B");
        out.writeUTF(L"");
        out.writeBoolean(false);
    };
}

// The count is written as given and is not tied to the entries that follow, so a test can announce
// more than it sends.
void beginArtistReply(BufferDataOutput& out, int32_t count) {
    beginReply(out, "ArtistResponse", 4);
    out.writeInt(0); // data version
    out.writeInt(0); // batch hint
    out.writeInt(0);
    out.writeInt(count);
}

TEST_F(OtherExchangeTest, GenreValuesBatchHintAndDataVersion) {
    Tonvale::Genre* rock = engine.getGenre(L"Rock", nullptr);
    Tonvale::Genre* pop = engine.getGenre(L"Pop", nullptr);
    {
        ScriptedExchange exchange(R"({"genres": {"Rock": [11, 12], "Pop": [21, 22]},
                                      "genre_batch_hint": 5, "server_data_version": 3})");
        EXPECT_TRUE(talkToServerGenres(engine, {rock, pop}));
        // The names go out in the order of the list that was passed in.
        EXPECT_EQ(jsonValue(exchange.records().at(0), "body"), R"({"names": ["Rock", "Pop"]})");
    }
    EXPECT_EQ(genreBatchSize, 5);
    EXPECT_EQ(rock->serverValue1, 11);
    EXPECT_EQ(pop->serverValue2, 22);
    EXPECT_GT(rock->responseTime, 0);
    EXPECT_TRUE(engine.isDirty());
    // A hint of 0 is no hint: the batch size must stay at the 5 from the reply before.
    ScriptedExchange again(R"({"genre_batch_hint": 0})");
    EXPECT_TRUE(talkToServerGenres(engine, {rock}));
    EXPECT_EQ(genreBatchSize, 5);
}

TEST_F(OtherExchangeTest, GenreEntriesBeyondTheRequestOrTheReplyAreNotApplied) {
    // Entries are applied as they are read. With three entries for two genres the third is dropped
    // and the reply still counts as read. A huge count with one entry fills the first genre and
    // then fails at the end of the data, and a negative count applies nothing.
    struct Case {
        const char* name;
        int32_t count;   // announced
        int entriesSent; // present in the reply
        bool read;
        int applied;
    } cases[] = {
        {"more entries than genres", 3, 3, true, 2},
        {"a count no reply can hold", 0x7FFFFFFF, 1, false, 1},
        {"cut inside the second entry", 2, 1, false, 1},
        {"negative count", -1, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tonvale::Engine library(nullptr, false, false);
        Tonvale::Genre* a = library.getGenre(L"A", nullptr);
        Tonvale::Genre* b = library.getGenre(L"B", nullptr);
        BufferDataOutput reply;
        beginReply(reply, "GenreResponse", 1);
        reply.writeInt(0);
        reply.writeInt(0);
        reply.writeInt(c.count);
        for (int i = 0; i < c.entriesSent; ++i) {
            reply.writeInt(100 + i);
            reply.writeInt(200 + i);
        }
        // Only the cut row has a count of 2. Its second entry gets the first of two numbers, and
        // that 5 must not reach the second genre.
        if (c.entriesSent < 2 && c.count == 2) reply.writeInt(5); // half an entry
        ScriptedExchange exchange(rawReplyScenario("GenreRequest", reply));
        EXPECT_EQ(talkToServerGenres(library, {a, b}), c.read);
        EXPECT_EQ(a->serverValue1, c.applied >= 1 ? 100 : 0);
        EXPECT_EQ(b->serverValue1, c.applied >= 2 ? 101 : 0);
    }
}

// Both versions answer from the same scenario, so the differences below come from the version
// alone. Version 2 leaves the old related numbers, the identifier and serverExtra untouched, while
// version 4 sets them.
TEST_F(OtherExchangeTest, ArtistReplyVersionsDecideWhatIsTaken) {
    for (int version : {2, 4}) {
        SCOPED_TRACE(version);
        Tonvale::Engine library(nullptr, false, false);
        Artist* artist = library.getArtist(L"Band", nullptr);
        // The first element is the count, so this is one related number, 99. After a version 4
        // reply the array must read 2, 7, 8.
        artist->setCustomFieldPointer(Artist::FieldRelatedArtists, new int32_t[2]{1, 99});
        ScriptedExchange exchange(
            R"({"artist_response_version": )" + std::to_string(version) +
            R"(, "artist_batch_hint": 4, "server_data_version": 9, "artists": {"Band":
               {"number": 42, "value": 5, "profile": )" +
            analysisJson(1) + R"(, "samples": 12, "related": [7, 8], "bound_value": 6,
               "name": "Band", "identifier": "0102030405060708090a0b0c0d0e0f10"}}})");
        ASSERT_TRUE(talkToServerArtists(library, {artist}));
        // False goes with a request by name; the lookup by number further down sends true.
        EXPECT_EQ(jsonValue(exchange.records().at(0), "flag"), "false");
        EXPECT_EQ(artist->serverArtistId, 42);
        EXPECT_EQ(artist->type, 5u);
        ASSERT_TRUE(artist->serverProfile);
        EXPECT_EQ(artist->serverProfile[0], 1.0);
        // The sample count is kept as a double right behind the 35 profile values.
        EXPECT_EQ(artist->serverProfile[35], 12.0);
        EXPECT_GT(artist->serverTime, 0);
        EXPECT_EQ(artistBatchSize, 4);
        const int32_t* related =
            artist->getCustomFieldPointer<int32_t>(Artist::FieldRelatedArtists);
        ASSERT_NE(related, nullptr);
        if (version == 2) {
            EXPECT_EQ(related[1], 99);
            EXPECT_FALSE(artist->hasArtistId());
            EXPECT_EQ(artist->serverExtra, 0u);
        } else {
            EXPECT_EQ(related[0], 2);
            EXPECT_EQ(related[2], 8);
            EXPECT_TRUE(artist->hasArtistId());
            EXPECT_EQ(artist->artistId[15], 0x10);
            EXPECT_EQ(artist->serverExtra, 6u);
        }
        // Back to the usual size, so the next version has to bring its own hint through.
        artistBatchSize = 10;
    }
}

// Starts with old related numbers and an old profile, so that the reply has something to take
// away. An empty list deletes the numbers, unlike a version 2 reply, which leaves them.
TEST_F(OtherExchangeTest, ArtistRelatedCountZeroRemovesTheNumbersAndNoProfileDropsIt) {
    Artist* artist = engine.getArtist(L"Band", nullptr);
    artist->setCustomFieldPointer(Artist::FieldRelatedArtists, new int32_t[2]{1, 99});
    artist->serverProfile.reset(new double[Artist::serverProfileSize]());
    ScriptedExchange exchange(R"({"artists": {"Band": {"number": 42, "related": []}}})");
    ASSERT_TRUE(talkToServerArtists(engine, {artist}));
    EXPECT_EQ(artist->getCustomField(Artist::FieldRelatedArtists), 0);
    EXPECT_FALSE(artist->serverProfile);
}

// Two kinds of fault are told apart. A count or text that runs past the data ends the reading,
// returns false and drops the second entry whole. A profile with a bad number or a negative sample
// count costs only the profile, and the entry's number is still taken.
TEST_F(OtherExchangeTest, MalformedArtistEntriesStopTheReplyAndKeepWhatCameBefore) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool read;
        int32_t firstNumber, secondNumber;
        bool secondProfile;
        std::function<void(BufferDataOutput&)> second;
    } cases[] = {
        {"related count 0x7FFFFFFF", false, 1, 0, false,
         [](BufferDataOutput& out) {
             out.writeBoolean(false);
             // The largest 32-bit count, followed by a single number. It has to be refused and not
             // used as a size.
             out.writeInt(0x7FFFFFFF);
             out.writeInt(1);
         }},
        {"profile with NaN", true, 1, 2, false, profileThenTail(nan, 3)},
        {"profile with infinity", true, 1, 2, false, profileThenTail(-inf, 3)},
        {"negative sample count", true, 1, 2, false, profileThenTail(1.0, -1)},
        {"finite profile", true, 1, 2, true, profileThenTail(1.0, 4)},
        {"name cut short", false, 1, 0, false,
         [](BufferDataOutput& out) {
             out.writeBoolean(false);
             out.writeInt(0);
             out.writeInt(0);
             // The length of a name of 400 bytes, of which none follow.
             out.writeShort(400);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tonvale::Engine library(nullptr, false, false);
        Artist* a = library.getArtist(L"A", nullptr);
        Artist* b = library.getArtist(L"B", nullptr);
        BufferDataOutput reply;
        beginArtistReply(reply, 2);
        writeArtistEntry(reply, 1, {5}, L"A");
        reply.writeInt(2); // the second entry's number and value
        reply.writeInt(0);
        c.second(reply);
        ScriptedExchange exchange(rawReplyScenario("ArtistRequest", reply));
        EXPECT_EQ(talkToServerArtists(library, {a, b}), c.read);
        // The first entry is complete in each case and must survive whatever is wrong with the
        // second.
        EXPECT_EQ(a->serverArtistId, c.firstNumber);
        EXPECT_EQ(b->serverArtistId, c.secondNumber);
        EXPECT_EQ(b->serverProfile != nullptr, c.secondProfile);
        // An entry that was taken also gets a time, even when its profile was thrown away.
        if (c.secondNumber) {
            EXPECT_GT(b->serverTime, 0);
        }
    }
    // The same related count in the first entry: nothing at all is applied.
    Artist* a = engine.getArtist(L"A", nullptr);
    BufferDataOutput reply;
    beginArtistReply(reply, 1);
    reply.writeInt(1);
    reply.writeInt(0);
    reply.writeBoolean(false);
    reply.writeInt(0x7FFFFFFF);
    ScriptedExchange exchange(rawReplyScenario("ArtistRequest", reply));
    EXPECT_FALSE(talkToServerArtists(engine, {a}));
    EXPECT_EQ(a->serverArtistId, 0);
    // The time stays 0 as well, so an artist whose entry was dropped does not look as if it had
    // been answered.
    EXPECT_EQ(a->serverTime, 0);
}

TEST_F(OtherExchangeTest, NameFromServerIsTheNameOfTheEntry) {
    // The scenario finds an artist asked for by number under # and the number, so 77 has an entry
    // and 78 has none.
    ScriptedExchange exchange(
        R"({"artists": {"#77": {"number": 77, "name": "Found", "bound_value": 1}}})");
    EXPECT_EQ(getNameFromServer(engine, 77), L"Found");
    EXPECT_EQ(jsonValue(exchange.records().at(0), "flag"), "true");
    EXPECT_EQ(jsonValue(exchange.records().at(0), "body"), R"({"numbers": [77]})");
    EXPECT_EQ(getNameFromServer(engine, 78), L"");
}

TEST_F(OtherExchangeTest, DiscSongsAreAppendedAsTheyAreRead) {
    ScriptedExchange exchange(R"({"cd": {"disc-1": [{"title": "One", "year": 1999},
                                                    {"version": 1, "title": "Two"}]}})");
    // The caller owns the descriptions, and getCDInfo adds them in the order of the disc. An entry
    // with a version and one without are both read.
    std::vector<std::unique_ptr<SongDescription>> songs;
    getCDInfo("disc-1", songs);
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0]->title, L"One");
    EXPECT_EQ(songs[0]->year, 1999);
    EXPECT_EQ(songs[1]->title, L"Two");
    EXPECT_EQ(jsonValue(exchange.records().at(0), "header"), "null");
}

TEST_F(OtherExchangeTest, TagFeedbackSendsEveryRow) {
    ScriptedExchange exchange(R"({"ok_response_version": 1})");
    AutoTagsTableRow row;
    row.serverSongNumber = 31;
    row.field = 3;
    row.oldText = L"old";
    row.newText = L"new";
    // A copy that differs only in its field. Both rows must arrive, since the song number and
    // texts alone do not tell them apart.
    AutoTagsTableRow other(row);
    other.field = 8;
    sendTagFeedback({&row, &other});
    EXPECT_EQ(jsonValue(exchange.records().at(0), "body"),
              R"({"rows": [{"field": 3, "new": "new", "number": 31, "old": "old"}, )"
              R"({"field": 8, "new": "new", "number": 31, "old": "old"}]})");
}

TEST_F(OtherExchangeTest, ARequestThatCannotBeBuiltSendsNothing) {
    ScriptedExchange exchange("{}");
    // A text is sent with a two-byte length, so 65,535 bytes is the most it can hold and 70,000
    // letters do not fit.
    Tonvale::Genre* genre = engine.getGenre(std::wstring(70000, L'x').c_str(), nullptr);
    EXPECT_FALSE(talkToServerGenres(engine, {genre}));
    AutoTagsTableRow row;
    // The limit counts bytes, not characters: these 40,000 letters take two bytes each in UTF-8,
    // which makes 80,000.
    row.newText = std::wstring(40000, L'\u00e9');
    sendTagFeedback({&row});
    // Both requests failed while they were being built, so not even a part of one may have gone
    // out.
    EXPECT_TRUE(exchange.records().empty());
}

TEST_F(OtherExchangeTest, UpdateNotesAreJoinedWithBlankLines) {
    {
        ScriptedExchange exchange(R"({"update": {"text": "Version 2", "notes":
            [{"note": "one"}, {"note": "two", "number": 4, "value": 5}, {"note": "three"}]}})");
        // The notes start with text of their own to show that the new ones are appended. The blank
        // line stands only between notes, not before the first or after the last.
        std::wstring text, notes = L"before:";
        EXPECT_TRUE(checkForUpdates(text, notes));
        EXPECT_EQ(text, L"Version 2");
        EXPECT_EQ(notes, L"before:one\n\ntwo\n\nthree");
    }
    ScriptedExchange empty(R"({"update": {"text": "Nothing new"}})");
    std::wstring text, notes;
    // The result says whether there were notes. The text is filled in either way.
    EXPECT_FALSE(checkForUpdates(text, notes));
    EXPECT_EQ(text, L"Nothing new");
    EXPECT_EQ(notes, L"");
}

TEST_F(OtherExchangeTest, MusicSourcesLoadOnceAndAFailureKeepsTheList) {
    Tonvale::MusicSourceList kept;
    // The list that must still be there after the failed load.
    kept.emplace_back(new Tonvale::MusicSource(L"Kept", 1, false));
    Tonvale::replaceMusicSources(std::move(kept));
    {
        // The second source is cut short: nothing of the reply is taken.
        BufferDataOutput reply;
        beginReply(reply, "MusicSourceResponse", 5);
        // The reply announces two sources but holds one whole source and a single byte of the
        // second. The good one must not be taken either: the list is replaced only when the whole
        // reply has been read.
        reply.writeByte(1);
        for (int i = 0; i < 70; ++i)
            reply.writeDouble(0);
        reply.writeInt(2);
        Tonvale::MusicSource(L"New", 2, true).write(reply);
        reply.writeByte(3);
        ScriptedExchange exchange(rawReplyScenario("MusicSourceRequest", reply));
        EXPECT_FALSE(getCDIdeaSources());
        ASSERT_EQ(Tonvale::musicSources()->size(), 1u);
        EXPECT_EQ(Tonvale::musicSources()->at(0)->name, L"Kept");
    }
    ScriptedExchange exchange(R"({"music_sources": [{"id": 5, "name": "Store", "flag": true},
                                                    {"version": 1, "id": 6, "name": "Other"}]})");
    // The failure above did not count as loaded, so this call asks the server again. The next one
    // is answered without a request, which leaves one record for the two calls.
    EXPECT_TRUE(getCDIdeaSources());
    EXPECT_TRUE(getCDIdeaSources());
    EXPECT_EQ(exchange.records().size(), 1u);
    ASSERT_EQ(Tonvale::musicSources()->size(), 2u);
    EXPECT_EQ(Tonvale::findMusicSource(5)->name, L"Store");
    EXPECT_TRUE(Tonvale::findMusicSource(5)->flag);
}

// Follows feedback from the queue to the request. A mix with a virtual seed is not queued at all,
// while a virtual item may still be the song that the feedback is about.
TEST_F(OtherExchangeTest, FeedbackWaitsForTheCloseAndGoesOutOnce) {
    SongParts numbered(L"A", L"One", 200);
    numbered.song.serverSongNumber = 12;
    SongParts unnumbered(L"A", L"Two", 200);
    // A song without a server number can only be described by its analysis values, so it needs
    // some.
    unnumbered.setProcessed();
    Tonvale::VirtualData virtualItem;
    // An easily recognised first value, looked for in the payload at the end.
    virtualItem.analysis[0] = 77;

    BySongs withVirtualSeed;
    withVirtualSeed.addSeed(&numbered.song);
    withVirtualSeed.addSeed(&virtualItem);
    queueFeedback(withVirtualSeed, numbered.song, 1);
    EXPECT_EQ(feedbackQueueLength(), 0);

    BySongs mix;
    mix.addSeed(&numbered.song);
    mix.addSeed(&unnumbered.song);
    queueFeedback(mix, virtualItem, 3);
    EXPECT_EQ(feedbackQueueLength(), 1);

    ScriptedExchange exchange("{}");
    // The first close sends what was queued and empties the queue, so the second finds nothing to
    // send and there is one record.
    closeServerConnection();
    closeServerConnection();
    EXPECT_EQ(feedbackQueueLength(), 0);
    const std::vector<std::string> records = exchange.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonValue(records[0], "class"), "\"FeedbackRequest\"");
    EXPECT_EQ(jsonValue(records[0], "protocol_error"), "null");
    const std::string payload = jsonValue(records[0], "payload");
    // The kind is the last argument given to queueFeedback.
    EXPECT_EQ(jsonValue(payload, "kind"), "3");
    // A song with a server number is sent by that number alone, without its analysis.
    EXPECT_NE(payload.find(R"({"analysis": null, "number": 12})"), std::string::npos);
    // The unnumbered song and the virtual item go by their values.
    EXPECT_NE(payload.find("[100, 101, 102"), std::string::npos);
    EXPECT_NE(payload.find(R"("item": {"analysis": [77, 0)"), std::string::npos);
}

} // namespace
