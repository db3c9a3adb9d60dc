// Mixes steered by a recipe: its constraints shape what is collected, its
// controls reach the expressions, its seeds are mixed together or one by
// one, and a remembered mix is regenerated with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "library/model/by_songs.h"
#include "library/model/list_generator.h"
#include "mixing/mix_entries.h"
#include "mixing/recipe_mixes.h"
#include "tests/mixing/recipe_test_support.h"

using namespace mixtest;

namespace {

// Songs 0-39: every third is Jazz, the rest Rock; song k has the year
// 1960 + k.
struct GenreLibrary : MixLibrary {
    GenreLibrary() : MixLibrary(0) {
        for (int k = 0; k < 40; ++k)
            add(k, 1, 1, k % 3 == 0 ? L"Jazz" : L"Rock")->year = int16_t(1960 + k);
    }
    bool isJazz(const Song* song) { return song->genre == engine.findGenre(L"Jazz"); }
};

std::vector<Song*> recipeMix(GenreLibrary& library, Recipe& recipe,
                             std::initializer_list<int> seeds, int size, bool keepSeeds = false) {
    std::vector<Song*> out;
    mixSongs(&library.engine, library.items(seeds), out, nullptr, &recipe, size,
             SongCollector::Songs, keepSeeds, false, 0, 0);
    return out;
}

} // namespace

TEST(RecipeMix, AConstraintShapesWhatIsCollected) {
    GenreLibrary library;
    LoadedBook loaded(recipeText("<constraint>genre = \"Rock\"</constraint>"));
    srand(1);
    std::vector<Song*> out = recipeMix(library, loaded.recipe(), {20}, 5);
    // The nearest Rock songs by analysis value; the seed is Rock itself.
    EXPECT_EQ(numbers(out), (std::vector<int>{20, 19, 22, 17, 23}));

    // A kept seed that breaks the constraint still leads.
    out = recipeMix(library, loaded.recipe(), {21}, 3, true);
    EXPECT_EQ(numbers(out), (std::vector<int>{21, 20, 22}));
}

TEST(RecipeMix, TwoConstraintsAndAControlTheyRead) {
    GenreLibrary library;
    LoadedBook loaded(recipeText("<input param=\"after\" type=\"slider\" value=\"1985\"/>"
                                 "<constraint>year &gt; param \"after\"</constraint>"
                                 "<constraint max=\"0\">genre = \"Jazz\"</constraint>"));
    ASSERT_TRUE(loaded.book.errors.empty());
    for (int seed : {10, 30}) {
        SCOPED_TRACE(seed);
        std::vector<Song*> out = recipeMix(library, loaded.recipe(), {seed}, 8);
        EXPECT_EQ(out.size(), 8u);
        for (Song* song : out) {
            EXPECT_GT(song->year, 1985) << numberOf(song);
            EXPECT_FALSE(library.isJazz(song)) << numberOf(song);
        }
    }
}

TEST(RecipeMix, BoundsKeepTheShareOfAGenre) {
    GenreLibrary library;
    LoadedBook loaded(recipeText(
        "<constraint scale=\"100\" min=\"40\" max=\"60\">genre = \"Jazz\"</constraint>"));
    std::vector<Song*> out = recipeMix(library, loaded.recipe(), {20}, 10);
    ASSERT_EQ(out.size(), 10u);
    const auto jazz =
        std::count_if(out.begin(), out.end(), [&](Song* song) { return library.isJazz(song); });
    EXPECT_GE(jazz, 4);
    EXPECT_LE(jazz, 6);
}

TEST(RecipeMix, AggregateRecipesMixSeedsOneByOne) {
    GenreLibrary library;
    LoadedBook together(recipeText("<constraint>genre = \"Rock\"</constraint>"));
    LoadedBook apart(recipeText("<constraint>genre = \"Rock\"</constraint>", "aggregate=\"on\""));
    srand(5);
    std::vector<Song*> joint = recipeMix(library, together.recipe(), {1, 38}, 6);
    srand(5);
    std::vector<Song*> separate = recipeMix(library, apart.recipe(), {1, 38}, 6);
    srand(5);
    EXPECT_EQ(numbers(recipeMix(library, apart.recipe(), {1, 38}, 6)), numbers(separate));
    ASSERT_EQ(joint.size(), 6u);
    ASSERT_EQ(separate.size(), 6u);
    for (Song* song : separate)
        EXPECT_FALSE(library.isJazz(song));
    // Mixed together, the nearest songs of either seed come first; one by
    // one, each seed's collection is shuffled into the other's.
    EXPECT_NE(numbers(joint), numbers(separate));
    auto nearEnd = [](const std::vector<Song*>& songs) {
        return std::count_if(songs.begin(), songs.end(),
                             [](Song* song) { return numberOf(song) > 30; });
    };
    EXPECT_GT(nearEnd(separate), 0);
    EXPECT_GT(nearEnd(joint), 0);
}

