/*
 * Exercises a one-bar rhythm grid of 32 steps by 4 voices, then the set that collects such bars
 * into patterns, groups and merged templates and scores them. Bars come from makeBar, go in
 * through AddBar, and are read back from the set's lists directly or through calls such as Groups
 * and Merged that build their result on demand. Similarity hangs on one global,
 * rhythmSimilarityThreshold, which the fixture puts at 1.1 around each test. Most hits have
 * strength 1.0, so a mismatch reads as the number of hits by which two bars differ.
 */
#include "analysis/rhythm/rhythm_template.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A bar with hits at the given steps of voice 0 (low) and voice 1 (high).
RhythmTemplate makeBar(int bar, const std::vector<int>& low, const std::vector<int>& high) {
    // Everything but the bar number and the listed cells keeps its cleared default. The merge and
    // score tests rely on that: each new bar enters with weight 1 and hits 1.
    RhythmTemplate t;
    t.SetBar(bar);
    for (int s : low)
        t.SetCell(s, 0, 1.0, 1.0);
    for (int s : high)
        t.SetCell(s, 1, 1.0, 1.0);
    return t;
}

// The threshold is shared by the whole program, and some tests overwrite it. Setting it both
// before and after each test keeps a changed value from leaking into the next one, even when an
// assertion ends a test early.
class RhythmTemplateTest : public ::testing::Test {
protected:
    void SetUp() override { rhythmSimilarityThreshold = 1.1; }
    void TearDown() override { rhythmSimilarityThreshold = 1.1; }
};

} // namespace

TEST_F(RhythmTemplateTest, ClearedDefaults) {
    RhythmTemplate t;
    EXPECT_TRUE(t.active);
    EXPECT_EQ(t.beatsPerBar, 4);
    EXPECT_EQ(t.weight, 1.0);
    EXPECT_EQ(t.hits, 1.0);
    EXPECT_EQ(t.limits[3][RhythmTemplate::kLooseUpper], 2.0);
    // A lower limit slightly below zero lets a distance of exactly 0 pass, which two equal voices
    // need.
    EXPECT_EQ(t.limits[0][RhythmTemplate::kTightLower], -0.01);
    EXPECT_TRUE(t.IsEmpty());
}

TEST_F(RhythmTemplateTest, CellAccessOutsideGridIsIgnored) {
    struct Case {
        int step, voice, element;
    };
    RhythmTemplate t;
    // Each case leaves the grid by one place on one axis, at the low or the high end. The write
    // has to be dropped and the read has to give 0.
    for (Case c : {Case{32, 0, 0}, Case{0, 4, 0}, Case{-1, 0, 0}, Case{0, -1, 0}}) {
        t.SetCell(c.step, c.voice, 1.0, 1.0);
        EXPECT_EQ(t.GetCell(c.step, c.voice, c.element), 0.0);
    }
    EXPECT_TRUE(t.IsEmpty());
    t.SetCell(31, 3, 0.7, 2.0);
    EXPECT_DOUBLE_EQ(t.GetCell(31, 3, RhythmTemplate::kStrength), 0.7);
    EXPECT_EQ(t.GetCell(31, 3, RhythmTemplate::kCount), 2.0);
    // The cell is filled, yet element index 4 reads as 0: the element is range-checked as well as
    // step and voice.
    EXPECT_EQ(t.GetCell(31, 3, 4), 0.0);
}

TEST_F(RhythmTemplateTest, ContrastIsLimited) {
    struct Case {
        double contrast, x, expected;
    };
    // Contrast stretches a value around 0.5 and holds the result within 0 to 1. With contrast 2,
    // 0.7 becomes 0.5 + 2 * 0.2 = 0.9, 0.9 would become 1.3 and is held at 1, and 0.1 would become
    // -0.3 and is held at 0.
    for (Case c : {Case{1.0, 0.3, 0.3}, Case{2.0, 0.7, 0.9}, Case{2.0, 0.9, 1.0},
                   Case{2.0, 0.1, 0.0}, Case{1.0, 1.5, 1.0}}) {
        RhythmTemplate t;
        t.contrast = c.contrast;
        EXPECT_DOUBLE_EQ(t.Contrast(c.x), c.expected) << c.contrast << " " << c.x;
    }
}

