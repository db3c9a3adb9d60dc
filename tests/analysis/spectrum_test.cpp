/*
 * Pins the arithmetic of the spectrum code against synthetic signals and small hand-filled
 * matrices whose results can be worked out on paper. A test typically builds 16-bit samples,
 * attaches them to an FFTObj, sets the transform size, computes overlapping frames and reads the
 * stored rows back by frame and bin. The signal must be attached before SetFFTSize, since the step
 * between frames needs a sample rate. Several tests run two objects over one signal, a plain
 * two-stage route and a streamed one, and demand identical values. The FrameData tests cover the
 * underlying row matrix without any transform: lookup, copying and regrouping into bands.
 */
#include "analysis/signal/fft_obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"

namespace {

// Makes the signal exactly as long as the sample vector, so the frame counts expected by the tests
// follow directly from the vector's size. FFTObj is given a pointer to the signal, so callers
// declare both in one scope.
void fillMono(SignalObj& s, const std::vector<int16_t>& samples, int rate) {
    s.CreateBuffer(static_cast<int>(samples.size()), rate, false);
    for (size_t i = 0; i < samples.size(); ++i)
        s.data[i] = samples[i];
}

// The phase is in radians and an amplitude of 1.0 is full scale, 32767. With cyclesPerSample = bin
// / n, a stretch of n samples holds a whole number of periods, which puts the tone exactly on that
// bin.
std::vector<int16_t> cosine(int n, double cyclesPerSample, double amplitude, double phase = 0) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = doubleToSample(amplitude * std::cos(2 * M_PI * cyclesPerSample * i + phase));
    return v;
}

// The samples plus a repeatable noise of up to 32768 / divisor.
std::vector<int16_t> withNoise(std::vector<int16_t> v, uint32_t seed, int divisor) {
    for (int16_t& x : v) {
        // The unsigned arithmetic wraps by definition, so a given seed yields the same noise on
        // every platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 16 bits are read as a signed value before the division, which makes the noise
        // swing both ways. Callers leave headroom: amplitude 0.4 peaks near 13107, and divisor 4
        // adds at most 8192, well inside the 16-bit range.
        x = static_cast<int16_t>(x + static_cast<int16_t>(seed >> 16) / divisor);
    }
    return v;
}

// Runs f and passes only if it throws a KivexError with this message and code -1. Returning
// normally is recorded as a failure, and an exception of another type is not caught here, so it
// fails the test through the framework.
template <typename F> void expectKivex(F&& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "expected " << message;
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.code(), -1);
    }
}

TEST(NoteIndex, SemitonesAbove27_5Hz) {
    struct Case {
        double hz;
        int note;
    };
    // The expected notes are 12 * log2(hz / 27.5) rounded to the nearest integer. 28.3 Hz gives
    // 0.497 and stays at 0, 28.4 Hz gives 0.558 and becomes 1, and 26.7 Hz gives -0.51 and becomes
    // -1. Low frequencies go negative without a floor: 1 Hz gives -57.4, so -57.
    const Case cases[] = {{27.5, 0}, {55, 12},  {440, 48},    {26.7, -1},
                          {28.3, 0}, {28.4, 1}, {4186.0, 87}, {1.0, -57}};
    for (const auto& c : cases)
        EXPECT_EQ(NoteIndex(c.hz), c.note) << c.hz;
    // No frequency, no note: a defined value instead of an undefined cast.
    EXPECT_EQ(NoteIndex(0.0), kInvalidInt32);
    EXPECT_EQ(NoteIndex(-5.0), kInvalidInt32);
}

