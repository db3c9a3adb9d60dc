// Profiles, their stream form, and the song and profile distances with the
// values their users rely on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/log_file.h"
#include "library/model/engine_statistics.h"
#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// Equal values make results easy to work out by hand: two uniform profiles a and b are 35 * (a -
// b)^2 apart.
std::unique_ptr<Profile> uniform(double value, int count = 1) {
    double values[profileValueCount];
    for (double& v : values)
        v = value;
    return std::make_unique<Profile>(values, count);
}

// An analysed item with a profile of its own choosing.
class Item : public MusicData {
public:
    // Every analysis entry gets the same value, so two items differ by one constant in each term.
    // The profile is borrowed, not owned, and may be null to stand for an item without one.
    explicit Item(int16_t value = 0, Profile* own = nullptr) : own(own) {
        for (int16_t& v : analysis)
            v = value;
    }
    Profile* getProfile() override { return own; }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return VirtualProfileType; }
    bool isAnalyzed() const override { return true; }
    int getDataKind() const override { return 1; }
    Profile* own;
};

// Points the log at a private file for the test's lifetime.
class LogCapture {
public:
    LogCapture() {
        char name[] = "/tmp/distance-log-XXXXXX";
        // mkstemp creates the file and replaces the X's in the array with its real name; only the
        // path is needed, so the descriptor is closed at once.
        int fd = mkstemp(name);
        close(fd);
        path = name;
        // The log path is global, so the earlier one is kept for the destructor to put back.
        saved = logFilePath;
        logFilePath = toWideString(path);
    }
    ~LogCapture() {
        logFilePath = saved;
        unlink(path.c_str());
    }
    // Reads the file afresh on each call and returns everything logged since construction.
    std::string text() const {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string path;
    std::wstring saved;
};

} // namespace

TEST(SongDistanceTest, ProfileStreamForm) {
    double values[profileValueCount];
    for (int i = 0; i < profileValueCount; ++i)
        values[i] = i - 17.25;
    Profile profile(values, 12);
    BufferDataOutput out;
    profile.writeVersioned(out);
    // One version byte, a four-byte count and 35 doubles of eight bytes: 285 in total.
    ASSERT_EQ(out.size(), 1u + 4 + 35 * 8);
    EXPECT_EQ(out.bytes()[0], 1);
    // The last of the count's four bytes; 12 appears here because the low byte comes last.
    EXPECT_EQ(out.bytes()[4], 12);
    // -17.25 as a big-endian IEEE double: C0 31 40 00 00 00 00 00.
    EXPECT_EQ(out.bytes()[5], 0xC0);
    EXPECT_EQ(out.bytes()[6], 0x31);
    EXPECT_EQ(out.bytes()[7], 0x40);

    BufferDataInput in(out.data(), static_cast<int>(out.size()));
    auto back = Profile::readVersioned(in);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(back->count, 12);
    BufferDataOutput again;
    back->writeVersioned(again);
    // Writing the copy again and comparing bytes checks each value bit for bit.
    EXPECT_EQ(again.bytes(), out.bytes());
    EXPECT_EQ(back->squaredDistance(profile), 0);

    // Another version flags the stream and reading goes on.
    std::vector<unsigned char> other = out.bytes();
    other[0] = 2;
    BufferDataInput wrong(other.data(), static_cast<int>(other.size()));
    auto read = Profile::readVersioned(wrong);
    EXPECT_TRUE(wrong.failed());
    EXPECT_EQ(wrong.errorText(), "Unsupported version (Profile)");
    // The last value is still right, so the whole record was read despite the wrong version.
    EXPECT_EQ(read->values[34], values[34]);

    // A short record fails the stream; nothing is read past its end.
    BufferDataInput shortRecord(out.data(), 20);
    Profile::readVersioned(shortRecord);
    EXPECT_TRUE(shortRecord.failed());
}

TEST(SongDistanceTest, ProfilePrint) {
    // The remaining values are zero. Printing cuts towards zero, so -2.7 shows as -2, while NaN
    // and 3e10, which no int can hold, both show as the smallest int.
    double values[profileValueCount] = {1.9, -2.7, std::nan(""), 3e10};
    Profile profile(values, 4);
    testing::internal::CaptureStdout();
    profile.print();
    std::string text = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests just the beginning, so the remaining lines of the print-out are
    // not compared.
    EXPECT_EQ(text.rfind("Profile (4 samples)\n[0] 1\n[1] -2\n[2] -2147483648\n"
                         "[3] -2147483648\n[4] 0\n",
                         0),
              0u);
}

