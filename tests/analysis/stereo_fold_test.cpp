/*
 * Checks that StereoByteFolder, fed interleaved 16-bit stereo as raw bytes in pieces of varying
 * length, gives the same mono values and running sums as a plain loop over whole frames. Random
 * frames are copied to a byte buffer, cut up as each case prescribes and folded piece by piece
 * into one growing vector. That vector and the folder's final sums are then compared with the
 * reference result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/sound_files/stereo_fold.h"

namespace {

// The frame-by-frame fold the fast path must match.
struct ReferenceFold {
    std::vector<int16_t> values;
    StereoSums sums;
};

ReferenceFold referenceFold(const std::vector<int16_t>& pairs, StereoFold fold, int64_t sumLimit) {
    ReferenceFold result;
    // Testing k + 1 keeps an empty vector from underflowing and drops a last sample that has no
    // partner.
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
        const int32_t l = pairs[k];
        const int32_t r = pairs[k + 1];
        // The limit stops only the sums; later frames still yield values.
        if (result.sums.frames < sumLimit) {
            // Products fit 32 bits: the largest is 32768 x 32768 = 2^30.
            result.sums.ll += l * l;
            result.sums.rr += r * r;
            result.sums.lr += l * r;
            result.sums.difference += std::abs(l - r);
            ++result.sums.frames;
        }
        // Division truncates, so -1 and 0 sum to 0, where a right shift would give -1.
        result.values.push_back(
            static_cast<int16_t>(fold == StereoFold::Difference ? (l - r) / 2 : (l + r) / 2));
    }
    return result;
}

// Random frames, with the extremes (where a sum or a difference would
// overflow 16 bits, and odd values that divide towards zero) mixed in.
std::vector<int16_t> randomPairs(std::mt19937& random, size_t frames) {
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const int16_t extremes[] = {-32768, 32767, -1, 1, 0, -32767};
    std::vector<int16_t> pairs(2 * frames);
    for (int16_t& value : pairs) {
        const int pick = sample(random);
        // pick can be negative; the unsigned cast keeps the index within 0 to 5.
        value = pick % 7 == 0 ? extremes[static_cast<unsigned>(pick) % 6]
                              : static_cast<int16_t>(sample(random));
    }
    return pairs;
}

void expectSameSums(const StereoSums& actual, const StereoSums& expected) {
    EXPECT_EQ(actual.ll, expected.ll);
    EXPECT_EQ(actual.rr, expected.rr);
    EXPECT_EQ(actual.lr, expected.lr);
    EXPECT_EQ(actual.difference, expected.difference);
    EXPECT_EQ(actual.frames, expected.frames);
}

} // namespace

TEST(StereoFoldTest, PiecesOfAnyLengthFoldLikeTheFrameByFrameLoop) {
    std::mt19937 random(20261227);
    constexpr size_t kFrames = 10007; // several blocks and a ragged end
    const std::vector<int16_t> pairs = randomPairs(random, kFrames);
    std::vector<uint8_t> bytes(pairs.size() * 2);
    std::memcpy(bytes.data(), pairs.data(), bytes.size());

    struct Case {
        const char* name;
        StereoFold fold;
        int64_t sumLimit;             // falls inside a block, on a piece's edge, or beyond the end
        std::vector<uint32_t> pieces; // repeated to the end
    };
    const Case cases[] = {
        {"sum, whole", StereoFold::Sum, INT64_MAX, {static_cast<uint32_t>(4 * kFrames)}},
        {"sum, odd pieces, limit in a block", StereoFold::Sum, 3001, {1, 7, 4093, 3, 65537}},
        {"difference, odd pieces", StereoFold::Difference, 9999, {5, 2, 13, 8191}},
        {"difference, single bytes", StereoFold::Difference, 1234, {1}},
        {"sum, nothing summed", StereoFold::Sum, 0, {4099, 6}},
        {"sum, limit on an edge", StereoFold::Sum, 2048, {8192, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StereoByteFolder folder(c.fold, c.sumLimit);
        std::vector<int16_t> out;
        size_t at = 0;
        for (size_t p = 0; at < bytes.size(); ++p) {
            // The last piece is cut to what remains: after 1 + 7 + 4093 + 3 bytes, 65537 becomes
            // 35924.
            const auto n = static_cast<uint32_t>(
                std::min<size_t>(c.pieces[p % c.pieces.size()], bytes.size() - at));
            // Asked before folding, since a frame takes four bytes and may straddle pieces: with
            // single bytes, three calls in four can complete no value.
            const int64_t room = folder.valuesFor(n);
            const size_t before = out.size();
            // One extra element holds a marker that an overrun would change; the resize after the
            // fold removes it.
            out.resize(before + static_cast<size_t>(room) + 1, 0x5a5a);
            const int64_t written = folder.fold(bytes.data() + at, n, out.data() + before);
            ASSERT_EQ(written, room);
            EXPECT_EQ(out[before + static_cast<size_t>(room)], 0x5a5a) << "wrote past its room";
            out.resize(before + static_cast<size_t>(written));
            at += n;
        }
        const ReferenceFold expected = referenceFold(pairs, c.fold, c.sumLimit);
        EXPECT_EQ(out, expected.values);
        expectSameSums(folder.sums(), expected.sums);
    }
}
