// The mix engine's collection and the engine's similar-songs list built on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "library/model/genre_filter.h"
#include "library/model/song_distance.h"
#include "library/records/engine_listener.h"
#include "library/records/profile.h"
#include "mixing/mix_engine.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// A host that wants lists of a given size and may cancel after a number of
// questions.
class Host : public EngineListener, public HostContext {
public:
    explicit Host(int size, int cancelAfter = -1) : size(size), cancelAfter(cancelAfter) {}
    HostContext* getHostContext() override { return this; }
    bool isCancelled(void* context) override {
        lastContext = context;
        return cancelAfter >= 0 && questions++ >= cancelAfter;
    }
    int getListSize() override { return size; }
    SongFilter* getActiveSongFilter() override { return nullptr; }
    std::wstring mapPath(const std::wstring& text) override { return text; }
    int getSongPosition(Song*) override { return 0; }
    int size;
    int cancelAfter;
    int questions = 0;
    void* lastContext = nullptr;
};

// Refuses songs whose title starts with 'x'.
class NoX : public GenreFilter {
public:
    bool accepts(const Song* song) override { return song->getTitle()[0] != L'x'; }
};

// Song k of the library has the analysis value 10 * k * k (no two songs are
// equally far from a third), its own artist, the file "k.mp3" and the title
// "k" ("x" + k for every song listed in refused).
void fillLibrary(Engine& engine, int count, std::initializer_list<int> refused = {}) {
    for (int k = 0; k < count; ++k) {
        std::wstring file = std::to_wstring(k) + L".mp3";
        std::wstring name = std::to_wstring(k);
        std::wstring title = name;
        for (int r : refused)
            if (r == k) title = L"x" + name;
        Song* song = addSong(engine, {L"/m", file.c_str(), title.c_str(), name.c_str()});
        analyse(song, static_cast<int16_t>(10 * k * k));
    }
}

// Song k.
Song* songOf(Engine& engine, int k) {
    return engine.findSong(L"/m", (std::to_wstring(k) + L".mp3").c_str());
}

std::vector<int> values(const std::vector<Song*>& songs) {
    std::vector<int> out;
    for (const Song* song : songs)
        out.push_back(static_cast<int>(std::wcstol(song->fileName, nullptr, 10)));
    return out;
}

} // namespace

TEST(MixCollection, ClosestFirstUntilTheCollectorIsFull) {
    Engine engine(nullptr, false, false);
    fillLibrary(engine, 8, {5});
    songOf(engine, 2)->flags &= ~Song::Analyzed;
    Song seed;
    analyse(&seed, 160); // song 4's value

    MixEngine mix(3, SongCollector::Songs);
    mix.addEngine(&engine);
    BasicSongDistance distance(&seed);
    NoX noX;
    EXPECT_TRUE(mix.collect(&noX, distance, mix.collector));
    // 4 itself, then 3 and 1 (5 is refused by the filter, 2 is not analysed).
    EXPECT_EQ(values(mix.collector.collected), (std::vector<int>{4, 3, 1}));

    // Far candidates never enter.
    SongCollector all(100, SongCollector::Songs);
    MultiSongDistance none(&engine); // no seeds: every song is far
    EXPECT_TRUE(mix.collect(nullptr, none, all));
    EXPECT_TRUE(all.collected.empty());

    // A second library's songs come after the first's in the walk.
    Engine second(nullptr, false, false);
    fillLibrary(second, 1);
    mix.addEngine(&second);
    mix.engineIndex = mix.songIndex = 0;
    int walked = 0;
    while (mix.nextCandidate(nullptr))
        ++walked;
    EXPECT_EQ(walked, 7 + 1);
    EXPECT_EQ(mix.nextCandidate(nullptr), nullptr);
}

TEST(MixCollection, CancelledCollectionOffersNothing) {
    Host host(20, 2);
    Engine engine(&host, false, false);
    fillLibrary(engine, 5);
    Song seed;
    analyse(&seed, 0);
    MixEngine mix;
    mix.addEngine(&engine);
    EXPECT_EQ(mix.listener, &host);
    SongCollector collector(10, SongCollector::Songs);
    BasicSongDistance distance(&seed);
    EXPECT_FALSE(mix.collect(nullptr, distance, collector));
    EXPECT_TRUE(collector.collected.empty());
    EXPECT_EQ(host.questions, 3);
}

TEST(SimilarSongs, HostListSizeWithoutSeedsOrRepeats) {
    struct Case {
        int hostSize; // -1: no host
        std::vector<int> seeds;
        size_t expected;
    } cases[] = {
        {-1, {0}, 20}, {3, {0}, 3}, {0, {0}, 0}, {-5, {0}, 0}, {100, {0, 29}, 28}, {3, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostSize);
        Host host(c.hostSize);
        Engine engine(c.hostSize == -1 ? nullptr : &host, false, false);
        fillLibrary(engine, 30);
        std::vector<Song*> seeds;
        for (int k : c.seeds)
            seeds.push_back(songOf(engine, k));
        std::vector<Song*> similar =
            engine.findSimilarSongs(seeds, 0, false, nullptr, 0, SongCollector::Songs, nullptr);
        EXPECT_EQ(similar.size(), c.expected);
        for (Song* seed : seeds)
            EXPECT_EQ(std::count(similar.begin(), similar.end(), seed), 0);
    }
}

