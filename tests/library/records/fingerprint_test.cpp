/*
 * Tests a fingerprint of 280 signed 16-bit values, in seven bands of 40, and four one-byte keys
 * kept in descending order. The first tests cover how it is made from doubles and how its byte
 * forms agree: 564 bytes plain, 565 with a leading version byte. The later ones cover comparison,
 * where matches() spends a budget set by the global fingerprintMatchTolerance, distance() gives a
 * figure, and sharesKeys() counts common keys. Tests that change the tolerance do so through
 * ToleranceScope.
 */
#include "library/records/fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Stores the keys as given, without sorting, so callers pass them largest first to get what the
// readers would produce.
Fingerprint withKeys(int a, int b, int c, int d) {
    Fingerprint print;
    print.keys[0] = static_cast<uint8_t>(a);
    print.keys[1] = static_cast<uint8_t>(b);
    print.keys[2] = static_cast<uint8_t>(c);
    print.keys[3] = static_cast<uint8_t>(d);
    return print;
}

// Gives nearly every value a different number, so swapped or shifted values show up. The formula
// runs from -13000 to 14063 and fits in 16 bits. The keys are already in descending order, so a
// read that sorts them still reproduces the same bytes.
Fingerprint patterned() {
    Fingerprint print;
    for (int i = 0; i < Fingerprint::valueCount; ++i)
        print.bands[i] = static_cast<int16_t>(i * 97 - 13000);
    print.bands[1] = -2;
    print.keys[0] = 200;
    print.keys[1] = 17;
    print.keys[2] = 17;
    print.keys[3] = 3;
    return print;
}

Bytes versionedBytes(const Fingerprint& print) {
    BufferDataOutput out;
    print.writeVersioned(out);
    return out.bytes();
}

// Band b of other differs from zero by one value of size delta.
Fingerprint bandOffset(int band, int delta) {
    // Only the first value of the band is set, so the band's root-sum-square equals the size of
    // delta.
    Fingerprint print;
    print.bands[band * Fingerprint::valuesPerBand] = static_cast<int16_t>(delta);
    return print;
}

// Restores the previous tolerance when the scope ends, also when a failed assertion returns early.
// Scopes can be nested, because they are destroyed in reverse order.
struct ToleranceScope {
    explicit ToleranceScope(double value) : saved(fingerprintMatchTolerance) {
        fingerprintMatchTolerance = value;
    }
    ~ToleranceScope() { fingerprintMatchTolerance = saved; }
    double saved;
};

} // namespace

TEST(Fingerprint, KeysAreSortedLargestFirst) {
    struct Case {
        std::vector<int> in;
        std::vector<int> out;
    };
    const Case cases[] = {
        {{3, 9, 1, 9}, {9, 9, 3, 1}},
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
        {{0x1FF, 0, 0x180, 5}, {0xFF, 0x80, 5, 0}}, // low 8 bits of each int
    };
    for (const Case& c : cases) {
        double values[Fingerprint::valueCount] = {};
        Fingerprint print;
        print.fromValues(values, c.in.data());
        EXPECT_EQ((std::vector<int>{print.keys[0], print.keys[1], print.keys[2], print.keys[3]}),
                  c.out);

        // read() sorts too.
        BufferDataOutput out;
        for (int i = 0; i < Fingerprint::valueCount; ++i)
            out.writeShort(0);
        for (int key : c.in)
            out.writeByte(key);
        BufferDataInput in(out.data(), static_cast<int>(out.size()));
        Fingerprint read;
        read.read(in);
        EXPECT_EQ((std::vector<int>{read.keys[0], read.keys[1], read.keys[2], read.keys[3]}),
                  c.out);
    }
}

TEST(Fingerprint, FromValuesTruncatesTowardZero) {
    double values[Fingerprint::valueCount] = {};
    values[0] = 1.0;
    values[1] = -1.0;
    // Values are scaled by 32767. Rounding down would turn -16383.5 into -16384, so the pair at
    // 0.5 and -0.5 tells truncation from flooring.
    values[2] = 0.5;  // 16383.5
    values[3] = -0.5; // -16383.5
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so both need
    // their own handling: NaN becomes 0 and 3.0, scaled to 98301, stops at 32767.
    values[4] = NAN;
    values[5] = 3.0; // damaged input saturates
    const int keys[4] = {0, 0, 0, 0};
    Fingerprint print;
    print.fromValues(values, keys);
    EXPECT_EQ(print.bands[0], 32767);
    EXPECT_EQ(print.bands[1], -32767);
    EXPECT_EQ(print.bands[2], 16383);
    EXPECT_EQ(print.bands[3], -16383);
    EXPECT_EQ(print.bands[4], 0);
    EXPECT_EQ(print.bands[5], 32767);
}

