// Library statistics, profiles built from them and the analysis helpers.

#include <gtest/gtest.h>

#include <cmath>

#include "library/model/engine_statistics.h"
#include "library/records/profile.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// n analysed songs alternating between two value levels, spread over the
// given numbers of artists and albums, plus one song that is not analysed.
void fill(Engine& engine, int analysed, int artists, int albums) {
    // Two names each, so the numbers of artists and albums passed in must be 1 or 2.
    const wchar_t* artistNames[] = {L"A", L"B"};
    const wchar_t* albumNames[] = {L"X", L"Y"};
    // The loop runs one past the number of analysed songs, and that last song stays without
    // analysis. With two artists, even songs go to A with value 20 and odd ones to B with value
    // 10.
    for (int k = 0; k <= analysed; ++k) {
        std::wstring file = std::to_wstring(k) + L".mp3";
        Song* song = addSong(
            engine, {L"/m", file.c_str(), L"T", artistNames[k % artists], albumNames[k % albums]});
        if (k < analysed) analyse(song, k % 2 ? 10 : 20);
    }
}

} // namespace

TEST(EngineStatisticsTest, OwnStatisticsFromOneHundredSongs) {
    struct Case {
        // The library's own statistics need at least 100 analysed songs, more than one artist and
        // more than one album. Each failing case misses the limit in at least one of these.
        int analysed, artists, albums;
        bool own;
    } cases[] = {
        {99, 2, 2, false},  {100, 2, 2, true}, {100, 1, 2, false},
        {100, 2, 1, false}, {0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.analysed);
        Engine engine(nullptr, false, false);
        fill(engine, c.analysed, c.artists, c.albums);
        engine.updateStatistics();
        if (c.own) {
            for (int i = 0; i < statisticsValueCount; ++i) {
                EXPECT_DOUBLE_EQ(engine.means[i], 15);
                // Every value lies 5 from the mean of 15, so the squares add up to 100 * 25.
                // Dividing by 99, one less than the number of songs, gives the sample deviation.
                EXPECT_DOUBLE_EQ(engine.deviations[i], std::sqrt(100 * 25 / 99.0));
            }
        } else {
            // The built-in tables, entry by entry as published.
            const struct {
                int i;
                double mean, deviation;
            } pinned[] = {
                {0, -25404.99904559637, 4709.235558},    {4, -523.6944597393743, 13322.002378},
                {11, 14686.942358216, 7900.624274},      {17, -19707.154990954143, 2915.498047},
                {18, -21084.068344738982, 10847.497438}, {29, -1273.0847426518787, 5299.885486},
                {34, -32127.42196701539, 2814.583278},
            };
            for (const auto& p : pinned) {
                // Compared exactly, because these are constants that are copied and not computed.
                EXPECT_EQ(engine.means[p.i], p.mean) << p.i;
                EXPECT_EQ(engine.deviations[p.i], p.deviation) << p.i;
            }
        }
        // Profiles follow the statistics: artist A holds the songs of value 20.
        Artist* a = engine.findArtist(L"A");
        if (c.analysed >= 6) {
            ASSERT_NE(a->profile, nullptr);
            // With two artists A has only songs of value 20; with one artist it has both levels,
            // which average 15. The profile value is the distance from the library mean in units
            // of the deviation.
            double expected =
                ((c.artists == 2 ? 20.0 : 15.0) - engine.means[4]) / engine.deviations[4];
            EXPECT_NEAR(a->profile->values[4], expected, 1e-12);
            // A gets the even songs, so the half is rounded up: 99 analysed songs give (99 + 1) /
            // 2 = 50.
            EXPECT_EQ(a->profile->count, c.artists == 2 ? (c.analysed + 1) / 2 : c.analysed);
            for (auto& album : engine.albums)
                EXPECT_NE(album->profile, nullptr);
        } else {
            EXPECT_EQ(a->profile, nullptr);
        }
    }
    const struct {
        int i;
        double weight;
    } weights[] = {{0, 0.6155}, {10, 0.5665}, {11, 0.683}, {22, 0.2577}, {32, 0.6981}};
    for (const auto& w : weights)
        EXPECT_EQ(analysisWeights[w.i], w.weight) << w.i;
}

