#include "platform/real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Reference DFT in the half-complex layout the transform promises.
std::vector<double> naiveHalfComplex(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> out(n, 0.0);
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const double a = -2.0 * M_PI * k * j / n;
            re += x[j] * std::cos(a);
            im += x[j] * std::sin(a);
        }
        out[k] = re;
        if (k > 0 && k < n - k) out[n - k] = im;
    }
    return out;
}

TEST(RealFFT, MatchesUnscaledDftInHalfComplexOrder) {
    for (int n : {1, 2, 4, 8, 64, 1024, 12}) {
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j)
            x[j] = std::sin(0.37 * j * j + 1.0) + 0.25 * (j % 3);
        const std::vector<double> before = x;
        std::vector<double> out(n, -99.0);
        const RealFFTSetup* setup = realFFTSetup(n);
        ASSERT_NE(setup, nullptr) << n;
        EXPECT_EQ(realFFTSize(setup), n);
        realFFTForward(setup, x.data(), out.data());
        const std::vector<double> expected = naiveHalfComplex(x);
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(out[k], expected[k], 1e-9 * n) << n << " " << k;
        EXPECT_EQ(x, before) << "input must be preserved, n=" << n;
    }
}

TEST(RealFFT, BinCentredCosineGivesHalfNAmplitude) {
    const int n = 256, bin = 17;
    std::vector<double> x(n), out(n);
    for (int j = 0; j < n; ++j)
        x[j] = std::cos(2 * M_PI * bin * j / n);
    realFFTForward(realFFTSetup(n), x.data(), out.data());
    EXPECT_NEAR(out[bin], n / 2.0, 1e-9); // no factor of two
    EXPECT_NEAR(out[n - bin], 0.0, 1e-9);
}

TEST(RealFFT, SetupsAreSharedPerSizeAndInvalidSizesRefused) {
    EXPECT_EQ(realFFTSetup(0), nullptr);
    EXPECT_EQ(realFFTSetup(-8), nullptr);
    EXPECT_EQ(realFFTSize(nullptr), 0);
    EXPECT_EQ(realFFTSetup(512), realFFTSetup(512));
    EXPECT_NE(realFFTSetup(512), realFFTSetup(256));
}

TEST(RealFFT, ConcurrentFirstRequestsAgreeAndTransform) {
    const int n = 2048;
    std::vector<const RealFFTSetup*> seen(8, nullptr);
    std::vector<double> results(8, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            seen[t] = realFFTSetup(n);
            std::vector<double> x(n, 1.0), out(n);
            realFFTForward(seen[t], x.data(), out.data());
            results[t] = out[0];
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_DOUBLE_EQ(results[t], n);
    }
}

// Writing into the thread's own input array and reading the complex result
// gives the half-complex transform's values exactly, repacked.
TEST(RealFFT, InputArrayTransformIsTheHalfComplexOneRepacked) {
    for (int n : {1, 2, 3, 12, 1115, 8192}) {
        SCOPED_TRACE(n);
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j)
            x[j] = std::sin(0.37 * j * j + 1.0) + 0.25 * (j % 3);
        const RealFFTSetup* setup = realFFTSetup(n);
        std::vector<double> half(n);
        realFFTForward(setup, x.data(), half.data());
        double* input = realFFTInput(setup);
        ASSERT_NE(input, nullptr);
        std::copy(x.begin(), x.end(), input);
        const double* complex = realFFTForwardInput(setup);
        ASSERT_NE(complex, nullptr);
        EXPECT_EQ(complex[0], half[0]);
        EXPECT_EQ(complex[1], 0.0);
        for (int k = 1; 2 * k < n; ++k) {
            ASSERT_EQ(complex[2 * k], half[k]) << k;
            ASSERT_EQ(complex[2 * k + 1], half[n - k]) << k;
        }
        if (n % 2 == 0) {
            EXPECT_EQ(complex[n], half[n / 2]);
            EXPECT_EQ(complex[n + 1], 0.0);
        }
    }
    EXPECT_EQ(realFFTInput(nullptr), nullptr);
    EXPECT_EQ(realFFTForwardInput(nullptr), nullptr);
}

TEST(RealFFT, SinglePrecisionTransformIsTheDoubleOneWithinFloatRounding) {
    for (int n : {1, 2, 12, 1115, 8192}) {
        SCOPED_TRACE(n);
        const RealFFTFloatSetup* setup = realFFTFloatSetup(n);
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(realFFTFloatSetup(n), setup);
        float* input = realFFTFloatInput(setup);
        ASSERT_NE(input, nullptr);
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) {
            input[j] = static_cast<float>(std::sin(0.37 * j * j + 1.0) + 0.25 * (j % 3));
            x[j] = input[j];
        }
        const std::vector<double> expected = naiveHalfComplex(x);
        const float* complex = realFFTFloatForwardInput(setup);
        ASSERT_NE(complex, nullptr);
        for (int k = 0; 2 * k <= n; ++k) {
            const double im = k > 0 && 2 * k < n ? expected[n - k] : 0.0;
            ASSERT_NEAR(complex[2 * k], expected[k], 1e-5 * n) << k;
            ASSERT_NEAR(complex[2 * k + 1], im, 1e-5 * n) << k;
        }
    }
    EXPECT_EQ(realFFTFloatSetup(0), nullptr);
    EXPECT_EQ(realFFTFloatInput(nullptr), nullptr);
    EXPECT_EQ(realFFTFloatForwardInput(nullptr), nullptr);
}

} // namespace
