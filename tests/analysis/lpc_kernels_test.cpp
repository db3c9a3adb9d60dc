// The prediction's vectorised loops against the plain loops they stand for:
// every value must be the same to the last bit, for block-sized and ragged
// lengths alike.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/signal/lpc_kernels.h"

namespace {

// The seed is fixed by the caller, so a failing length fails again with the same values; an n of 0
// gives an empty vector.
std::vector<float> noise(int n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x)
        v = value(random);
    return x;
}

TEST(LpcKernelsTest, AutocorrelationEqualsThePlainSums) {
    const int sizes[][2] = {{0, 0},    {1, 0},    {5, 3},    {7, 40},   {31, 31},   {33, 32},
                            {100, 16}, {257, 15}, {512, 32}, {513, 33}, {1000, 47}, {2048, 64}};
    // Some orders reach or pass the length: with n 7 and p 40 the lags 7 to 40 have no pairs, so
    // their sums must come out as 0.
    for (const auto& size : sizes) {
        const int n = size[0], p = size[1];
        const std::vector<float> x = noise(n, 17u + n);
        // The -1 fill exposes a lag that the kernel leaves unwritten, even where the right answer
        // is 0.
        std::vector<double> fast(static_cast<size_t>(p) + 1, -1.0);
        lpcAutocorrelate(x.data(), n, fast.data(), p);
        for (int k = 0; k <= p; ++k) {
            double sum = 0.0;
            // Each product is formed from two floats and then added to a double, in rising j.
            // Exact equality depends on both the precision and the order of these additions.
            for (int j = 0; j + k < n; ++j)
                sum += x[j] * x[j + k];
            EXPECT_EQ(fast[k], sum) << "n " << n << " p " << p << " lag " << k;
        }
    }
}

TEST(LpcKernelsTest, EnvelopeEqualsThePlainSums) {
    // Power-of-two bin counts step their table index by a mask, the others
    // by a subtraction.
    const int sizes[][2] = {{1, 0},   {1, 5},    {7, 3},    {8, 16}, {12, 20},
                            {64, 40}, {100, 33}, {256, 47}, {129, 8}};
    const double pi = 3.14159265358979323846;
    for (const auto& size : sizes) {
        const int m = size[0], p = size[1];
        // The table holds one full turn in 2m steps of pi / m, cosine first and sine second.
        std::vector<Pair> table(2 * static_cast<size_t>(m));
        for (int k = 0; k < 2 * m; ++k)
            table[k] = Pair{std::cos(k * pi / m), std::sin(k * pi / m)};
        const std::vector<float> a = noise(p, 5u + p);
        std::vector<float> fast(static_cast<size_t>(m), -1.0f);
        lpcEnvelope(a.data(), p, table.data(), fast.data(), m);
        for (int i = 0; i < m; ++i) {
            double cosSum = 0.0, sinSum = 0.0;
            for (int j = 1; j <= p; ++j) {
                // The angle i * j * pi / m repeats every 2m steps, so the index is reduced: m 8,
                // bin 7, j 16 gives 112 % 16 = 0.
                const long long at = (static_cast<long long>(i) * j) % (2LL * m);
                cosSum += a[j - 1] * table[at][0];
                sinSum += a[j - 1] * table[at][1];
            }
            const double re = 1 - cosSum, im = sinSum;
            EXPECT_EQ(fast[i], static_cast<float>(1 / std::sqrt(re * re + im * im)))
                << "m " << m << " p " << p << " bin " << i;
        }
    }
}

} // namespace
