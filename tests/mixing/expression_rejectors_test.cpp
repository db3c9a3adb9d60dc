// Collector rules that evaluate expressions: constraints that keep the share
// of songs satisfying a test within bounds, and the bumper inserter.

#include <gtest/gtest.h>

#include "expression/parse_expression.h"
#include "mixing/constraint_spices.h"
#include "mixing/expression_rejectors.h"
#include "tests/mixing/recipe_test_support.h"

using namespace mixtest;

namespace {

// Songs 0-9 are Rock, 10-19 Jazz; song k has the year 1990 + k.
class Constraints : public ::testing::Test {
protected:
    Constraints() : library(0) {
        for (int k = 0; k < 20; ++k)
            library.add(k, 1, 1, k < 10 ? L"Rock" : L"Jazz")->year = int16_t(1990 + k);
    }
    // The rejector the first constraint spice of the recipe installs.
    ConstraintRejector* install(const std::string& body, SongCollector& collector,
                                std::initializer_list<int> seeds = {0}) {
        // The members keep the book and the mix alive after the call. The next install replaces
        // both, so a test finishes with one rejector before it installs from another recipe.
        loaded = std::make_unique<LoadedBook>(recipeText(body));
        // An EXPECT, since a failing ASSERT returns without a value and cannot stand in a function
        // that returns a pointer.
        EXPECT_TRUE(loaded->book.errors.empty());
        run = std::make_unique<RecipeMix>(library, loaded->recipe(), library.items(seeds));
        return installAgain(collector, seeds);
    }
    // Applies the spice already loaded, so that two collectors can get rejectors from one recipe.
    // A null result tells that the spice added nothing, which is how an unmet condition shows. The
    // collector owns the rejector, so the pointer is good only while the collector lives.
    ConstraintRejector* installAgain(SongCollector& collector, std::initializer_list<int> seeds) {
        auto* spice = dynamic_cast<ConstraintSpice*>(loaded->recipe().collectorSpices.at(0));
        const size_t before = collector.rejectors.size();
        spice->setupCollector(run->mix, run->engine, &collector, 1, 1, library.items(seeds));
        if (collector.rejectors.size() == before) return nullptr;
        return dynamic_cast<ConstraintRejector*>(collector.rejectors.back().get());
    }
    // Refused, and whether the refused song may wait.
    std::pair<bool, bool> offer(SongRejector& rejector, SongCollector& collector, int k) {
        // Starts as true, so a false afterwards can only come from the rejector. It counts only
        // together with a refusal; a song that passes gives {false, false} whatever happened to
        // the flag.
        bool keep = true;
        const bool refused = rejector.rejects(&collector, library.song(k), keep);
        return {refused, refused && keep};
    }

    MixLibrary library;
    std::unique_ptr<LoadedBook> loaded;
    std::unique_ptr<RecipeMix> run;
};

const std::pair<bool, bool> passes{false, false}, dropped{true, false}, waits{true, true};

} // namespace

TEST_F(Constraints, WithoutBoundsOnlyTheSongsThatSatisfyTheTestPass) {
    SongCollector collector(100, 0);
    ConstraintRejector* rejector = install("<constraint>genre = \"Rock\"</constraint>", collector);
    ASSERT_NE(rejector, nullptr);
    EXPECT_EQ(rejector->getName(), L"ConstraintRejector");
    EXPECT_EQ(offer(*rejector, collector, 3), passes);
    EXPECT_EQ(offer(*rejector, collector, 13), dropped);
    collector.exemptSongs = library.songs({13});
    EXPECT_EQ(offer(*rejector, collector, 13), passes); // a kept seed
}

TEST_F(Constraints, AMaximumOfZeroExcludesTheSongsThatSatisfyIt) {
    SongCollector collector(100, 0);
    ConstraintRejector* rejector =
        install("<constraint max=\"0\">genre = \"Rock\"</constraint>", collector);
    // Dropped rather than left waiting: with a ceiling of zero, no song collected later could make
    // room for a Rock song.
    EXPECT_EQ(offer(*rejector, collector, 3), dropped);
    EXPECT_EQ(offer(*rejector, collector, 13), passes);
}

TEST_F(Constraints, BoundsKeepTheShareInRangeAndRefusedSongsWait) {
    SongCollector collector(100, 0);
    ConstraintRejector* rejector = install(
        "<constraint scale=\"100\" min=\"20\" max=\"50\">genre = \"Rock\"</constraint>", collector);
    EXPECT_EQ(offer(*rejector, collector, 13), passes); // the first song is free
    // The steps share one collector and build on each other, so their order matters. The share is
    // taken before the offered song joins: at 1 of 2 Rock stands at 50, not above it, so song 4
    // passes although it brings the share to 2 of 3. There the next Rock song waits; at 2 of 12,
    // about 17 percent, it is Jazz that waits.
    struct Step {
        std::vector<int> collected; // appended before the offer
        int offered;
        std::pair<bool, bool> result;
    } steps[] = {
        {{13}, 14, waits},                         // 0 of 1 Rock: below a fifth
        {{}, 3, passes},                           // 0 of 1
        {{3}, 4, passes},                          // 1 of 2: not above a half
        {{4}, 5, waits},                           // 2 of 3
        {{14, 15}, 16, passes},                    // 2 of 5
        {{16, 17, 18, 19, 10, 11, 12}, 13, waits}, // 2 of 12, below a fifth
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offered);
        for (int k : step.collected)
            collector.collected.push_back(library.song(k));
        EXPECT_EQ(offer(*rejector, collector, step.offered), step.result);
    }
}