TEST(RecipeMix, PoolMixesRememberTheSeedsTheyDrew) {
    GenreLibrary library;
    LoadedBook loaded(recipeText(""));
    std::vector<Song*> out;
    mixGenres(&library.engine, {library.engine.findGenre(L"Jazz")}, out, nullptr, &loaded.recipe(),
              5, SongCollector::Songs, true, 0, 0);
    EXPECT_EQ(out.size(), 5u);
    auto* remembered = dynamic_cast<BySongs*>(currentListGenerator());
    ASSERT_NE(remembered, nullptr);
    EXPECT_EQ(remembered->seeds.size(), 4u);
    EXPECT_EQ(remembered->profileWeight, 0);
    for (MusicData* seed : remembered->seeds)
        EXPECT_TRUE(library.isJazz(static_cast<Song*>(seed)));
}

TEST(RecipeRemix, RegeneratesWithTheRecipeAndKeepsAMixWithoutSeeds) {
    GenreLibrary library;
    LoadedBook loaded(recipeText("<constraint>genre = \"Rock\"</constraint>", "aggregate=\"on\""));
    Recipe& recipe = loaded.recipe();

    BySongs one(library.items({20}), library.songs({3}), L"", 0);
    EXPECT_TRUE(
        remixBySongs(&library.engine, one, nullptr, &recipe, 4, SongCollector::Songs, 0, 0, false));
    EXPECT_EQ(numbers(one.songs), (std::vector<int>{20, 19, 22, 17}));

    // Seeds one by one: current songs found again lead the new list. Only
    // the main collector holds the constraint, so it refuses some of what
    // the seeds' collections found.
    srand(2);
    BySongs two(library.items({10, 35}), library.songs({34, 11, 9}), L"", 0);
    EXPECT_TRUE(
        remixBySongs(&library.engine, two, nullptr, &recipe, 8, SongCollector::Songs, 0, 0, true));
    ASSERT_GT(two.songs.size(), 2u);
    EXPECT_LE(two.songs.size(), 8u);
    EXPECT_EQ(numbers({two.songs.begin(), two.songs.begin() + 2}), (std::vector<int>{34, 11}));
    // Current songs are kept, so the constraint lets the Jazz song 9 stay.
    EXPECT_EQ(numberOf(two.songs[2]), 9);
    for (size_t i = 3; i < two.songs.size(); ++i)
        EXPECT_FALSE(library.isJazz(two.songs[i])) << numberOf(two.songs[i]);

    BySongs empty({}, library.songs({3, 4}), L"", 0);
    EXPECT_FALSE(remixBySongs(&library.engine, empty, nullptr, &recipe, 8, SongCollector::Songs, 0,
                              0, true));
    EXPECT_EQ(numbers(empty.songs), (std::vector<int>{3, 4}));
}

TEST(RecipeMix, ASecondMixOnTheSameEngineAddsToTheFirst) {
    // The first mix's constraint rejector stays in the collector and is asked
    // again after the second mix replaced the context.
    GenreLibrary library;
    LoadedBook loaded(recipeText("<constraint>genre = \"Rock\"</constraint>"));
    MixEngine mix(4, SongCollector::Songs);
    mix.addEngine(&library.engine);
    mix.mix(&library.engine, library.items({20}), nullptr, &loaded.recipe(), 4,
            SongCollector::Songs, false, 0, 0);
    mix.mix(&library.engine, library.items({5}), nullptr, &loaded.recipe(), 8, SongCollector::Songs,
            false, 0, 0);
    ASSERT_EQ(mix.collector.collected.size(), 12u);
    EXPECT_EQ(mix.collector.rejectors.size(), 4u); // two constraints, two duplicate tests
    for (Song* song : mix.collector.collected)
        EXPECT_FALSE(library.isJazz(song));
}