TEST_F(RhythmTemplateTest, MismatchAndSimilarity) {
    struct Case {
        RhythmTemplate a, b;
        double mismatch;
        bool similar;
    };
    RhythmTemplate half = makeBar(1, {0}, {});
    half.SetCell(4, 0, 0.5, 1.0); // differs by 0.5 from a hit: counts one half
    // A missing or extra hit counts 1 in either voice, and the differing bar numbers count
    // nothing. Under the threshold of 1.1 one such difference is still similar and two are not.
    const std::vector<Case> cases = {
        {makeBar(1, {0, 4, 8, 12}, {4, 12}), makeBar(2, {0, 4, 8, 12}, {4, 12}), 0.0, true},
        {makeBar(1, {0, 4, 8, 12}, {4, 12}), makeBar(2, {0, 4, 8}, {4, 12}), 1.0, true},
        {makeBar(1, {0, 4, 8, 12}, {4, 12}), makeBar(2, {0, 4}, {4, 12}), 2.0, false},
        {makeBar(1, {0}, {}), makeBar(2, {0}, {2}), 1.0, true},
        {half, makeBar(2, {0, 4}, {}), 0.5, true},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.a.Mismatch(c.b), c.mismatch);
        EXPECT_EQ(c.a.IsSimilar(c.b), c.similar);
    }
}

TEST_F(RhythmTemplateTest, SimilarityIsTheWholeMismatchAgainstTheThreshold) {
    // Differences early and late on the grid, one and several, whole and
    // half: the comparison may stop early, its answer never changes.
    RhythmTemplate halves = makeBar(1, {0, 30}, {1});
    halves.SetCell(2, 0, 0.6, 1.0);
    halves.SetCell(29, 1, 0.4, 1.0);
    const std::vector<RhythmTemplate> bars = {
        makeBar(1, {0, 4, 8, 12}, {4, 12}),
        makeBar(2, {0, 4, 8, 12}, {4, 12}),
        makeBar(3, {1, 4, 8, 12}, {4, 12}),
        makeBar(4, {0, 4, 8, 12}, {4, 12, 31}),
        makeBar(5, {}, {0, 1, 2, 3, 28, 29, 30, 31}),
        halves,
        RhythmTemplate(),
    };
    // The edges matter here: -1 rejects even a bar compared with itself, 0 accepts only equal
    // grids, 64 exceeds every mismatch in the list, and NaN makes the comparison false for every
    // pair, so IsSimilar has to answer false too.
    const double thresholds[] = {-1, 0, 0.5, 1.0, 1.1, 2.5, 64, std::nan("")};
    for (double threshold : thresholds) {
        // The loop ends with NaN in the global; TearDown puts 1.1 back.
        rhythmSimilarityThreshold = threshold;
        for (const RhythmTemplate& a : bars)
            for (const RhythmTemplate& b : bars)
                EXPECT_EQ(a.IsSimilar(b), a.Mismatch(b) <= threshold)
                    << "bars " << a.Bar() << " and " << b.Bar() << ", threshold " << threshold;
    }
}

