// Playlist orderings: energy halves, distance chains traced by hand, and the
// varied walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "library/records/profile.h"
#include "mixing/playlist_ordering.h"
#include "tests/mixing/mix_test_library.h"

using namespace mixtest;

namespace {

// Songs on a line: song k sits at k * 10 in every value, so the distance of
// two songs grows with the square of their gap.
struct Line {
    explicit Line(int count) : lib(0) {
        for (int k = 0; k < count; ++k) {
            Song* song = lib.add(k);
            analyse(song, static_cast<int16_t>(10 * k));
        }
    }
    std::vector<Song*> list(std::initializer_list<int> ks) { return lib.songs(ks); }
    MixLibrary lib;
};

bool samePermutation(std::vector<Song*> a, std::vector<Song*> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

} // namespace

TEST(PlaylistOrdering, DistanceChainsTracedByHand) {
    Line line(5);
    const FixedMask first = {1}; // shorter than the list: the rest is free
    const FixedMask allButFirst = {0, 1, 1, 1, 1};
    struct Case {
        std::initializer_list<int> input;
        bool minimise;
        const FixedMask* mask;
        std::vector<int> expected;
    } cases[] = {
        // Greedy from 0: 1, 2, 3 by nearness; no swap improves the line.
        {{0, 3, 1, 4, 2}, true, &first, {0, 1, 2, 3, 4}},
        // Farthest first: 4 from 0, 1 from 4, 3 from 1; every better place
        // is the song's own.
        {{0, 3, 1, 4, 2}, false, &first, {0, 4, 1, 3, 2}},
        // Nothing free to move.
        {{2, 0, 4, 1, 3}, true, &allButFirst, {2, 0, 4, 1, 3}},
    };
    for (unsigned seed : {1u, 7u, 99u})
        for (const Case& c : cases) {
            srand(seed);
            std::vector<Song*> list = line.list(c.input);
            orderByDistance(list, c.minimise, c.mask);
            EXPECT_EQ(numbers(list), c.expected) << seed;
        }

    // Without a mask the chain starts anywhere but still runs along the line.
    for (unsigned seed : {2u, 3u, 4u}) {
        srand(seed);
        std::vector<Song*> list = line.list({3, 0, 4, 2, 1});
        orderByDistance(list, true, nullptr);
        std::vector<int> order = numbers(list);
        for (size_t i = 1; i < order.size(); ++i)
            EXPECT_LE(std::abs(order[i] - order[i - 1]), 2) << seed;
    }
}

TEST(PlaylistOrdering, BestInsertPositionEdges) {
    Line line(5);
    std::vector<Song*> one = line.list({3});
    EXPECT_EQ(bestInsertPosition(one, 0, true, nullptr), 0);
    // Song 2 at the end of 0 4 1 3 2 costs 4, -8, -4, -2 and 1 (its own
    // place) in the five places.
    std::vector<Song*> list = line.list({0, 4, 1, 3, 2});
    EXPECT_EQ(bestInsertPosition(list, 4, true, nullptr), 1);
    EXPECT_EQ(bestInsertPosition(list, 4, false, nullptr), 0);
    const FixedMask all = {1, 1, 1, 1, 1};
    EXPECT_EQ(bestInsertPosition(list, 4, true, &all), 4);
    const FixedMask shortMask = {1, 1};
    EXPECT_EQ(bestInsertPosition(list, 4, true, &shortMask), 2);
    EXPECT_EQ(bestInsertPosition(list, 7, true, nullptr), 7) << "out of range stays";
    // In 0 4 2, song 2 costs 4 in front and 4 in its own place: the front
    // wins the tie.
    std::vector<Song*> tie = line.list({0, 4, 2});
    EXPECT_EQ(bestInsertPosition(tie, 2, false, nullptr), 0);
}

TEST(PlaylistOrdering, EnergyAlternatesHighAndLow) {
    MixLibrary lib(5);
    for (int k = 0; k < 5; ++k)
        analyse(lib.song(k), static_cast<int16_t>(100 * k));
    srand(4);
    std::vector<Song*> songs = lib.songs({0, 1, 2, 3, 4});
    orderByEnergy(songs);
    ASSERT_TRUE(samePermutation(songs, lib.songs({0, 1, 2, 3, 4})));
    std::vector<int> order = numbers(songs);
    for (size_t i : {0u, 2u, 4u})
        EXPECT_GE(order[i], 2) << i;
    for (size_t i : {1u, 3u})
        EXPECT_LT(order[i], 2) << i;
    EXPECT_DOUBLE_EQ(energyScore(lib.song(3)), 1200);
    lib.song(3)->flags &= ~Song::Analyzed;
    EXPECT_DOUBLE_EQ(energyScore(lib.song(3)), 0);
    EXPECT_DOUBLE_EQ(energyScore(static_cast<const Profile*>(nullptr)), 0);
}

TEST(PlaylistOrdering, VariedWalkAlternatesClustersAndPutsUnanalysedLast) {
    MixLibrary lib(8);
    for (int k = 0; k < 6; ++k)
        analyse(lib.song(k), static_cast<int16_t>(k < 3 ? 0 : 100));
    lib.song(6)->flags &= ~Song::Analyzed;
    lib.song(7)->flags &= ~Song::Analyzed;
    // The second pick always leaves the first one's cluster (the threshold
    // is then the mean of four draws, at least two from the other cluster);
    // over many runs the walk changes cluster far more often than a shuffle.
    int walkChanges = 0, shuffleChanges = 0;
    auto changes = [](const std::vector<int>& order) {
        int count = 0;
        for (size_t i = 1; i < 6; ++i)
            count += (order[i] < 3) != (order[i - 1] < 3);
        return count;
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        srand(seed);
        std::vector<Song*> songs = lib.songs({0, 6, 1, 2, 3, 7, 4, 5});
        orderVaried(songs, false);
        ASSERT_TRUE(samePermutation(songs, lib.songs({0, 1, 2, 3, 4, 5, 6, 7})));
        std::vector<int> order = numbers(songs);
        EXPECT_NE(order[0] < 3, order[1] < 3) << seed;
        EXPECT_GE(order[6], 6);
        EXPECT_GE(order[7], 6);
        walkChanges += changes(order);
        std::vector<Song*> shuffled = lib.songs({0, 1, 2, 3, 4, 5});
        orderSongs(shuffled, ShuffleOrder);
        shuffleChanges += changes(numbers(shuffled));
    }
    EXPECT_GT(walkChanges, shuffleChanges + 20) << walkChanges << " vs " << shuffleChanges;
    // Two analysed songs: everything is shuffled together.
    MixLibrary few(5);
    for (int k = 2; k < 5; ++k)
        few.song(k)->flags &= ~Song::Analyzed;
    std::vector<Song*> songs = few.songs({0, 1, 2, 3, 4});
    orderVaried(songs, true);
    EXPECT_TRUE(samePermutation(songs, few.songs({0, 1, 2, 3, 4})));
}

TEST(PlaylistOrdering, KindsAndMissingProfiles) {
    MixLibrary lib(3);
    std::vector<Song*> three = lib.songs({0, 1, 2});
    EXPECT_FALSE(orderSongs(three, 4));
    EXPECT_EQ(three, lib.songs({0, 1, 2}));
    std::vector<Song*> two = lib.songs({0, 1});
    EXPECT_TRUE(orderSongs(two, 4));
    EXPECT_TRUE(samePermutation(two, lib.songs({0, 1})));
    for (int kind : {0, 1, 2, 3, 5}) {
        std::vector<Song*> list = lib.songs({0, 1, 2});
        EXPECT_TRUE(orderSongs(list, kind)) << kind;
        EXPECT_TRUE(samePermutation(list, lib.songs({0, 1, 2}))) << kind;
    }
    EXPECT_DOUBLE_EQ(distanceSquared(lib.song(0)->artist, lib.song(1)->artist), 1e12);
}
