/*
 * Checks how a series of numbers is split into steady stretches, how rises and falls are found in
 * it, and how the findings of several series are merged. The helpers build a series either from
 * values, for the methods that search them, or without values and with stretches or transitions
 * placed by hand, for the merging steps. Most tests capture stdout around the calls and compare
 * the printed text, often along with the stored partitions or transitions. The sets receive raw
 * pointers, so the tests hold the series in unique_ptrs for as long as the set is used. Much of
 * the expected text is exact, so a changed space or rounding in the output fails here.
 */
#include "analysis/song/segmentation.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An empty vector is allowed: it gives a valid zero-length array and a count of 0, which the tests
// with hand-placed partitions rely on.
std::unique_ptr<PartitionData> series(const std::vector<double>& v, const std::string& name = "s",
                                      double tolerance = 0.1) {
    auto values = std::make_unique<double[]>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        values[i] = v[i];
    // The array is handed over by move, so the length has to come from v, not from values.
    return std::make_unique<PartitionData>(name, std::move(values), static_cast<int>(v.size()),
                                           tolerance);
}

// Runs of equal values: {value, length}, ...
std::vector<double> steps(std::initializer_list<std::pair<double, int>> runs) {
    std::vector<double> v;
    // length is an int and value a double, so insert picks its count-and-value form: {{0, 5}, {10,
    // 5}} gives ten values, with the first 10 at index 5.
    for (const auto& [value, length] : runs)
        v.insert(v.end(), length, value);
    return v;
}

std::vector<double> ramp(int count, bool rising) {
    std::vector<double> v(count);
    // Both directions cover 0 to count - 1: for 40 values the rising ramp runs 0 ... 39 and the
    // falling one 39 ... 0.
    for (int i = 0; i < count; ++i)
        v[i] = rising ? i : count - 1 - i;
    return v;
}

// Nothing is checked against the series' values, so partitions can lie beyond its length, even in
// an empty series. The broken flag keeps its default.
void addPartition(PartitionData& d, int start, int end, int level, int error) {
    auto p = std::make_unique<Partition>();
    p->start = start;
    p->end = end;
    p->level = level;
    p->error = error;
    d.partitions.push_back(std::move(p));
}

void addTransition(PartitionData& d, int start, int end) {
    auto t = std::make_unique<Transition>();
    t->start = start;
    t->end = end;
    // Integer division drops the half: 15-30 gets centre 22 and halfWidth 7, so the two together
    // reach only 29. The true edges are in start and end.
    t->centre = (start + end) / 2;
    t->halfWidth = (end - start) / 2;
    t->direction = 1;
    d.transitions.push_back(std::move(t));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the newline, and a final newline adds no extra empty entry, while blank lines
    // in between are kept and count towards indexes.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string firstLineStartingWith(const std::string& text, const std::string& prefix) {
    // rfind with position 0 can match only at the very start, which makes it a prefix test. When
    // no line matches, the empty result makes the caller's comparison fail without throwing, since
    // substr(0, 7) is valid on an empty string.
    for (const std::string& line : lines(text))
        if (line.rfind(prefix, 0) == 0) return line;
    return std::string();
}

// Minutes are left out below 60 seconds and never roll over into hours, so 3600 gives 60:00.
TEST(SegmentationTest, TimeAndPartitionTexts) {
    const struct {
        int seconds;
        const char* text;
    } times[] = {{0, ":00"},   {5, ":05"},   {9, ":09"},   {10, ":10"},   {59, ":59"},
                 {60, "1:00"}, {65, "1:05"}, {75, "1:15"}, {125, "2:05"}, {3600, "60:00"}};
    for (const auto& c : times)
        EXPECT_EQ(TimeText(c.seconds), c.text) << c.seconds;

    Partition p;
    p.start = 3;
    p.end = 17;
    p.level = 4;
    p.error = 7;
    EXPECT_EQ(PartitionText(p), "  3-17   4  7");
    // The star takes the place of a blank and the error is right-aligned, so both texts have the
    // same length and columns stay in line.
    p.broken = true;
    p.error = 12;
    EXPECT_EQ(PartitionText(p), "  3-17 * 4 12");
}

