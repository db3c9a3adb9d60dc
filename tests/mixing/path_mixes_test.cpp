// List-size units, typical distances, related albums and artists, and the
// two path mixes.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "library/model/album.h"
#include "library/model/artist.h"

#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "mixing/list_sizes.h"
#include "mixing/mix_engine.h"
#include "mixing/mix_entries.h"
#include "mixing/path_mixes.h"
#include "mixing/rejectors.h"
#include "services/virtual_data.h"
#include "tests/mixing/mix_test_library.h"

using namespace mixtest;

namespace {

// Checks the path mixes and their helpers in two ways: against results worked by hand on small
// libraries, and against a slower reference that scores and sorts all analysed songs.
// RandomLibrary supplies the songs for the second way. collectBySortingAll is the reference for
// MixEngine::collect, and pathBySortingAll builds on it as the reference for mixInterpolatedPath.
// Both sides are compared as lists of Song pointers, so they must run on the same engine object,
// and the order of the songs counts as much as the choice.
std::unique_ptr<Profile> flatProfile() {
    std::vector<double> values(35, 1.0);
    return std::make_unique<Profile>(values.data(), 35);
}

// A library of analysed songs from a fixed generator; values drawn from
// a narrow range make many songs equally far from a point.
struct RandomLibrary {
    // The same four arguments give the same library, so a failing case can be repeated. Artists
    // are dealt out in turn by k % artists, which spreads the songs of one artist over the whole
    // library.
    RandomLibrary(int count, int artists, uint32_t seed, int range) {
        uint32_t state = seed;
        auto next = [&state]() {
            // The product wraps modulo 2^32, as unsigned arithmetic does. The low bits of such a
            // generator repeat after short periods, so the lowest eight are dropped and 24 bits
            // remain for the modulo by range.
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        std::vector<std::unique_ptr<Song>> batch;
        for (int k = 0; k < count; ++k) {
            const std::wstring file = std::to_wstring(k) + L".mp3";
            const std::wstring artist = L"Artist " + std::to_wstring(k % artists);
            auto song = std::make_unique<Song>();
            song->directory = engine.internText(L"/r");
            song->fileName = engine.internText(file.c_str());
            song->setTitle(file.c_str());
            song->artist = engine.getArtist(artist.c_str(), nullptr);
            analyse(song.get(), 0);
            // Replaces the values that analyse stored with drawn ones from 0 to range - 1. The
            // range must fit int16_t; the largest used here is 30000. With a range of 3 only the
            // values 0, 1 and 2 occur, which produces the ties.
            for (int16_t& value : song->analysis)
                value = static_cast<int16_t>(next() % uint32_t(range));
            if (k % 17 == 5) song->flags &= ~Song::Analyzed; // not a candidate
            batch.push_back(std::move(song));
        }
        // The batch is moved into the engine, which is why song() goes back to engine.songs for
        // its pointers.
        engine.addSongs(std::move(batch));
    }
    // Here k is a position in engine.songs; unlike MixLibrary::song, nothing is looked up by file
    // name.
    Song* song(size_t k) { return engine.songs[k].get(); }
    Engine engine{nullptr, false, false};
};

// The selection as it was: every kept score sorted, equal scores in the
// order of the walk, then offered until the collector says stop.
void collectBySortingAll(Engine& engine, SongDistance& distance, SongCollector& into) {
    std::vector<std::pair<double, Song*>> scores;
    for (const auto& song : engine.songs) {
        if (!song->isAnalyzed()) continue;
        const double score = distance.getDistance(song.get());
        if (score < analysisDistanceLimit) scores.push_back({score, song.get()});
    }
    // Compares the scores alone. The pair's own ordering would settle ties by pointer value, which
    // can differ from run to run, and the order of the walk would be lost.
    std::stable_sort(scores.begin(), scores.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& score : scores)
        if (!into.addSong(score.second)) break;
}

// The interpolated path of the seeds through that selection.
std::vector<Song*> pathBySortingAll(Engine& engine, const std::vector<Song*>& seeds, int size,
                                    int separation) {
    // Starts with room for no songs; each interpolated point below opens one place. The rejectors
    // stay on this one collector for the whole path, so separation and duplicates are judged
    // across segment borders as well.
    SongCollector path(0, SongCollector::Songs);
    addArtistSeparation(path, separation, SongCollector::Songs);
    addDuplicateSongRejector(path);
    path.rejectors.push_back(std::make_unique<ToggledSongRejector>(seeds, true));
    const size_t n = seeds.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        std::vector<Song*> rest(seeds.begin() + std::ptrdiff_t(i), seeds.end());
        // Places still open once the path so far and all seeds not yet placed are taken off. For
        // size 7 and three seeds the first gap has 7 - 0 - 3 = 4 left over two gaps, so 2 songs;
        // the second has 7 - 3 - 2 = 2 left for one gap, again 2.
        const int64_t left = size - int64_t(path.collected.size()) - int64_t(rest.size());
        const int k = songsPerAmount(left / int64_t(n - i - 1), SongCollector::Songs,
                                     path.collected.empty() ? seeds : path.collected);
        // Pushed straight into the list, past the rejectors and without using up a place. It must
        // come after the count above, because rest already includes this seed and it would be
        // subtracted twice.
        path.collected.push_back(seeds[i]);
        for (int j = 1; j <= k; ++j) {
            // Leaves out both ends: k = 4 gives 0.2, 0.4, 0.6 and 0.8. Between values 100 and 961
            // the first point is 272.2, truncated to 272.
            const double x = double(j) / double(k + 1);
            VirtualData point;
            for (int v = 0; v < analysisValueCount; ++v)
                point.analysis[v] = static_cast<int16_t>(
                    std::trunc(seeds[i]->analysis[v] * (1 - x) + seeds[i + 1]->analysis[v] * x));
            // Opens exactly one place, so collectBySortingAll stops at the nearest song that the
            // rejectors let through for this point.
            path.remaining += 1;
            BasicSongDistance distance(&point);
            collectBySortingAll(engine, distance, path);
        }
    }
    // The last seed also bypasses the rejectors, so the path ends on it even if its artist stands
    // right before it.
    path.collected.push_back(seeds[n - 1]);
    return path.collected;
}

} // namespace

