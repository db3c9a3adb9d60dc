/*
 * Exercises linear prediction from its single steps up to whole signals: coefficients from
 * samples, the spectral envelope from coefficients, the framed matrix, the residual and the peak
 * tracker. Inputs are synthetic and repeatable, mostly a second-order recursion driven by Noise,
 * silence or a sine, so the expected numbers can be worked out by hand. The framed tests follow
 * one order: fill a SignalObj, attach it with SetSignal, set order and window length, then call
 * Compute or Residual. Peak tracking comes after Compute, because it works on the frames found
 * there. Several tests read back step, range or frames, which those calls update on the LPCObj.
 */
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/lpc_obj.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic noise in -1..1.
struct Noise {
    // Every new Noise starts from this state, so two signals built with the same arguments hold
    // identical samples.
    uint32_t state = 12345;
    double operator()() {
        // The unsigned arithmetic wraps modulo 2^32 by definition, which keeps the sequence the
        // same on every platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215; dividing by 2^23 gives 0 to just under 2, so
        // the result lies in -1 up to but not including 1.
        return (state >> 8) / 8388608.0 - 1.0;
    }
};

// x[t] = 1.6 x[t-1] - 0.8 x[t-2] + noise, scaled to a peak of `peak`.
std::vector<double> arProcess(int n, double peak) {
    Noise noise;
    std::vector<double> x(n, 0.0);
    for (int t = 0; t < n; ++t)
        x[t] = (t >= 1 ? 1.6 * x[t - 1] : 0.0) - (t >= 2 ? 0.8 * x[t - 2] : 0.0) + noise();
    // The recursion amplifies the noise by an amount not known beforehand, so the peak is measured
    // before scaling. With n 0 no loop runs and the empty vector is returned without a division.
    double m = 0.0;
    for (double v : x)
        m = std::max(m, std::fabs(v));
    for (double& v : x)
        v *= peak / m;
    return x;
}

// The buffer has to exist before the samples are written into it. Values are rounded to the
// nearest integer and must already fit 16 bits, since the cast does not clamp them.
void fill(SignalObj& signal, const std::vector<double>& samples, int rate) {
    signal.CreateBuffer(static_cast<int>(samples.size()), rate, false);
    for (std::size_t i = 0; i < samples.size(); ++i)
        signal.data[i] = static_cast<int16_t>(std::lround(samples[i]));
}

void fillZeros(SignalObj& signal, int n, int rate) {
    fill(signal, std::vector<double>(static_cast<std::size_t>(n), 0.0), rate);
}

TEST(LPCObjTest, Defaults) {
    LPCObj lpc;
    EXPECT_EQ(lpc.frameSize, 512);
    EXPECT_EQ(lpc.step, 512);
    EXPECT_EQ(lpc.valuesPerFrame, 512);
    EXPECT_EQ(lpc.windowType, 0);
    EXPECT_EQ(lpc.order, 100);
    // This range stands for "not chosen yet": ComputeReusesTheMatrixForTheSameOverlap never sets
    // one and finds the whole signal there after Compute.
    EXPECT_EQ(lpc.range, Interval(-1, -1));
    EXPECT_EQ(lpc.signal, nullptr);
    EXPECT_EQ(lpc.spectra(), nullptr);
    EXPECT_EQ(lpc.tracker, nullptr);
}

TEST(LPCObjTest, ValuesPerFrameMustBeAPowerOfTwo) {
    struct Case {
        int n;
        bool ok;
    };
    LPCObj lpc;
    // One object goes through all the values in turn, so a valid size must also be accepted after
    // a rejected one.
    for (Case c : {Case{512, true}, Case{500, false}, Case{1, true}, Case{0, false},
                   Case{-8, false}, Case{1 << 30, true}, Case{3, false}}) {
        SCOPED_TRACE(c.n);
        if (c.ok) {
            EXPECT_NO_THROW(lpc.SetValuesPerFrame(c.n));
        } else {
            try {
                lpc.SetValuesPerFrame(c.n);
                ADD_FAILURE() << "no exception";
            } catch (const KivexError& e) {
                EXPECT_EQ(e.message(), "LPC FrameSize must be power of 2");
                EXPECT_EQ(e.code(), -1);
            }
        }
        // The value is stored even when the call throws, so a caller that catches the error still
        // finds the rejected number here.
        EXPECT_EQ(lpc.valuesPerFrame, c.n);
    }
}

