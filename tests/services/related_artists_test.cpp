/*
 * Runs the related-artist services on a small in-memory engine and checks which artists and
 * numbers come out. The fixture fills engine.artists with library artists and engine.serverArtists
 * with artists known only from the server, each with a server number and an optional list of
 * related numbers. The tests build the pending list, send it in batches, read replies, walk the
 * relations and make playlists of them. The pending list and the batch size are globals, so
 * TearDown puts them back.
 */
#include "services/related_artists.h"

#include <gtest/gtest.h>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/records/engine_listener.h"
#include "scripted_exchange.h"
#include "services/job_scheduler.h"

using Tonvale::Artist;

namespace {

struct RelatedArtistTest : ::testing::Test {
    Tonvale::Engine engine{nullptr, false, false};

    Artist* artist(const wchar_t* name, int32_t number, std::vector<int32_t> related = {}) {
        Artist* made = engine.getArtist(name, nullptr);
        made->serverArtistId = number;
        setRelated(*made, related);
        return made;
    }
    // The entry belongs to engine.serverArtists, so the returned pointer holds only while the
    // entry stays there. Growth of the vector moves the unique_ptr, not the artist, but
    // getLookupList can drop duplicates.
    Artist* serverOnly(const wchar_t* name, int32_t number, std::vector<int32_t> related = {}) {
        std::unique_ptr<Artist> made(new Artist());
        made->setName(name);
        made->serverArtistId = number;
        made->flags |= serverOnlyArtistFlag;
        setRelated(*made, related);
        engine.serverArtists.push_back(std::move(made));
        return engine.serverArtists.back().get();
    }
    // Stores the counted form of the field: slot 0 holds the number of ids and the ids follow, so
    // {20, 3799} becomes {2, 20, 3799}. An empty list leaves the field unset instead of storing a
    // zero count.
    static void setRelated(Artist& a, const std::vector<int32_t>& related) {
        if (related.empty()) return;
        int32_t* ids = new int32_t[related.size() + 1];
        ids[0] = static_cast<int32_t>(related.size());
        std::copy(related.begin(), related.end(), ids + 1);
        a.setCustomFieldPointer(Artist::FieldRelatedArtists, ids);
    }
    void TearDown() override {
        pendingArtistNumbers.clear();
        artistBatchSize = 10;
    }
};

std::vector<std::wstring> names(const std::vector<Artist*>& artists) {
    std::vector<std::wstring> out;
    for (const Artist* a : artists)
        out.emplace_back(a->getName());
    return out;
}

TEST_F(RelatedArtistTest, LookupListHoldsUnknownPositiveNumbersOnce) {
    // From A's list, 20 is held by a server artist, 0 and -5 are not positive and 10 is A itself,
    // so only 30 is pending. B repeats 30 and adds 40.
    artist(L"A", 10, {20, 0, -5, 10, 30, 20});
    artist(L"B", 11, {30, 40});
    serverOnly(L"Twenty", 20);
    serverOnly(L"Copy of A", 10);
    serverOnly(L"Twenty again", 20);
    EXPECT_TRUE(getLookupList(engine));
    EXPECT_EQ(pendingArtistNumbers, (std::vector<int32_t>{30, 40}));
    // "Copy of A" goes because the library already has number 10, and "Twenty again" because the
    // first 20 is kept.
    ASSERT_EQ(engine.serverArtists.size(), 1u);
    EXPECT_STREQ(engine.serverArtists[0]->getName(), L"Twenty");
    pendingArtistNumbers = {1};
    artist(L"C", 0, {11, 20});
    engine.artists.clear();
    EXPECT_FALSE(getLookupList(engine));
}

TEST_F(RelatedArtistTest, PumpingSendsBatchesFromTheEndOfTheList) {
    ScriptedExchange exchange("{}");
    for (int32_t n = 1; n <= 25; ++n)
        pendingArtistNumbers.push_back(n);
    EXPECT_TRUE(pumpArtistLookups(engine));
    EXPECT_TRUE(pumpArtistLookups(engine));
    // The third call still sends the last five numbers; false means that none are left afterwards.
    // The fourth finds the list empty and sends nothing, hence three records.
    EXPECT_FALSE(pumpArtistLookups(engine));
    EXPECT_FALSE(pumpArtistLookups(engine));
    const std::vector<std::string> records = exchange.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(jsonValue(records[0], "body"),
              R"({"numbers": [25, 24, 23, 22, 21, 20, 19, 18, 17, 16]})");
    EXPECT_EQ(jsonValue(records[2], "body"), R"({"numbers": [5, 4, 3, 2, 1]})");
}

TEST_F(RelatedArtistTest, OnlyNumberedNamedAnswersJoinTheServerList) {
    ScriptedExchange exchange(R"({"artists": {
        "#5": {"number": 5, "name": "Five", "related": [6, 7], "profile": )" +
                              analysisJson(0) + R"(},
        "#6": {"number": 0, "name": "Zero"},
        "#7": {"number": 7, "name": ""},
        "#8": {"number": 8, "name": "Eight"}}})");
    EXPECT_TRUE(getArtistsFromServer(engine, {5, 6, 7, 8}));
    // Number 0 and an empty name each drop one answer without ending the reading, so 8 still
    // arrives after them.
    ASSERT_EQ(engine.serverArtists.size(), 2u);
    const Artist& five = *engine.serverArtists[0];
    EXPECT_STREQ(five.getName(), L"Five");
    EXPECT_EQ(five.serverArtistId, 5);
    EXPECT_NE(five.flags & serverOnlyArtistFlag, 0u);
    EXPECT_GT(five.serverTime, 0);
    EXPECT_TRUE(five.serverProfile);
    EXPECT_EQ(five.getCustomFieldPointer<int32_t>(Artist::FieldRelatedArtists)[2], 7);
    EXPECT_STREQ(engine.serverArtists[1]->getName(), L"Eight");
    EXPECT_EQ(findArtistByServerId(engine, 8), engine.serverArtists[1].get());
    EXPECT_TRUE(engine.isDirty());
}

