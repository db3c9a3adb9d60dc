/*
 * Tests a fixed-point sample rate converter, first its two filter tables and then its output. The
 * tables are checked against stored samples and against the formula they follow; the converter is
 * checked against integer sums rebuilt here from the same tables, against ideal sines, and at its
 * limits. A converter must be configured with factor and channels before Run. Run takes the input
 * count by reference, replaces it with the number consumed and returns the number produced, so the
 * count must be set again before another call.
 */
#include "analysis/signal/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/signal/kivex_error.h"

namespace {

// A table holds one side of a symmetric filter, with the centre at index 0; nWing is its number of
// entries.
struct TableRows {
    bool large;
    std::vector<int> firstEight;
    std::vector<int> every256th;
    int last;
    int nWing;
    int nMult;
    int gainConstant;
};

TEST(ResamplerTable, StoredRowsAndLayout) {
    // One input sample spans 256 entries at factor 1, so the wings reach over 1536 / 256 = 6 and
    // 8192 / 256 = 32 samples. In both rows nMult is twice that plus one: 13 and 65.
    const TableRows cases[] = {
        {false,
         {32767, 32766, 32764, 32760, 32755, 32749, 32741, 32731},
         {32767, 3180, -2096, 1007, -322, 56},
         -1,
         1536,
         13,
         13128},
        {true,
         {32767, 32766, 32764, 32761, 32756, 32750, 32743, 32734},
         {32767, 3566, -3349, 3011, -2577, 2088, -1579, 1091},
         0,
         8192,
         65,
         14746},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.large ? "large" : "small");
        const ResamplerFilterTable& t = resamplerTable(c.large);
        EXPECT_EQ(t.nWing, c.nWing);
        EXPECT_EQ(t.nMult, c.nMult);
        EXPECT_EQ(t.gainConstant, c.gainConstant);
        for (size_t i = 0; i < c.firstEight.size(); ++i)
            EXPECT_EQ(t.coefficients[i], c.firstEight[i]) << i;
        for (size_t r = 0; r < c.every256th.size(); ++r)
            EXPECT_EQ(t.coefficients[256 * r], c.every256th[r]) << 256 * r;
        EXPECT_EQ(t.coefficients[t.nWing - 1], c.last);
        // Each difference is the slope to the next entry, used to interpolate between entries.
        // Coefficients and differences must therefore change together.
        for (int i = 0; i + 1 < t.nWing; ++i)
            ASSERT_EQ(t.differences[i], t.coefficients[i + 1] - t.coefficients[i]) << i;
        // Past the last entry the filter counts as zero, so the last slope leads down to it.
        EXPECT_EQ(t.differences[t.nWing - 1], -t.coefficients[t.nWing - 1]);
    }
}

TEST(ResamplerTable, FollowsKaiserWindowedSinc) {
    // Power series of the modified Bessel function of order zero. Each term comes from the one
    // before, which avoids large factorials; for arguments up to 9 the terms shrink from k = 5 on,
    // so 200 are plenty.
    auto i0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 200; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    for (bool large : {false, true}) {
        const ResamplerFilterTable& t = resamplerTable(large);
        for (int i = 0; i < t.nWing; ++i) {
            // The factor 0.9 puts the cutoff a little below half the sample rate.
            const double x = 0.9 * i / 256;
            const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            // Runs from 0 at the centre to exactly 1 at the last entry, where the window has
            // fallen to 1 / i0(9), about 1 / 1094, and not to zero.
            const double u = static_cast<double>(i) / (t.nWing - 1);
            const double w = i0(9.0 * std::sqrt(1 - u * u)) / i0(9.0);
            // The stored values are the exact ones plus one half, truncated
            // toward zero: at most half a unit off above zero, and up to one
            // and a half units toward zero below it.
            const double exact = 32767 * sinc * w;
            // The last entry of the small table shows the rounding: the exact value is about
            // -1.67, plus one half is -1.17, truncated to the stored -1, which is off by 0.67.
            const double off = t.coefficients[i] - exact;
            if (exact >= 0) {
                ASSERT_LE(std::fabs(off), 0.5 + 1e-9) << large << " " << i;
            } else {
                ASSERT_GT(off, -0.5 - 1e-9) << large << " " << i;
                ASSERT_LT(off, 1.5) << large << " " << i;
            }
        }
    }
}

