// Artist and album mixes over profiles.

#include <gtest/gtest.h>

#include <set>

#include "library/records/profile.h"
#include "mixing/profile_mix_engine.h"
#include "tests/mixing/mix_test_library.h"

using namespace mixtest;

namespace {

// Artist and album k / 2 of song k; every item's profile sits at its
// number in each value.
struct ProfiledLibrary {
    // The library has to exist before its profiles can be set, so they are filled in here. The
    // number is read from the names that MixLibrary gives, such as "Artist 3", and equals k / 2
    // for song k. Distances between profiles therefore follow the gap between these numbers.
    explicit ProfiledLibrary(int songs) : lib(songs, 2, 2) {
        for (auto& artist : lib.engine.artists)
            artist->profile = profileAt(numberIn(artist->getName()));
        for (auto& album : lib.engine.albums)
            album->profile = profileAt(numberIn(album->getName()));
    }
    // Reads the digits after the first space, so the name must contain one.
    static int numberIn(const wchar_t* name) {
        return static_cast<int>(std::wcstol(std::wcschr(name, L' ') + 1, nullptr, 10));
    }
    static std::unique_ptr<Profile> profileAt(int at) {
        std::vector<double> values(35, double(at));
        return std::make_unique<Profile>(values.data(), 35);
    }
    // Goes through the first of the item's two songs, so k must stay below half the song count.
    Artist* artist(int k) { return lib.song(2 * k)->artist; }
    Album* album(int k) { return lib.song(2 * k)->album; }
    MixLibrary lib;
};

} // namespace

TEST(ProfileMix, WalkOrderOverEnginesAndKinds) {
    ProfiledLibrary one(4), two(2);
    two.artist(0)->profile.reset(); // skipped
    ProfileMixEngine mix;
    mix.addKind(ArtistProfileType);
    mix.addKind(AlbumProfileType);
    mix.addKind(7); // no items
    mix.addEngine(&one.lib.engine);
    mix.addEngine(&two.lib.engine);
    std::vector<ProfileProvider*> walk;
    while (ProfileProvider* item = mix.nextCandidate())
        walk.push_back(item);
    // The engine is the outer loop, then the kinds in the order they were added, then the items.
    // Engine two adds only its album, as its one artist has lost its profile.
    std::vector<ProfileProvider*> expected = {one.artist(0), one.artist(1), one.album(0),
                                              one.album(1), two.album(0)};
    EXPECT_EQ(walk, expected);
}

TEST(ProfileMix, OneSeedKeptAndSeveralSeedsCut) {
    ProfiledLibrary lib(20); // ten artists
    for (unsigned seed : {1u, 2u, 3u}) {
        srand(seed);
        ProfileMixEngine mix;
        mix.addKind(ArtistProfileType);
        mix.addEngine(&lib.lib.engine);
        // The calls with 1 and true are checked only for the seed in front and the upper limit of
        // three, under several seeds of rand(). The calls with 0 and false must fill all three
        // places.
        mix.mix({lib.artist(4)}, 1, 3, true);
        ASSERT_FALSE(mix.collector.collected.empty());
        EXPECT_EQ(mix.collector.collected[0], lib.artist(4)) << "scored 0 and never refused";
        EXPECT_LE(mix.collector.collected.size(), 3u);
    }

    ProfileMixEngine plain;
    plain.addKind(ArtistProfileType);
    plain.addEngine(&lib.lib.engine);
    plain.mix({lib.artist(4)}, 0, 3, false);
    ASSERT_EQ(plain.collector.collected.size(), 3u);
    EXPECT_EQ(plain.collector.collected[0], lib.artist(4));
    // 3 and 5 are equally near, in either order.
    EXPECT_EQ(std::set<ProfileProvider*>(plain.collector.collected.begin() + 1,
                                         plain.collector.collected.end()),
              (std::set<ProfileProvider*>{lib.artist(3), lib.artist(5)}));

    srand(6);
    ProfileMixEngine two;
    two.addKind(ArtistProfileType);
    two.addEngine(&lib.lib.engine);
    two.mix({lib.artist(1), lib.artist(8)}, 0, 3, false);
    ASSERT_EQ(two.collector.collected.size(), 3u);
    // Each seed's own collection holds its three nearest artists.
    std::set<ProfileProvider*> nearest;
    for (int k : {0, 1, 2, 7, 8, 9})
        nearest.insert(lib.artist(k));
    // Only three of these six artists fit, and the test leaves open which ones; it checks
    // membership alone.
    for (ProfileProvider* item : two.collector.collected)
        EXPECT_TRUE(nearest.count(item));
}
