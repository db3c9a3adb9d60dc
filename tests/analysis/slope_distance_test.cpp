#include "analysis/signal/slope_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

bool sameBits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The weighted difference of bin i, as the header states it.
double term(const std::vector<float>& a, const std::vector<float>& b, int i, double w) {
    if (i == 0) return std::fabs(b[0] - a[0]);
    const float p = a[i] - a[i - 1];
    const float q = b[i] - b[i - 1];
    const bool agree = (p >= 0 && q >= 0) || (p < 0 && q < 0);
    return static_cast<double>(std::fabs(b[i] - a[i])) * (agree ? 1.0 : w);
}

// The distance in the order the header states for this build.
double statedOrder(const std::vector<float>& a, const std::vector<float>& b, int low, int high,
                   double w) {
    double total = 0;
    int i = low;
    if (i == 0 && i <= high) total = term(a, b, i++, w);
#ifndef PLAIN_BUILD
    if (high - i + 1 >= 4) {
        double even = 0, odd = 0;
        for (; i + 3 <= high; i += 4) {
            even += term(a, b, i, w) + term(a, b, i + 2, w);
            odd += term(a, b, i + 1, w) + term(a, b, i + 3, w);
        }
        total += even + odd;
    }
#endif
    for (; i <= high; ++i)
        total += term(a, b, i, w);
    return total;
}

// Rows of magnitudes spread over several decades, so that a sum formed in
// another order would differ in its last bits.
struct Rows {
    std::vector<float> a, b;
    explicit Rows(unsigned seed, int size = 700) : a(size), b(size) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0, 1);
        std::exponential_distribution<float> decades(0.5f);
        for (int i = 0; i < size; ++i) {
            a[i] = unit(random) * std::pow(10.0f, -decades(random));
            b[i] = seed % 2 ? a[i] * (1 + 0.05f * unit(random))
                            : unit(random) * std::pow(10.0f, -decades(random));
        }
    }
};

} // namespace

// The repeat search's records depend on every bit of these sums: the order
// they are formed in is fixed, whatever the band's start and length.
TEST(SlopeDistanceTest, SumsInTheStatedOrder) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const Rows r(seed);
        for (int low : {0, 1, 3, 5})
            for (int high : {low - 1, low, low + 2, low + 3, low + 4, low + 37, 555, 699})
                for (double w : {3.0, 4.0}) {
                    const double d = slopeDistance(r.a.data(), r.b.data(), low, high, w);
                    EXPECT_TRUE(sameBits(d, statedOrder(r.a, r.b, low, high, w)))
                        << "seed " << seed << " bins " << low << ".." << high;
                }
    }
}

// Whether a distance is below a threshold is answered as the whole sum
// answers it, at the threshold itself and one step either side, though the
// sum may stop early.
TEST(SlopeDistanceTest, BelowAnswersAsTheWholeDistance) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const Rows r(seed);
        for (int low : {0, 4})
            for (int high : {low + 2, low + 40, 553}) {
                const double count = high - low + 1;
                const double mean = slopeDistance(r.a.data(), r.b.data(), low, high, 3) / count;
                for (double threshold : {mean, std::nextafter(mean, 0.0), std::nextafter(mean, 1.0),
                                         mean / 4, mean * 4, 0.0, -1.0, std::nan("")}) {
                    EXPECT_EQ(
                        slopeDistanceBelow(r.a.data(), r.b.data(), low, high, 3, threshold, count),
                        threshold > mean)
                        << "seed " << seed << " bins " << low << ".." << high << " threshold "
                        << threshold;
                }
            }
    }
}

// A row holding a value that is not a number is never below any threshold.
TEST(SlopeDistanceTest, NotANumberIsNeverBelow) {
    Rows r(3);
    r.b[300] = std::nanf("");
    EXPECT_TRUE(std::isnan(slopeDistance(r.a.data(), r.b.data(), 0, 553, 3)));
    EXPECT_FALSE(slopeDistanceBelow(r.a.data(), r.b.data(), 0, 553, 3, 1e30, 554));
}