TEST(SongDistanceTest, DistanceWithProfile) {
    struct Case {
        int n;
        // The weight grows with the square of n: 2 gives four times the value of 1, and 0 switches
        // the profile term off.
        double weight;
    } weights[] = {{1, 2168.8979591836733}, {0, 0}, {2, 4 * 2168.8979591836733}};
    for (const Case& c : weights) {
        DistanceWithProfile distance(nullptr, c.n, nullptr);
        EXPECT_DOUBLE_EQ(distance.profileWeight, c.weight);
    }

    auto halves = uniform(0.5);
    Item seed(100), item(90);
    DistanceWithProfile distance(halves.get(), 1, &seed);
    // 33 terms of (10 * 0.5)^2, plus the profile term for an item without one.
    EXPECT_EQ(distance.getDistance(&item), 33 * 25.0 + 425103.99999999994);
    // An item without a profile is charged 196 times the weight, as though its squared profile
    // distance were 196.
    EXPECT_EQ(196 * distance.profileWeight, 425103.99999999994);

    auto near = uniform(0.0);
    Item profiled(90, near.get());
    // The item's own profile is all zeros, yet the 33 analysis terms are unchanged: they are
    // scaled by the seed's profile. The item's profile enters just through the second term, 35 *
    // 0.5^2 times the weight.
    EXPECT_DOUBLE_EQ(distance.getDistance(&profiled),
                     33 * 25.0 + 35 * 0.25 * distance.profileWeight);
    EXPECT_EQ(distance.getDistance(nullptr), farSongDistance);

    // The running sum stops past 1.6e10.
    auto heavy = uniform(10);
    // The entries differ by 65535, more than int16_t can hold. Times 10 and squared that is about
    // 4.3e11, so a single term already passes the limit and the result stays far below the full
    // sum.
    Item low(-32768), high(32767);
    DistanceWithProfile far(heavy.get(), 1, &low);
    double d = far.getDistance(&high);
    EXPECT_GT(d, analysisDistanceLimit);
    EXPECT_LT(d, 33 * (655350.0 * 655350.0));
}

TEST(SongDistanceTest, MultiSongDistances) {
    // Distances grow with the square of the difference. nearB is 80 from a but 20 from b, so the
    // avoided song wins and it is far; halfway is 50 from both.
    Item a(0), b(100), halfway(50), nearB(80), excludedSeed(0);
    // Sum over the 33 weights of (50 w)^2, from the published weights.
    const double halfwayDistance = 25992.405174999996;
    struct Case {
        Item* item;
        bool excludeIt;
        double expected;
    } cases[] = {
        {&nearB, false, farSongDistance},
        {&halfway, false, halfwayDistance}, // a tie keeps the seed's distance
        {&a, true, farSongDistance},
        {&a, false, 0},
    };
    for (const Case& c : cases) {
        // A new object for each case, so an exclusion does not carry over to the next.
        MultiSongDistance distance(nullptr);
        distance.seeds = {&a};
        distance.avoided = {&b};
        if (c.excludeIt) distance.excluded = {c.item};
        EXPECT_DOUBLE_EQ(distance.getDistance(c.item), c.expected);
        EXPECT_STREQ(distance.getName(), "MultiSongDistance");
    }

    MultiSongDistance nearest(nullptr);
    EXPECT_EQ(nearest.getDistance(&a), farSongDistance); // no seed yet
    // The nearest seed counts: nearB is 20 from b and 30 from halfway, and the result is the
    // distance for 20.
    nearest.seeds = {&b, &halfway};
    EXPECT_DOUBLE_EQ(nearest.getDistance(&nearB), 4158.784828000001); // 20 apart

    BasicSongDistance basic(&a);
    EXPECT_DOUBLE_EQ(basic.getDistance(&b), 103969.62069999998); // 100 apart
    EXPECT_STREQ(basic.getName(), "BasicSongDistance");
}