// Covers three policies that must not be mixed up: toInt32 truncates toward zero and marks
// unusable input with kInvalidInt32, roundToInt16 clamps to the range and turns NaN into 0, and
// wrapToInt16 keeps the low 16 bits.
TEST(Numeric, ConversionsAreDefinedEverywhere) {
    EXPECT_EQ(toInt32(2.9), 2);
    EXPECT_EQ(toInt32(-2.9), -2);
    EXPECT_EQ(toInt32(std::nan("")), kInvalidInt32);
    EXPECT_EQ(toInt32(3e9), kInvalidInt32);
    // Truncation drops the half, which leaves a value that just fits into 32 bits.
    EXPECT_EQ(toInt32(-2147483648.5), INT32_MIN);
    EXPECT_EQ(roundToInt32(2.5), 3);
    EXPECT_EQ(roundToInt32(-2.5), -3);
    EXPECT_EQ(roundToInt16(40000.0), 32767);
    EXPECT_EQ(roundToInt16(-40000.0), -32768);
    EXPECT_EQ(roundToInt16(std::nan("")), 0);
    // 65535 - 65536 = -1, and below, -32769 + 65536 = 32767.
    EXPECT_EQ(wrapToInt16(65535), -1);
    EXPECT_EQ(wrapToInt16(-32769), 32767);
    EXPECT_EQ(doubleToSample(1.0), 32767);
    EXPECT_EQ(doubleToSample(-0.5), -16384); // -16383.5 rounds away from zero
    // Sizes are given for 22050 Hz and scaled by rate / 22050, then rounded: 512 * 48000 / 22050 =
    // 1114.56 becomes 1115. The result need not be a power of two, so the transform must cope with
    // other sizes.
    EXPECT_EQ(scaleToRate(22050, 1024), 1024);
    EXPECT_EQ(scaleToRate(44100, 1024), 2048);
    EXPECT_EQ(scaleToRate(44100, 121), 242);
    EXPECT_EQ(scaleToRate(48000, 512), 1115);
}

// A sine centred on bin k reads its amplitude there (2|X|/N), and about the
// window's mean (0.54) of it under the Hamming window.
TEST(FFTObj, SpectrumOfBinCentredSine) {
    struct Case {
        int n, bin;
        double amplitude, phase;
        int window;
        double expected;
    };
    const Case cases[] = {
        {1024, 37, 1.0, 0.0, 0, 1.0},    {1024, 37, 1.0, 0.0, 2, 0.54},
        {1024, 100, 0.25, 1.1, 0, 0.25}, {8192, 409, 0.5, 0.3, 2, 0.27},
        {64, 5, 0.8, 2.0, 0, 0.8},       {256, 1, 0.5, 0.0, 0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " bin " << c.bin << " window " << c.window);
        SignalObj s;
        // The signal is exactly one frame long and the tone completes whole periods in it, so
        // without a window its energy stays in one bin.
        fillMono(s, cosine(c.n, static_cast<double>(c.bin) / c.n, c.amplitude, c.phase), 44100);
        FFTObj fft;
        fft.SetSignal(&s);
        fft.SetFFTSize(c.n, 0);
        fft.windowType = c.window;
        fft.Compute(0.0);
        ASSERT_EQ(fft.frames, 1);
        ASSERT_EQ(fft.valuesPerFrame, c.n / 2 + 1);
        // The window spans N - 1 intervals rather than N, so its mean is slightly off 0.54 and a
        // little energy leaks further out; the windowed cases therefore get looser limits.
        const double tolerance = c.window == 2 ? 0.003 : 2e-4;
        EXPECT_NEAR(fft.Value(0, c.bin), c.expected, tolerance);
        for (int k = 0; k < fft.valuesPerFrame; ++k) {
            // The Hamming window spreads a centred tone into the bins on either side, so those are
            // skipped too. Without a window only the tone's own bin is exempt.
            if (std::abs(k - c.bin) <= (c.window == 2 ? 1 : 0)) continue;
            ASSERT_LT(fft.Value(0, k), c.window == 2 ? 0.01 * c.amplitude : 2e-4) << k;
        }
    }
}

