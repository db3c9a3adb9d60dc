/*
 * Exercises the drum-style matcher: building the pattern tables, comparing one bar with one
 * pattern, and turning the matches over several bars into a best and a second-best style. makeBar
 * supplies the bars, and initialized() lends one static table to the tests that only need it
 * ready. That table keeps its results from test to test, so a test that reads them must run its
 * own determination first. Tests that change tolerances or look at the state before Init build
 * their own table.
 */
#include "analysis/rhythm/style_obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/signal/kivex_error.h"

namespace {

// A bar with the given strengths at steps of voice 0 (low) and voice 1 (high).
RhythmTemplate makeBar(const std::vector<int>& low, const std::vector<int>& high,
                       double strength = 1.0) {
    RhythmTemplate t;
    for (int s : low)
        t.SetCell(s, 0, strength, 1.0);
    for (int s : high)
        t.SetCell(s, 1, strength, 1.0);
    return t;
}

// Init runs on every call, which relies on a repeated Init leaving the built tables as they are;
// InitBuildsTheTablesOnce checks this.
StyleObj& initialized() {
    static StyleObj table;
    table.Init();
    return table;
}

} // namespace

TEST(StyleObjTest, InitBuildsTheTablesOnce) {
    StyleObj table;
    EXPECT_FALSE(table.initialized);
    EXPECT_EQ(table.bestName, "NoDetection");
    EXPECT_EQ(table.secondGroup, "NoDetection");
    EXPECT_EQ(table.notesPerFrame, 4);
    // The second call must add nothing: the counts and sizes checked below are those of a single
    // build.
    table.Init();
    table.Init();
    EXPECT_TRUE(table.initialized);
    EXPECT_EQ(table.count, 31);
    EXPECT_EQ(table.bassCount, 7);
    EXPECT_EQ(table.patterns.size(), 40u);
    EXPECT_EQ(table.bassPatterns.size(), 7u);
    EXPECT_EQ(table.bassMatches, std::vector<int>(7, 0));
    // There are 31 styles in a vector of 40, so index 31 is the first slot without a pattern. Code
    // that walks the vector has to stop at count or test for null.
    EXPECT_EQ(table.patterns[31], nullptr);

    struct Row {
        int index;
        const char* group;
        const char* name;
        const char* alias;
    };
    const Row rows[] = {
        {0, "General", "FourFloor", "NoAlias"}, {7, "Rock", "Stadium1", "Fusion2b"},
        {16, "Rock", "Shuffle", "Funk1C"},      {22, "Country", "Train", "NoAlias"},
        {29, "RB", "Houserap", "NoAlias"},      {30, "RB", "Shuffle", "NoAlias"},
    };
    for (const Row& r : rows) {
        const StylePattern& p = *table.patterns[r.index];
        // A style's kind is its index plus one, which leaves kind 0 free to mean that nothing was
        // detected.
        EXPECT_EQ(p.kind, r.index + 1);
        EXPECT_EQ(p.group, r.group);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.alias, r.alias);
        EXPECT_EQ(p.Tolerance(0) + p.Tolerance(1), 0);
    }

    // Houserap: voice 0 at 0, 6, 10, 13; voice 1 at 4, 9, 12 and either at 7.
    const StylePattern& h = *table.patterns[29];
    // A cell of 1 is a required hit, 2 allows a hit or silence, and 0 is silence. The hits all lie
    // in the first 16 steps, but the upper 16 are checked too and must be 0.
    for (int s = 0; s < 32; ++s) {
        const int low = (s == 0 || s == 6 || s == 10 || s == 13) ? 1 : 0;
        const int high = (s == 4 || s == 9 || s == 12) ? 1 : (s == 7 ? 2 : 0);
        EXPECT_EQ(h.cells[s][0], low) << s;
        EXPECT_EQ(h.cells[s][1], high) << s;
        EXPECT_EQ(h.cells[s][2], 0);
        EXPECT_EQ(h.cells[s][3], 0);
    }
    // FourFloor leaves voice 1 open on these steps, so the detection test below can score 1.0 over
    // one bar without voice 1 and one with hits at 1, 7 and 14.
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(table.patterns[0]->cells[s][1], 2);

    const BassPatternT& b = table.bassPatterns[6];
    EXPECT_EQ(b.id, 7);
    EXPECT_EQ(b.name, "IV-V-a");
    EXPECT_EQ(b.group, "Country");
    ASSERT_EQ(b.stepCount, 8);
    EXPECT_EQ(b.steps[7].interval, -2);
    EXPECT_EQ(b.steps[7].duration, 2);
    EXPECT_EQ(table.bassPatterns[5].stepCount, 4);
    EXPECT_EQ(table.bassPatterns[5].steps[0].interval, 4);
    EXPECT_EQ(table.bassPatterns[5].steps[0].duration, 3);
}