TEST_F(RelatedArtistTest, AnEntryForAnotherNumberStopsTheReading) {
    BufferDataOutput reply;
    beginReply(reply, "ArtistResponse", 3);
    reply.writeInt(0);
    reply.writeInt(0);
    reply.writeInt(0);
    // Three entries follow. Answers are matched to the request by position: 5 fits, but the second
    // place asks for 6 and holds 9, so reading ends there and the later 6 is not taken either.
    reply.writeInt(3);
    for (int32_t number : {5, 9, 6}) {
        reply.writeInt(number);
        reply.writeInt(0);
        reply.writeBoolean(false);
        reply.writeInt(0);
        reply.writeInt(0);
        reply.writeUTF(L"Name");
        reply.writeUTF(L"");
    }
    ScriptedExchange exchange(rawReplyScenario("ArtistIDRequest", reply));
    EXPECT_TRUE(getArtistsFromServer(engine, {5, 6, 7}));
    ASSERT_EQ(engine.serverArtists.size(), 1u);
    EXPECT_EQ(engine.serverArtists[0]->serverArtistId, 5);
}

TEST_F(RelatedArtistTest, WalksFindLibraryArtistsWithinTheHops) {
    Artist* a = artist(L"A", 10, {20, 3799});
    Artist* twin = artist(L"A twin", 10);
    artist(L"Beyond", 30);
    artist(L"Behind 3799", 40);
    serverOnly(L"Server twenty", 20, {30});
    serverOnly(L"Unwalked", 3799, {40});
    Artist* nobody = artist(L"Nobody", 0, {10});

    std::vector<Artist*> out;
    // Zero hops still finds artists that share the start's own number, but not the start itself.
    getRelatedArtists(engine, *a, 0, out);
    EXPECT_EQ(names(out), (std::vector<std::wstring>{L"A twin"}));
    out.clear();
    getRelatedArtists(engine, *a, 2, out);
    // The server-only artist is walked through but not kept; 3799 stops.
    EXPECT_EQ(names(out), (std::vector<std::wstring>{L"A twin", L"Beyond"}));
    out.clear();
    getRelatedArtists(engine, *nobody, 5, out);
    EXPECT_TRUE(out.empty());
    out.clear();
    getRelatedArtists(engine, *twin, 1, out);
    EXPECT_EQ(names(out), (std::vector<std::wstring>{L"A"}));

    std::vector<int32_t> ids;
    // The ids begin with the artist's own number and go outward hop by hop. 3799 is listed, but
    // its related 40 is not, because the walk does not go past it.
    collectRelatedArtistIds(engine, *a, 2, ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{10, 20, 3799, 30}));
}

struct PlaylistCounter : Tonvale::EngineListener {
    int added = 0;
    void* argument = nullptr;
    void playlistAdded(Tonvale::Engine*, Tonvale::UserPlaylist*, void* context) override {
        ++added;
        argument = context;
    }
};

TEST_F(RelatedArtistTest, AClusterListsEachArtistsSongsOnce) {
    PlaylistCounter listener;
    Tonvale::Engine library(&listener, false, false);
    std::swap(engine.artists, library.artists);
    Artist* a = artist(L"A", 10, {11});
    Artist* twin = artist(L"A2", 10);
    Artist* b = artist(L"B", 11, {10});
    artist(L"Loner", 50);
    // The artist helper fills the fixture's engine, so this swap hands the finished artists to the
    // library that has the listener.
    std::swap(engine.artists, library.artists);

    Tonvale::Album album;
    Tonvale::Song songs[3];
    Artist* owners[3] = {a, twin, b};
    for (int i = 0; i < 3; ++i) {
        songs[i].artist = owners[i];
        album.songs.push_back(&songs[i]);
        owners[i]->addAlbum(&album);
    }
    int argument = 0;
    buildArtistClusters(library, &argument);
    // A, A2 and B reach one another yet share one playlist, and Loner, which has no relations,
    // gets none.
    EXPECT_EQ(listener.added, 1);
    EXPECT_EQ(listener.argument, &argument);
    ASSERT_EQ(library.userPlaylists.size(), 1u);
    Tonvale::UserPlaylist& cluster = *library.userPlaylists[0];
    EXPECT_STREQ(cluster.getName(), L"Cluster");
    EXPECT_GT(cluster.creationTime, 0);
    std::vector<Tonvale::Song*> listed;
    cluster.getSongs(listed, nullptr);
    // A's walk meets A2 twice and B once; A itself is not in it.
    EXPECT_EQ(listed, (std::vector<Tonvale::Song*>{&songs[1], &songs[2]}));
}

} // namespace