TEST(FFTObj, EdgeBinsUseTheirOwnFormula) {
    const int n = 256;
    FFTObj fft(n, 0);
    // All samples 16384, no window: magnitude[0] = 2 x 16384 / 32767.
    SignalObj flat;
    fillMono(flat, std::vector<int16_t>(n, 16384), 22050);
    fft.SetSignal(&flat);
    fft.SetFFTSize(n, 0);
    fft.Compute(0.0);
    // The factor of two that turns half a sine's energy into its amplitude is applied to bin 0 as
    // well, so a constant level reads as twice its value.
    EXPECT_NEAR(fft.Value(0, 0), 2 * 16384 / 32767.0, 1e-6);
    EXPECT_NEAR(fft.Value(0, 0), 1.00003, 1e-5);
    // Alternating samples: X[N/2] = N x a, stored as 2 |X| / N.
    std::vector<int16_t> alternating(n);
    for (int i = 0; i < n; ++i)
        alternating[i] = i % 2 ? -8000 : 8000;
    SignalObj nyquist;
    fillMono(nyquist, alternating, 22050);
    // The size set for the first signal stays in force, so only the signal is replaced before
    // computing again.
    fft.SetSignal(&nyquist);
    fft.Compute(0.0);
    EXPECT_NEAR(fft.Value(0, n / 2), 2 * 8000 / 32767.0, 1e-6);
    EXPECT_NEAR(fft.Value(0, n / 2 - 1), 0.0, 1e-6);
}

TEST(FFTObj, FrameLayout) {
    struct Case {
        int samples, n, rate;
        double overlap;
        int frames, step;
        double period;
    };
    // The step is n * (1 - overlap) cut to an integer: 8192 * 0.2 = 1638.4 gives 1638. The frame
    // count is (samples - n) / step + 1 in integer division, negative results becoming 0. For two
    // minutes at 44100 Hz, 5283808 / 8192 cuts to 644, so 645 frames; a 646th would need 32 more
    // samples. For 8191 samples, -1 / 8192 truncates to 0, which still leaves one frame.
    const Case cases[] = {
        {8192, 8192, 44100, 0.0, 1, 8192, 8192 * 1000.0 / 44100},
        {8191, 8192, 44100, 0.0, 1, 8192, 8192 * 1000.0 / 44100}, // one frame of zeros
        {100000, 8192, 44100, 0.8, (100000 - 8192) / 1638 + 1, 1638, 37.142857142857146},
        {120 * 44100, 8192, 44100, 0.0, 645, 8192, 185.75963718820861},
        {5000, 1024, 22050, 0.5, (5000 - 1024) / 512 + 1, 512, 512 * 1000.0 / 22050},
        {100, 1024, 22050, 0.9, 0, 102, 102 * 1000.0 / 22050}, // no whole frame fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " " << c.n << " " << c.overlap);
        SignalObj s;
        fillMono(s, cosine(c.samples, 0.01, 0.5), c.rate);
        FFTObj fft;
        fft.SetSignal(&s);
        fft.SetFFTSize(c.n, 0);
        fft.windowType = 2;
        fft.Compute(c.overlap);
        EXPECT_EQ(fft.frames, c.frames);
        EXPECT_EQ(fft.step, c.step);
        EXPECT_NEAR(fft.period, c.period, 1e-9);
        EXPECT_EQ(fft.totalValues, c.frames * (c.n / 2 + 1));
        // Restricted to the short signal that still gets a row. For the case with no frames the
        // check would prove nothing, because Value returns 0 for a missing row.
        if (c.samples < c.n && c.frames == 1) {
            for (int k = 0; k < fft.valuesPerFrame; ++k)
                ASSERT_EQ(fft.Value(0, k), 0.0f);
        }
    }
}