TEST(SongDistanceTest, MultiSongDistanceWithProfile) {
    auto ones = uniform(1.0);
    Item a(0, ones.get()), b(100, ones.get()), nearB(80), halfway(50), bare(0);
    MultiSongDistanceWithProfile distance(1);
    EXPECT_EQ(distance.getDistance(&a), farSongDistance);
    distance.seeds = {&a};
    distance.avoided = {&b};
    EXPECT_EQ(distance.getDistance(&nearB), farSongDistance);
    // Equal distances to seed and avoided song keep the seed's.
    DistanceWithProfile toA(ones.get(), 1, &a);
    // Neither side has an advantage here: halfway has no profile, so the same charge is added to
    // both distances.
    EXPECT_EQ(distance.getDistance(&halfway), toA.getDistance(&halfway));
    // The inherited seed and profile stay set to the last song examined.
    EXPECT_EQ(distance.seed, &b);
    EXPECT_EQ(distance.profile, ones.get());
    distance.excluded = {&halfway};
    EXPECT_EQ(distance.getDistance(&halfway), farSongDistance);
    EXPECT_STREQ(distance.getName(), "MultiSongDistanceWithProfile");

    // A seed without profile weighs its differences by 1.
    MultiSongDistanceWithProfile plain(1);
    plain.seeds = {&bare};
    Item item(3);
    // Each of the 33 terms is (3 * 1)^2, plus the charge for the missing profile.
    EXPECT_EQ(plain.getDistance(&item), 33 * 9.0 + 196 * plain.profileWeight);
}

TEST(SongDistanceTest, ProfileDistances) {
    auto seed = uniform(1.0), copy = uniform(1.0), other = uniform(3.0), rejected = uniform(5.0);
    auto candidate = uniform(4.5);
    MultiProfileDistance distance;
    EXPECT_EQ(distance.getDistance(copy.get()), noProfileDistance); // no seed yet
    distance.seeds = {seed.get(), other.get()};
    // The first seed is recognised by address and rejected, whereas a copy with the same values is
    // accepted at distance 0.
    EXPECT_EQ(distance.getDistance(seed.get()), rejectedProfileDistance);
    EXPECT_EQ(distance.getDistance(copy.get()), 0);
    // The nearer seed is the one of threes, 1.5 away in each of the 35 values.
    EXPECT_EQ(distance.getDistance(candidate.get()), 35 * 1.5 * 1.5);
    distance.rejected = {rejected.get()};
    // The rejected profile is 0.5 away per value and the nearest seed 1.5, so the candidate now
    // falls to the rejected side. The copy still sits exactly on a seed and keeps 0.
    EXPECT_EQ(distance.getDistance(candidate.get()), rejectedProfileDistance);
    EXPECT_EQ(distance.getDistance(copy.get()), 0);

    LogCapture log;
    Item virtualItem;
    BasicProfileDistance basic(seed.get());
    EXPECT_EQ(basic.getDistance(&virtualItem), noProfileDistance);
    EXPECT_EQ(log.text(), "Missing profile in BasicProfileDistance.\n");
    Item profiled(0, other.get());
    EXPECT_EQ(basic.getDistance(&profiled), 35 * 4.0);

    ProfileDistanceAdaptor adaptor(&distance);
    EXPECT_EQ(adaptor.getDistance(&virtualItem), noProfileDistance);
    EXPECT_EQ(adaptor.getDistance(&profiled), 0); // a seed, but not the first one
    EXPECT_EQ(log.text(), "Missing profile in BasicProfileDistance.\n"); // no second line
}

TEST(SongDistanceTest, ModifierDistanceOwnsItsInner) {
    // Static because a local class cannot use the automatic variables of the function around it.
    static int alive = 0;
    struct Counted : BasicSongDistance {
        Counted() : BasicSongDistance(nullptr) { ++alive; }
        ~Counted() override { --alive; }
    };
    struct Tweak : ModifierDistance {
        using ModifierDistance::ModifierDistance;
        double getDistance(MusicData* item) override { return 2 * inner->getDistance(item); }
        const char* getName() const override { return "Tweak"; }
    };
    {
        // The inner block ends the modifier's life before the final count is checked.
        Tweak tweak(std::make_unique<Counted>());
        EXPECT_EQ(alive, 1);
        tweak.setInner(std::make_unique<Counted>());
        // Still one: the new inner distance was added and the replaced one destroyed.
        EXPECT_EQ(alive, 1);
        Item item;
        // The inner distance has no seed and therefore answers far, which the modifier doubles.
        EXPECT_EQ(tweak.getDistance(&item), 2 * farSongDistance);
    }
    EXPECT_EQ(alive, 0);
}