// Converts one channel with a fresh converter, so no state carries over between calls. The pointer
// consumed is optional.
int runOnce(double factor, std::vector<int16_t>& input, int requested, std::vector<int16_t>& output,
            int* consumed = nullptr, bool large = true, bool linear = false) {
    Resampler resampler(large, linear, true);
    resampler.Configure(factor, 1, 1.0);
    // The filler 12345 makes an output that was never written stand out. At least one element is
    // allocated, even when nothing is requested.
    output.assign(std::max(1, requested), 12345);
    int count = static_cast<int>(input.size());
    const int produced = resampler.Run(count, requested, input.data(), output.data());
    if (consumed != nullptr) *consumed = count;
    return produced;
}

TEST(Resampler, DeliversTheRequestedCount) {
    struct Case {
        double factor;
        int inputs;
    };
    const Case cases[] = {{2.0, 2},
                          {2.0, 3},
                          {2.0, 100},
                          {2.0, 4052},
                          {2.0, 4053},
                          {2.0, 4096},
                          {2.0, 30001},
                          {0.5, 10000},
                          {0.5, 4097},
                          {44100.0 / 48000, 9000},
                          {48000.0 / 44100, 9000},
                          {1.0, 5000},
                          {44100.0 / 8000, 3000}};
    for (const auto& c : cases) {
        std::vector<int16_t> input(c.inputs, 100), output;
        // Truncated, so 9000 x 44100 / 48000 = 8268.75 asks for 8268. The full count is due even
        // though the filter reaches past the end of the input for the last outputs.
        const int requested = static_cast<int>(c.inputs * c.factor);
        int consumed = -1;
        EXPECT_EQ(runOnce(c.factor, input, requested, output, &consumed), requested)
            << c.factor << " " << c.inputs;
        EXPECT_LE(consumed, c.inputs);
    }
}

// An impulse at factors 1 and 2 meets only whole and half table steps (no
// interpolation), so every output is one coefficient through the fixed-point
// chain: product rounded at bit 13 and shifted by 14, then >> 2, x gain,
// + 4096, >> 13. Output j lies at input position j / factor.
TEST(Resampler, ImpulseResponseIsTheTableInFixedPoint) {
    const ResamplerFilterTable& t = resamplerTable(true);
    const int n = 300, m = 100;
    for (double factor : {1.0, 2.0}) {
        for (int amplitude : {10000, -32768, 7, 32767}) {
            SCOPED_TRACE(testing::Message() << factor << " " << amplitude);
            std::vector<int16_t> input(n, 0), output;
            input[m] = static_cast<int16_t>(amplitude);
            const int requested = static_cast<int>(n * factor);
            ASSERT_EQ(runOnce(factor, input, requested, output), requested);
            // Table entries between neighbouring outputs: 256 at factor 1, 128 at factor 2.
            const int perOutput = static_cast<int>(256 / factor);
            for (int j = 0; j < requested - 80; ++j) {
                // Distance from the impulse in table entries. At factor 2 the impulse at input 100
                // peaks at output 200, and output 203 reads entry 3 x 128 = 384. Beyond the wing
                // the output has to be 0.
                const int h = std::abs(j - static_cast<int>(m * factor)) * perOutput;
                int expected = 0;
                if (h < t.nWing - 1) {
                    int32_t p = t.coefficients[h] * amplitude;
                    // Adding bit 13 when it is set rounds the shift by 14 to the nearest value.
                    // For amplitude 7 at the centre, 32767 x 7 = 229369 becomes 14 instead of 13;
                    // then 14 >> 2 = 3, and (3 x 14746 + 4096) >> 13 = 5. The steps must stay in
                    // this order, because each one drops bits.
                    if (p & 8192) p += 8192;
                    p >>= 14;
                    expected = ((p >> 2) * t.gainConstant + 4096) >> 13;
                }
                ASSERT_EQ(output[j], expected) << j;
            }
        }
    }
}

