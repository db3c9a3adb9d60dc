// How a recipe answers the mix engine: the distance it gives for the style
// it is set to, the modifiers that bend that distance, the rejectors its
// variety adds, and the rules by which spices file themselves into it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"
#include "foundation/tiny_parser.h"
#include "library/model/album.h"
#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "mixing/distance_spices.h"
#include "mixing/modifier_spices.h"
#include "mixing/rejectors.h"
#include "mixing/spice_distances.h"
#include "mixing/variety_spice.h"
#include "tests/mixing/recipe_test_support.h"

using namespace mixtest;

namespace {

// The profile is stored on the album, not on the song, so it replaces whatever that album had and
// would reach other songs of the same album. The distance cases below count on song 2 not sharing
// the album of song 1.
void giveProfile(Song* song) {
    double values[analysisValueCount];
    for (double& value : values)
        value = 1;
    song->album->profile = std::make_unique<Profile>(values, analysisValueCount);
}

} // namespace

// The recipe has no distance spice, so it falls back to a default one. The number of seeds picks
// the one-seed or the multi-seed form, and the profile variant is taken when the style is above 0
// and the first seed has a profile: seeds {1, 2} at style 15 give MultiSongDistanceWithProfile,
// {2, 1} give MultiSongDistance. The style becomes the profile weight and stops at 200, as the 500
// row shows.
TEST(RecipeDistance, TheStyleChoosesTheDefaultDistance) {
    MixLibrary library(4);
    giveProfile(library.song(1));
    struct Case {
        int style;
        std::vector<int> seeds; // a single seed asks for the one-seed form
        const char* name;
        int weight; // of a profile distance
    } cases[] = {
        {0, {1}, "BasicSongDistance", 0},
        {15, {1}, "DistanceWithProfile", 15},
        {15, {2}, "BasicSongDistance", 0}, // no profile
        {0, {1, 2}, "MultiSongDistance", 0},
        {15, {1, 2}, "MultiSongDistanceWithProfile", 15},
        {15, {2, 1}, "MultiSongDistance", 0}, // the first seed has none
        {500, {1, 2}, "MultiSongDistanceWithProfile", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" style ") + std::to_string(c.style));
        Recipe recipe(L"R");
        recipe.setStyleAndVariety(c.style, 0);
        std::vector<MusicData*> seeds;
        for (int k : c.seeds)
            seeds.push_back(library.song(k));
        RecipeMix run(library, recipe, seeds);
        std::unique_ptr<SongDistance> distance =
            seeds.size() == 1 ? recipe.getSeedDistance(run.mix, run.engine, seeds[0], nullptr)
                              : recipe.getSeedsDistance(run.mix, run.engine, seeds, nullptr);
        ASSERT_NE(distance, nullptr);
        EXPECT_STREQ(distance->getName(), c.name);
        if (auto* profiled = dynamic_cast<DistanceWithProfile*>(distance.get())) {
            EXPECT_EQ(profiled->n, c.weight);
        }
    }
}

// Two answers for missing input: with no seeds the recipe still returns a distance object, which
// puts song 1 at farSongDistance, and a NaN style counts as weight 0.
TEST(RecipeDistance, NoSeedsAndNotANumberStyle) {
    MixLibrary library(3);
    Recipe recipe(L"R");
    auto slider = std::make_unique<SliderControl>(L"s");
    slider->value = std::nan("");
    recipe.controls.push_back(std::move(slider));
    RecipeMix run(library, recipe, {});
    auto distance = recipe.getSeedsDistance(run.mix, run.engine, {}, nullptr);
    EXPECT_EQ(distance->getDistance(library.song(1)), farSongDistance);

    // A style that is not a number weighs nothing.
    AcousticDistance acoustic;
    acoustic.styleExpression.reset(parseExpression("param \"s\"", 0));
    EXPECT_EQ(acoustic.callStyleWeight(run.mix), 0);
}