TEST(StyleObjTest, ToleranceByVoice) {
    StylePattern p(3);
    p.SetTolerance(0, 1);
    p.SetTolerance(1, 2);
    // Only voices 0 and 1 carry a tolerance. Setting one for voice 2 has no effect on them, and
    // reading voice 2 or -1 gives 0.
    p.SetTolerance(2, 9);
    EXPECT_EQ(p.Tolerance(0), 1);
    EXPECT_EQ(p.Tolerance(1), 2);
    EXPECT_EQ(p.Tolerance(2), 0);
    EXPECT_EQ(p.Tolerance(-1), 0);
}

TEST(StyleObjTest, DetermineBeforeInitThrows) {
    StyleObj table;
    // The marker value shows that the exception comes before any result is reset.
    table.bestScore = 0.25;
    try {
        table.DetermineFromRhythm({makeBar({0}, {4})});
        FAIL() << "no exception";
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), "Programming error: call StyleObj:Init() first");
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_EQ(table.bestScore, 0.25);
}

TEST(StyleObjTest, TolerancesAboveFourThrow) {
    StyleObj table;
    table.Init();
    // The limit applies to the sum of both voices: 3 + 2 is 5, though neither value alone exceeds
    // four. The change is made on a table local to this test, not on the shared one.
    table.patterns[3]->SetTolerance(0, 3);
    table.patterns[3]->SetTolerance(1, 2);
    EXPECT_THROW(table.DetermineFromRhythm({makeBar({0}, {4})}), KivexError);
}