TEST_F(RhythmTemplateTest, RotationRoundTripsAndWraps) {
    // Four beats of four steps make a bar of 16 steps, so rotation wraps between steps 15 and 0.
    // The first argument of Rotate picks a voice, with 4 meaning all of them; the second is 0 for
    // one step earlier and 1 for one step later.
    RhythmTemplate t = makeBar(1, {0, 5}, {15});
    t.SetCell(20, 0, 1.0, 1.0); // beyond the bar: never moves
    const RhythmTemplate original = t;

    t.Rotate(4, 0);
    EXPECT_EQ(t.GetCell(15, 0, 0), 1.0); // step 0 wrapped to the end
    EXPECT_EQ(t.GetCell(4, 0, 0), 1.0);
    EXPECT_EQ(t.GetCell(14, 1, 0), 1.0);
    EXPECT_EQ(t.GetCell(20, 0, 0), 1.0);
    t.Rotate(4, 1);
    EXPECT_EQ(t.Mismatch(original), 0.0);

    t.Rotate(1, 1); // only the high voice, step 15 wraps to 0
    EXPECT_EQ(t.GetCell(0, 1, 0), 1.0);
    EXPECT_EQ(t.GetCell(0, 0, 0), 1.0);
    EXPECT_EQ(t.GetCell(5, 0, 0), 1.0);

    // Voice 2 holds no hits, so rotating it changes nothing, and a direction of 2 leaves voice 0
    // where it was.
    RhythmTemplate u = original;
    u.Rotate(2, 0);
    u.Rotate(0, 2);
    EXPECT_EQ(u.Mismatch(original), 0.0);
}