TEST(SegmentationTest, RangeMethodOnAStep) {
    auto d = series(steps({{0, 30}, {10, 30}}));
    // GoogleTest allows one stdout capture at a time, so each capture must be fetched before the
    // next one starts.
    testing::internal::CaptureStdout();
    d->PartitionByRange(0.1);
    // Position 22 averages 14 ... 30, which holds a single 10, so it is 10/17 = 0.59, within 0.1
    // of the range of 10. Position 23 holds two, 1.18, and falls outside. The far side mirrors
    // this at 37. Two stretches of 23 cover 46 of 60 values, 76.7 percent, printed as 76.
    const std::string out = testing::internal::GetCapturedStdout();
    // The 17-value smoothing turns the step into a ramp over 22 ... 38.
    EXPECT_EQ(out, "0-22\n37-59\nError: 0.000000  Coverage: 76\n");
    // ASSERT stops the test here on a wrong count, before the indexing below could read past the
    // end.
    ASSERT_EQ(d->partitions.size(), 2u);
    EXPECT_EQ(d->partitions[0]->level, 0);
    EXPECT_EQ(d->partitions[1]->level, 9); // mean at the series maximum: 9, not 10
}

// With no values there is no minimum, maximum or length to divide by; the summary line must still
// appear, with zeros.
TEST(SegmentationTest, RangeMethodOnEmptySeries) {
    auto d = series({});
    testing::internal::CaptureStdout();
    d->PartitionByRange(0.1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: 0.000000  Coverage: 0\n");
    EXPECT_TRUE(d->partitions.empty());
}

TEST(SegmentationTest, RunningMeanNeverStartsAtARejectedValue) {
    auto d = series(steps({{0, 5}, {10, 5}}));
    d->PartitionByRunningMean(0.1);
    // The capture starts after the partitioning, so only the listing is compared and not what the
    // method itself may print.
    testing::internal::CaptureStdout();
    d->PrintPartitions();
    // Position 5 is rejected and starts nothing; the stretch after it is one
    // position later and does not continue the first, which is broken.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[s]\n0-4 0 0*\n6-9 9 0\n");
}

TEST(SegmentationTest, LevelMethod) {
    struct Case {
        std::vector<double> values;
        int minLength;
        std::vector<std::pair<int, int>> stretches;
    };
    // The step case must give the same stretches as the range method. A minimum length of 0 must
    // behave like 4 on the flat series: one stretch, no empty ones and no endless loop.
    const Case cases[] = {
        {steps({{0, 30}, {10, 30}}), 4, {{0, 22}, {37, 59}}},
        {{1, 2, 3}, 4, {}}, // shorter than the minimum length
        {steps({{5, 12}}), 4, {{0, 11}}},
        {steps({{5, 12}}), 0, {{0, 11}}},
    };
    for (const Case& c : cases) {
        auto d = series(c.values);
        d->PartitionByLevel(0.1, c.minLength, 8);
        std::vector<std::pair<int, int>> got;
        for (const auto& p : d->partitions)
            got.emplace_back(p->start, p->end);
        EXPECT_EQ(got, c.stretches) << c.values.size() << " values, a = " << c.minLength;
    }
}

// The range of a flat series is 0, so scaling a level or error by it would divide by zero; both
// must come out as 0.
TEST(SegmentationTest, FlatSeriesHasLevelAndErrorZero) {
    auto d = series(steps({{3, 20}}));
    d->PartitionByLevel();
    ASSERT_EQ(d->partitions.size(), 1u);
    EXPECT_EQ(d->partitions[0]->level, 0);
    EXPECT_EQ(d->partitions[0]->error, 0);
}

TEST(SegmentationTest, SweepParametersSteps) {
    auto d = series(steps({{0, 10}, {1, 10}}));
    testing::internal::CaptureStdout();
    d->SweepParameters();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> parms;
    for (const std::string& line : lines(out))
        if (line.rfind("** PARMS", 0) == 0) parms.push_back(line);
    // The first value runs 4 ... 7, the second 0.05 ... 0.25 in steps of 0.02 (11 values) and the
    // third 1 ... 8, giving 352 lines.
    ASSERT_EQ(parms.size(), 4u * 11 * 8);
    EXPECT_EQ(parms.front(), "** PARMS 4 0.050000 1 **");
    // The third value changes fastest, so index 8 is the first line with the next second value.
    EXPECT_EQ(parms[8], "** PARMS 4 0.070000 1 **");
    // Adding 0.02 repeatedly in floating point can overshoot 0.25 and lose the last step; this
    // line and the count above guard against that.
    EXPECT_EQ(parms.back(), "** PARMS 7 0.250000 8 **");
}

// Overlapping stretches of different series share a row, here 0-10 and 2-11. Two blanks follow
// each cell, and the second row ends after its only cell, with no padding for b.
TEST(SegmentationTest, PrintAlignedRows) {
    auto a = series({}, "a");
    auto b = series({}, "b");
    addPartition(*a, 0, 10, 1, 2);
    addPartition(*a, 12, 20, 3, 4);
    addPartition(*b, 2, 11, 1, 0);
    PartitionSet set;
    set.Add(a.get());
    set.Add(b.get());
    testing::internal::CaptureStdout();
    set.PrintAligned();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string row1 = "  0-10   1  2  "
                             "  2-11   1  0  ";
    const std::string row2 = " 12-20   3  4  ";
    EXPECT_EQ(out, "\n" + row1 + "\n" + row2 + "\n");
}

TEST(TransitionsTest, RiseIsFollowedPastTheWindowAFallIsNot) {
    auto up = series(ramp(40, true));
    testing::internal::CaptureStdout();
    up->FindTransitions();
    const std::string rising = testing::internal::GetCapturedStdout();
    // The trailing blank is part of the comparison, so an end such as 390 would not pass as 39.
    EXPECT_EQ(firstLineStartingWith(rising, "+ ").substr(0, 7), "+ 0-39 ");
    ASSERT_EQ(up->transitions.size(), 1u);
    const Transition& t = *up->transitions[0];
    // Centre and halfWidth come from the full candidate 0-39: 39 / 2 = 19 for both. They are not
    // recomputed from the narrower start and end checked below.
    EXPECT_EQ(t.centre, 19);
    EXPECT_EQ(t.halfWidth, 19);
    EXPECT_EQ(t.direction, 1);
    EXPECT_EQ(t.magnitude, 100);
    // The steady stretches 0-10 and 28-39 pull the change's edges in.
    EXPECT_EQ(t.start, 10);
    EXPECT_EQ(t.end, 28);
    EXPECT_NE(rising.find("Transition at 19/19\n"), std::string::npos);
    EXPECT_NE(rising.find("\n+ 19/19\n"), std::string::npos);

    auto down = series(ramp(40, false));
    testing::internal::CaptureStdout();
    down->FindTransitions();
    const std::string falling = testing::internal::GetCapturedStdout();
    EXPECT_EQ(firstLineStartingWith(falling, "+ ").substr(0, 7), "+ 0-10 ");
    ASSERT_EQ(down->transitions.size(), 1u);
    EXPECT_EQ(down->transitions[0]->direction, -1);
    // A fall carries its sign in the printed magnitude, hence -100.
    EXPECT_NE(falling.find("# 8-18 @-100\n"), std::string::npos);
}

TEST(TransitionsTest, TwoRisesInARowFormOneTransition) {
    auto d = series(steps({{0, 20}, {10, 30}, {20, 20}}));
    // This leftover partition must be gone after FindTransitions, which starts from an empty list.
    addPartition(*d, 0, 1, 0, 0);
    testing::internal::CaptureStdout();
    d->FindTransitions();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d->partitions.empty());
    EXPECT_NE(out.find("# 2-28 @100\n"), std::string::npos);
    EXPECT_NE(out.find("# 32-58 @100\n"), std::string::npos);
    ASSERT_EQ(d->transitions.size(), 1u);
    const Transition& t = *d->transitions[0];
    // The group spans 2 ... 58, from the first candidate's start to the second's end: centre 60 /
    // 2 = 30 and halfWidth 56 / 2 = 28.
    EXPECT_EQ(t.centre, 30);
    EXPECT_EQ(t.halfWidth, 28);
    EXPECT_EQ(t.direction, 1);
    // Measured from the group's first start to its last end: twice the
    // largest single candidate.
    EXPECT_EQ(t.magnitude, 200);
}