TEST(LPCObjTest, PredictCases) {
    struct Case {
        const char* name;
        std::vector<float> x;
        std::vector<float> start; // the caller's coefficients; also sets p
        std::vector<float> expected;
    };
    // The expected values solve the normal equations on the plain lag sums. Four ones give sums 4,
    // 3, 2: first order is 3/4, and second order solves 4a + 3b = 3 and 3a + 4b = 2, so a = 6/7
    // and b = -1/7. The alternating six give 6 and -5, hence -5/6.
    const Case cases[] = {
        {"first order", {1, 1, 1, 1}, {0}, {0.75f}},
        {"second order", {1, 1, 1, 1}, {0, 0}, {6.0f / 7.0f, -1.0f / 7.0f}},
        {"silence keeps the caller's values", {0, 0, 0, 0}, {0.5f, -2.0f}, {0.5f, -2.0f}},
        {"order above the frame length", {1}, {9, 9, 9}, {0, 0, 0}},
        {"alternating", {1, -1, 1, -1, 1, -1}, {0}, {-5.0f / 6.0f}},
    };
    LPCObj lpc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Predict writes over its coefficient array, so it works on a copy; the silent case relies
        // on the starting values still being there afterwards.
        std::vector<float> a = c.start;
        lpc.Predict(c.x.data(), static_cast<int>(c.x.size()), a.data(), static_cast<int>(a.size()));
        ASSERT_EQ(a.size(), c.expected.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], c.expected[i], 1e-6) << i;
    }
    // Order 0 writes nothing.
    float untouched = 3.0f;
    const float x[] = {1, 2, 3};
    lpc.Predict(x, 3, &untouched, 0);
    EXPECT_EQ(untouched, 3.0f);
}

TEST(LPCObjTest, RecoversTheCoefficientsOfAnARProcess) {
    // The long input brings the estimate close to the recursion's own factors. The peak of 0.6 has
    // no bearing on them, as a common scale cancels out of the normal equations.
    const std::vector<double> ar = arProcess(20000, 0.6);
    const std::vector<float> x(ar.begin(), ar.end());
    float a[2] = {0, 0};
    LPCObj lpc;
    lpc.Predict(x.data(), static_cast<int>(x.size()), a, 2);
    EXPECT_NEAR(a[0], 1.6, 0.02);
    EXPECT_NEAR(a[1], -0.8, 0.02);
}

TEST(LPCObjTest, EnvelopeIsTheInverseFilterMagnitude) {
    LPCObj lpc;
    const int m = 8;
    const float a[] = {0.5f};
    float out[m];
    lpc.Envelope(a, 1, out, m);
    for (int i = 0; i < m; ++i) {
        const double w = i * kPi / m;
        // For one coefficient of 0.5 the squared magnitude of 1 - 0.5 e^(iw) is 1 + 0.25 - cos w.
        // At w = 0 this is 0.25, and its inverse root is 2.
        EXPECT_NEAR(out[i], 1.0 / std::sqrt(1.25 - std::cos(w)), 1e-6) << i;
    }
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    // With order 0 there is nothing to subtract from 1, so the envelope is flat; the coefficient
    // pointer is passed but contributes nothing.
    lpc.Envelope(a, 0, out, m);
    for (float v : out)
        EXPECT_EQ(v, 1.0f);
}