TEST(SimilarSongs, PlainDistanceSeedAfterSeed) {
    Host host(4);
    Engine engine(&host, false, false);
    fillLibrary(engine, 12);
    // Seed 10 first: its neighbours fill the list before seed 2 is asked.
    std::vector<Song*> seeds = {songOf(engine, 10), songOf(engine, 2)};
    EXPECT_EQ(values(engine.findSimilarSongs(seeds, 0, false, nullptr, 0, 0, nullptr)),
              (std::vector<int>{9, 11, 8, 7}));
    host.size = 6;
    EXPECT_EQ(values(engine.findSimilarSongs(seeds, 0, true, nullptr, 0, 0, nullptr)),
              (std::vector<int>{9, 11, 8, 7, 6, 5}));

    // Seeds that are not analysed are passed over; none analysed, none found.
    songOf(engine, 10)->flags &= ~Song::Analyzed;
    EXPECT_EQ(values(engine.findSimilarSongs(seeds, 0, false, nullptr, 0, 0, nullptr)),
              (std::vector<int>{1, 0, 3, 4, 5, 6}));
    songOf(engine, 2)->flags &= ~Song::Analyzed;
    EXPECT_TRUE(engine.findSimilarSongs(seeds, 0, false, nullptr, 0, 0, nullptr).empty());
    EXPECT_TRUE(engine.findSimilarSongs({nullptr}, 0, false, nullptr, 0, 0, nullptr).empty());
}

TEST(SimilarSongs, ProfileWeightArtistSeparationAndCancel) {
    Host host(5);
    Engine engine(&host, false, false);
    fillLibrary(engine, 12);
    // Songs 9 and 11 share an artist with 8: with a separation of two songs,
    // 11 and 8 wait behind 9 and nothing refused brings them back.
    songOf(engine, 9)->artist = songOf(engine, 8)->artist;
    songOf(engine, 11)->artist = songOf(engine, 8)->artist;
    std::vector<Song*> seeds = {songOf(engine, 10)};
    EXPECT_EQ(values(engine.findSimilarSongs(seeds, 0, false, nullptr, 2, 0, nullptr)),
              (std::vector<int>{9, 7, 6, 5, 4}));

    // A weight without any profile falls back on the plain distance.
    EXPECT_EQ(values(engine.findSimilarSongs(seeds, 3, false, nullptr, 0, 0, nullptr)),
              (std::vector<int>{9, 11, 8, 7, 6}));

    // A host that cancels before the first seed gets nothing; the operation's
    // context is what it is asked with.
    Host cancelling(5, 0);
    engine.listener = &cancelling;
    int marker = 0;
    EXPECT_TRUE(engine.findSimilarSongs(seeds, 0, false, nullptr, 0, 0, &marker).empty());
    EXPECT_EQ(cancelling.lastContext, &marker);
    engine.listener = nullptr;
}

TEST(SimilarSongs, SharedOrOwnProfile) {
    Host host(1);
    Engine engine(&host, false, false);
    fillLibrary(engine, 12);
    for (int i = 0; i < statisticsValueCount; ++i) {
        engine.means[i] = 0;
        engine.deviations[i] = 1000;
    }
    auto uniform = [](double value) {
        double values[profileValueCount];
        for (double& v : values)
            v = value;
        return std::make_unique<Profile>(values, 1);
    };
    // Seeds 10 and 2 average 520, the profile 0.52 that song 11's artist
    // has; seed 10's own tiny profile is song 3's.
    songOf(engine, 11)->artist->profile = uniform(0.52);
    songOf(engine, 3)->artist->profile = uniform(0.001);
    songOf(engine, 10)->artist->profile = uniform(0.001);
    Song* ten = songOf(engine, 10);
    Song* two = songOf(engine, 2);
    struct Case {
        std::vector<Song*> seeds;
        int weight;
        bool separately;
        int expected;
    } cases[] = {
        {{ten}, 0, false, 9},       // plain analysis distance
        {{ten}, 1, true, 3},        // the seed's own profile
        {{ten}, 1, false, 3},       // one seed makes no shared profile
        {{ten, two}, 1, false, 11}, // the shared profile of both seeds
        {{ten, two}, 1, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.seeds.size() << " " << c.weight << " " << c.separately);
        EXPECT_EQ(values(engine.findSimilarSongs(c.seeds, c.weight, c.separately, nullptr, 0, 0,
                                                 nullptr)),
                  std::vector<int>{c.expected});
    }
}