TEST(TransitionsTest, FlatAndTinySeriesFindNothing) {
    for (const auto& v :
         {std::vector<double>{}, std::vector<double>{1}, std::vector<double>(30, 2.0)}) {
        auto d = series(v);
        testing::internal::CaptureStdout();
        d->FindTransitions();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(d->transitions.empty());
        // The heading line must come first and show zeros even when there is no value to take a
        // range from.
        EXPECT_EQ(out.rfind("0-0 (0.000000 / 0.000000)\n", 0), 0u) << out;
    }
}

// The leading numbers in a window line are the current index in each series. Window 10-20 is hit
// by one series of three, scores 0.333333 and is dropped; a's index then moves to 1. Window
// 100-110 is hit by two of three and kept.
TEST(TransitionsTest, CombineTransitionsScoresAgreement) {
    auto a = series({}, "a");
    auto b = series({}, "b");
    auto c = series({}, "c");
    addTransition(*a, 10, 20);
    addTransition(*b, 100, 110);
    addTransition(*c, 100, 110);
    PartitionSet set;
    set.Add(a.get());
    set.Add(b.get());
    set.Add(c.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    set.CombineTransitions();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "DATA 1\n0: 10-20/10-20\n"
                   "DATA 2\n0: 100-110/100-110\n"
                   "DATA 3\n0: 100-110/100-110\n"
                   "0 0 0    [10-20]\n"
                   "SCORE=0.333333\n"
                   "ct = 1 0 0 \n"
                   "1 0 0    [100-110]\n"
                   " :: 100-110  100-110  \n"
                   "KEEP 100-110  (100-110)\n");
    EXPECT_EQ(err, "");
}