TEST(LPCObjTest, ComputeLayout) {
    struct Case {
        int n, length;
        double overlap;
        int frames;
    };
    // Frame count (N + 1 - L) / step + 1; the last frame may reach one past
    // the last sample, and a signal shorter than a frame can still give one.
    const Case cases[] = {
        {5000, 1024, 0.0, 4}, {5000, 1024, 0.5, 8}, {2047, 1024, 0.0, 2},
        {10, 512, 0.0, 1},    {100, 512, 0.5, 0},   {4096, 4096, 0.3, 1},
    };
    // Integer division truncates toward zero, which decides the short signals. N 10, L 512, step
    // 512: (11 - 512) / 512 is 0, so one frame. N 100, L 512, step 256: (101 - 512) / 256 is -1,
    // so none. N 2047, L 1024: 1024 / 1024 + 1 = 2 frames, the second ending one past the last
    // sample.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.length << " " << c.overlap);
        SignalObj signal;
        fillZeros(signal, c.n, 22050);
        LPCObj lpc;
        lpc.SetSignal(&signal);
        lpc.SetRange(0, c.n);
        lpc.order = 10;
        lpc.SetWindowLength(c.length);
        lpc.SetValuesPerFrame(64);
        lpc.Compute(c.overlap);
        // The step is cut to an integer, not rounded: 4096 * 0.7 = 2867.2 becomes 2867.
        EXPECT_EQ(lpc.step, static_cast<int>(c.length * (1 - c.overlap)));
        ASSERT_EQ(lpc.frames, c.frames);
        // No frames means no matrix, yet TrackPeaks must still leave a tracker behind, with an
        // empty frame list.
        if (c.frames == 0) {
            EXPECT_EQ(lpc.spectra(), nullptr);
            lpc.TrackPeaks(0.01f, 0.04f, 0.1f, 200);
            ASSERT_NE(lpc.tracker, nullptr);
            EXPECT_TRUE(lpc.tracker->Frames().empty());
            continue;
        }
        // Silence: zero coefficients, so every value is 1 / M.
        for (int f = 0; f < lpc.frames; ++f)
            for (int i = 0; i < 64; ++i)
                ASSERT_FLOAT_EQ(lpc.Value(f, i), 1.0f / 64);
    }
}

TEST(LPCObjTest, ComputeReusesTheMatrixForTheSameOverlap) {
    SignalObj signal;
    fill(signal, arProcess(6000, 12000), 22050);
    LPCObj lpc;
    lpc.SetSignal(&signal);
    lpc.order = 8;
    lpc.SetWindowLength(1024);
    lpc.SetValuesPerFrame(128);
    lpc.Compute(0.0);
    EXPECT_EQ(lpc.range, Interval(0, 6000));
    const float* matrix = lpc.spectra();
    ASSERT_NE(matrix, nullptr);
    // The values are copied because the second Compute writes into the same memory; comparing
    // through the pointer alone would compare the matrix with itself.
    const std::vector<float> first(matrix, matrix + lpc.totalValues);
    lpc.Compute(0.0);
    EXPECT_EQ(lpc.spectra(), matrix);
    EXPECT_EQ(std::vector<float>(lpc.spectra(), lpc.spectra() + lpc.totalValues), first);
    // (6001 - 1024) / 1024 + 1 = 5; halving the step to 512 below gives 4977 / 512 + 1 = 10.
    EXPECT_EQ(lpc.frames, 5);
    lpc.Compute(0.5);
    EXPECT_EQ(lpc.step, 512);
    EXPECT_EQ(lpc.frames, 10);
    // The first frame is the same samples whatever the overlap.
    EXPECT_EQ(std::vector<float>(lpc.Frame(0), lpc.Frame(0) + 128),
              std::vector<float>(first.begin(), first.begin() + 128));
}

// Compute predicts four frames side by side; each row must be what its
// frame gives alone, at orders with and without a remainder past the
// lanes of the sums.
TEST(LPCObjTest, FramesSideBySideGiveWhatEachGivesAlone) {
    const int length = 4096;
    // Four frames of tones of their own over noise (the third without it),
    // the last silent after its half.
    std::vector<double> samples(4 * static_cast<std::size_t>(length));
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < length; ++i) {
            // The remainder runs from 0 to 102, so this term stays within 51 / 400 = 0.1275. With
            // the 0.4 tone and the offset the sum stays below 0.54, well inside 16 bits once
            // multiplied by 32767.
            const double noise = k == 2 ? 0.0 : ((i * 7919 + k * 131) % 103 - 51) / 400.0;
            const double offset = k == 3 && i > length / 2 ? 0.0 : 0.01;
            samples[k * length + i] =
                32767 * (0.4 * std::sin(i * (0.05 + 0.03 * k)) + noise + offset);
        }
    SignalObj signal;
    fill(signal, samples, 22050);
    for (int order : {7, 100, 340}) {
        SCOPED_TRACE(order);
        LPCObj lpc;
        lpc.SetSignal(&signal);
        // (16384 + 1 - 4096) / 4096 + 1 gives exactly four frames, one full group.
        lpc.SetRange(0, signal.frames);
        lpc.order = order;
        lpc.SetWindowLength(length);
        lpc.SetValuesPerFrame(64);
        lpc.Compute(0);
        ASSERT_EQ(lpc.frames, 4);
        for (int f = 0; f < lpc.frames; ++f) {
            SCOPED_TRACE(f);
            // The samples are divided by 32767 in double and then narrowed to float, as the
            // comparison below is exact and a different scaling would change the last bits.
            std::vector<float> x(length);
            for (int i = 0; i < length; ++i)
                x[i] = static_cast<float>(signal.data[f * length + i] / 32767.0);
            std::vector<float> a(order, 0.0f);
            LPCObj alone;
            alone.Predict(x.data(), length, a.data(), order);
            std::vector<float> envelope(64);
            alone.Envelope(a.data(), order, envelope.data(), 64);
            // Compute stores the envelope divided by the values per frame, so the lone result is
            // divided by 64 before comparing.
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(lpc.Value(f, i), envelope[i] / 64) << i;
        }
    }
}

