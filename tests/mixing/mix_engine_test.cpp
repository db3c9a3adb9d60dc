// Plain mixes, pool mixes, the remembered mix and its regeneration.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "library/model/by_songs.h"
#include "library/model/list_generator.h"
#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "mixing/mix_engine.h"
#include "mixing/mix_entries.h"
#include "tests/mixing/mix_test_library.h"

using namespace mixtest;

namespace {

// Scores each song by a table; songs not listed are far.
class TableDistance : public SongDistance {
public:
    explicit TableDistance(std::map<MusicData*, double> table) : table(std::move(table)) {}
    double getDistance(MusicData* item) override {
        auto found = table.find(item);
        return found == table.end() ? farSongDistance : found->second;
    }
    const char* getName() const override { return "TableDistance"; }
    std::map<MusicData*, double> table;
};

// Null when no list is remembered or it is of another kind, so the pool test asserts the result
// before it reads the seeds.
BySongs* lastMix() {
    return dynamic_cast<BySongs*>(currentListGenerator());
}

} // namespace

// The bound is exclusive: a score of exactly 1.6e10 is cut and the next smaller double stays. NaN
// compares false with every number, so a cut that only dropped scores at or above the bound would
// let it through. The survivors come nearest first, song 3 with 5 and then song 1.
TEST(MixEngine, TheCutAtFarScoresDropsNaN) {
    MixLibrary lib(5);
    MixEngine mix(10, SongCollector::Songs);
    mix.addEngine(&lib.engine);
    TableDistance distance({{lib.song(0), 1.6e10},
                            {lib.song(1), std::nextafter(1.6e10, 0.0)},
                            {lib.song(2), std::numeric_limits<double>::quiet_NaN()},
                            {lib.song(3), 5},
                            {lib.song(4), farSongDistance}});
    EXPECT_TRUE(mix.collect(nullptr, distance, mix.collector));
    EXPECT_EQ(numbers(mix.collector.collected), (std::vector<int>{3, 1}));
}

TEST(MixEngine, OneSeedKeptFirstAndNeverRefusedAtRandom) {
    MixLibrary lib(30);
    // Several random seeds, because a single one could leave song 12 in place by luck. The name
    // check in the loop makes sure a random rejector was really installed.
    for (unsigned seed : {1u, 2u, 3u}) {
        srand(seed);
        MixEngine mix;
        mix.addEngine(&lib.engine);
        mix.mix(lib.items({12}), nullptr, 0, 1, 5, SongCollector::Songs, true, 0, 0);
        ASSERT_EQ(mix.collector.collected.size(), 5u) << seed;
        EXPECT_EQ(mix.collector.collected[0], lib.song(12));
        EXPECT_EQ(mix.collector.rejectors[0]->getName(), L"RandomRejector");
    }
    // Without variety the nearest songs come in order.
    MixEngine plain;
    plain.addEngine(&lib.engine);
    plain.mix(lib.items({12}), nullptr, 0, 0, 4, SongCollector::Songs, false, 0, 0);
    // Songs 11 and 13 are equally far from 12, and the lower number leads; for the same reason
    // song 10 takes the last place ahead of 14.
    EXPECT_EQ(numbers(plain.collector.collected), (std::vector<int>{12, 11, 13, 10}));
}