// The stored rows are the frame-by-frame form of Spectrum (convert, window,
// transform, scale by 1/N, magnitudes) bit for bit, for sizes that are powers
// of two and for those that are not (1115 points at 48000 Hz); the rows of
// the single-precision transform stay within float rounding of them.
TEST(FFTObj, RowsAreTheStepByStepSpectrum) {
    struct Case {
        int n, rate, window;
    };
    const Case cases[] = {{8192, 44100, 2}, {1024, 44100, 0}, {1115, 48000, 2}, {12, 8000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " window " << c.window);
        const std::vector<int16_t> v = withNoise(cosine(3 * c.n, 0.0131, 0.4), 11, 4);
        SignalObj s;
        fillMono(s, v, c.rate);
        FFTObj fft, single;
        for (FFTObj* f : {&fft, &single}) {
            f->SetSignal(&s);
            f->SetFFTSize(c.n, 0);
            f->windowType = c.window;
        }
        // The other object keeps its default, which is single precision. Only the double-precision
        // rows can be required to match Spectrum bit for bit.
        fft.singlePrecision = false;
        fft.Compute(0.5);
        single.Compute(0.5);
        ASSERT_GT(fft.frames, 1);
        ASSERT_EQ(single.frames, fft.frames);
        for (int k = 0; k < fft.frames; ++k) {
            // The two extra doubles leave room for the N / 2 + 1 complex values that a real
            // transform of N points yields. The samples go in without a window, since Spectrum
            // applies it.
            std::vector<double> frame(c.n + 2);
            for (int i = 0; i < c.n; ++i)
                frame[i] = v[k * fft.step + i] / 32767.0;
            fft.Spectrum(frame.data());
            // Rounding errors of a float transform scale with the strongest bin of the frame, so
            // the tolerance is relative to the row's maximum; a weak bin could not be held to its
            // own size.
            const float top = *std::max_element(fft.Frame(k), fft.Frame(k) + fft.valuesPerFrame);
            for (int i = 0; i < fft.valuesPerFrame; ++i) {
                // Spectrum leaves its result in magnitudes as doubles, and the next call replaces
                // it, so the row is compared at once. The rows store floats, hence the cast before
                // an exact comparison.
                ASSERT_EQ(fft.Value(k, i), static_cast<float>(fft.magnitudes[i])) << k << " " << i;
                ASSERT_NEAR(single.Value(k, i), fft.Value(k, i), 2e-6 * top) << k << " " << i;
            }
        }
    }
}

// Banding each frame as it is made gives the bands of the whole spectra,
// value for value, also for a signal too short for one frame.
TEST(FFTObj, ComputeBandsIsComputeThenReSample) {
    struct Case {
        int samples, n, rate;
        double overlap;
        bool fine;
    };
    const Case cases[] = {
        {60000, 8192, 44100, 0.0, true},
        {30000, 4096, 44100, 0.8, false},
        {8191, 8192, 44100, 0.0, true},
        {20000, 2048, 22050, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " " << c.n << " " << c.overlap);
        const std::vector<int16_t> v = withNoise(cosine(c.samples, 0.013, 0.3), 7, 8);
        SignalObj s;
        fillMono(s, v, c.rate);
        FFTObj whole, banded;
        for (FFTObj* fft : {&whole, &banded}) {
            fft->SetSignal(&s);
            fft->SetFFTSize(c.n, 0);
            fft->windowType = 2;
        }
        whole.singlePrecision = false; // the precision ComputeBands uses
        whole.Compute(c.overlap);
        // ReSample replaces the full rows by 40 band values each, so whole and banded end up with
        // the same layout and can be compared index by index.
        whole.ReSample(40, c.fine);
        banded.ComputeBands(c.overlap, 40, c.fine);
        ASSERT_EQ(banded.frames, whole.frames);
        ASSERT_EQ(banded.valuesPerFrame, 40);
        ASSERT_EQ(banded.totalValues, whole.totalValues);
        ASSERT_EQ(banded.step, whole.step);
        for (int k = 0; k < whole.frames; ++k)
            for (int b = 0; b < 40; ++b)
                ASSERT_EQ(banded.Value(k, b), whole.Value(k, b)) << k << " " << b;
    }
}