TEST(EngineStatisticsTest, MakeProfile) {
    Engine engine(nullptr, false, false);
    for (int i = 0; i < statisticsValueCount; ++i) {
        engine.means[i] = 10;
        // Slot 3 has no deviation. Its profile value must come out as 0 and not as a division by
        // zero.
        engine.deviations[i] = i == 3 ? 0 : 2;
    }
    std::vector<std::unique_ptr<Song>> owned;
    std::vector<Song*> songs;
    for (int k = 0; k < 8; ++k) {
        owned.push_back(std::make_unique<Song>());
        songs.push_back(owned.back().get());
    }
    for (int k = 0; k < 5; ++k)
        analyse(songs[k], 14);

    EXPECT_EQ(engine.makeProfile(songs, 6), nullptr); // 5 of 8 analysed
    auto profile = engine.makeProfile(songs, 5);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->count, 5);
    // (14 - 10) / 2 = 2, with the three songs that lack analysis left out of the average.
    EXPECT_EQ(profile->values[0], 2);
    EXPECT_EQ(profile->values[3], 0); // zero deviation

    // Means equal to the library's give no profile.
    for (int k = 0; k < 5; ++k)
        analyse(songs[k], 10);
    EXPECT_EQ(engine.makeProfile(songs, 2), nullptr);
    // No analysed item at all, even with no minimum.
    std::vector<MusicData*> none = {songs[6], nullptr};
    EXPECT_EQ(engine.makeProfile(none, 0), nullptr);

    double values[statisticsValueCount];
    for (double& v : values)
        v = 12;
    // Ready-made averages go through the same scaling, (12 - 10) / 2 = 1, and the given count is
    // taken over unchanged.
    auto server = engine.makeProfileFromValues(values, 40);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->count, 40);
    EXPECT_EQ(server->values[0], 1);
    EXPECT_EQ(server->values[3], 0);
    EXPECT_EQ(engine.makeProfileFromValues(nullptr, 3), nullptr);
}

TEST(EngineStatisticsTest, AverageAnalysis) {
    // The average is cut towards zero: 3 / 2 gives 1 and -3 / 2 gives -1. The cases at the limits
    // need a sum wider than 16 bits, since 32767 + 32767 does not fit. An empty list fails even
    // with a minimum of 0.
    struct Case {
        std::vector<int16_t> values;
        int minimum;
        bool ok;
        int16_t average;
    } cases[] = {
        {{1, 2}, 2, true, 1},
        {{-1, -2}, 2, true, -1},
        {{32767, 32767}, 1, true, 32767},
        {{-32768, -32767}, 1, true, -32767},
        {{5}, 2, false, 99},
        {{}, 0, false, 99},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<Song>> owned;
        std::vector<Song*> songs;
        for (int16_t v : c.values) {
            owned.push_back(std::make_unique<Song>());
            analyse(owned.back().get(), v);
            songs.push_back(owned.back().get());
        }
        owned.push_back(std::make_unique<Song>()); // not analysed: ignored
        songs.push_back(owned.back().get());
        // Filled with 99 beforehand, so the failing cases can show that the output is left
        // untouched.
        int16_t out[35];
        for (int16_t& v : out)
            v = 99;
        EXPECT_EQ(averageAnalysis(out, songs, c.minimum), c.ok);
        EXPECT_EQ(out[0], c.average);
        EXPECT_EQ(out[34], c.average);
    }
}

TEST(EngineStatisticsTest, AnalysisDistance) {
    Song a, b;
    EXPECT_EQ(analysisDistance(a, a), 0);
    b.analysis[0] = 32767;
    // Only value 0 differs, so the distance is a single term: the difference times its weight,
    // squared. No square root is taken.
    EXPECT_EQ(analysisDistance(a, b), (32767 * 0.6155) * (32767 * 0.6155));
    b.analysis[33] = 100; // values 33 and 34 take no part
    b.analysis[34] = -100;
    EXPECT_EQ(analysisDistance(a, b), (32767 * 0.6155) * (32767 * 0.6155));

    // Far items stop adding terms past 1.6e10.
    Song low, high;
    double full = 0;
    for (int i = 0; i < 35; ++i) {
        low.analysis[i] = -32768;
        high.analysis[i] = 32767;
    }
    // The full sum over all weighted values, for comparison. The first term alone is about 1.63e9,
    // so the limit of 1.6e10 is passed only after several terms.
    for (int i = 0; i < analysisWeightCount; ++i)
        full += (65535 * analysisWeights[i]) * (65535 * analysisWeights[i]);
    double d = analysisDistance(low, high);
    // The sum that passed the limit is returned as it is, not cut back to the limit, so it lies
    // between the limit and the full sum.
    EXPECT_GT(d, 1.6e10);
    EXPECT_LT(d, full);
}

TEST(EngineStatisticsTest, SameArtistAndTitle) {
    Artist one, other;
    one.setName(L"Band");
    // Same name but another object: artists are compared by identity, so c does not match a
    // despite its equal title.
    other.setName(L"Band");
    Song a, b, c;
    a.artist = b.artist = &one;
    c.artist = &other;
    a.setTitle(L"Hey, Jude!");
    // Titles match without regard to case and punctuation, so this equals "Hey, Jude!".
    b.setTitle(L"hey jude");
    c.setTitle(L"Hey Jude");
    EXPECT_TRUE(sameArtistAndTitle(a, b));
    EXPECT_FALSE(sameArtistAndTitle(a, c));
    b.setTitle(L"Hey Judy");
    EXPECT_FALSE(sameArtistAndTitle(a, b));
    Song loneA, loneB;
    // Two songs without artist and title do not count as the same, although their fields are
    // equal.
    EXPECT_FALSE(sameArtistAndTitle(loneA, loneB));

    for (int k = 0; k < 100; ++k) {
        double r = randomUnit();
        EXPECT_GE(r, 0);
        // Both ends of the range are accepted, so callers must not rely on the result being below
        // 1.
        EXPECT_LE(r, 1);
    }
}
