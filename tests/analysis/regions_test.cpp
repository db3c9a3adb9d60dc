/*
 * Checks the arithmetic of Interval and the way song regions are compared, owned and labelled. The
 * interval tests pin down unordered ends, zero, NaN and values too large for an int. The region
 * tests build regions with makeRegion and compare them in pairs; the labelling tests move them
 * into a RegionList, let LabelSections write label and used into them, and read both back through
 * raw pointers, which stay valid while the list lives.
 */
#include "analysis/signal/interval.h"
#include "analysis/song/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every ordered comparison with NaN is false, and several expectations below follow from that
// alone.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(IntervalTest, Measures) {
    struct Case {
        double lo, hi;
        double width;
        int count;
        double center;
        int centerInt, loInt, hiInt;
    };
    // The width is the distance between the ends whatever their order, so 5, 2 gives 3. The count
    // is the width plus one, cut to an integer: 4.6 + 1 gives 5, although the ends cut to -2 and 1
    // would span four integers. The integer forms truncate toward zero, so -0.4 becomes 0 and -2.7
    // becomes -2.
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0, 0, 0},          {3, 7, 4, 5, 5, 5, 3, 7},
        {5, 2, 3, 4, 3.5, 3, 5, 2},        {-2.7, 1.9, 4.6, 5, -0.4, 0, -2, 1},
        {-7.5, -0.5, 7, 8, -4, -4, -7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ", " << c.hi);
        const Interval i(c.lo, c.hi);
        EXPECT_DOUBLE_EQ(i.Width(), c.width);
        EXPECT_EQ(i.Count(), c.count);
        EXPECT_DOUBLE_EQ(i.Center(), c.center);
        EXPECT_EQ(i.CenterInt(), c.centerInt);
        EXPECT_EQ(i.LoInt(), c.loInt);
        EXPECT_EQ(i.HiInt(), c.hiInt);
    }
}

TEST(IntervalTest, ConstructorsKeepEndsUnordered) {
    EXPECT_EQ(Interval(), Interval(0, 0));
    EXPECT_EQ(Interval(2.5f, 1.5f).Lo(), 2.5);
    // A float end is widened, not read anew as a decimal, so it equals 0.2f and not 0.2.
    EXPECT_EQ(Interval(0.1f, 0.2f).Hi(), static_cast<double>(0.2f));
    EXPECT_EQ(Interval(4.25), Interval(4.25, 4.25));
    Interval i(1, 2);
    i.Set(9.0, -9.0);
    EXPECT_EQ(i.Lo(), 9.0);
    EXPECT_EQ(i.Hi(), -9.0);
    const Interval copy(i);
    EXPECT_EQ(copy, i);
    EXPECT_NE(copy, Interval(9.0, -8.0));
}

TEST(IntervalTest, Tests) {
    struct Case {
        double lo, hi;
        bool containsZero, positive, negative;
    };
    // Zero may be an end of a positive or a negative interval, so 0, 3 both contains zero and is
    // positive. The interval 0, 0 is neither positive nor negative.
    const Case cases[] = {
        {-1, 1, true, false, false},    {0, 0, true, false, false}, {0, 3, true, true, false},
        {1, 3, false, true, false},     {-3, 0, true, false, true}, {-3, -1, false, false, true},
        {kNaN, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ", " << c.hi);
        const Interval i(c.lo, c.hi);
        EXPECT_EQ(i.ContainsZero(), c.containsZero);
        EXPECT_EQ(i.IsPositive(), c.positive);
        EXPECT_EQ(i.IsNegative(), c.negative);
    }
}

TEST(IntervalTest, ContainsAndOverlaps) {
    // Both ends belong to the interval, and another interval is contained only if both of its ends
    // are.
    const Interval i(2, 6);
    EXPECT_TRUE(i.Contains(2.0));
    EXPECT_TRUE(i.Contains(6));
    EXPECT_FALSE(i.Contains(6.000001));
    EXPECT_FALSE(i.Contains(kNaN));
    EXPECT_TRUE(i.Contains(Interval(2, 6)));
    EXPECT_FALSE(i.Contains(Interval(1, 3)));

    struct Case {
        double lo, hi;
        bool overlaps;
    };
    // An interval that strictly encloses this one has no end inside it.
    const Case cases[] = {{1, 3, true},  {5, 9, true},  {3, 4, true},
                          {0, 9, false}, {7, 9, false}, {kNaN, kNaN, false}};
    for (const Case& c : cases)
        EXPECT_EQ(i.Overlaps(Interval(c.lo, c.hi)), c.overlaps) << c.lo << ", " << c.hi;
    // One NaN end makes an interval unequal even to one built from the same values.
    EXPECT_NE(Interval(kNaN, 1), Interval(kNaN, 1));
}