TEST(StyleObjTest, Mismatches) {
    const StylePattern& twoTwo = *initialized().patterns[1]; // v0 0, 8; v1 4, 12
    struct Case {
        const char* what;
        RhythmTemplate bar;
        int m0, m1;
    };
    RhythmTemplate negative = makeBar({0, 8, 3}, {4, 12});
    // This overwrites the hit at step 3. A negative strength does not count as a hit, so the bar
    // still matches exactly.
    negative.SetCell(3, 0, -0.5, 1.0);
    RhythmTemplate wideBar = makeBar({0, 8, 20}, {4, 12});
    // Six beats of four steps make 24, so step 20 is now compared and its hit is one mismatch.
    wideBar.beatsPerBar = 6;
    RhythmTemplate shortBar = makeBar({0, 8}, {4, 12});
    shortBar.beatsPerBar = 0;
    // Each voice counts missing and extra hits alike. With hits at 0 and 2, voice 0 lacks step 8
    // and has an extra at 2, giving 2; voice 1 has one extra at 13, giving 1.
    const Case cases[] = {
        {"exact", makeBar({0, 8}, {4, 12}), 0, 0},
        {"extra and missing", makeBar({0, 2}, {4, 12, 13}), 2, 1},
        {"silent bar", makeBar({}, {}), 2, 2},
        {"negative strength", negative, 0, 0},
        {"beyond the bar is not compared", makeBar({0, 8, 20}, {4, 12}), 0, 0},
        {"six beats compare 24 steps", wideBar, 1, 0},
        {"no steps", shortBar, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 exposes an output that is never written.
        int m0 = -1, m1 = -1;
        StyleObj::Mismatches(twoTwo, c.bar, m0, m1);
        EXPECT_EQ(m0, c.m0) << c.what;
        EXPECT_EQ(m1, c.m1) << c.what;
    }
}

TEST(StyleObjTest, DetermineFromRhythm) {
    struct Case {
        const char* what;
        std::vector<RhythmTemplate> bars;
        const char* bestName;
        int bestKind;
        double bestScore;
        const char* secondName;
        int secondKind;
        double secondScore;
    };
    // A bar without steps has no mismatches, yet it must not count as a match. It still counts in
    // the divisor, hence the 1.0 / 3 below.
    RhythmTemplate noSteps = makeBar({0, 8}, {4, 12});
    noSteps.beatsPerBar = 0;
    // A score is the matching bars divided by all bars. In the equal case each style matches one
    // bar of two, so both get 0.5 and the lower kind, 2 before 15, comes first. Moving voice 1 by
    // one step or the whole bar by two still gives the full score.
    const Case cases[] = {
        {"no templates", {}, "NoDetection", 0, 0, "NoDetection", 0, 0},
        {"four on the floor",
         {makeBar({0, 4, 8, 12}, {}), makeBar({0, 4, 8, 12}, {1, 7, 14})},
         "FourFloor",
         1,
         1.0,
         "NoDetection",
         0,
         0},
        {"equal sums: the earlier style wins",
         {makeBar({0, 8}, {4, 12}), makeBar({0, 8}, {4, 12, 14})},
         "TwoTwo",
         2,
         0.5,
         "60sPop",
         15,
         0.5},
        {"voice 1 one step early",
         {makeBar({0, 8}, {3, 11})},
         "TwoTwo",
         2,
         1.0,
         "NoDetection",
         0,
         0},
        {"voice 1 one step late",
         {makeBar({0, 8}, {5, 13})},
         "TwoTwo",
         2,
         1.0,
         "NoDetection",
         0,
         0},
        {"rotated by two steps",
         {makeBar({2, 10}, {6, 14})},
         "TwoTwo",
         2,
         1.0,
         "NoDetection",
         0,
         0},
        {"one template of three matches",
         {makeBar({0, 8}, {4, 12}), makeBar({1}, {2}), noSteps},
         "TwoTwo",
         2,
         1.0 / 3,
         "NoDetection",
         0,
         0},
        {"nothing matches", {makeBar({1, 2, 3}, {5})}, "NoDetection", 0, 0, "NoDetection", 0, 0},
    };
    for (const Case& c : cases) {
        StyleObj& table = initialized();
        // Stale values prove that a run resets its results, even when it gets no bars.
        table.bestName = table.secondName = "stale";
        table.bestScore = table.secondScore = 7;
        // Shifted bars can match, so this copy serves to prove that voice 1 of the caller's bars
        // was not shifted in place.
        const std::vector<RhythmTemplate> before = c.bars;
        table.DetermineFromRhythm(c.bars);
        EXPECT_EQ(table.bestName, c.bestName) << c.what;
        EXPECT_EQ(table.bestKind, c.bestKind) << c.what;
        EXPECT_DOUBLE_EQ(table.bestScore, c.bestScore) << c.what;
        EXPECT_EQ(table.secondName, c.secondName) << c.what;
        EXPECT_EQ(table.secondKind, c.secondKind) << c.what;
        EXPECT_DOUBLE_EQ(table.secondScore, c.secondScore) << c.what;
        if (c.bestKind == 0) {
            EXPECT_EQ(table.bestGroup, "NoDetection") << c.what;
        }
        if (c.secondKind == 0) {
            EXPECT_EQ(table.secondGroup, "NoDetection") << c.what;
        }
        for (size_t i = 0; i < before.size(); ++i)
            for (int s = 0; s < 32; ++s)
                EXPECT_EQ(c.bars[i].GetCell(s, 1, 0), before[i].GetCell(s, 1, 0));
    }
}

TEST(StyleObjTest, HasBassMatch) {
    StyleObj table;
    EXPECT_FALSE(table.HasBassMatch(0));
    table.Init();
    table.bassMatches[2] = 3;
    EXPECT_TRUE(table.HasBassMatch(2));
    EXPECT_FALSE(table.HasBassMatch(1));
    // Valid indexes run from 0 to 6, so 7 is one past the end. It and -1 must give false instead
    // of an element read.
    EXPECT_FALSE(table.HasBassMatch(7));
    EXPECT_FALSE(table.HasBassMatch(-1));
}