TEST_F(RhythmTemplateTest, RotationStaysOnTheGridForLongBars) {
    RhythmTemplate t = makeBar(1, {0}, {});
    t.beatsPerBar = 12; // would be 48 steps: held to the grid
    t.Rotate(0, 0);
    // One step earlier from step 0 lands on the last step of the bar, which is 31 here and not 47.
    EXPECT_EQ(t.GetCell(31, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(t.Mismatch(makeBar(2, {31}, {})), 0.0);
}

TEST_F(RhythmTemplateTest, NormalizeAndQuantize) {
    RhythmTemplate t;
    // The loudest cell of a voice sets its scale, 1 / 0.5 = 2. So 0.25 becomes 0.5, while 0.1 only
    // reaches 0.2 and is cleared.
    t.SetCell(0, 0, 0.5, 1);
    t.SetCell(1, 0, 0.1, 1);
    t.SetCell(2, 0, 0.25, 1);
    t.Normalize(true);
    EXPECT_DOUBLE_EQ(t.voiceScale[0], 2.0);
    EXPECT_DOUBLE_EQ(t.GetCell(0, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(t.GetCell(1, 0, 0), 0.0); // below the floor
    EXPECT_DOUBLE_EQ(t.GetCell(2, 0, 0), 0.5);
    EXPECT_EQ(t.voiceScale[1], 1.0); // silent voice stays silent

    // These cells are added after Normalize, so Quantize sees them unscaled.
    t.SetCell(3, 1, 0.3, 1);
    t.SetCell(4, 1, 0.2, 1);
    t.Quantize();
    EXPECT_EQ(t.GetCell(0, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(t.GetCell(2, 0, 0), 0.4); // at the tolerance: not above it
    EXPECT_DOUBLE_EQ(t.GetCell(3, 1, 0), 0.4);
    EXPECT_EQ(t.GetCell(4, 1, 0), 0.0); // at the floor
}

TEST_F(RhythmTemplateTest, MergeAveragesByWeight) {
    RhythmTemplate a = makeBar(1, {0}, {});
    // Strength and count are averaged by weight: (3 * 1 + 1 * 0) / 4 = 0.75. Weights and hits
    // simply add up, 3 + 1 and 1 + 2. The list of merged bars starts with the template's own bar,
    // so bar 5 lands in slot 1.
    a.weight = 3;
    RhythmTemplate b = makeBar(5, {}, {}); // silent bar
    b.hits = 2;
    a.Merge(b);
    EXPECT_DOUBLE_EQ(a.GetCell(0, 0, RhythmTemplate::kStrength), 0.75);
    EXPECT_DOUBLE_EQ(a.GetCell(0, 0, RhythmTemplate::kStrengthSpread), 1.0);
    EXPECT_DOUBLE_EQ(a.GetCell(0, 0, RhythmTemplate::kCount), 0.75);
    EXPECT_EQ(a.weight, 4);
    EXPECT_EQ(a.hits, 3);
    EXPECT_EQ(a.mergedCount, 2);
    EXPECT_EQ(a.mergedBars[1], 5);

    b.active = false;
    a.Merge(b);
    EXPECT_EQ(a.hits, 3); // an inactive template brings no hits
}

TEST_F(RhythmTemplateTest, MergedBarsListIsCapped) {
    RhythmTemplate a = makeBar(1, {0}, {});
    // Slot 0 holds bar 1 and each merge appends the next number, so slot 127 holds bar 128. Later
    // merges no longer enter the list but still add their weight: 1 + 200 = 201.
    for (int i = 0; i < 200; ++i)
        a.Merge(makeBar(i + 2, {0}, {}));
    EXPECT_EQ(a.mergedCount, RhythmTemplate::kMaxMergedBars);
    EXPECT_EQ(a.mergedBars[127], 128);
    EXPECT_EQ(a.weight, 201);
}

TEST_F(RhythmTemplateTest, DistanceAndLimits) {
    struct Case {
        double weightA, weightB;
        std::vector<int> lowB;
        double expected;
        bool loose, tight;
    };
    // At equal weights each hit that only one side has adds 1 to the distance of its voice. The
    // loose limits let 1.25 through and stop 3.0; the tight ones pass only the distance of 0 among
    // these cases.
    for (const Case& c :
         {Case{1, 1, {0}, 0.0, true, true}, Case{1, 1, {0, 4}, 1.0, true, false},
          Case{1, 2, {0, 4}, 1.25, true, false}, Case{1, 1, {0, 4, 8, 12}, 3.0, false, false}}) {
        RhythmTemplate a = makeBar(1, {0}, {});
        RhythmTemplate b = makeBar(2, c.lowB, {});
        a.weight = c.weightA;
        b.weight = c.weightB;
        // Distance leaves one value per voice in a, and WithinLimits judges those stored values,
        // so this call has to come first.
        a.Distance(b);
        EXPECT_DOUBLE_EQ(a.distance[0], c.expected);
        EXPECT_EQ(a.distance[1], 0.0);
        EXPECT_EQ(a.WithinLimits(0), c.loose);
        EXPECT_EQ(a.WithinLimits(1), c.tight);
        // Only 0 (loose) and 1 (tight) name a pair of limits; 2 is answered with false.
        EXPECT_FALSE(a.WithinLimits(2));
        EXPECT_EQ(a.Matches(b, 0), c.loose);
    }
}

TEST_F(RhythmTemplateTest, VoiceMeanDividesByWeight) {
    RhythmTemplate t = makeBar(1, {0, 4, 8, 12}, {});
    t.weight = 2;
    // Four hits of 1.0 over a weight of 2 give 2.0, so the result is a sum per unit of weight and
    // may exceed 1.
    EXPECT_DOUBLE_EQ(t.VoiceMean(0, 0), 2.0);
    EXPECT_EQ(t.VoiceMean(4, 0), 0.0);
    EXPECT_EQ(t.VoiceMean(0, 4), 0.0);
    // A weight of 0 gives 0 instead of a division by zero.
    t.weight = 0;
    EXPECT_EQ(t.VoiceMean(0, 0), 0.0);
}

TEST_F(RhythmTemplateTest, PatternsAndGroups) {
    RhythmTemplateSet set;
    set.findPatterns = true;
    set.AddBar(makeBar(1, {0, 4, 8, 12}, {4, 12}));
    set.AddBar(makeBar(2, {0, 4, 8, 12}, {4, 12}));
    // One hit short of the others, a mismatch of 1.0. That is within 1.1, yet the bar starts a
    // second pattern, because patterns are matched under a stricter threshold that is set only for
    // the search.
    set.AddBar(makeBar(3, {0, 4, 8}, {4, 12}));
    set.AddBar(makeBar(4, {}, {})); // empty: kept in bars, never grouped
    EXPECT_EQ(set.barsAdded, 4);
    ASSERT_EQ(set.bars.size(), 4u);
    ASSERT_EQ(set.patterns.size(), 2u);
    EXPECT_EQ(set.patterns[0].weight, 2);
    EXPECT_EQ(set.patterns[1].weight, 1);
    EXPECT_DOUBLE_EQ(rhythmSimilarityThreshold, 1.1); // restored after each pattern

    // Regrouping works at the normal threshold again, so the patterns of weight 2 and 1 join into
    // one group of weight 3.
    set.SortAndRegroup();
    ASSERT_EQ(set.groups.size(), 1u);
    EXPECT_EQ(set.groups[0].weight, 3);
}

TEST_F(RhythmTemplateTest, Scores) {
    struct Case {
        int identical;    // bars with the first rhythm
        int other;        // bars with an unrelated rhythm
        double threshold; // similarity threshold while scoring
        double expected;
    };
    // One group of n bars: W = B = n, s1 = n^2, s2 = 10000 -> 0.8 n^2 + 2000.
    // Two groups of 6 and 2 bars out of 8: W = B = 8, s1 = 40,
    // s2 = 75^2 + 25^2 = 6250 -> 0.8 * 40 + 0.2 * 6250 = 1282.
    for (Case c : {Case{1, 0, 1.1, 2000.8}, Case{4, 0, 1.1, 2012.8}, Case{10, 0, 1.1, 2080},
                   Case{6, 2, 1.1, 1282}}) {
        rhythmSimilarityThreshold = c.threshold;
        RhythmTemplateSet set;
        set.findPatterns = true;
        for (int i = 0; i < c.identical; ++i)
            set.AddBar(makeBar(i + 1, {0, 8}, {4, 12}));
        // This rhythm shares no hit with the first: 4 + 7 = 11 differences, far above the
        // threshold, so the two form separate groups.
        for (int i = 0; i < c.other; ++i)
            set.AddBar(makeBar(c.identical + i + 1, {2, 6, 10, 14}, {0, 3, 7}));
        EXPECT_NEAR(set.Score(), c.expected, 1e-9) << c.identical << "+" << c.other;
    }
}

TEST_F(RhythmTemplateTest, ScoreDropsLightGroupsAndEmptySets) {
    // 36 bars: 35 alike and one odd one; the odd group weighs below 36 / 18 = 2.
    RhythmTemplateSet set;
    set.findPatterns = true;
    for (int i = 0; i < 35; ++i)
        set.AddBar(makeBar(i + 1, {0, 8}, {4, 12}));
    set.AddBar(makeBar(36, {2, 6, 10, 14}, {0, 3, 7}));
    // The light group is missing only from b. The sums of squares s1 and s2 still count its weight
    // of 1.
    const double w = 36, b = 35, s1 = 35 * 35 + 1;
    const double s2 = (35 / w * 100) * (35 / w * 100) + (1 / w * 100) * (1 / w * 100);
    EXPECT_NEAR(set.Score(), (b / 36) * (w / 36) * (0.8 * s1 + 0.2 * s2), 1e-6);

    // With no bars there is no total weight to divide by, and both scores are 0.
    RhythmTemplateSet empty;
    EXPECT_EQ(empty.Score(), 0.0);
    EXPECT_EQ(empty.ExactScore(), 0.0);
}

TEST_F(RhythmTemplateTest, ExactScoreGroupsOnlyEqualBars) {
    RhythmTemplateSet set;
    set.findPatterns = true;
    set.AddBar(makeBar(1, {0, 4, 8, 12}, {}));
    set.AddBar(makeBar(2, {0, 4, 8, 12}, {}));
    // One missing hit is within 1.1 but not within 0, so this bar gets a group of its own.
    set.AddBar(makeBar(3, {0, 4, 8}, {}));
    // Groups of 2 and 1 under threshold 0: total 3, sum of squares 5.
    EXPECT_DOUBLE_EQ(set.ExactScore(), 3.0 / 3.0 * 5.0);
    EXPECT_DOUBLE_EQ(rhythmSimilarityThreshold, 1.1);
}

TEST_F(RhythmTemplateTest, ResetRestoresFlags) {
    RhythmTemplateSet set;
    set.keepBars = true;
    set.mergeOnline = true;
    // Online merging runs only while mergeLater is off. Without this line merged would stay empty
    // and the check before Reset would fail.
    set.mergeLater = false;
    set.AddBar(makeBar(1, {0}, {}));
    EXPECT_EQ(set.merged.size(), 1u);
    set.Reset();
    EXPECT_TRUE(set.bars.empty());
    EXPECT_TRUE(set.merged.empty());
    EXPECT_FALSE(set.keepBars);
    EXPECT_FALSE(set.mergeOnline);
    EXPECT_TRUE(set.mergeLater);
    EXPECT_EQ(set.barsAdded, 0);
    EXPECT_EQ(set.total.weight, 1.0);
}

TEST_F(RhythmTemplateTest, MergeLaterKeepsOnlineMergeIdle) {
    // The song's own set: keep bars and merge online, with merge later left on.
    RhythmTemplateSet set;
    set.keepBars = true;
    set.mergeOnline = true;
    for (int i = 1; i <= 3; ++i)
        set.AddBar(makeBar(i, {0, 8}, {}));
    EXPECT_EQ(set.bars.size(), 3u);
    EXPECT_TRUE(set.merged.empty());
}

TEST_F(RhythmTemplateTest, OnlineMergeSkipsTheNextBar) {
    RhythmTemplateSet set;
    set.mergeLater = false;
    set.mergeOnline = true;
    set.AddBar(makeBar(1, {0, 8}, {}));
    set.AddBar(makeBar(2, {0, 8}, {})); // right after bar 1: not merged
    // Bar 4 directly follows neither bar 1 nor bar 2, so it raises the weight of both templates.
    // Its hit is credited once, to the first template it matches.
    set.AddBar(makeBar(4, {0, 8}, {})); // merges into both
    set.AddBar(makeBar(5, {}, {}));     // empty: ignored
    ASSERT_EQ(set.merged.size(), 2u);
    EXPECT_EQ(set.merged[0].weight, 2);
    EXPECT_EQ(set.merged[1].weight, 2);
    EXPECT_EQ(set.merged[0].hits, 2); // hits only from the first merge
    EXPECT_EQ(set.merged[1].hits, 1);
    EXPECT_EQ(set.total.weight, 4); // cleared weight 1 plus three bars
}

TEST_F(RhythmTemplateTest, MergedAndFrequentTemplates) {
    RhythmTemplateSet set;
    // Odd bar numbers keep the repeats apart, since a bar is not merged into the one right before
    // it.
    const int rhythmA[] = {1, 3, 5, 7, 9};
    for (int bar : rhythmA)
        set.AddBar(makeBar(bar, {0, 8}, {4, 12}));
    set.AddBar(makeBar(11, {2, 6, 10, 14}, {1, 3, 5, 7, 9, 11}));
    const auto& merged = set.Merged();
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].weight, 5);
    EXPECT_EQ(merged[0].hits, 5);
    EXPECT_EQ(merged[1].hits, 1);
    // The threshold of 3.0 lies between the 5 hits of the first template and the single hit of the
    // second, so only the first is frequent.
    EXPECT_DOUBLE_EQ(set.frequencyThreshold, 3.0);
    const auto& frequent = set.Frequent();
    ASSERT_EQ(frequent.size(), 1u);
    EXPECT_EQ(frequent[0].Bar(), 1);
    EXPECT_TRUE(set.mergedCurrent);
}

TEST_F(RhythmTemplateTest, GroupsRebuiltOnDemand) {
    RhythmTemplateSet set;
    set.groupLater = true;
    set.findPatterns = true; // ignored while grouping later
    set.AddBar(makeBar(1, {0, 8}, {}));
    // One extra hit, a mismatch of 1.0, keeps this bar in the group of bar 1. The empty bar after
    // it adds no weight.
    set.AddBar(makeBar(2, {0, 8, 12}, {}));
    set.AddBar(makeBar(3, {}, {}));
    EXPECT_TRUE(set.patterns.empty());
    const auto& groups = set.Groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].weight, 2);
    EXPECT_TRUE(set.groupsCurrent);
}