// Unit 0 counts songs and leaves amounts unchanged, unit 1 multiplies by 60 and unit 2 by 1048576.
TEST(ListSizes, UnitsAndAverages) {
    EXPECT_EQ(toLimitUnits(3, 1), 180);
    EXPECT_EQ(toLimitUnits(2, 2), 2097152);
    EXPECT_EQ(toLimitUnits(7, 0), 7);
    // INT_MAX * 60 is 30 * 2^32 - 60, which leaves -60 in 32 bits. Unit 2 on the next line is
    // expected to keep the full 64-bit product instead.
    EXPECT_EQ(toLimitUnits(INT_MAX, 1), -60) << "wraps in 32 bits";
    EXPECT_EQ(toLimitUnits(INT_MAX, 2), int64_t(INT_MAX) * 1048576);
    // Division truncates toward zero: -90 / 60 gives -1, where rounding down would give -2.
    EXPECT_EQ(fromLimitUnits(-90, 1), -1);
    EXPECT_EQ(fromLimitUnits(3 * 1048576 + 5, 2), 3);

    MixLibrary lib(3);
    std::vector<Song*> songs = lib.songs({0, 1, 2});
    songs[0]->duration = 100;
    songs[1]->duration = 200;
    songs[2]->duration = 300;
    EXPECT_EQ(measureSongs(0, songs), 3);
    EXPECT_EQ(measureSongs(1, songs), 600);
    EXPECT_EQ(measureSongs(2, songs), 3 << 20);
    EXPECT_EQ(measureSongs(5, songs), 0);

    // This list points to the same Song as songs[0], so clearing its duration changes the other
    // list too. That is why the loop clears it only on reaching the silent case, which has to stay
    // last.
    std::vector<Song*> silent = lib.songs({0});
    struct Case {
        int64_t amount;
        int unit;
        const std::vector<Song*>* list;
        int expected;
    } cases[] = {
        {0, 0, &songs, 1},    {-4, 0, &songs, 1},  {9, 0, &songs, 9},
        {600, 1, &songs, 3},  {100, 1, &songs, 1}, {6 << 20, 2, &songs, 6},
        {600, 1, nullptr, 1}, {600, 7, &songs, 1}, {600, 1, &silent, 1},
    };
    const std::vector<Song*> none;
    for (const Case& c : cases) {
        if (c.list == &silent) silent[0]->duration = 0;
        // The amount is divided by the average song: durations of 100, 200 and 300 average 200, so
        // 600 gives 3 songs, while 100 would give 0 and is raised to 1. An empty list, an unknown
        // unit or an average of zero also gives 1.
        EXPECT_EQ(songsPerAmount(c.amount, c.unit, c.list ? *c.list : none), c.expected)
            << c.amount << " unit " << c.unit;
    }
    EXPECT_FALSE(hasHostContext(&lib.engine));
}

