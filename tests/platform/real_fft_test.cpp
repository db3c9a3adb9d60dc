/*
 * Checks the real-input Fourier transforms in double and single precision against a slow direct
 * sum and against plans made with FFTW here. A setup is requested by size and then used in one of
 * two ways: the caller passes input and output arrays and gets half-complex order, or fills the
 * setup's input array and reads back pairs of real and imaginary parts. Setups are shared per size
 * and stay with the library, so no test frees one.
 */
#include "platform/real_fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Reference DFT in the half-complex layout the transform promises.
std::vector<double> naiveHalfComplex(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> out(n, 0.0);
    // Real input makes the upper half of the spectrum the conjugate of the lower, so bins 0 to n /
    // 2 hold everything.
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const double a = -2.0 * M_PI * k * j / n;
            re += x[j] * std::cos(a);
            im += x[j] * std::sin(a);
        }
        out[k] = re;
        // Bin 0 and, for even n, bin n / 2 have no imaginary slot. With n = 4 the order is re0,
        // re1, re2, im1; at k = 2 the slot n - k is 2 itself, and writing there would destroy re2.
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
        // The filler -99 makes a slot that the transform leaves unwritten stand out.
        std::vector<double> out(n, -99.0);
        const RealFFTSetup* setup = realFFTSetup(n);
        ASSERT_NE(setup, nullptr) << n;
        EXPECT_EQ(realFFTSize(setup), n);
        realFFTForward(setup, x.data(), out.data());
        const std::vector<double> expected = naiveHalfComplex(x);
        // The tolerance grows with n because each value is a sum of n rounded terms.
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
    // The cosine's energy is split between bin 17 and its mirror, so an unscaled transform gives
    // 256 / 2 = 128 here. Slot 239 holds the imaginary part of bin 17, which is zero for a cosine.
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
    // No other test here asks for 2048 points, so the first request for this size comes from the
    // threads below.
    const int n = 2048;
    std::vector<const RealFFTSetup*> seen(8, nullptr);
    std::vector<double> results(8, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes only its
        // own element, so the vectors need no lock.
        threads.emplace_back([&, t] {
            seen[t] = realFFTSetup(n);
            // Bin 0 is the plain sum of the input, so 2048 ones must give 2048.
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
        // The bound leaves out the middle bin of even sizes. For n = 12, k runs from 1 to 5 and
        // the last pair is half[5], half[7]; for n = 3 the single pair is half[1], half[2].
        for (int k = 1; 2 * k < n; ++k) {
            ASSERT_EQ(complex[2 * k], half[k]) << k;
            ASSERT_EQ(complex[2 * k + 1], half[n - k]) << k;
        }
        // Only even sizes have a middle bin, and its imaginary part is zero. For n = 12 it is the
        // pair at 12 and 13, so the result holds n + 2 values.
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
            // The reference takes the value already rounded to float, so the comparison measures
            // the transform's error and not the rounding of the input.
            x[j] = input[j];
        }
        const std::vector<double> expected = naiveHalfComplex(x);
        const float* complex = realFFTFloatForwardInput(setup);
        ASSERT_NE(complex, nullptr);
        for (int k = 0; 2 * k <= n; ++k) {
            // The half-complex reference stores no imaginary part for bin 0 or the middle bin, so
            // zero is expected there.
            const double im = k > 0 && 2 * k < n ? expected[n - k] : 0.0;
            ASSERT_NEAR(complex[2 * k], expected[k], 1e-5 * n) << k;
            ASSERT_NEAR(complex[2 * k + 1], im, 1e-5 * n) << k;
        }
    }
    EXPECT_EQ(realFFTFloatSetup(0), nullptr);
    EXPECT_EQ(realFFTFloatInput(nullptr), nullptr);
    EXPECT_EQ(realFFTFloatForwardInput(nullptr), nullptr);
}