TEST(LPCObjTest, EnvelopePeaksAtTheResonance) {
    const int rate = 22050;
    SignalObj signal;
    fill(signal, arProcess(8192, 20000), rate);
    LPCObj lpc;
    lpc.SetSignal(&signal);
    lpc.order = 2;
    lpc.SetWindowLength(8192);
    lpc.SetValuesPerFrame(256);
    lpc.Compute(0.0);
    ASSERT_EQ(lpc.frames, 1);
    // These are the generator's own factors. Their envelope is highest where cos w = 0.9, about
    // 0.451 radians, which is 0.451 * 256 / pi, near bin 37.
    const float a[] = {1.6f, -0.8f};
    float expected[256];
    lpc.Envelope(a, 2, expected, 256);
    const float* row = lpc.Frame(0);
    const auto peak = std::max_element(row, row + 256) - row;
    const auto truePeak = std::max_element(expected, expected + 256) - expected;
    EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(truePeak), 2.0);
    // The stored row carries the factor 1 / 256, undone here; the height may be off by 15 percent
    // because the coefficients are estimated from a finite noisy signal.
    EXPECT_NEAR(row[truePeak] * 256, expected[truePeak], 0.15 * expected[truePeak]);
}

TEST(LPCObjTest, NothingWithoutASignal) {
    LPCObj lpc;
    // Compute and Residual return quietly when no signal is attached, while SetWindowLength throws
    // because it needs a sample rate. That is why the other tests call SetSignal before
    // SetWindowLength.
    EXPECT_NO_THROW(lpc.Compute(0.0));
    EXPECT_EQ(lpc.spectra(), nullptr);
    SignalObj out;
    EXPECT_NO_THROW(lpc.Residual(out));
    try {
        lpc.SetWindowLength(256);
        ADD_FAILURE() << "no exception";
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), "SetStep:programming error:Rate");
    }
}

TEST(LPCObjTest, ResidualTilesTheSignal) {
    struct Case {
        int n;
        int lastCovered; // one past the last position a frame covers
    };
    // L = 800, p = 200: step 600, frames (N - L) / 600 + 1.
    for (Case c : {Case{2100, 2000}, Case{2000, 2000}, Case{300, 300}, Case{0, 0}}) {
        SCOPED_TRACE(c.n);
        SignalObj signal;
        fill(signal, arProcess(c.n, 16000), 22050);
        LPCObj lpc;
        lpc.SetSignal(&signal);
        lpc.SetRange(0, c.n);
        lpc.order = 200;
        lpc.SetWindowLength(800);
        SignalObj residual, prediction;
        lpc.Residual(residual, &prediction);
        // Residual sets the step itself, to window length minus order, so each frame's first 200
        // samples serve as history and the predicted stretches join without gaps.
        EXPECT_EQ(lpc.step, 600);
        ASSERT_EQ(residual.frames, c.n);
        ASSERT_EQ(prediction.frames, c.n);
        EXPECT_EQ(residual.rate, 22050);
        EXPECT_EQ(residual.Channels(), 1);
        double signalEnergy = 0.0, residualEnergy = 0.0;
        for (int t = 0; t < c.n; ++t) {
            // The first 200 samples lack a full history and those past the last frame have no
            // coefficients; both outputs stay zero there.
            if (t < 200 || t >= c.lastCovered) {
                ASSERT_EQ(residual.data[t], 0) << t;
                ASSERT_EQ(prediction.data[t], 0) << t;
                continue;
            }
            // The difference of two 16-bit values can need 17 bits, so it wraps; adding the
            // prediction back with the same wrap restores the sample.
            ASSERT_EQ(residual.data[t], wrapToInt16(signal.data[t] - prediction.data[t])) << t;
            signalEnergy += double(signal.data[t]) * signal.data[t];
            residualEnergy += double(residual.data[t]) * residual.data[t];
        }
        // The empty signal is let through separately, since 0 < 0 would fail.
        EXPECT_TRUE(c.n == 0 || residualEnergy < 0.2 * signalEnergy);
    }
}