TEST(TransitionsTest, CombineTransitionsConflictAndRail) {
    auto a = series({}, "a");
    addTransition(*a, 10, 20);
    addTransition(*a, 15, 30);
    auto b = series({}, "b");
    PartitionSet set;
    set.Add(a.get());
    set.Add(b.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    set.CombineTransitions();
    std::string err = testing::internal::GetCapturedStderr();
    // Only one window is printed, so the walk passes both of a's transitions at once. One hit in
    // two series is enough to keep it, where one in three was not.
    std::string out = testing::internal::GetCapturedStdout();
    // Two transitions of one series in the window: a conflict; one series
    // of two hits.
    EXPECT_EQ(out, "DATA 1\n0: 10-20/10-20\n1: 15-30/15-30\nDATA 2\n"
                   "0 0    [10-20]\n"
                   "** conflict at 10-20\n"
                   " :: 10-20  \n"
                   "KEEP 10-20  (10-20)\n");
    EXPECT_EQ(err, "");

    // With nothing to compare the walk slips off at once.
    PartitionSet bare;
    bare.Add(b.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bare.CombineTransitions();
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    // The walk prints the index of its only series, finds no transition there and stops; the
    // notice goes to stderr, so stdout ends without a newline.
    EXPECT_EQ(out, "DATA 1\n0 ");
    EXPECT_EQ(err, "*** Whoops!  Slipped a rail...\n");
}

TEST(TransitionsTest, InvertedTransitionDoesNotStallTheWalk) {
    // A fit can leave a transition's end before its start: it lies in no
    // window, not even its own, and is stepped over.
    auto a = series({}, "a");
    addTransition(*a, 20, 30);
    // Only the edges are overwritten; centre and halfWidth stay at 25 and 5. The window has to
    // come out with a count and score of 0, and the index must still advance to 1, or the loop
    // would never end.
    a->transitions[0]->start = 10;
    a->transitions[0]->end = 5;
    addTransition(*a, 20, 30);
    PartitionSet set;
    set.Add(a.get());
    testing::internal::CaptureStdout();
    set.CombineTransitions();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DATA 1\n0: 10-5/10-5\n1: 20-30/20-30\n"
                                                      "0    [10-5]\n"
                                                      "SCORE=0.000000\n"
                                                      "ct = 0 \n"
                                                      "1    [20-30]\n"
                                                      " :: 20-30  \n"
                                                      "KEEP 20-30  (20-30)\n");
}

// Mainly a test that the calls return. NaN makes every ordered comparison false, the product of
// two values near 1e300 overflows to infinity, and the last series alternates in runs of three.
// The minimum length of 0 and the argument -3 are out of the ordinary too.
TEST(TransitionsTest, UnusualSeriesRunThrough) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> cases[] = {
        {nan, 1, 2, nan, 3, 3, 3, 3, 0, 0, 0, 0, nan},
        {1e300, -1e300, 1e300, -1e300, 0, 0, 0, 0, 0},
        steps({{0, 3}, {40, 3}, {0, 3}, {40, 3}, {0, 3}, {40, 3}, {0, 30}, {90, 30}}),
    };
    // The vector may move its unique_ptrs as it grows, but the series they own stay in place, so
    // the pointers given to the set remain valid.
    std::vector<std::unique_ptr<PartitionData>> all;
    PartitionSet set;
    for (const auto& v : cases) {
        all.push_back(series(v));
        set.Add(all.back().get());
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (auto& d : all) {
        d->PartitionByRange(0.2);
        d->PartitionByRunningMean(0.2);
        d->PartitionByLevel(0.2, 0, -3);
        d->FindTransitions();
    }
    set.CombineTransitions();
    set.Segment(2, 0.2, 4);
    set.Combine();
    set.PrintAligned();
    // Fetched only to end the capture; what was written to stderr is not judged.
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Combined]\n"), std::string::npos);
}