// FFTW's two precisions and the library's setups of each, for the test below.
struct DoubleFftw {
    using Real = double;
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static const RealFFTSetup* setup(int n) { return realFFTSetup(n); }
    static Real* input(const RealFFTSetup* s) { return realFFTInput(s); }
    static const Real* transform(const RealFFTSetup* s) { return realFFTForwardInput(s); }
    static void forget() { fftw_forget_wisdom(); }
    static Real* allocReal(int n) { return fftw_alloc_real(n); }
    static Complex* allocComplex(int n) { return fftw_alloc_complex(n); }
    static Plan plan(int n, Real* in, Complex* out) {
        // Estimate mode chooses by a cost formula and not by timing, so the choice does not vary
        // with the machine's load. Other flags could lead to another plan, and with it to other
        // last bits.
        return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    static void execute(Plan p) { fftw_execute(p); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static void release(void* p) { fftw_free(p); }
};

// Has the same member names as DoubleFftw, so that one template can serve both. FFTW keeps the
// wisdom of each precision apart, so forget here leaves the double one alone.
struct FloatFftw {
    using Real = float;
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static const RealFFTFloatSetup* setup(int n) { return realFFTFloatSetup(n); }
    static Real* input(const RealFFTFloatSetup* s) { return realFFTFloatInput(s); }
    static const Real* transform(const RealFFTFloatSetup* s) { return realFFTFloatForwardInput(s); }
    static void forget() { fftwf_forget_wisdom(); }
    static Real* allocReal(int n) { return fftwf_alloc_real(n); }
    static Complex* allocComplex(int n) { return fftwf_alloc_complex(n); }
    static Plan plan(int n, Real* in, Complex* out) {
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    static void execute(Plan p) { fftwf_execute(p); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void release(void* p) { fftwf_free(p); }
};

// The library's transform of n points against a plan searched for afresh,
// without any wisdom: the same bytes.
template <class F> void expectTheSearchedPlansValues(int n) {
    SCOPED_TRACE(n);
    using Real = typename F::Real;
    auto sample = [](int j) {
        return static_cast<Real>(std::sin(0.37 * j * j + 1.0) + 0.25 * (j % 3));
    };
    const auto* setup = F::setup(n);
    Real* input = F::input(setup);
    ASSERT_NE(input, nullptr);
    for (int j = 0; j < n; ++j)
        input[j] = sample(j);
    // The result stays in the library's storage and is read again at the end, so it is not
    // released here.
    const Real* ours = F::transform(setup);
    ASSERT_NE(ours, nullptr);
    // Dropped only after the library's result for this size is there, so that the plan made below
    // has to be searched for.
    F::forget();
    Real* in = F::allocReal(n);
    // A real transform of n points yields n / 2 + 1 complex bins: 513 for 1024, and 558 for the
    // odd size 1115.
    typename F::Complex* out = F::allocComplex(n / 2 + 1);
    const typename F::Plan plan = F::plan(n, in, out);
    ASSERT_NE(plan, nullptr);
    for (int j = 0; j < n; ++j)
        in[j] = sample(j);
    F::execute(plan);
    // Comparing bytes is stricter than comparing values: 0.0 and -0.0 are equal as numbers but
    // differ here.
    EXPECT_EQ(std::memcmp(ours, out, sizeof(typename F::Complex) * (n / 2 + 1)), 0);
    F::destroy(plan);
    F::release(in);
    F::release(out);
}

// The plans come from wisdom made at build time: they must be the very
// plans an estimate-mode search finds, bit for bit in what they compute.
// The sizes are among those the wisdom holds, and one it does not hold.
TEST(RealFFT, PlansFromTheBuildsWisdomAreThoseTheSearchFinds) {
    for (int n : {1024, 4500, 8192, 1115})
        expectTheSearchedPlansValues<DoubleFftw>(n);
    for (int n : {512, 4096, 1115})
        expectTheSearchedPlansValues<FloatFftw>(n);
}

} // namespace