// connect stores a plain pointer in recipe.distance and accepts one distance per recipe. The
// second call returns false, leaves the first in place and writes one error, prefixed with the
// recipe's name, into the book.
TEST(RecipeDistance, ASecondDistanceIsRefusedOnce) {
    RecipeBook book;
    Recipe recipe(L"Mine");
    auto first = std::make_unique<AcousticDistance>();
    auto second = std::make_unique<AcousticDistance>();
    EXPECT_TRUE(first->connect(book, &recipe));
    EXPECT_FALSE(second->connect(book, &recipe));
    EXPECT_EQ(recipe.distance, first.get());
    EXPECT_EQ(book.errors, std::vector<std::wstring>{L"[Mine] Multiple distances not allowed."});
    // connect does not take ownership. adopt does, which keeps recipe.distance valid: first is
    // declared after recipe, so left unadopted it would be destroyed earlier and the pointer would
    // dangle.
    recipe.adopt(std::move(first));
}

TEST(RecipeDistance, SeedsMixSeparatelyOnlyInAggregateRecipes) {
    Recipe recipe(L"R");
    EXPECT_FALSE(recipe.mixesSeedsSeparately());
    recipe.aggregate = true;
    EXPECT_TRUE(recipe.mixesSeedsSeparately());

    LoadedBook seedBound(recipeText("<modifier><modifier weight=\"2\" cond=\"seed year &gt; 1\"/>"
                                    "</modifier>",
                                    "aggregate=\"on\""));
    EXPECT_TRUE(seedBound.recipe().mixesSeedsSeparately()); // a modifier is no distance
}

// A variety v above 0 becomes a refusal probability of v / (v + 1): 1 gives 1/2 and 3 gives 3/4.
// Zero and negative varieties install nothing at all, rather than a rejector with probability 0.
TEST(RecipeCollector, VarietyAddsARandomRejector) {
    MixLibrary library(2);
    struct Case {
        int variety;
        double probability; // 0: no rejector
    } cases[] = {{0, 0}, {1, 0.5}, {3, 0.75}, {-2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variety);
        Recipe recipe(L"R");
        recipe.setStyleAndVariety(0, c.variety);
        RecipeMix run(library, recipe, {});
        for (int mode : {1, 2, 3}) {
            // A new collector per mode, because setupCollector adds to the rejectors already
            // there.
            SongCollector collector(10, 0);
            recipe.setupCollector(run.mix, run.engine, &collector, 1, mode, {});
            if (c.probability == 0) {
                EXPECT_TRUE(collector.rejectors.empty());
                continue;
            }
            ASSERT_EQ(collector.rejectors.size(), 1u);
            auto* random = dynamic_cast<RandomRejector*>(collector.rejectors[0].get());
            ASSERT_NE(random, nullptr);
            EXPECT_DOUBLE_EQ(random->probability, c.probability);
        }
    }
}

// The spice adds its random rejector in modes 1 and 3 and adds none in mode 2. Its expression
// yields 40, which is clamped to 9, so the probability is 9 / (9 + 1) = 0.9.
TEST(RecipeCollector, TheVarietySpiceStandsBackForTheMainCollector) {
    MixLibrary library(2);
    Recipe recipe(L"R");
    auto variety = std::make_unique<VarietySpice>();
    variety->varietyExpression.reset(parseExpression("40", 0));
    RecipeBook book;
    ASSERT_TRUE(variety->connect(book, &recipe));
    recipe.adopt(std::move(variety));
    RecipeMix run(library, recipe, {});
    for (int mode : {1, 2, 3}) {
        SongCollector collector(10, 0);
        recipe.setupCollector(run.mix, run.engine, &collector, 1, mode, {});
        ASSERT_EQ(collector.rejectors.size(), mode == 2 ? 0u : 1u);
        if (mode != 2) {
            EXPECT_DOUBLE_EQ(dynamic_cast<RandomRejector&>(*collector.rejectors[0]).probability,
                             0.9); // clamped to 9
        }
    }
}