TEST(IntervalTest, IncludeWidensOneEndAtATime) {
    Interval i;
    i.Include(5);
    // A default interval already holds 0, so the first value included does not become both ends.
    // To get the range of a series, set the interval to its first value before including the rest.
    EXPECT_EQ(i, Interval(0, 5));
    i.Include(-3.0);
    EXPECT_EQ(i, Interval(-3, 5));
    i.Include(2);
    EXPECT_EQ(i, Interval(-3, 5));
    i.Include(kNaN);
    EXPECT_EQ(i, Interval(-3, 5));
    // Unordered ends: lo moves first, so hi is never reached.
    Interval reversed(5, 1);
    reversed.Include(3);
    EXPECT_EQ(reversed, Interval(3, 1));
}

// Converting such doubles straight to int is undefined in C++, so the accessors must catch them.
// The count is INT32_MIN itself and not one more, hence its extra one is not added after the
// conversion. The last width is 2 to the power 32, which a 32-bit wrap would turn into a
// harmless-looking small count.
TEST(IntervalTest, NonFiniteEndsHaveDefinedIntegers) {
    EXPECT_EQ(Interval(kNaN, 1).LoInt(), INT32_MIN);
    EXPECT_EQ(Interval(0, 1e12).HiInt(), INT32_MIN);
    EXPECT_EQ(Interval(0, kNaN).Count(), INT32_MIN);
    EXPECT_EQ(Interval(0, 4294967296.0).Count(), INT32_MIN);
}

TEST(IntervalTest, Constants) {
    EXPECT_EQ(Int16Range, Interval(-32768, 32767));
    EXPECT_EQ(PositiveInt16Range, Interval(1, 32767));
    EXPECT_EQ(NonNegativeInt16Range, Interval(0, 32767));
    EXPECT_EQ(ZeroRange, Interval(0, 0));
    EXPECT_EQ(Int16Range.Count(), 65536);
}

// SCRegion keeps its measure in sum, the other classes used here in value. The branch not taken is
// discarded at compile time, so a class need not have both members. Each region starts at 0, which
// leaves length and measure as the differences between them.
template <typename R> std::unique_ptr<R> makeRegion(double length, double measure) {
    auto r = std::make_unique<R>();
    r->start = 0;
    r->length = length;
    if constexpr (std::is_same_v<R, SCRegion>)
        r->sum = measure;
    else
        r->value = measure;
    return r;
}

TEST(RegionTest, SimilarityThresholdsAreInclusive) {
    struct Case {
        double valueA, lengthA, valueB, lengthB;
        bool similar;
    };
    // The limits are 0.12 for the measure and 2000 for the length, and both must hold: 0.62
    // against 0.50 at lengths 12000 and 10000 sits on both and passes, while 0.63 or a length of
    // 12001 fails. NaN counts as similar because its difference never compares as greater than the
    // limit.
    const Case cases[] = {
        {0.50, 10000, 0.62, 12000, true}, {0.50, 10000, 0.63, 12000, false},
        {0.62, 12000, 0.50, 10000, true}, {0.50, 10000, 0.50, 12001, false},
        {-0.06, 3000, 0.06, 1000, true},  {kNaN, 3000, 0.5, 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.valueA << " " << c.lengthA << " / " << c.valueB << " " << c.lengthB);
        auto a = makeRegion<GGRegion>(c.lengthA, c.valueA);
        auto b = makeRegion<GGRegion>(c.lengthB, c.valueB);
        EXPECT_EQ(a->IsSimilar(*b), c.similar);
        // Similarity has to be symmetric, since the result must not depend on which region comes
        // first.
        EXPECT_EQ(b->IsSimilar(*a), c.similar);
        EXPECT_EQ(a->IsDifferent(*b), !c.similar);
        auto sa = makeRegion<SCRegion>(c.lengthA, c.valueA);
        auto sb = makeRegion<SCRegion>(c.lengthB, c.valueB);
        EXPECT_EQ(sa->IsSimilar(*sb), c.similar);
        EXPECT_EQ(sa->IsDifferent(*sb), !c.similar);
    }
    // Regions of two classes are never alike, in either direction.
    GGRegion g;
    SCRegion sc;
    EXPECT_FALSE(g.IsSimilar(sc));
    EXPECT_FALSE(sc.IsSimilar(g));
    EXPECT_TRUE(g.IsDifferent(sc));

    // RSRegion does not look at the length at all.
    RSRegion x, y;
    x.length = 1;
    y.length = 1e9;
    EXPECT_TRUE(x.IsSimilar(y));
    EXPECT_FALSE(x.IsDifferent(y));
}