// With the distances ordered from near to far, the expected pick is index 0 of one, 1 of two, 2 of
// three and 2 of four. The lists are passed out of order so that the ordering is tested too.
TEST(PathMixes, TypicalDistanceIndex) {
    MixLibrary lib(6);
    std::vector<Song*> seed = lib.songs({0});
    auto d = [&](int k) { return analysisDistance(*lib.song(0), *lib.song(k)); };
    EXPECT_DOUBLE_EQ(typicalDistance(seed, lib.songs({2, 1}), 0), d(2));
    EXPECT_DOUBLE_EQ(typicalDistance(seed, lib.songs({3, 1, 2}), 0), d(3));
    EXPECT_DOUBLE_EQ(typicalDistance(seed, lib.songs({4, 1, 3, 2}), 0), d(3));
    EXPECT_DOUBLE_EQ(typicalDistance(seed, lib.songs({4}), 0), d(4));
    // An empty list on either side gives farSongDistance.
    EXPECT_DOUBLE_EQ(typicalDistance(seed, {}, 0), farSongDistance);
    EXPECT_DOUBLE_EQ(typicalDistance({}, lib.songs({4}), 0), farSongDistance);
    // The nearest of several seeds counts.
    EXPECT_DOUBLE_EQ(typicalDistance(lib.songs({0, 5}), lib.songs({4, 5}), 0),
                     analysisDistance(*lib.song(5), *lib.song(4)));
}

TEST(PathMixes, RelatedAlbumsAndArtists) {
    MixLibrary lib(20, 4, 4); // artist and album k / 4, four songs each
    // Values 0, 1 and 2 place this album right beside album 0, whose songs hold 0, 1, 4 and 9. The
    // expected list still lacks it; it is the one album here with fewer than four songs.
    for (int k = 0; k < 3; ++k) {
        Song* near = lib.add(100 + k, 1, 1, L"Rock", L"Three songs");
        analyse(near, static_cast<int16_t>(k));
    }
    // All profiles are equal, so they cannot affect the ranking and the song distances decide it.
    for (auto& album : lib.engine.albums)
        album->profile = flatProfile();
    for (auto& artist : lib.engine.artists)
        artist->profile = flatProfile();
    Album* first = lib.song(0)->album;
    // Ten are asked for but only four come back: the starting album is not listed among its own
    // relatives.
    std::vector<Album*> albums = relatedAlbums(&lib.engine, first, 10);
    std::vector<Album*> expected = {lib.song(4)->album, lib.song(8)->album, lib.song(12)->album,
                                    lib.song(16)->album};
    EXPECT_EQ(albums, expected);
    EXPECT_EQ(relatedAlbums(&lib.engine, first, 2),
              (std::vector<Album*>{lib.song(4)->album, lib.song(8)->album}));

    // Song values grow with the square of k: from artist 2 (64 to 121) the
    // typical distance to artist 1 is 39 steps, to artist 0 63, to artist 3 75.
    EXPECT_EQ(relatedArtists(&lib.engine, lib.song(8)->artist, 2),
              (std::vector<Artist*>{lib.song(4)->artist, lib.song(0)->artist}));
}

TEST(PathMixes, SegmentsLeadFromSeedToSeed) {
    MixLibrary lib(100);
    // Fixes the sequence of rand(), so that draws from it repeat in each run.
    srand(2);
    std::vector<Song*> seeds = lib.songs({10, 50, 90});
    std::vector<Song*> path =
        mixPath(&lib.engine, seeds, nullptr, 0, 0, 30, SongCollector::Songs, 0, 0);
    // Shares 6, 7 and 16 songs; the middle seed in the middle of its segment.
    ASSERT_EQ(path.size(), 29u);
    EXPECT_EQ(path.front(), seeds[0]);
    // The first share fills places 0 to 5 and the second places 6 to 12, whose middle is 9.
    EXPECT_EQ(path[9], seeds[1]);
    EXPECT_EQ(path.back(), seeds[2]);

    // Overlapping neighbourhoods: nothing repeats and the ends hold.
    std::vector<Song*> close = lib.songs({20, 22, 24});
    path = mixPath(&lib.engine, close, nullptr, 0, 0, 12, SongCollector::Songs, 0, 0);
    std::set<Song*> distinct(path.begin(), path.end());
    EXPECT_EQ(distinct.size(), path.size());
    EXPECT_EQ(path.front(), close[0]);
    EXPECT_EQ(path.back(), close[2]);
    for (Song* seed : close)
        EXPECT_EQ(std::count(path.begin(), path.end(), seed), 1);

    // One seed: its plain mix, the seed kept.
    path = mixPath(&lib.engine, lib.songs({40}), nullptr, 0, 0, 3, SongCollector::Songs, 0, 0);
    // Song 39 is 1600 - 1521 = 79 steps away and song 41 is 81, so the lower neighbour comes
    // first.
    EXPECT_EQ(numbers(path), (std::vector<int>{40, 39, 41}));
    EXPECT_TRUE(mixPath(&lib.engine, {}, nullptr, 0, 0, 3, SongCollector::Songs, 0, 0).empty());
}