TEST_F(Constraints, TheCutoffCountsEachRefusedSongOnce) {
    SongCollector collector(100, 0);
    ConstraintRejector* rejector =
        install("<constraint cutoff=\"2\">genre = \"Rock\"</constraint>", collector);
    // Three offers of song 10 count as one refusal. Songs 11 and 12 make it two and three; the
    // count then exceeds 2 and the rule gives way, even for song 10, which was refused before.
    for (int again = 0; again < 3; ++again)
        EXPECT_EQ(offer(*rejector, collector, 10), dropped);
    EXPECT_EQ(offer(*rejector, collector, 11), dropped);
    EXPECT_EQ(offer(*rejector, collector, 12), dropped); // the third refusal
    EXPECT_EQ(offer(*rejector, collector, 13), passes);
    EXPECT_EQ(offer(*rejector, collector, 10), passes);

    // The default cutoff: 51 refusals in a collection, then everything.
    SongCollector fresh(100, 0);
    ConstraintRejector* plain = install("<constraint>year &gt; 3000</constraint>", fresh);
    // Brings the library to 80 different songs, enough to run past the default cutoff: 51 are
    // refused and the other 29 pass.
    for (int k = 20; k < 80; ++k)
        library.add(k);
    int refused = 0;
    for (int k = 0; k < 80; ++k)
        refused += offer(*plain, fresh, k).first;
    EXPECT_EQ(refused, 51);
}

TEST_F(Constraints, EachCollectorKeepsItsOwnShare) {
    const char* body =
        "<constraint scale=\"100\" min=\"20\" max=\"50\">genre = \"Rock\"</constraint>";
    SongCollector first(100, 0), second(100, 0);
    ConstraintRejector* one = install(body, first);
    ConstraintRejector* two = installAgain(second, {0});
    for (int k : {0, 1, 10, 11})
        first.collected.push_back(library.song(k));
    second.collected.push_back(library.song(12));
    EXPECT_EQ(offer(*one, first, 2), passes);  // 2 of 4
    EXPECT_EQ(offer(*two, second, 3), passes); // 0 of 1, whatever the first one saw
    // Song 13 waits here at 0 of 1 and passes in the first collector at 2 of 4, so the share has
    // to come from the collector passed in, not from state the two rejectors share through the
    // spice.
    EXPECT_EQ(offer(*two, second, 13), waits);
    EXPECT_EQ(offer(*one, first, 13), passes);
}

// An unmet condition keeps the spice from adding a rejector at all. For the year one matching seed
// is enough: song 8 is from 1998, so seeds 0 and 8 meet it, while 0 and 1, from 1990 and 1991, do
// not.
TEST_F(Constraints, ConditionsOnTheSpiceAndOnTheConstraint) {
    struct Case {
        const char* body;
        std::initializer_list<int> seeds;
        bool installed;
        bool jazzRefused;
    } cases[] = {
        {"<constraint cond=\"seed year &gt; 1995\">genre = \"Rock\"</constraint>",
         {0, 8},
         true,
         true},
        {"<constraint cond=\"seed year &gt; 1995\">genre = \"Rock\"</constraint>",
         {0, 1},
         false,
         false},
        {"<constraint cond=\"seedcount &gt; 1\">genre = \"Rock\"</constraint>", {0}, false, false},
        {"<constraint cond=\"seedcount &gt; 1\">genre = \"Rock\"</constraint>", {0, 1}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SongCollector collector(100, 0);
        ConstraintRejector* rejector = install(c.body, collector, c.seeds);
        ASSERT_EQ(rejector != nullptr, c.installed);
        if (rejector) {
            EXPECT_EQ(offer(*rejector, collector, 13).first, c.jazzRefused);
        }
    }
}

// The inserter uses the rejector hook to act before a song is added: it refuses none of the offers
// here, but may append a bumper to the collected songs. Songs 5 to 7 are the bumpers.
TEST(BumperInserter, InsertsTheLastBumperNotPlayedRecently) {
    MixLibrary library(0);
    for (int k = 0; k < 8; ++k)
        library.add(k, 1, 1, k >= 5 ? L"Bumper" : L"Rock");
    BumperSettings settings;
    settings.recentCount = 1;
    settings.interval = 2;
    settings.test.reset(parseExpression("genre = \"Bumper\"", 0));
    BumperInserter inserter(std::move(settings), &library.engine);
    EXPECT_EQ(inserter.getName(), L"BumperInserter");
    SongCollector collector(100, 0);
    bool keep = true;
    collector.collected = library.songs({0});
    // One collected song is fewer than the interval of 2, so nothing is inserted yet.
    EXPECT_FALSE(inserter.rejects(&collector, library.song(1), keep));
    EXPECT_EQ(numbers(collector.collected), (std::vector<int>{0}));
    collector.collected.push_back(library.song(1));
    EXPECT_FALSE(inserter.rejects(&collector, library.song(2), keep));
    EXPECT_EQ(numbers(collector.collected), (std::vector<int>{0, 1, 7}));
    for (int k : {2, 3})
        collector.collected.push_back(library.song(k));
    // Two songs have followed bumper 7, so another is due. With a recentCount of 1 song 7 still
    // counts as recent, and the choice falls on 6, the last of the others.
    EXPECT_FALSE(inserter.rejects(&collector, library.song(4), keep));
    EXPECT_EQ(numbers(collector.collected), (std::vector<int>{0, 1, 7, 2, 3, 6}));
}