TEST(MixEngine, TheSameRandomSeedGivesTheSameMix) {
    MixLibrary lib(60);
    auto run = [&](unsigned seed) {
        // The mix draws from the global generator, so it is set anew before each run; otherwise
        // the second run would go on from where the first one stopped.
        srand(seed);
        std::vector<Song*> out;
        mixSongs(&lib.engine, lib.items({10, 40}), out, nullptr, 0, 3, 12, SongCollector::Songs,
                 false, false, 0, 0);
        return numbers(out);
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_EQ(run(5).size(), 12u);
}

TEST(MixEngine, SeveralSeedsAreCappedOneByOneThenShuffledAndCut) {
    MixLibrary lib(60);
    srand(11);
    MixEngine mix(6, SongCollector::Songs);
    mix.addEngine(&lib.engine);
    mix.mix(lib.items({5, 50}), nullptr, 0, 0, 6, SongCollector::Songs, true, 0, 0);
    // Each seed's own collection holds its six nearest songs.
    std::set<int> nearest = {2, 3, 4, 5, 6, 7, 8, 47, 48, 49, 50, 51, 52, 53};
    ASSERT_EQ(mix.collector.collected.size(), 6u);
    for (int k : numbers(mix.collector.collected))
        EXPECT_TRUE(nearest.count(k)) << k;

    MixEngine none(6, SongCollector::Songs);
    none.addEngine(&lib.engine);
    none.mix({}, nullptr, 0, 0, 6, SongCollector::Songs, false, 0, 0);
    EXPECT_TRUE(none.collector.collected.empty());
}

TEST(MixEngine, CancellingTheFirstSeedsCollectionDropsItsSongs) {
    MixLibrary lib(40);
    // Only the third question, which falls in the first walk, cancels.
    struct Once : EngineListener {
        int asked = 0;
        // True for a single call, so the collection for seed 35 runs to its end. A listener that
        // went on answering true would cancel that one too.
        bool isCancelled(void*) override { return ++asked == 3; }
    } once;
    lib.engine.listener = &once;
    MixEngine mix(4, SongCollector::Songs);
    mix.addEngine(&lib.engine);
    mix.mix(lib.items({2, 35}), nullptr, 0, 0, 4, SongCollector::Songs, false, 0, 0);
    EXPECT_EQ(mix.collector.collected.size(), 4u);
    // The four songs nearest to seed 35 lie well above 30 and those near seed 2 far below, so any
    // song left over from the cancelled walk would show.
    for (int k : numbers(mix.collector.collected))
        EXPECT_GE(k, 30) << k;
    // The listener is declared after the library and destroyed before it, so it is detached while
    // both still exist.
    lib.engine.listener = nullptr;
}

TEST(MixEngine, ProfileWeightChoosesTheDistance) {
    MixLibrary lib(2);
    std::vector<double> values(35, 0.5);
    Profile profile(values.data(), 35);
    // A weight of 0 ignores even a profile that is given; it takes both a weight and a profile to
    // bring the profile in.
    EXPECT_STREQ(songDistanceFor(lib.song(0), 0, &profile)->getName(), "BasicSongDistance");
    EXPECT_STREQ(songDistanceFor(lib.song(0), 5, &profile)->getName(), "DistanceWithProfile");
    // Neither a profile given nor one of its own.
    EXPECT_STREQ(songDistanceFor(lib.song(0), 5, nullptr)->getName(), "BasicSongDistance");
}

// A pool of fewer than five songs is used whole and left as it was. From five on, four songs are
// moved out as seeds: a pool of 5 keeps 1, a pool of 9 keeps 5.
TEST(MixPools, DrawsAndWhatIsRemembered) {
    struct Case {
        int poolSize;
        size_t seeds, left;
    } cases[] = {{3, 3, 3}, {4, 4, 4}, {5, 4, 1}, {9, 4, 5}};
    for (const Case& c : cases) {
        std::vector<Song*> pool(static_cast<size_t>(c.poolSize));
        MixLibrary lib(c.poolSize);
        for (int k = 0; k < c.poolSize; ++k)
            pool[static_cast<size_t>(k)] = lib.song(k);
        std::vector<Song*> before = pool;
        std::vector<Song*> seeds = drawPoolSeeds(pool);
        EXPECT_EQ(seeds.size(), c.seeds);
        EXPECT_EQ(pool.size(), c.left);
        if (c.poolSize < 5) {
            EXPECT_EQ(seeds, before);
            EXPECT_EQ(pool, before);
            continue;
        }
        // Every song is either drawn or still in the pool, once.
        std::vector<Song*> all = seeds;
        all.insert(all.end(), pool.begin(), pool.end());
        // The order of the draw is not fixed, so both sides are sorted; equal lists then rule out
        // a lost song as well as a doubled one.
        std::sort(all.begin(), all.end());
        std::sort(before.begin(), before.end());
        EXPECT_EQ(all, before);
    }

    MixLibrary lib(0);
    for (int k = 0; k < 5; ++k)
        lib.add(k, 1, 1, L"Jazz");
    for (int k = 5; k < 20; ++k)
        lib.add(k);
    std::vector<Song*> out;
    // Five Jazz songs make the smallest pool that is drawn from, so one of them has to be missing
    // from the remembered seeds.
    mixGenres(&lib.engine, {lib.engine.findGenre(L"Jazz")}, out, nullptr, 30, 0, 6,
              SongCollector::Songs, true, 0, 0);
    EXPECT_EQ(out.size(), 6u);
    ASSERT_TRUE(lastMix());
    EXPECT_EQ(lastMix()->seeds.size(), 4u) << "the drawn seeds, not the rest of the pool";
    for (MusicData* seed : lastMix()->seeds)
        EXPECT_LT(numberOf(static_cast<Song*>(seed)), 5);
    // The weight is remembered as passed in, not as the 100 to which a pool mix raises it.
    EXPECT_EQ(lastMix()->profileWeight, 30);

    std::vector<Song*> untouched = lib.songs({1});
    mixAlbums(&lib.engine, {}, untouched, nullptr, 0, 0, 6, SongCollector::Songs, true, 0, 0);
    EXPECT_EQ(untouched, lib.songs({1})) << "an empty pool runs no mix";
    // This artist has only song 7, so the pool is used whole, and the six songs already in out are
    // replaced.
    mixArtists(&lib.engine, {lib.song(7)->artist}, out, nullptr, 0, 0, 3, SongCollector::Songs,
               true, 0, 0);
    EXPECT_EQ(lastMix()->seeds, lib.items({7}));
    EXPECT_EQ(numbers(out), (std::vector<int>{7, 6, 8}));
}

TEST(MixRemix, CurrentSongsFirstAndNoSeedLeavesTheMix) {
    MixLibrary lib(60);
    srand(3);
    // Current songs that the new collections find again lead the new list.
    BySongs mix(lib.items({10, 40}), lib.songs({41, 11, 25}), L"", 0);
    // Songs 41 and 11 lie one step from a seed and keep their old order at the front. Song 25 is
    // 15 steps from both seeds, so the new collections do not reach it and it falls out.
    EXPECT_TRUE(remixBySongs(&lib.engine, mix, nullptr, 0, 8, SongCollector::Songs, 0, 0));
    ASSERT_EQ(mix.songs.size(), 8u);
    EXPECT_EQ(numbers({mix.songs.begin(), mix.songs.begin() + 2}), (std::vector<int>{41, 11}));
    EXPECT_EQ(std::count(mix.songs.begin(), mix.songs.end(), lib.song(25)), 0);

    // The first current song fills the list; its offer answers false and
    // nothing else is offered.
    BySongs tight(lib.items({10, 40}), lib.songs({40, 10}), L"", 0);
    EXPECT_TRUE(remixBySongs(&lib.engine, tight, nullptr, 0, 1, SongCollector::Songs, 0, 0));
    EXPECT_EQ(numbers(tight.songs), std::vector<int>{40});

    BySongs empty({}, lib.songs({3, 4}), L"", 0);
    // Without seeds there is nothing to collect around; the call answers false and has to keep the
    // old songs.
    EXPECT_FALSE(remixBySongs(&lib.engine, empty, nullptr, 0, 8, SongCollector::Songs, 0, 0));
    EXPECT_EQ(numbers(empty.songs), (std::vector<int>{3, 4}));

    BySongs one(lib.items({20}), {}, L"", 0);
    EXPECT_TRUE(remixBySongs(&lib.engine, one, nullptr, 0, 3, SongCollector::Songs, 0, 0));
    EXPECT_EQ(numbers(one.songs), (std::vector<int>{20, 19, 21}));
}

TEST(MixPools, ThePoolMixWeighsProfilesAtLeastAt100) {
    // The seed's album holds songs 400 steps away; another album, whose
    // profile lies a little apart, songs 10 steps away. A weight of 30
    // prefers the near songs, 100 the seed's own album.
    MixLibrary lib(0);
    Song* seed = lib.add(0, 1, 1, L"Rock", L"Own");
    analyse(seed, 0);
    for (int k = 1; k <= 4; ++k)
        analyse(lib.add(k, 1, 1, L"Rock", L"Own"), 400);
    // Eight songs here and four more in the seed's album: either album can fill the four places
    // beside the seed alone, so the weight decides and not a shortage.
    for (int k = 5; k <= 12; ++k)
        analyse(lib.add(k, 1, 1, L"Rock", L"Other"), 10);
    for (auto& album : lib.engine.albums) {
        bool own = album.get() == seed->album;
        std::vector<double> values(35, own ? 1.0 : 1.1);
        album->profile = std::make_unique<Profile>(values.data(), 35);
    }
    auto plain = [&](int weight) {
        std::vector<Song*> out;
        mixSongs(&lib.engine, {seed}, out, nullptr, weight, 0, 5, SongCollector::Songs, false,
                 false, 0, 0);
        return out;
    };
    auto pooled = [&](int weight) {
        // A single song is below the size at which seeds are drawn, so this mix starts from the
        // same seed as the plain one and the weight makes the difference.
        std::vector<Song*> pool = {seed}, out;
        mixSongPool(&lib.engine, pool, out, nullptr, weight, 0, 5, SongCollector::Songs, 0, 0);
        return out;
    };
    auto albumsOf = [](const std::vector<Song*>& songs) {
        std::vector<std::wstring> names;
        for (const Song* song : songs)
            names.push_back(song->album->getName());
        return names;
    };
    EXPECT_EQ(albumsOf(plain(30)),
              (std::vector<std::wstring>{L"Own", L"Other", L"Other", L"Other", L"Other"}));
    EXPECT_EQ(albumsOf(plain(100)),
              (std::vector<std::wstring>{L"Own", L"Own", L"Own", L"Own", L"Own"}));
    // The weight in effect is the larger of 100 and the one given: 30 is raised to 100, while 150
    // stays as it is.
    EXPECT_EQ(pooled(30), plain(100));
    EXPECT_EQ(pooled(150), plain(150));
}

TEST(MixRemix, TheRememberedWeightSteersTheRegeneration) {
    // As above: the seed's album lies 400 steps away, another album, with a
    // profile a little apart, 10 steps away.
    MixLibrary lib(0);
    Song* seed = lib.add(0, 1, 1, L"Rock", L"Own");
    analyse(seed, 0);
    for (int k = 1; k <= 4; ++k)
        analyse(lib.add(k, 1, 1, L"Rock", L"Own"), 400);
    for (int k = 5; k <= 12; ++k)
        analyse(lib.add(k, 1, 1, L"Rock", L"Other"), 10);
    for (auto& album : lib.engine.albums) {
        std::vector<double> values(35, album.get() == seed->album ? 1.0 : 1.1);
        album->profile = std::make_unique<Profile>(values.data(), 35);
    }
    for (int weight : {0, 100}) {
        // The weight is stored in the list, and remixBySongs has no parameter for it, so it has to
        // be read from there.
        BySongs mix({seed}, {}, L"", weight);
        EXPECT_TRUE(remixBySongs(&lib.engine, mix, nullptr, 0, 5, SongCollector::Songs, 0, 0));
        ASSERT_EQ(mix.songs.size(), 5u);
        EXPECT_EQ(mix.songs[0], seed);
        // One check serves both weights: at 0 the four songs after the seed must come from the
        // other album, at 100 from the seed's own.
        for (size_t i = 1; i < 5; ++i)
            EXPECT_EQ(mix.songs[i]->album == seed->album, weight == 100) << weight;
    }
}