TEST(Fingerprint, SerialFormsAgreeAndRoundTrip) {
    const Fingerprint print = patterned();
    unsigned char bytes[Fingerprint::byteSize + 1] = {};
    // A null target only asks for the size.
    EXPECT_EQ(print.toBytes(nullptr), 565);
    EXPECT_EQ(print.toBytes(bytes), 565);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 0xFF); // band value 1 is -2
    EXPECT_EQ(bytes[4], 0xFE);
    // The keys start after the version byte and 280 x 2 value bytes, at 1 + 560 = 561.
    EXPECT_EQ(bytes[561], 200);
    EXPECT_EQ(bytes[564], 3);

    const Bytes versioned = versionedBytes(print);
    ASSERT_EQ(versioned.size(), 565u);
    EXPECT_EQ(Bytes(bytes, bytes + 565), versioned);

    BufferDataOutput plain;
    print.write(plain);
    EXPECT_EQ(plain.bytes(), Bytes(versioned.begin() + 1, versioned.end()));

    BufferDataInput in(versioned.data(), 565);
    std::unique_ptr<Fingerprint> back = Fingerprint::readVersioned(in);
    ASSERT_TRUE(back);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(versionedBytes(*back), versioned);

    Fingerprint fromTag;
    // The reserved field is not part of the byte form, so reading has nothing to put there and
    // must not reset it.
    fromTag.reserved = 42;
    ASSERT_TRUE(fromTag.fromBytes(bytes, 565));
    EXPECT_EQ(versionedBytes(fromTag), versioned);
    EXPECT_EQ(fromTag.reserved, 42); // left as it was
}

TEST(Fingerprint, FromBytesRefusesOtherShapesAndSortsKeys) {
    // One byte longer than a record, so that the length 566 still lies within the array.
    unsigned char bytes[566] = {};
    patterned().toBytes(bytes);
    Fingerprint print = withKeys(1, 1, 1, 1);
    EXPECT_FALSE(print.fromBytes(bytes, 564));
    EXPECT_FALSE(print.fromBytes(bytes, 566));
    EXPECT_FALSE(print.fromBytes(nullptr, 565));
    bytes[0] = 2;
    EXPECT_FALSE(print.fromBytes(bytes, 565));
    // A refusal happens before anything is stored, so the earlier contents survive.
    EXPECT_EQ(print.keys[0], 1); // unchanged
    EXPECT_EQ(print.bands[0], 0);

    bytes[0] = 1;
    bytes[561] = 3;
    bytes[562] = 9;
    bytes[563] = 1;
    bytes[564] = 9;
    ASSERT_TRUE(print.fromBytes(bytes, 565));
    EXPECT_EQ((std::vector<int>{print.keys[0], print.keys[1], print.keys[2], print.keys[3]}),
              (std::vector<int>{9, 9, 3, 1}));
}