TEST(CombineTest, CandidatesGatherAndRank) {
    auto d = series({});
    addPartition(*d, 0, 10, 3, 0);
    addPartition(*d, 11, 20, 4, 0); // soft boundary before it: level 3 to 4
    addPartition(*d, 40, 50, 4, 0);
    std::vector<Candidate> list;
    // The flag picks the edge: false takes the partition's end, true its start.
    AddCandidate(list, *d, 0, false); // 10, weight 0.4
    AddCandidate(list, *d, 1, true);  // 11 joins 10
    AddCandidate(list, *d, 1, false); // 20, weight 1 (next starts 20 later)
    AddCandidate(list, *d, 7, false); // no such partition
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].position, 10);
    EXPECT_EQ(list[0].min, 10);
    // A joining edge widens min and max and adds its weight, while position stays that of the
    // first edge. An index past the last partition, like 7, leaves the list unchanged.
    EXPECT_EQ(list[0].max, 11);
    EXPECT_EQ(list[0].count, 2);
    EXPECT_DOUBLE_EQ(list[0].score, 0.4 + 1.0);
    EXPECT_DOUBLE_EQ(list[1].score, 1.0);
    // The result points into the list, so it is good only until the list changes.
    EXPECT_EQ(BestCandidate(list), &list[0]);

    EXPECT_EQ(BestCandidate({}), nullptr);
    // Equal scores: the smaller rounded mean wins, wherever it stands.
    std::vector<Candidate> tie(2);
    tie[0] = {1.0, 30, 30, 30, 1, 30};
    // The last number is the sum of the gathered positions: 25 over a count of 2 gives 12.5, which
    // beats 30 although this entry stands second.
    tie[1] = {1.0, 12, 12, 13, 2, 25};
    EXPECT_EQ(BestCandidate(tie), &tie[1]);
    // A score of 0 is no candidate at all, so the result is null even with entries in the list.
    tie[1].score = 0;
    tie[0].score = 0;
    EXPECT_EQ(BestCandidate(tie), nullptr);
}