// Picking each frame's peaks as it is made gives the tracks of the whole
// spectra, in either precision: the same peaks, links and track summaries.
TEST(FFTObj, ComputeAndTrackPeaksIsComputeThenTrackPeaks) {
    for (const auto& [samples, single] :
         {std::pair{44100, true}, std::pair{44100, false}, std::pair{8191, true}}) {
        SCOPED_TRACE(testing::Message() << samples << (single ? " single" : " double"));
        std::vector<int16_t> v = cosine(samples, 0.01, 0.3);
        const std::vector<int16_t> upper = cosine(samples, 0.0317, 0.2, 1.0);
        // The upper tone is silent for samples 0 to 3999, sounds for 4000 to 7999, and so on. Its
        // tracks therefore have to start and stop, which exercises the links between frames more
        // than two steady tones would.
        for (int i = 0; i < samples; ++i)
            v[i] = static_cast<int16_t>(v[i] + upper[i] * (i / 4000 % 2));
        SignalObj s;
        fillMono(s, v, 44100);
        FFTObj whole, streamed;
        for (FFTObj* fft : {&whole, &streamed}) {
            fft->SetSignal(&s);
            fft->SetFFTSize(4096, 0);
            fft->windowType = 2;
        }
        whole.singlePrecision = streamed.singlePrecision = single;
        whole.Compute(0.8);
        whole.TrackPeaks(0.005f, 0.03f, 0.1f, 200);
        streamed.ComputeAndTrackPeaks(0.8, 0.005f, 0.03f, 0.1f, 200);
        ASSERT_NE(whole.tracker, nullptr);
        ASSERT_NE(streamed.tracker, nullptr);
        const auto& a = whole.tracker->Frames();
        const auto& b = streamed.tracker->Frames();
        ASSERT_EQ(a.size(), b.size());
        int peaks = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            const SpectralPeak* p = a[k]->first;
            const SpectralPeak* q = b[k]->first;
            // Both peak lists are walked in step, and the loop ends at the shorter one. The check
            // after it that both pointers are null catches a list with extra peaks.
            for (; p != nullptr && q != nullptr; p = p->nextInFrame, q = q->nextInFrame, ++peaks) {
                ASSERT_EQ(p->freq, q->freq) << k;
                ASSERT_EQ(p->amp, q->amp) << k;
                ASSERT_EQ(p->time, q->time) << k;
                // The peaks belong to different trackers, so their link pointers can't be compared
                // directly. The test compares whether a link exists and, for next, the frequency
                // of the peak it leads to.
                ASSERT_EQ(p->prev == nullptr, q->prev == nullptr) << k;
                ASSERT_EQ(p->next == nullptr, q->next == nullptr) << k;
                if (p->next != nullptr) {
                    ASSERT_EQ(p->next->freq, q->next->freq) << k;
                }
                ASSERT_EQ(p->meanFreq, q->meanFreq) << k;
                ASSERT_EQ(p->meanAmp, q->meanAmp) << k;
            }
            ASSERT_TRUE(p == nullptr && q == nullptr) << k;
        }
        // Two trackers without any peaks would also compare equal, so the one-second signals must
        // yield some.
        if (samples > 8192) {
            EXPECT_GT(peaks, 0);
        }
    }
}

// 4096 samples in frames of 1024 give 4 frames without overlap. At overlap 0.5 the step is 512, so
// 3072 / 512 + 1 = 7.
TEST(FFTObj, RecomputeAndSignalChanges) {
    SignalObj s;
    fillMono(s, cosine(4096, 0.125, 0.5), 8000);
    FFTObj fft;
    fft.SetSignal(&s);
    fft.SetFFTSize(1024, 0);
    fft.Compute(0.0);
    const float* spectra = fft.spectra();
    ASSERT_NE(spectra, nullptr);
    EXPECT_EQ(fft.frames, 4);
    fft.Compute(0.0); // same overlap: the same buffer is reused
    EXPECT_EQ(fft.spectra(), spectra);
    fft.Compute(0.5);
    EXPECT_EQ(fft.frames, 7);
    // Attaching a signal discards the spectra even when it is the same object. Until the next
    // Compute the accessors report nothing: a null row and a value of 0.
    fft.SetSignal(&s);
    EXPECT_EQ(fft.spectra(), nullptr);
    EXPECT_EQ(fft.Frame(0), nullptr);
    EXPECT_EQ(fft.Value(0, 0), 0.0f);
}

