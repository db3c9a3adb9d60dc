// The collector rules that keep a playlist from repeating songs or artists.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
#include "mixing/rejectors.h"

using namespace Tonvale;

namespace {

// Songs by a few artists, each with its own title unless told otherwise.
class Playlist : public ::testing::Test {
protected:
    // The vector holds unique_ptr, so the pointers handed out stay valid as more artists are
    // added. A serverId of 0 stands for no number, and such artists are not joined by it.
    Artist* artist(const wchar_t* name, int32_t serverId = 0) {
        artists.push_back(std::make_unique<Artist>());
        artists.back()->setName(name);
        artists.back()->serverArtistId = serverId;
        return artists.back().get();
    }
    // Without a title the song gets its running number, counted after it was added, so the first
    // is "1" and untitled songs differ from each other. The 240 s and 1 MiB make the minute and
    // megabyte cases easy to count.
    Song* song(Artist* by, const wchar_t* title = nullptr, int16_t seconds = 240) {
        songs.push_back(std::make_unique<Song>());
        Song* made = songs.back().get();
        made->artist = by;
        made->setTitle(title ? title : std::to_wstring(songs.size()).c_str());
        made->duration = seconds;
        made->fileSize = 1 << 20;
        return made;
    }
    // Collects the songs in order through a limit-free collector.
    void fill(SongCollector& collector, std::initializer_list<Song*> list) {
        for (Song* s : list)
            collector.collected.push_back(s);
    }
    bool refuses(SongRejector& rejector, SongCollector& collector, Song* offered,
                 bool* holdBack = nullptr) {
        // keep tells whether a refused song may be offered again. It starts true, so a false in
        // holdBack means the rejector cleared it.
        bool keep = true;
        bool refused = rejector.rejects(&collector, offered, keep);
        if (holdBack) *holdBack = keep;
        return refused;
    }
    std::vector<std::unique_ptr<Artist>> artists;
    std::vector<std::unique_ptr<Song>> songs;
};

} // namespace

// The rejector walks back from the newest song until its budget is spent. In songs, 3 covers the
// three B songs and 4 reaches A. In the Seconds unit the separation is in minutes: 12 are 720 s,
// used up by the three B songs, while 13 leave 60 s over, enough to look at A. The offered song's
// own length counts too, since at 0 s the same 12 minutes reach A.
TEST_F(Playlist, ArtistSeparationInSongsMinutesAndMegabytes) {
    Artist* a = artist(L"A");
    Artist* b = artist(L"B");
    SongCollector collector(100, SongCollector::Songs);
    fill(collector, {song(a), song(b), song(b), song(b)});
    struct Case {
        int separation, unit;
        int16_t offeredSeconds;
        bool refused; // a song by A, which is four songs back
    } cases[] = {
        {1, SongCollector::Songs, 240, false},    {3, SongCollector::Songs, 240, false},
        {4, SongCollector::Songs, 240, true},     {16, SongCollector::Seconds, 240, true},
        {12, SongCollector::Seconds, 240, false}, // 720 s: three songs of 240 s
        {13, SongCollector::Seconds, 240, true},  {12, SongCollector::Seconds, 0, true},
        {3, SongCollector::Bytes, 240, false},    {4, SongCollector::Bytes, 240, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.separation << " unit " << c.unit);
        DuplicateArtistRejector rejector(c.separation, c.unit);
        bool keep = false;
        // The offered song goes into the fixture, not into the collector, so the four collected
        // songs stay the same for each case.
        EXPECT_EQ(refuses(rejector, collector, song(a, nullptr, c.offeredSeconds), &keep),
                  c.refused);
        EXPECT_TRUE(keep); // a refused song may wait for a later turn
        EXPECT_STREQ(rejector.getName().c_str(), L"DuplicateArtistRejector");
    }
    // The last song's artist is refused at any separation.
    DuplicateArtistRejector one(1, SongCollector::Songs);
    EXPECT_TRUE(refuses(one, collector, song(b)));
    // A separation of 0 switches the rule off, even for the last song's artist.
    DuplicateArtistRejector none(0, SongCollector::Songs);
    EXPECT_FALSE(refuses(none, collector, song(b)));
    SongCollector empty(10, SongCollector::Songs);
    EXPECT_FALSE(refuses(one, empty, song(b)));
}

// Two Artist objects with different names count as one when they share a positive server number,
// as with 55. Zero, negative numbers and 3799 are excepted from this.
TEST_F(Playlist, ServerArtistNumbersJoinArtists) {
    struct Case {
        int32_t first, second;
        bool refused;
    } cases[] = {
        {55, 55, true}, {3799, 3799, false}, {0, 0, false}, {-4, -4, false}, {55, 56, false}};
    for (const Case& c : cases) {
        SongCollector collector(100, SongCollector::Songs);
        fill(collector, {song(artist(L"One", c.first)), song(artist(L"Filler"))});
        DuplicateArtistRejector rejector(2, SongCollector::Songs);
        EXPECT_EQ(refuses(rejector, collector, song(artist(L"Two", c.second))), c.refused)
            << c.first;
    }
}