TEST(RegionTest, FreshRegionsAreUnlabelled) {
    // Label 0 means no label, which the labelling tests below rely on when they print a dot.
    SCRegion r;
    EXPECT_FALSE(r.used);
    EXPECT_EQ(r.label, 0);
    EXPECT_EQ(r.count, 0);
    for (double bin : r.bins)
        ASSERT_EQ(bin, 0.0);
}

// Counts its living instances through a reference. The list deletes through a base pointer, so the
// count only falls if the base destructor is virtual.
struct Counted : GGRegion {
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }
    int& alive_;
};

TEST(RegionListTest, OwnsItsRegions) {
    // Declared outside the block because the list's destructor still writes to it through the
    // regions.
    int alive = 0;
    {
        RegionList list;
        for (int i = 0; i < 3; ++i)
            list.Append(std::make_unique<Counted>(alive));
        EXPECT_EQ(alive, 3);
        EXPECT_EQ(list.Size(), 3u);
        list.Clear();
        EXPECT_EQ(alive, 0);
        EXPECT_TRUE(list.Empty());
        // Added after Clear to show that the list stays usable and that its destructor frees what
        // it holds.
        list.Append(std::make_unique<Counted>(alive));
    }
    EXPECT_EQ(alive, 0);
}

struct Section {
    double length;
    double value;
};

struct LabelCase {
    const char* name;
    std::vector<Section> regions;
    std::string letters;
    std::string labels; // per region: '.' for none
    std::string used;   // per region: 'u' used, '.' not
};

TEST(LabelSectionsTest, Cases) {
    // The letters name the sections in order; label and used mark only regions that repeat an
    // earlier one. In the alternating case the first A and B stay unmarked, and the third and
    // fourth regions get the label and the used flag. In the short start pattern three regions
    // form one section, so six regions give two letters, the label goes on the fourth, and the
    // fourth to sixth are used. A run that the list cuts off marks nothing.
    const LabelCase cases[] = {
        {"empty", {}, "", "", ""},
        {"all short", {{1999, 0}, {500, 1}}, "", "..", ".."},
        {"long and dissimilar",
         {{6000, 0}, {6000, 1}, {9000, 2}, {5000, 3}},
         "ABCD",
         "....",
         "...."},
        {"alternating",
         {{10000, 0.1}, {10000, 0.5}, {10000, 0.1}, {10000, 0.5}},
         "ABAB",
         "..AB",
         "..uu"},
        {"leading short skipped", {{1000, 0.1}, {10000, 0.1}, {10000, 0.1}}, "AA", "..A", "..u"},
        // A short start takes its long successor and a closing region.
        {"short start pattern",
         {{3000, 0.1}, {10000, 0.5}, {10000, 0.9}, {3000, 0.1}, {10000, 0.5}, {10000, 0.9}},
         "AA",
         "...A..",
         "...uuu"},
        // The run breaks at the fourth region, which starts a run of its own.
        {"run restarts at the differing region",
         {{3000, 0.0},
          {10000, 0.5},
          {10000, 1.0},
          {3000, 0.0},
          {10000, 0.5},
          {3000, 0.0},
          {10000, 0.5},
          {10000, 1.0}},
         "AB",
         ".....A..",
         ".....uuu"},
        {"list ends inside a run",
         {{3000, 0.0}, {10000, 0.5}, {10000, 1.0}, {3000, 0.0}, {10000, 0.5}},
         "AB",
         ".....",
         "....."},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegionList list;
        std::vector<Region*> regions;
        for (const Section& s : c.regions) {
            auto r = makeRegion<GGRegion>(s.length, s.value);
            // The raw pointer has to be taken before the move, which leaves r empty.
            regions.push_back(r.get());
            list.Append(std::move(r));
        }
        EXPECT_EQ(LabelSections(list), c.letters);
        std::string labels, used;
        for (const Region* r : regions) {
            labels.push_back(r->label == 0 ? '.' : static_cast<char>(r->label));
            used.push_back(r->used ? 'u' : '.');
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(used, c.used);
    }
}

TEST(LabelSectionsTest, LettersContinuePastZAndPastTheReservedRoom) {
    RegionList list;
    const int n = 140;
    // The values lie 1.0 apart, far over the similarity limit, so each region opens a new letter.
    for (int i = 0; i < n; ++i)
        list.Append(makeRegion<GGRegion>(6000, i * 1.0));
    const std::string letters = LabelSections(list);
    ASSERT_EQ(letters.size(), static_cast<std::size_t>(n));
    // Letters are plain character codes counted up from 'A': offsets 24 to 27 give Y, Z, [ and the
    // backslash.
    EXPECT_EQ(letters.substr(24, 4), "YZ[\\");
    // The last code is 65 + 139 = 204, which is negative in a signed char, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(letters.back()), 'A' + n - 1);
}

} // namespace