// Halving meets every 128th table entry without interpolation: output j is
// the sum over inputs 2j - 63 .. 2j + 63 of each product rounded on its own,
// here over random full-range samples so that every rounding case and both
// extremes reach the vector sums.
TEST(Resampler, HalvingSumsEveryRoundedProduct) {
    const ResamplerFilterTable& t = resamplerTable(true);
    const int n = 12001; // several blocks, an odd tail
    std::vector<int16_t> input(n), output;
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i) {
        // A fixed seed keeps the samples the same on each run. The upper 16 bits are used, which
        // covers the whole range of int16_t.
        seed = seed * 1664525u + 1013904223u;
        input[i] = static_cast<int16_t>(seed >> 16);
    }
    // Random samples may miss the extremes, so both are planted side by side.
    input[1000] = -32768;
    input[1001] = 32767;
    const int requested = n / 2;
    ASSERT_EQ(runOnce(0.5, input, requested, output), requested);
    // At half the rate the filter is stretched over twice as many inputs, so the gain is halved to
    // keep the level: 14746 x 0.5 + 0.5 gives 7373.
    const int gain = static_cast<int>(t.gainConstant * 0.5 + 0.5);
    // Output 40 reads inputs from 2 x 40 - 63 = 17, so the sum stays inside the input at the
    // start, and the upper limit does the same at the end.
    for (int j = 40; j < requested - 80; ++j) {
        int32_t v = 0;
        // Entry 63 x 128 = 8064 is the last one inside the table; 64 x 128 = 8192 would lie just
        // past it.
        for (int d = -63; d <= 63; ++d) {
            int32_t p = t.coefficients[std::abs(d) * 128] * input[2 * j + d];
            // Rounding happens before the addition. Adding first and rounding once would give
            // other low bits.
            if (p & 8192) p += 8192;
            v += p >> 14;
        }
        const int64_t expected = (int64_t{v >> 2} * gain + 4096) >> 13;
        // Clamping comes last, after the gain, since the scaled sum can exceed 16 bits.
        ASSERT_EQ(output[j], std::clamp<int64_t>(expected, -32768, 32767)) << j;
    }
}

// The taps of each phase are kept while a factor holds: a resampler
// configured again, for another factor or direction, gives what a new one
// gives, over inputs long enough for the phases to recur.
TEST(Resampler, ConfiguredAgainForgetsTheTapsOfTheLastFactor) {
    std::vector<int16_t> input(40000);
    uint32_t seed = 99;
    for (auto& v : input) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(seed >> 17);
    }
    // Lives across the whole loop, while runOnce builds a new converter for each factor to compare
    // with. The first factor returns at the end, after others have replaced its taps.
    Resampler reused(true, false, true);
    for (double factor :
         {22050.0 / 48000, 44100.0 / 32000, 22050.0 / 32000, 2.0, 22050.0 / 48000}) {
        SCOPED_TRACE(factor);
        std::vector<int16_t> expected;
        // Stops 200 outputs short of what the input could give, which keeps the comparison away
        // from the tail.
        const int requested = static_cast<int>(input.size() * factor) - 200;
        ASSERT_EQ(runOnce(factor, input, requested, expected), requested);
        reused.Configure(factor, 1, 1.0);
        std::vector<int16_t> output(requested, 12345);
        // Set anew in each round because Run overwrites it.
        int count = static_cast<int>(input.size());
        ASSERT_EQ(reused.Run(count, requested, input.data(), output.data()), requested);
        EXPECT_EQ(output, expected);
    }
}

// With fewer than two inputs nothing is produced, nothing is read, and the count comes back as 0.
TEST(Resampler, TooShortInputsGiveNothing) {
    for (int n : {0, 1}) {
        std::vector<int16_t> input(n, 500), output;
        int consumed = -1;
        EXPECT_EQ(runOnce(2.0, input, 2 * n, output, &consumed), 0) << n;
        EXPECT_EQ(consumed, 0);
    }
}