// The installers skip a rule set to 0, but a specific-song rejector is installed even with an
// empty list. Rejectors keep the order of installation, which the index checks rely on.
TEST_F(Playlist, InstallersAndUnknownUnits) {
    SongCollector collector(10, SongCollector::Songs);
    addArtistSeparation(collector, 0, SongCollector::Songs);
    addRandomRejector(collector, 0);
    EXPECT_TRUE(collector.rejectors.empty());
    addArtistSeparation(collector, 1, SongCollector::Bytes);
    addDuplicateSongRejector(collector);
    addSpecificSongRejector(collector, {});
    ASSERT_EQ(collector.rejectors.size(), 3u);
    EXPECT_EQ(collector.rejectors[1]->getName(), L"DuplicateSongRejector");
    EXPECT_EQ(collector.rejectors[2]->getName(), L"SpecificSongRejector");

    // A unit outside songs, minutes and megabytes counts songs.
    Artist* a = artist(L"A");
    Artist* b = artist(L"B");
    // A lies three songs back, so counting in songs means that 3 refuses and 2 does not.
    SongCollector filled(100, SongCollector::Songs);
    fill(filled, {song(a), song(b), song(b)});
    for (int unit : {7, -1}) {
        DuplicateArtistRejector rejector(3, unit);
        EXPECT_TRUE(refuses(rejector, filled, song(a))) << unit;
        DuplicateArtistRejector shorter(2, unit);
        EXPECT_FALSE(refuses(shorter, filled, song(a))) << unit;
    }
    // Huge separations do not overflow the budget.
    DuplicateArtistRejector minutes(2147483647, SongCollector::Seconds);
    // 2147483647 minutes are 128849018820 seconds, beyond a 32-bit integer. The whole list lies
    // within that budget, so A is found.
    EXPECT_TRUE(refuses(minutes, filled, song(a)));

    SongCollector mixRules(10, SongCollector::Songs);
    addMixRejectors(mixRules, 2, 1, SongCollector::Songs);
    ASSERT_EQ(mixRules.rejectors.size(), 3u);
    EXPECT_EQ(mixRules.rejectors[0]->getName(), L"RandomRejector");
    EXPECT_DOUBLE_EQ(static_cast<RandomRejector&>(*mixRules.rejectors[0]).probability, 2.0 / 3);
    EXPECT_EQ(mixRules.rejectors[1]->getName(), L"DuplicateArtistRejector");
    EXPECT_EQ(mixRules.rejectors[2]->getName(), L"DuplicateSongRejector");
    // The formula is v / (v + 1), so 9 gives 0.9; zero and below give 0 and refuse nothing.
    for (auto [variety, probability] : {std::pair{1, 0.5}, {9, 0.9}, {0, 0.0}, {-3, 0.0}})
        EXPECT_DOUBLE_EQ(refusalProbability(variety), probability) << variety;
}

// A repeat is the same song object, the same artist object with an equal title, or a matching
// fingerprint. Titles are compared without case and punctuation, so "hey jude" equals "Hey,
// Jude!". The artist twin has the same name but is another object, so an equal title does not
// count for it.
TEST_F(Playlist, RepeatedSongs) {
    Artist* a = artist(L"A");
    Artist* twin = artist(L"A");
    Song* first = song(a, L"Hey, Jude!");
    Song* other = song(a, L"Let It Be");
    SongCollector collector(10, SongCollector::Songs);
    fill(collector, {first, other});

    // Two files of one recording: matching fingerprints, different titles
    // and artists.
    double values[Fingerprint::valueCount];
    for (double& v : values)
        v = 0.25;
    const int keys[Fingerprint::keyCount] = {1, 5, 7, 9};
    first->fingerprint = std::make_unique<Fingerprint>();
    first->fingerprint->fromValues(values, keys);
    // Title and artist object both differ from the first song's, so only the fingerprint can give
    // this one away.
    Song* copy = song(twin, L"Hey Jude (Remaster)");
    copy->fingerprint = std::make_unique<Fingerprint>(*first->fingerprint);

    struct Case {
        Song* offered;
        bool refused;
    } cases[] = {
        {first, true},                    // the same song again
        {song(a, L"hey jude"), true},     // same artist, equal title
        {song(twin, L"Hey Jude"), false}, // another artist object
        {copy, true},
        {song(a, L"Yesterday"), false},
    };
    DuplicateSongRejector duplicates;
    SpecificSongRejector specific({first, other});
    SongCollector empty(10, SongCollector::Songs);
    for (const Case& c : cases) {
        SCOPED_TRACE(toNarrowString(c.offered->getTitle()));
        bool keep = true;
        EXPECT_EQ(refuses(duplicates, collector, c.offered, &keep), c.refused);
        EXPECT_EQ(keep, !c.refused); // repeats are dropped, not held back
        // The specific rejector reads its own list, not the collector's.
        EXPECT_EQ(refuses(specific, empty, c.offered, &keep), c.refused);
        EXPECT_EQ(keep, !c.refused);
    }
}