// A modifier divides the distance by its weight, so a weight above 1 brings a song nearer. A
// condition on song properties is decided per song, one on seedcount per mix. With the single seed
// used here, seedcount = 1 holds, while seedcount > 1 and seedcount = 0 drop their modifiers, and
// if none is left the basic distance comes back unwrapped.
TEST(RecipeModifier, WeightsBendTheDistanceOfTheSongsTheyHoldFor) {
    MixLibrary library(3);
    Song* jazz = library.add(5, 1, 1, L"Jazz");
    // Both songs get the year 2001, so the row with the weight year - 1997 divides both distances
    // by 2001 - 1997 = 4.
    jazz->year = 2001;
    library.song(2)->year = 2001;
    struct Case {
        const char* body;
        double jazzFactor, rockFactor; // distance divided by
        const char* name;              // empty: the distance is left alone
    } cases[] = {
        {"<modifier><modifier weight=\"2\">genre = \"Jazz\"</modifier></modifier>", 2, 1,
         "WeightDistance [Mod: (song[8]) str= \"Jazz\"] BasicSongDistance"},
        {"<modifier><modifier weight=\"1.5\"/></modifier>", 1.5, 1.5,
         "WeightDistance [] BasicSongDistance"},
        {"<modifier><modifier weight=\"year - 1997\">year &gt; 2000</modifier></modifier>", 4, 4,
         nullptr},
        {"<modifier cond=\"seedcount &gt; 1\"><modifier weight=\"2\"/></modifier>", 1, 1, ""},
        {"<modifier><modifier weight=\"2\" cond=\"seedcount = 0\"/></modifier>", 1, 1, ""},
        {"<modifier><modifier weight=\"2\" cond=\"seedcount = 1\"/><modifier weight=\"3\" "
         "cond=\"seedcount = 0\"/></modifier>",
         2, 2, "WeightDistance [Base: (seedcount) = 1] BasicSongDistance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        LoadedBook loaded(recipeText(c.body));
        // The message is evaluated only when the check fails, so errors[0] is not read from an
        // empty list.
        ASSERT_TRUE(loaded.book.errors.empty()) << toNarrowString(loaded.book.errors[0]);
        Recipe& recipe = loaded.recipe();
        RecipeMix run(library, recipe, library.items({0}));
        auto distance = recipe.getSeedDistance(run.mix, run.engine, library.song(0), nullptr);
        BasicSongDistance plain(library.song(0));
        EXPECT_DOUBLE_EQ(distance->getDistance(jazz), plain.getDistance(jazz) / c.jazzFactor);
        EXPECT_DOUBLE_EQ(distance->getDistance(library.song(2)),
                         plain.getDistance(library.song(2)) / c.rockFactor);
        if (c.name && !*c.name) {
            EXPECT_STREQ(distance->getName(), "BasicSongDistance");
        }
        if (c.name && *c.name) {
            EXPECT_STREQ(distance->getName(), c.name);
        }
    }
}

// Factors are looked up by the song's artist: 2 halves the distance, 0 is skipped instead of
// dividing by zero, and an artist missing from the map, as for song 7, gets the default 4.
// WeightedDistance goes the other way and multiplies, so 3 triples the distance.
TEST(RecipeModifier, TweaksDivideByTheFactorOfTheItemsArtist) {
    MixLibrary library(3);
    auto inner = std::make_unique<BasicSongDistance>(library.song(0));
    BasicSongDistance plain(library.song(0));
    std::map<Artist*, double> factors{{library.song(1)->artist, 2}, {library.song(2)->artist, 0}};
    ArtistDistanceTweaks tweaks(std::move(inner), factors, 4);
    EXPECT_DOUBLE_EQ(tweaks.getDistance(library.song(1)), plain.getDistance(library.song(1)) / 2);
    EXPECT_DOUBLE_EQ(tweaks.getDistance(library.song(2)), plain.getDistance(library.song(2)));
    library.add(7);
    EXPECT_DOUBLE_EQ(tweaks.getDistance(library.song(7)), plain.getDistance(library.song(7)) / 4);
    EXPECT_STREQ(tweaks.getName(), "ArtistDistanceTweaks");
    WeightedDistance weighted(std::make_unique<BasicSongDistance>(library.song(0)), 3);
    EXPECT_STREQ(weighted.getName(), "WeightedDistance BasicSongDistance");
    EXPECT_DOUBLE_EQ(weighted.getDistance(library.song(1)), 3 * plain.getDistance(library.song(1)));
}

// One text is fed to both attributes, which treat numbers that are too large differently: 250
// leaves the style at its default 20, but the variety is clamped to 9. Empty text keeps the
// defaults 20 and 0. Text that is no number is parsed as an expression and kept beside the
// defaults.
TEST(RecipeSpiceElements, StyleAndVarietyValues) {
    struct Case {
        const char* value;
        int weight, variety;
        bool expression;
        const wchar_t* error; // after "[R] "
    } cases[] = {
        {"150", 150, 9, false, nullptr},
        {"7", 7, 7, false, nullptr},
        {"250", 20, 9, false, nullptr},
        {"", 20, 0, false, nullptr},
        {"param \"x\" + 1", 20, 0, true, nullptr},
        {"((", 20, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        RecipeBook book;
        Recipe recipe(L"R");
        TinyNode node("spice");
        node.values["style"] = c.value;
        node.values["variety"] = c.value;
        node.values["group"] = "true";
        AcousticDistance acoustic;
        VarietySpice variety;
        // A malformed expression such as (( does not make initialize fail: it returns true, stores
        // no expression and reports to the book.
        EXPECT_TRUE(acoustic.initialize(book, &recipe, &node));
        EXPECT_TRUE(variety.initialize(book, &recipe, &node));
        EXPECT_TRUE(acoustic.group);
        EXPECT_EQ(acoustic.styleWeight, c.weight);
        EXPECT_EQ(variety.variety, c.variety);
        EXPECT_EQ(acoustic.styleExpression != nullptr, c.expression);
        EXPECT_EQ(variety.varietyExpression != nullptr, c.expression);
        if (std::string(c.value) == "((")
            EXPECT_EQ(book.errors,
                      (std::vector<std::wstring>{L"[R] Acoustic style is invalid: ((",
                                                 L"[R] Variety condition is invalid: (("}));
        else
            EXPECT_TRUE(book.errors.empty());
    }
}

// Both spices wrap a core distance and refuse to initialize without one. With a core set, the
// related-artist spice asks findRelated for artists and divides the core distance of their songs
// by its weight. The weight is 4 here, so song 2 comes four times nearer and song 3 keeps its
// distance.
TEST(RecipeSpiceElements, CoreDistancesBendTheirCore) {
    MixLibrary library(4);
    RecipeBook book;
    Recipe recipe(L"R");
    TinyNode node("spice");
    node.values["hops"] = "2";
    node.values["weight"] = "4";
    RelatedArtistDistance related;
    AssociationSpice association;
    EXPECT_FALSE(related.initialize(book, &recipe, &node));
    EXPECT_FALSE(association.initialize(book, &recipe, &node));
    EXPECT_EQ(book.errors,
              (std::vector<std::wstring>{L"[R] Related spice contains no core distance.",
                                         L"[R] Association spice contains no core distance."}));

    related.coreDistance = makeDefaultDistance();
    EXPECT_TRUE(related.initialize(book, &recipe, &node));
    EXPECT_EQ(related.hops, 2);
    int askedHops = 0;
    // Replaces the lookup with a fixed answer, the artist of song 2, and records the hops that the
    // spice passes on.
    related.findRelated = [&](Engine&, const Artist&, int hops, std::vector<Artist*>& out) {
        askedHops = hops;
        out.push_back(library.song(2)->artist);
    };
    Recipe plain(L"P");
    RecipeMix run(library, plain, library.items({0}));
    auto distance = related.getSeedDistance(run.mix, run.engine, library.song(0), nullptr);
    EXPECT_STREQ(distance->getName(), "ArtistDistanceTweaks");
    EXPECT_EQ(askedHops, 2);
    // The default core is the multi-seed distance even for one seed, so the expected values come
    // from a MultiSongDistance holding song 0.
    MultiSongDistance core(run.engine);
    core.seeds.push_back(library.song(0));
    EXPECT_DOUBLE_EQ(distance->getDistance(library.song(2)), core.getDistance(library.song(2)) / 4);
    EXPECT_DOUBLE_EQ(distance->getDistance(library.song(3)), core.getDistance(library.song(3)));

    // The tweaks report their own name and not that of the distance inside, so seeing the core's
    // name shows that nothing was wrapped around it.
    association.coreDistance = makeDefaultDistance();
    EXPECT_STREQ(
        association.getSeedDistance(run.mix, run.engine, library.song(0), nullptr)->getName(),
        "MultiSongDistance");
}