TEST(FFTObj, StepErrors) {
    FFTObj noSignal;
    expectKivex([&] { noSignal.SetFFTSize(1024, 0); }, "SetStep:programming error:Rate");
    SignalObj s;
    fillMono(s, cosine(4096, 0.1, 0.5), 8000);
    // An overlap of 1.0 makes the step 0 and 1.5 makes it -512. Neither would ever advance through
    // the signal, so both are refused before any frame is made.
    for (double overlap : {1.0, 1.5}) {
        FFTObj fft;
        fft.SetSignal(&s);
        fft.SetFFTSize(1024, 0);
        expectKivex([&] { fft.Compute(overlap); }, "SetStep:programming error:Step");
    }
    FFTObj empty;
    empty.SetSignal(&s);
    expectKivex([&] { empty.SetFFTSize(0, 0); }, "SetStep:programming error:Step");
}

TEST(FrameData, HammingWindow) {
    // The constructor accepts a size without a signal, unlike SetFFTSize, and fills the window
    // table right away, although windowType has not been set.
    FFTObj fft(8, 0);
    ASSERT_EQ(fft.window.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(fft.window[i], 0.54 - 0.46 * std::cos(i * 2 * M_PI / 7)) << i;
    // Both ends are 0.54 - 0.46 = 0.08. The last one gets a wider tolerance because its cosine
    // argument, a full turn, is itself rounded.
    EXPECT_NEAR(fft.window[0], 0.08, 1e-15);
    EXPECT_NEAR(fft.window[7], 0.08, 1e-12);
}

TEST(FrameData, AccessByFrameAndTime) {
    FrameData d;
    d.rate = 1000;
    // The rate has to be set first, since the step in samples is turned into a period in
    // milliseconds: 10 samples at 1000 Hz are 10 ms.
    d.SetStep(10); // 10 ms per frame
    d.SetSize(3, 4);
    for (int i = 0; i < 12; ++i)
        d.data[i] = static_cast<float>(i);
    struct Case {
        double time;
        int frame; // -1: none
    };
    // A time just short of a frame's start counts as that frame: 29.9995 ms is 2.99995 frames and
    // gives 3. The allowance is small, as 9.9 ms stays in frame 0 and 39.99 ms, or 3.999 frames,
    // stays in frame 3 instead of running off the end.
    const Case cases[] = {{0, 0}, {9.9, 0}, {10, 1}, {29.9995, 3}, {39.99, 3}, {40, -1}, {-20, -1}};
    for (const auto& c : cases) {
        double frameTime = -1;
        float* row = d.FrameAtTime(c.time, frameTime);
        if (c.frame < 0) {
            EXPECT_EQ(row, nullptr) << c.time;
            continue;
        }
        ASSERT_EQ(row, d.Frame(c.frame)) << c.time;
        // The reported time is the start of the row found, not the time asked for.
        EXPECT_DOUBLE_EQ(frameTime, c.frame * 10.0);
    }
    // 25 ms falls in row 2, and with three values a row that is data[2 * 3 + 2].
    EXPECT_EQ(d.ValueAtTime(25, 2), 8.0f);
    EXPECT_EQ(d.Value(3, 2), 11.0f);
    EXPECT_EQ(d.Value(4, 0), 0.0f);
    // A column past the row's end reads as 0 and does not spill into the next row, where data[3]
    // holds 3.
    EXPECT_EQ(d.Value(0, 3), 0.0f);
    EXPECT_EQ(d.Value(-1, 0), 0.0f);
    EXPECT_EQ(d.Frame(4), nullptr);
}

TEST(FrameData, CopySubtractAndLayout) {
    FrameData a, b;
    a.rate = b.rate = 1000;
    a.SetSize(2, 3);
    b.SetSize(2, 2);
    for (int i = 0; i < 6; ++i)
        a.data[i] = 10.0f + i;
    for (int i = 0; i < 4; ++i)
        b.data[i] = 1.0f;
    // Subtraction runs over the flat buffers, not row by row. Here b has 4 values, so the last two
    // of a, 14 and 15, keep their values.
    a.Subtract(b); // over the shorter total
    EXPECT_EQ(std::vector<float>(a.data, a.data + 6), (std::vector<float>{9, 10, 11, 12, 14, 15}));
    FrameData c;
    c = a;
    EXPECT_EQ(c.frames, 3);
    EXPECT_EQ(c.valuesPerFrame, 2);
    // Assignment copies the values into a buffer of its own, so later changes to one matrix don't
    // reach the other.
    EXPECT_NE(c.data, a.data);
    EXPECT_EQ(std::vector<float>(c.data, c.data + 6), std::vector<float>(a.data, a.data + 6));
    b.CopyValues(a); // only b's four values
    EXPECT_EQ(std::vector<float>(b.data, b.data + 4), (std::vector<float>{9, 10, 11, 12}));
    FrameData layout;
    // Only the shape is taken over, no buffer. Frame must therefore check for missing data as well
    // as the index, since row 0 is within the frame count here.
    layout.CopyLayout(a);
    EXPECT_EQ(layout.frames, 3);
    EXPECT_EQ(layout.valuesPerFrame, 2);
    EXPECT_EQ(layout.data, nullptr);
    EXPECT_EQ(layout.Frame(0), nullptr);
}

// The forty fingerprint bands over 8192-point spectra at 44100 Hz: the last
// bin of every band.
TEST(FrameData, ReSampleBandsForTheFingerprint) {
    // The first 20 bands are 50 Hz wide up to 1000 Hz, the other 20 are 350 Hz wide up to 8000 Hz.
    // A bin spans 22050 / 4097 = 5.382 Hz, and a band's last bin is its upper edge divided by
    // that, cut to an integer: 50 Hz gives 9.29, so 9, and 1350 Hz gives 250.8, so 250. Dividing
    // by 4096 instead would shift some edges, such as 3450 Hz from 641 to 640.
    const int lastBins[40] = {9,   18,  27,   37,   46,   55,   65,   74,   83,   92,
                              102, 111, 120,  130,  139,  148,  157,  167,  176,  185,
                              250, 315, 380,  445,  510,  575,  641,  706,  771,  836,
                              901, 966, 1031, 1096, 1161, 1226, 1291, 1356, 1421, 1486};
    FrameData d;
    d.rate = 44100;
    d.SetSize(4097, 2);
    for (int b = 0; b < 4097; ++b) {
        d.Frame(0)[b] = static_cast<float>(b);        // rising: a band reads its last bin
        d.Frame(1)[b] = static_cast<float>(5000 - b); // falling: its first bin
    }
    d.ReSample(40, true);
    ASSERT_EQ(d.valuesPerFrame, 40);
    ASSERT_EQ(d.totalValues, 80);
    for (int j = 0; j < 40; ++j) {
        EXPECT_EQ(d.Value(0, j), lastBins[j]) << j;
        // A band holds the maximum of its bins and starts right after the last bin of the one
        // before, so no bin is skipped or counted twice. Band 1 starts at bin 10 and reads 4990.
        EXPECT_EQ(d.Value(1, j), 5000 - (j == 0 ? 0 : lastBins[j - 1] + 1)) << j;
    }
}

TEST(FrameData, ReSampleCoarseBands) {
    FrameData d;
    d.rate = 44100;
    d.SetSize(4097, 1);
    for (int b = 0; b < 4097; ++b)
        d.data[b] = static_cast<float>(b);
    d.ReSample(8, false); // four 1000 Hz bands, then four 1000 Hz bands
    // 5000 Hz is the sensitive edge: 5000 / 5.382 = 929.02, just over the bin boundary.
    const float expected[8] = {185, 371, 557, 743, 929, 1114, 1300, 1486};
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(d.Value(0, j), expected[j]) << j;
}

TEST(FrameData, ReSampleRefusals) {
    struct Case {
        int rate, perFrame, bands;
    };
    // The second case has bins of 500 / 20 = 25 Hz, finer than the 50 Hz bands, so it is refused
    // for its count alone. Zero bands are refused with the same message.
    const Case cases[] = {
        {8000, 33, 40}, // 121 Hz bins are coarser than 50 Hz bands
        {1000, 20, 40}, // more bands than values
        {44100, 4097, 0},
    };
    for (const auto& c : cases) {
        FrameData d;
        d.rate = c.rate;
        d.SetSize(c.perFrame, 2);
        for (int i = 0; i < d.totalValues; ++i)
            d.data[i] = 1.0f;
        expectKivex([&] { d.ReSample(c.bands, true); }, "Oversampling not supported in ReSample");
    }
}

TEST(FrameData, ReSampleAtLowRateStaysInsideTheRows) {
    // At 11025 Hz the top bands lie above the last bin; they take what is left.
    FrameData d;
    d.rate = 11025;
    d.SetSize(1025, 1);
    for (int b = 0; b < 1025; ++b)
        d.data[b] = 1.0f + b;
    d.ReSample(40, true);
    // This band covers 7650 to 8000 Hz, wholly above the 5512.5 Hz limit, so it has no bins and
    // reads 0.
    EXPECT_EQ(d.Value(0, 39), 0.0f);
    float highest = 0;
    for (int j = 0; j < 40; ++j)
        highest = std::max(highest, d.Value(0, j));
    // The band from 5200 to 5550 Hz straddles the limit and must still include bin 1024, whose
    // value is 1025. A larger maximum would mean that memory past the row had been read.
    EXPECT_EQ(highest, 1025.0f);
}

TEST(FFTObj, TrackPeaksFollowsAPureTone) {
    const int rate = 44100, n = 8192;
    // The tone sits exactly on bin 100, at 538.33 Hz, so the neighbours raised by the window lie
    // on the slopes of a single peak.
    const double hz = 100 * rate / static_cast<double>(n);
    SignalObj s;
    fillMono(s, cosine(6 * n, hz / rate, 0.5), rate);
    FFTObj fft;
    fft.SetSignal(&s);
    fft.SetFFTSize(n, 0);
    fft.windowType = 2;
    fft.Compute(0.0);
    fft.TrackPeaks(0.005f, 0.03f, 0.1f, 200);
    ASSERT_NE(fft.tracker, nullptr);
    EXPECT_EQ(fft.tracker->peakTest, 2);
    EXPECT_EQ(fft.tracker->signal, &s);
    ASSERT_EQ(fft.tracker->Frames().size(), 6u);
    for (const auto& frame : fft.tracker->Frames()) {
        // That is 538.20 Hz, about 0.13 Hz below the true tone. The tolerance of 0.01 is tight
        // enough to tell the N + 2 scale from a division by N.
        ASSERT_EQ(frame->count, 1);
        // Value k stands for k x rate / (N + 2) Hz.
        EXPECT_NEAR(frame->first->freq, 100 * rate / static_cast<double>(n + 2), 0.01);
    }
}

} // namespace