// Guards the rounding constants: (0 + 4096) >> 13 is 0, so they must not add an offset. The filler
// in the output proves that the zeros were written.
TEST(Resampler, SilenceStaysSilent) {
    for (double factor : {0.5, 1.0, 2.0, 44100.0 / 48000}) {
        std::vector<int16_t> input(9000, 0), output;
        const int requested = static_cast<int>(9000 * factor);
        ASSERT_EQ(runOnce(factor, input, requested, output), requested);
        for (int j = 0; j < requested; ++j)
            ASSERT_EQ(output[j], 0) << factor << " " << j;
    }
}

// A sine through the converter lands on the sine at the converter's own
// fixed-point output times, across block boundaries, for every factor.
TEST(Resampler, ReconstructsBandlimitedSine) {
    struct Case {
        double factor;
        double cyclesPerInput;
    };
    const Case cases[] = {{1.0, 440.0 / 22050},
                          {2.0, 1000.0 / 22050},
                          {0.5, 1000.0 / 44100},
                          {44100.0 / 48000, 440.0 / 48000},
                          {48000.0 / 44100, 3000.0 / 44100}};
    for (const auto& c : cases) {
        const int n = 20000;
        std::vector<int16_t> input(n), output;
        for (int i = 0; i < n; ++i)
            input[i] = static_cast<int16_t>(
                std::lround(10000 * std::sin(2 * M_PI * c.cyclesPerInput * i)));
        const int requested = static_cast<int>(n * c.factor);
        ASSERT_EQ(runOnce(c.factor, input, requested, output), requested);
        // The converter steps through the input in whole units of 1 / 32768 sample. For 44100 /
        // 48000 the ideal step of 35665.85 units is stored as 35666, which adds up to about 0.08
        // samples by the last output. Comparing at j / factor would count that drift as an error.
        const double dt = static_cast<uint32_t>(32768.0 / c.factor + 0.5) / 32768.0;
        double worst = 0;
        // Skip the filter's run-in at both ends.
        for (int j = 100; j < requested - 200; ++j) {
            const double expected = 10000 * std::sin(2 * M_PI * c.cyclesPerInput * j * dt);
            worst = std::max(worst, std::fabs(output[j] - expected));
        }
        // The limit of 20 is 0.2 % of the amplitude.
        EXPECT_LT(worst, 20.0) << c.factor;
    }
}

TEST(Resampler, RemovesWhatDownsamplingCannotCarry) {
    const int n = 20000;
    std::vector<int16_t> input(n), output;
    // 15 kHz at 44100 Hz lies above the Nyquist frequency of 22050 Hz.
    for (int i = 0; i < n; ++i)
        input[i] =
            static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 15000.0 / 44100 * i)));
    // Halving leaves a rate of 22050 Hz, which can carry tones up to 11025 Hz. Without the filter,
    // 15 kHz would fold back to 22050 - 15000 = 7050 Hz at nearly full strength.
    ASSERT_EQ(runOnce(0.5, input, n / 2, output), n / 2);
    int worst = 0;
    for (int j = 200; j < n / 2 - 200; ++j)
        worst = std::max(worst, std::abs(int{output[j]}));
    EXPECT_LT(worst, 200);
}

TEST(Resampler, FullScaleInputClampsInsteadOfWrapping) {
    const int n = 6000;
    std::vector<int16_t> input(n), output;
    // A square wave at both extremes, 40 samples per half. The filter overshoots after each edge,
    // which pushes the sums past the 16-bit range.
    for (int i = 0; i < n; ++i)
        input[i] = (i / 40) % 2 == 0 ? 32767 : -32768;
    for (double factor : {1.0, 2.0, 0.5}) {
        const int requested = static_cast<int>(n * factor);
        ASSERT_EQ(runOnce(factor, input, requested, output), requested);
        bool sawClamp = false;
        for (int j = 100; j < requested - 100; ++j) {
            // Maps the output back to its input position. At factor 2, output 100 lies at input
            // 50, in the second half wave, so the sign is negative and the offset from the edge is
            // 10.
            const int expectedSign = (static_cast<int>(j / factor) / 40) % 2 == 0 ? 1 : -1;
            const int from = static_cast<int>(j / factor) % 40;
            if (from < 8 || from > 32) continue; // edges ring through zero
            // A wrapped value would change its sign and fail here.
            ASSERT_GT(output[j] * expectedSign, 20000) << factor << " " << j;
            sawClamp = sawClamp || output[j] == 32767 || output[j] == -32768;
        }
        // Without one sample at the limit the test would not have exercised the clamp.
        EXPECT_TRUE(sawClamp) << factor;
    }
}