TEST(Fingerprint, ReadersReturnNothingForBadInput) {
    Bytes wrongVersion = versionedBytes(patterned());
    wrongVersion[0] = 2;
    Bytes shortRecord = versionedBytes(patterned());
    shortRecord.resize(300);
    const Bytes empty;

    struct Case {
        const char* name;
        const Bytes* bytes;
        const char* error;
    };
    const Case cases[] = {
        {"version 2", &wrongVersion, "Unsupported version"},
        {"short record", &shortRecord, nullptr},
        {"empty stream", &empty, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferDataInput in(c.bytes->data(), static_cast<int>(c.bytes->size()));
        // Both signs are needed: the null result tells the caller there is no fingerprint, and the
        // failed input stops whatever is read after it. A wrong version also leaves an error text.
        EXPECT_EQ(Fingerprint::readVersioned(in), nullptr);
        EXPECT_TRUE(in.failed());
        if (c.error) {
            EXPECT_EQ(in.errorText(), c.error);
        }
    }

    const Bytes versioned = versionedBytes(patterned());
    const Bytes plain(versioned.begin() + 1, versioned.end());
    BufferDataInput good(plain.data(), static_cast<int>(plain.size()));
    EXPECT_NE(readFingerprint(good), nullptr);
    BufferDataInput cut(plain.data(), 100);
    EXPECT_EQ(readFingerprint(cut), nullptr);
    // Reading from an empty input puts it in the failed state first, to show that readFingerprint
    // gives nothing for an input that had already failed.
    BufferDataInput failed(plain.data(), 0);
    failed.readByte();
    EXPECT_EQ(readFingerprint(failed), nullptr);
}

TEST(Fingerprint, MatchBudgetAndDistance) {
    // Budget 114684.5 at the default tolerance; one band's root-sum-square
    // is just the single offset.
    const Fingerprint zero;
    struct Case {
        const char* name;
        Fingerprint other;
        bool matches;
    };
    Fingerprint spread;
    // Leaves 114684.5 - 114681 = 3.5 of the budget, the narrowest pass among these cases.
    for (int band = 0; band < 7; ++band)
        spread.bands[band * 40] = 16383; // 7 x 16383 = 114681
    Fingerprint tooSpread = spread;
    // Band 6 now costs the root of 16383² + 2000², about 16504.6. That is some 121.6 more than
    // before, with only 3.5 to spare.
    tooSpread.bands[6 * 40 + 1] = 2000; // band 6 grows past the rest of the budget
    Fingerprint farApart;
    // One band alone costs 32767 x √40, about 207237, which is more than the whole budget.
    for (int i = 0; i < Fingerprint::valueCount; ++i)
        farApart.bands[i] = 32767;
    const Case cases[] = {
        {"identical", zero, true},
        {"within budget", spread, true},
        {"exhausted at band 6", tooSpread, false},
        {"far apart", farApart, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zero.matches(c.other), c.matches);
        // Checked in both directions because the comparison must not depend on which fingerprint
        // is asked.
        EXPECT_EQ(c.other.matches(zero), c.matches);
    }

    {
        // A budget that ends at exactly 0 still passes: 7 x 1 x 327.67
        // is spent by bands of 327.67 each, here one band of 2293.69.
        ToleranceScope scope(1.0);
        Fingerprint exact;
        exact.bands[0] = 2293; // leaves 0.69
        EXPECT_TRUE(zero.matches(exact));
        // Goes over the budget of 2293.69 by 0.31.
        exact.bands[0] = 2294;
        EXPECT_FALSE(zero.matches(exact));
        ToleranceScope zeroTolerance(0.0);
        EXPECT_TRUE(zero.matches(zero)); // budget 0, spent 0
    }

    EXPECT_DOUBLE_EQ(zero.distance(zero), 0.0);
    // A full-scale offset in one band counts as 100 for that band, and the result is the mean over
    // seven bands, about 14.29.
    EXPECT_DOUBLE_EQ(zero.distance(bandOffset(3, 32767)), 100.0 / 7.0);
    // With all 40 values of each band at full scale the mean is about 632.5, so a distance is not
    // limited to 100.
    EXPECT_NEAR(zero.distance(farApart), std::sqrt(40.0) * 100.0, 1e-9);
}

TEST(Fingerprint, SharesKeysCountsEveryKeyOfTheFirst) {
    struct Case {
        Fingerprint a;
        Fingerprint b;
        bool shares;
    };
    // Three of the first fingerprint's keys must occur in the second, and repeats count
    // separately. (7, 5, 5, 5) finds its three fives in (5, 1, 1, 1), but the other way round only
    // one key is found, so the order of the arguments matters.
    const Case cases[] = {
        {withKeys(7, 5, 5, 5), withKeys(5, 1, 1, 1), true},
        {withKeys(5, 1, 1, 1), withKeys(7, 5, 5, 5), false},
        {withKeys(9, 8, 7, 6), withKeys(9, 8, 7, 1), true},
        {withKeys(9, 8, 7, 6), withKeys(9, 8, 2, 1), false},
        {patterned(), patterned(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.sharesKeys(c.b), c.shares);
}

TEST(Fingerprint, CopyKeepsReserved) {
    Fingerprint print = patterned();
    print.reserved = 7;
    Fingerprint copy;
    copy.copyFrom(print);
    // Needs its own check, since the byte comparison below does not cover the reserved field.
    EXPECT_EQ(copy.reserved, 7);
    EXPECT_EQ(versionedBytes(copy), versionedBytes(print));
}