TEST(PathMixes, InterpolatedPathKeepsItsEnds) {
    MixLibrary lib(40, 2); // artist k / 2
    // One point between 29 and 31 finds 30, by the artist of 31; the last
    // seed still closes the path.
    std::vector<Song*> path = mixInterpolatedPath(&lib.engine, lib.songs({29, 31}), nullptr, 3,
                                                  SongCollector::Songs, 1, SongCollector::Songs);
    // Halfway between 841 and 961 lies 901, and song 30 sits at 900. Songs 30 and 31 share artist
    // 15, so a separation of 1 would refuse 31 if it had to pass the rejectors.
    EXPECT_EQ(numbers(path), (std::vector<int>{29, 30, 31}));

    // Four points from 10 to 31: values 272, 444, 617 and 789.
    path = mixInterpolatedPath(&lib.engine, lib.songs({10, 31}), nullptr, 6, SongCollector::Songs,
                               0, 0);
    // 272 is 16 steps from song 16 (256) and 17 from song 17 (289), so 16 wins narrowly.
    EXPECT_EQ(numbers(path), (std::vector<int>{10, 16, 21, 25, 28, 31}));
    // No seed is taken for a point, even when it is the nearest song.
    path = mixInterpolatedPath(&lib.engine, lib.songs({10, 11, 12}), nullptr, 7,
                               SongCollector::Songs, 0, 0);
    EXPECT_EQ(path.front(), lib.song(10));
    EXPECT_EQ(path.back(), lib.song(12));
    // The first point lies near 107, closest to seed 10 at 100, so an unfiltered search would
    // repeat that seed.
    for (int k : {10, 11, 12})
        EXPECT_EQ(std::count(path.begin(), path.end(), lib.song(k)), 1);

    EXPECT_EQ(numbers(mixInterpolatedPath(&lib.engine, lib.songs({7}), nullptr, 5,
                                          SongCollector::Songs, 0, 0)),
              std::vector<int>{7});
}

TEST(PathMixes, CollectionsTakeWhatSortingEveryScoreTook) {
    struct Case {
        int songs, artists;
        uint32_t seed;
        int range; // of the analysis values
    } libraries[] = {
        {60, 60, 1, 30000},   // fewer candidates than a first batch
        {1500, 40, 2, 30000}, // distinct scores
        {1200, 3, 3, 30000},  // few artists: separation refuses many
        {2000, 25, 4, 3},     // many equal scores
    };
    for (const Case& c : libraries) {
        RandomLibrary lib(c.songs, c.artists, c.seed, c.range);
        const std::string label =
            "library of " + std::to_string(c.songs) + " songs, range " + std::to_string(c.range);
        // Collectors taking one song, a few, past several batches, all.
        for (int limit : {1, 7, 100, 300}) {
            for (int separation : {0, 2}) {
                // The two collectors have equal limits and rejectors and differ only in how songs
                // reach them.
                SongCollector sorted(limit, SongCollector::Songs);
                SongCollector selected(limit, SongCollector::Songs);
                for (SongCollector* collector : {&sorted, &selected})
                    addArtistSeparation(*collector, separation, SongCollector::Songs);
                BasicSongDistance distance(lib.song(11));
                collectBySortingAll(lib.engine, distance, sorted);
                MixEngine mix;
                mix.addEngine(&lib.engine);
                ASSERT_TRUE(mix.collect(nullptr, distance, selected));
                EXPECT_EQ(selected.collected, sorted.collected)
                    << label << ", limit " << limit << ", separation " << separation;
                // Comparing heldBack as well shows that both routes leave the collector in the
                // same state, beyond picking the same songs.
                EXPECT_EQ(selected.heldBack, sorted.heldBack) << label << ", limit " << limit;
            }
        }
        // Paths over two and three seeds.
        const std::vector<Song*> seeds[] = {{lib.song(2), lib.song(size_t(c.songs) - 1)},
                                            {lib.song(0), lib.song(3), lib.song(8)}};
        for (const std::vector<Song*>& ends : seeds) {
            // Size 3 with three seeds leaves no open places, yet each gap still gets a point,
            // since songsPerAmount returns at least 1. Size 60 cannot be filled from the 60-song
            // library, where four songs are not analysed.
            for (int size : {3, 20, 60}) {
                for (int separation : {0, 1, 2}) {
                    EXPECT_EQ(mixInterpolatedPath(&lib.engine, ends, nullptr, size,
                                                  SongCollector::Songs, separation,
                                                  SongCollector::Songs),
                              pathBySortingAll(lib.engine, ends, size, separation))
                        << label << ", " << ends.size() << " seeds, size " << size
                        << ", separation " << separation;
                }
            }
        }
    }
}