namespace {

TEST(FFTObj, BandMaximaOfATone) {
    const int rate = 44100, n = 8192;
    SignalObj s;
    fillMono(s, cosine(3 * n, 440.0 / rate, 0.5), rate);
    FFTObj fft;
    fft.SetSignal(&s);
    fft.SetFFTSize(n, 0);
    fft.windowType = 2;
    fft.Compute(0.0);
    // The tone lies at 440 * 8192 / 44100 = 81.7 bins, and band 8 takes bins 75 to 83, so both
    // bins around the peak fall inside it.
    fft.ReSample(40, true);
    ASSERT_EQ(fft.frames, 3);
    ASSERT_EQ(fft.valuesPerFrame, 40);
    for (int k = 0; k < 3; ++k) {
        // 440 Hz falls in the 400-450 Hz band; a Hamming-windowed peak between
        // bins reads a little under 0.54 x amplitude.
        EXPECT_NEAR(fft.Value(k, 8), 0.27, 0.02) << k;
        for (int j = 0; j < 40; ++j) {
            if (j == 8) continue;
            ASSERT_LT(fft.Value(k, j), 0.15) << k << " " << j;
        }
    }
    // Computing again over band values starts a fresh layout instead of
    // writing spectra into a band-sized buffer.
    fft.Compute(0.0);
    EXPECT_EQ(fft.valuesPerFrame, n / 2 + 1);
    EXPECT_EQ(fft.totalValues, 3 * (n / 2 + 1));
}

} // namespace