TEST(CombineTest, SectionsFromTwoSeries) {
    struct Case {
        int secondStart;
        std::string listing;
    };
    const Case cases[] = {
        // Starts 10 and 12 are gathered together.
        {12, "[Combined]\n"
             " 11-41   3-3-     :05 -  :20  [:15]\n"
             " 42-80   6-6-     :21 -  :40  [:19]\n"},
        // Starts 10 and 13 are not: the second series' start ends the section.
        {13, "[Combined]\n"
             " 10-13   3-??     :05 -  :06  [:01]\n"},
    };
    for (const Case& c : cases) {
        auto a = series({}, "a");
        auto b = series({}, "b");
        addPartition(*a, 10, 40, 3, 5);
        addPartition(*a, 41, 80, 6, 5);
        addPartition(*b, c.secondStart, 42, 3, 5);
        addPartition(*b, 43, 80, 6, 5);
        PartitionSet set;
        set.Add(a.get());
        set.Add(b.get());
        testing::internal::CaptureStdout();
        set.Combine();
        const std::string out = testing::internal::GetCapturedStdout();
        // Only the beginning is compared, so sections printed after the listed ones are not
        // checked.
        EXPECT_EQ(out.substr(0, c.listing.size()), c.listing) << c.secondStart;
    }
}

// a changes from 3 to 5 at 20, but both series end at 40, and that edge wins. The star marks a's
// mixed levels, shown as 4; b has a single level there and gets a minus.
TEST(CombineTest, LabelMarksDifferingLevels) {
    auto a = series({}, "a");
    auto b = series({}, "b");
    addPartition(*a, 0, 20, 3, 0);
    addPartition(*a, 21, 40, 5, 0);
    addPartition(*b, 0, 40, 4, 0);
    PartitionSet set;
    set.Add(a.get());
    set.Add(b.get());
    testing::internal::CaptureStdout();
    set.Combine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Combined]\n  0-40   4*4-     :00 -  :20  [:20]\n");
}

TEST(CombineTest, SectionTimesAreHalfSeconds) {
    auto a = series({}, "a");
    addPartition(*a, 120, 250, 2, 15);
    addPartition(*a, 260, 300, 7, 25);
    PartitionSet set;
    set.Add(a.get());
    testing::internal::CaptureStdout();
    set.Combine();
    const std::string out = testing::internal::GetCapturedStdout();
    // Position 120 is 60 seconds and 250 is 125, so the section lasts 65, shown as 1:05. An error
    // of 15 shows as a plus, where 5 gave a minus. Index 1 skips the heading, and at() throws if
    // the section is missing.
    EXPECT_EQ(lines(out).at(1), "120-250  2+    1:00 - 2:05  [1:05]");
}

TEST(CombineTest, EmptySetPrintsOnlyTheHeading) {
    PartitionSet set;
    testing::internal::CaptureStdout();
    set.Combine();
    set.PrintAligned();
    set.Segment(1, 0.1, 4);
    // The second newline is the blank line PrintAligned opens with; Segment prints nothing for a
    // set without series.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Combined]\n\n");
}

} // namespace