TEST(Resampler, LinearModeInterpolatesBetweenNeighbours) {
    std::vector<int16_t> input = {0, 100, -100, 7, 8, 32767, -32768, 1, 2, 3, 4, 5};
    std::vector<int16_t> output;
    const int n = static_cast<int>(input.size());
    ASSERT_EQ(runOnce(1.0, input, n, output, nullptr, true, true), n);
    // The last output is left out because it has no right-hand neighbour to interpolate with.
    for (int i = 0; i < n - 1; ++i)
        EXPECT_EQ(output[i], input[i]) << i;
    ASSERT_EQ(runOnce(2.0, input, 2 * n, output, nullptr, true, true), 2 * n);
    for (int i = 0; i < n - 1; ++i) {
        EXPECT_EQ(output[2 * i], input[i]) << i;
        // Halfway is 16384 in units of 1 / 32768, and the added 16384 rounds a half upward: 7 and
        // 8 give 8, while 32767 and -32768 give 0.
        EXPECT_EQ(output[2 * i + 1], (input[i] * 16384 + input[i + 1] * 16384 + 16384) >> 15) << i;
    }
}

TEST(Resampler, RefusesWhatItCannotDo) {
    struct Case {
        double factor;
        int channels;
        const char* message;
    };
    // Where the message is null only the error code is checked. NaN needs its own row because a
    // test such as factor <= 0 lets it through.
    const Case cases[] = {
        {0.01, 1, "IBUFFSIZE (or factor) is too small"},
        {0.0, 1, nullptr},
        {-2.0, 1, nullptr},
        {std::nan(""), 1, nullptr},
        {1e9, 1, nullptr},
        {2.0, 0, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> input(1000, 1), output(100);
        try {
            Resampler resampler(true, false, true);
            resampler.Configure(c.factor, c.channels, 1.0);
            int count = 1000;
            resampler.Run(count, 10, input.data(), output.data());
            // Reached only when neither Configure nor Run has thrown; the test accepts the error
            // from either call.
            ADD_FAILURE() << "no error for factor " << c.factor;
        } catch (const KivexError& e) {
            EXPECT_EQ(e.code(), -1);
            if (c.message != nullptr) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }
}

// Planar means that the second channel follows the whole first one: it starts at n in the input
// and at the requested count, 2n, in the output.
TEST(Resampler, TwoChannelsArePlanarAndIndependent) {
    const int n = 5000;
    std::vector<int16_t> input(2 * n);
    for (int i = 0; i < n; ++i) {
        input[i] = static_cast<int16_t>(std::lround(8000 * std::sin(0.05 * i)));
        input[n + i] = 0;
    }
    Resampler resampler(true, false, true);
    resampler.Configure(2.0, 2, 1.0);
    // Filled with 1, so that a second channel left unwritten cannot pass for silence.
    std::vector<int16_t> output(4 * n, 1);
    // The count is per channel, not the total of 2n samples.
    int count = n;
    ASSERT_EQ(resampler.Run(count, 2 * n, input.data(), output.data()), 2 * n);
    std::vector<int16_t> mono(input.begin(), input.begin() + n), alone;
    // The reference is the first channel converted alone. Equality here and zeros in the second
    // channel show that neither leaks into the other.
    runOnce(2.0, mono, 2 * n, alone);
    for (int j = 0; j < 2 * n; ++j) {
        ASSERT_EQ(output[j], alone[j]) << j;
        ASSERT_EQ(output[2 * n + j], 0) << j;
    }
}

} // namespace