// Exempt songs get past the random rejector even at probability 1.0, and a probability below 0
// acts as 0. A random refusal drops the song, while the toggled rejector holds it back for later.
TEST_F(Playlist, RandomAndToggledRejectors) {
    Song* seed = song(artist(L"A"));
    Song* other = song(artist(L"B"));
    SongCollector collector(10, SongCollector::Songs);
    collector.exemptSongs = {seed};
    struct Case {
        double probability;
        int refusedOthers; // of 200 offers
        bool exact;
    } cases[] = {{0, 0, true}, {-1, 0, true}, {1.0, 200, true}, {0.5, 100, false}};
    for (const Case& c : cases) {
        // Seeding rand anew makes each count repeatable and independent of the cases before it. At
        // 0.5 the standard deviation over 200 offers is about 7, so a tolerance of 30 leaves wide
        // room.
        srand(9);
        RandomRejector rejector(c.probability);
        int refused = 0;
        for (int k = 0; k < 200; ++k) {
            bool keep = true;
            EXPECT_FALSE(refuses(rejector, collector, seed)) << "a kept seed";
            if (rejector.rejects(&collector, other, keep)) {
                ++refused;
                EXPECT_FALSE(keep);
            }
        }
        if (c.exact)
            EXPECT_EQ(refused, c.refusedOthers) << c.probability;
        else
            EXPECT_NEAR(refused, c.refusedOthers, 30) << c.probability;
    }

    ToggledSongRejector toggled({seed}, false);
    EXPECT_FALSE(refuses(toggled, collector, seed));
    toggled.on = true;
    bool keep = false;
    EXPECT_TRUE(refuses(toggled, collector, seed, &keep));
    EXPECT_TRUE(keep);
    EXPECT_FALSE(refuses(toggled, collector, other));
    GroupingRejector grouping;
    EXPECT_FALSE(refuses(grouping, collector, seed));
    EXPECT_EQ(grouping.getName(), L"GroupingRejector");
}

// Artists match by server number, 0 excepted, or by name without regard to case, so Nina and NINA
// match. The walk goes back from the newest entry past other artists but ends at the first entry
// that is no artist: in {a, album, b} it checks b, meets the album and does not reach a.
TEST_F(Playlist, ProfileRejectors) {
    Artist* a = artist(L"Nina", 12);
    Artist* sameNumber = artist(L"Someone Else", 12);
    Artist* sameName = artist(L"NINA");
    Artist* unnamed = artist(nullptr);
    Artist* otherUnnamed = artist(nullptr);
    Artist* b = artist(L"Bob");
    Album album;
    struct Case {
        std::vector<ProfileProvider*> collected;
        ProfileProvider* offered;
        bool refused;
    } cases[] = {
        {{a, b}, sameNumber, true},
        {{a, b}, sameName, true},
        {{a, &album, b}, sameName, false}, // the walk stops at the album
        {{b}, sameName, false},
        {{a}, &album, false},            // only artists are compared
        {{unnamed}, otherUnnamed, true}, // both names are ""
        {{artist(L"X", 0)}, artist(L"Y", 0), false},
    };
    DuplicateArtistProfileRejector rejector;
    for (const Case& c : cases) {
        ProfileCollector collector(10);
        collector.collected = c.collected;
        bool keep = true;
        EXPECT_EQ(rejector.isRejected(&collector, c.offered, keep), c.refused);
        EXPECT_TRUE(keep);
    }

    ProfileCollector collector(10);
    // given plays the part that exemptSongs has in a song collector: its entries pass even at
    // probability 1.0.
    collector.given = {a};
    RandomProfileRejector always(1.0);
    bool keep = true;
    EXPECT_FALSE(always.isRejected(&collector, a, keep));
    EXPECT_TRUE(always.isRejected(&collector, b, keep));
    EXPECT_FALSE(keep);
    addRandomProfileRejector(collector, 0);
    EXPECT_TRUE(collector.rejectors.empty());
    addRandomProfileRejector(collector, 1);
    addDuplicateArtistProfileRejector(collector);
    ASSERT_EQ(collector.rejectors.size(), 2u);
    EXPECT_EQ(collector.rejectors[0]->getName(), L"RandomProfileRejector");
    EXPECT_EQ(collector.rejectors[1]->getName(), L"DuplicateArtistProfileRejector");
}