// Here the output object is also the input, so samples still needed as history must not be lost to
// the writing. The result from an identical signal with a separate output is the yardstick.
TEST(LPCObjTest, ResidualIntoItsOwnSignal) {
    const std::vector<double> samples = arProcess(3000, 16000);
    SignalObj a, b;
    fill(a, samples, 22050);
    fill(b, samples, 22050);
    SignalObj expected;
    LPCObj lpcA;
    lpcA.SetSignal(&a);
    lpcA.order = 50;
    lpcA.SetWindowLength(400);
    lpcA.Residual(expected);
    LPCObj lpcB;
    lpcB.SetSignal(&b);
    lpcB.order = 50;
    lpcB.SetWindowLength(400);
    lpcB.Residual(b);
    ASSERT_EQ(b.frames, expected.frames);
    EXPECT_TRUE(std::equal(b.data, b.data + b.frames, expected.data));
}

TEST(LPCObjTest, StepErrors) {
    SignalObj signal;
    fillZeros(signal, 4000, 22050);
    LPCObj lpc;
    lpc.SetSignal(&signal);
    // Order equal to window length leaves a step of 800 - 800 = 0, which would never advance. An
    // overlap of 1 below leads to the same zero step through Compute.
    lpc.order = 800;
    lpc.SetWindowLength(800);
    SignalObj out;
    try {
        lpc.Residual(out);
        ADD_FAILURE() << "no exception";
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), "SetStep:programming error:Step");
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_THROW(lpc.Compute(1.0), KivexError);
}

TEST(LPCObjTest, FailThrowsItsText) {
    LPCObj lpc;
    try {
        lpc.Fail(7);
    } catch (const KivexError& e) {
        // The number passed in appears only in the text; the error's own code stays -1.
        EXPECT_EQ(e.message(), "Way fatal LP error: 7\n");
        EXPECT_EQ(e.code(), -1);
    }
}

TEST(LPCObjTest, ToneIsTrackedAtItsFrequency) {
    const int rate = 22050;
    const int n = rate;
    const double freq = 2000.0;
    Noise noise;
    std::vector<double> samples(n);
    // The tone is 400 times stronger than the added noise, so it should be the only peak that
    // lasts from frame to frame.
    for (int i = 0; i < n; ++i)
        samples[i] = 20000.0 * std::sin(2 * kPi * freq * i / rate) + 50.0 * noise();
    SignalObj signal;
    fill(signal, samples, rate);
    LPCObj lpc;
    lpc.SetSignal(&signal);
    lpc.SetRange(0, n);
    lpc.order = 20;
    lpc.SetWindowLength(1024);
    lpc.SetValuesPerFrame(512);
    lpc.Compute(0.0);
    lpc.TrackPeaks(0.008f, 0.04f, 0.1f, 200);
    ASSERT_NE(lpc.tracker, nullptr);
    EXPECT_EQ(lpc.tracker->peakTest, 2);
    EXPECT_EQ(lpc.tracker->signal, &signal);
    ASSERT_EQ(static_cast<int>(lpc.tracker->Frames().size()), lpc.frames);
    std::vector<SpectralPeak*> heads;
    // A head has a successor but no predecessor, so each linked track is counted once and a peak
    // found in a single frame is left out.
    for (PeakFrame* f = lpc.tracker->FirstFrame(); f != nullptr; f = f->next)
        for (SpectralPeak* p = f->first; p != nullptr; p = p->nextInFrame)
            if (p->prev == nullptr && p->next != nullptr) heads.push_back(p);
    ASSERT_EQ(heads.size(), 1u);
    // 512 values spread over half the sample rate lie 22050 / 1024, about 21.5 Hz, apart; the mean
    // frequency may miss the tone by one such spacing.
    const double spacing = rate / (2.0 * 512);
    EXPECT_NEAR(heads[0]->meanFreq, freq, spacing);
    // A length of all frames times the period shows that the track runs unbroken from the first
    // frame to the last.
    EXPECT_NEAR(PeakTrackLength(heads[0]), lpc.frames * lpc.period, 0.01);
}

} // namespace
