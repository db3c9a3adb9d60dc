/*
 * Pins down the exact results of a 16-bit sample buffer: how it is sized, cut, viewed, mixed to
 * one channel, trimmed, freed of offset, scaled, resampled and written out. Helpers load chosen
 * samples through CreateBuffer and read them back, so tests can compare integers. The case tables
 * sit largely at boundaries, where rounding, a strict comparison or clamping decides the result.
 * Later tests run Prepare and PrepareStereo, which chain the steps tested singly: mix, trim,
 * remove offset, resample, normalize. Failures arrive as KivexError, with code 1 for a signal that
 * is silent throughout and -1 for the other errors tested.
 */
#include "analysis/signal/signal_obj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/signal/kivex_error.h"
#include "analysis/sound_files/sound_file.h"

namespace {

// Replaces the signal's buffer with one channel of the given samples. The count passed to
// CreateBuffer is in values, which for one channel equals frames.
void fillMono(SignalObj& s, const std::vector<int16_t>& samples, int rate) {
    s.CreateBuffer(static_cast<int>(samples.size()), rate, false);
    // An empty vector may return a null data pointer, and memcpy must not get one even for zero
    // bytes.
    if (!samples.empty()) std::memcpy(s.data, samples.data(), samples.size() * sizeof(int16_t));
}

// Interleaves two channels as left, right, left, right. The right channel must be at least as long
// as the left, because the left length alone drives the loop.
void fillStereo(SignalObj& s, const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                int rate) {
    // CreateBuffer counts values over both channels, so 50 frames are requested as 100.
    s.CreateBuffer(static_cast<int>(2 * left.size()), rate, true);
    for (size_t k = 0; k < left.size(); ++k) {
        s.data[2 * k] = left[k];
        s.data[2 * k + 1] = right[k];
    }
}

// Copies totalValues entries, not frames, so a two-channel signal comes back interleaved. The copy
// stays valid after the signal changes its buffer.
std::vector<int16_t> samplesOf(const SignalObj& s) {
    return std::vector<int16_t>(s.data, s.data + s.totalValues);
}

// Each sample equals its own index, so the value found after a cut tells where the cut began. This
// holds up to 32768 samples; beyond that the index no longer fits in 16 bits.
std::vector<int16_t> ramp(int n) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(i);
    return v;
}

// Sine wave starting at zero, rounded to the nearest integer. The amplitude must not exceed 32767,
// or the cast would change the peaks.
std::vector<int16_t> tone(int n, int rate, double hz, double amplitude) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return v;
}

// Runs f and requires a KivexError with exactly this message and code. A normal return is recorded
// as a failure without ending the test; an exception of another type passes through to the test
// framework.
template <typename F> void expectKivex(F&& f, const char* message, int code) {
    try {
        f();
        ADD_FAILURE() << "expected " << message;
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.code(), code);
    }
}

// A new signal has no buffer and zero channels. Correlation starts at 1.0 rather than 0, so a
// signal without stereo statistics never looks like one with opposite channels.
TEST(SignalObj, ConstructionDefaults) {
    SignalObj s;
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.rate, 0);
    EXPECT_EQ(s.Channels(), 0);
    EXPECT_EQ(s.correlation, 1.0);
    EXPECT_FALSE(s.stereo);
    EXPECT_FALSE(s.statisticsDone);
    EXPECT_EQ(s.gain, 0.0);
}

// Frames are values divided by channels, rounded down, and the total is recomputed from them:
// 44101 stereo values give 22050 frames and 44100 values, dropping the odd one. Duration is in
// milliseconds, so 3 frames at 8000 Hz last 0.375. A zero count still yields a non-null buffer,
// while a negative one is an error.
TEST(SignalObj, CreateBufferLayout) {
    struct Case {
        int count, rate;
        bool stereo;
        int frames, total;
        double duration;
    };
    const Case cases[] = {
        {44100, 44100, false, 44100, 44100, 1000.0},
        {44101, 44100, true, 22050, 44100, 500.0},
        {0, 22050, true, 0, 0, 0.0},
        {3, 8000, false, 3, 3, 0.375},
    };
    for (const auto& c : cases) {
        SignalObj s;
        s.CreateBuffer(c.count, c.rate, c.stereo);
        EXPECT_NE(s.data, nullptr);
        EXPECT_EQ(s.frames, c.frames);
        EXPECT_EQ(s.totalValues, c.total);
        EXPECT_EQ(s.Channels(), c.stereo ? 2 : 1);
        EXPECT_EQ(s.stereo, c.stereo);
        EXPECT_DOUBLE_EQ(s.duration, c.duration);
    }
    SignalObj bad;
    expectKivex([&] { bad.CreateBuffer(-5, 44100, false); },
                "SignalObj::CreateBuffer: Failed to acquire memory\n", -1);
}

TEST(SignalObj, CropRanges) {
    struct Case {
        double start, length;
        int frames;      // kept frames, -1 for an error
        int firstSample; // value of the first kept frame (the ramp's index)
    };
    // 1000 frames at 1000 Hz: one frame per ms.
    const Case cases[] = {
        {0, 1000, 1000, 0}, {100, 250, 250, 100}, {0.6, 1.9, 1, 0},  {990, 500, 10, 990},
        {-50, 100, 50, 0},  {500, 0, -1, 0},      {2000, 10, -1, 0}, {10, -5, -1, 0},
    };
    for (bool stereo : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << stereo << " " << c.start << "+" << c.length);
            SignalObj s;
            if (stereo)
                fillStereo(s, ramp(1000), ramp(1000), 1000);
            else
                fillMono(s, ramp(1000), 1000);
            // Saved before the crop because duration goes on describing the signal as it was
            // created, not the part kept.
            const double duration = s.duration;
            if (c.frames < 0) {
                expectKivex([&] { s.Crop(c.start, c.length); }, "Signal is corrupt", -1);
                continue;
            }
            s.Crop(c.start, c.length);
            ASSERT_EQ(s.frames, c.frames);
            EXPECT_EQ(s.totalValues, c.frames * s.Channels());
            EXPECT_EQ(s.data[0], c.firstSample);
            // Both channels hold the same ramp, so the last value is the last frame's index in the
            // stereo run too. For 100 + 250 that is 349.
            EXPECT_EQ(s.data[s.totalValues - 1], c.firstSample + c.frames - 1);
            EXPECT_EQ(s.duration, duration);
        }
    }
}

// A view points into the parent's samples instead of copying them. Unlike Crop, a start past the
// end is no error here: it gives a non-null view with zero frames, so callers have to check the
// frame count before reading samples.
TEST(SignalObj, SubSignalViews) {
    struct Case {
        double start, length;
        int firstSample, frames;
    };
    // 100 s at 100 Hz: sample i holds i.
    const Case cases[] = {
        {10000, 120000, 1000, 9000}, // clipped to the end: 90 s from 10 s
        {0, 30000, 0, 3000},
        {99990, 1000, 9999, 1},
        {150000, 1000, -1, 0}, // starts after the end: empty view
    };
    SignalObj parent;
    fillMono(parent, ramp(10000), 100);
    for (const auto& c : cases) {
        SignalObj* view = parent.SubSignal(c.start, c.length);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->frames, c.frames) << c.start;
        EXPECT_EQ(view->totalValues, c.frames) << c.start;
        EXPECT_EQ(view->rate, 100);
        if (c.frames > 0) {
            EXPECT_EQ(view->data[0], c.firstSample);
        }
        // The data pointer of an empty view is left unchecked; code should not rely on it.
        EXPECT_TRUE(c.frames == 0 || view->data >= parent.data);
    }
    // A view of a view is relative to the view and lives with the parent.
    SignalObj* outer = parent.SubSignal(10000, 120000);
    SignalObj* inner = outer->SubSignal(0, 30000);
    // 10 s at 100 Hz is 1000 samples, and the inner start of 0 adds nothing to that. Measured from
    // the parent instead, the inner view would begin at sample 0.
    EXPECT_EQ(inner->data, parent.data + 1000);
    EXPECT_EQ(inner->frames, 3000);
}

TEST(SignalObj, CopyHasOwnSamplesAndNoViews) {
    SignalObj s;
    fillStereo(s, ramp(50), ramp(50), 8000);
    s.correlation = 0.25;
    // Makes the source hand out a view before it is copied, so copying is exercised on a signal in
    // that state.
    s.SubSignal(0, 1);
    SignalObj copy(s);
    // Separate buffers with equal contents: changing one signal's samples must not alter the
    // other's.
    EXPECT_NE(copy.data, s.data);
    EXPECT_EQ(samplesOf(copy), samplesOf(s));
    EXPECT_EQ(copy.correlation, 0.25);
    EXPECT_EQ(copy.Channels(), 2);
    EXPECT_EQ(copy.rate, 8000);
}

// Follows the choice between the two mixes. Both halve with truncation toward zero: 5 and 0 sum to
// 2, and -7 and 0 to -3. channelDifference is the mean of |left - right| per frame, cut to an
// integer: (2000 + 4000 + 6002 + 0) / 4 = 3000.5 gives 3000 for the first case.
TEST(SignalObj, StereoMixRules) {
    struct Case {
        const char* name;
        std::vector<int16_t> left, right;
        std::vector<int16_t> mixed;
        int difference;
    };
    const Case cases[] = {
        // Opposite channels: the difference mix keeps the music.
        {"opposite", {1000, -2000, 3001, 0}, {-1000, 2000, -3001, 0}, {1000, -2000, 3001, 0}, 3000},
        // One silent channel: correlation is not a number and the sum is used.
        {"one silent", {3, -3, 5, -7}, {0, 0, 0, 0}, {1, -1, 2, -3}, 4},
        // Identical channels.
        {"mono source", {100, -101, 32767}, {100, -101, 32767}, {100, -101, 32767}, 0},
        // Extreme values stay inside 16 bits.
        {"extremes", {32767, -32768}, {-32768, 32767}, {32767, -32767}, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalObj s;
        fillStereo(s, c.left, c.right, 1000);
        s.StereoStats();
        EXPECT_TRUE(s.statisticsDone);
        // A comparison with NaN is false, so a silent channel falls through to the sum without a
        // test of its own.
        if (s.correlation < -0.98)
            s.MixDifference();
        else
            s.MixSum();
        EXPECT_EQ(s.Channels(), 1);
        // After mixing, Channels() drops to 1 while stereo stays true. The flag tells where the
        // signal came from, not how its buffer is laid out now.
        EXPECT_TRUE(s.stereo);
        EXPECT_EQ(s.frames, static_cast<int>(c.left.size()));
        EXPECT_EQ(samplesOf(s), c.mixed);
        EXPECT_EQ(s.channelDifference, c.difference);
    }
}

// The right channel is half the left, so the correlation is exactly 1 whatever the level. Balance
// is the energy ratio in decibels: half the amplitude is a quarter of the energy, hence 10 *
// log10(4), about 6.02. A channel without energy leaves the correlation as NaN.
TEST(SignalObj, StereoStatsValues) {
    SignalObj s;
    fillStereo(s, {100, 200, 300}, {50, 100, 150}, 1000);
    s.StereoStats();
    EXPECT_NEAR(s.correlation, 1.0, 1e-12);
    EXPECT_NEAR(s.balance, 10 * std::log10(4.0), 1e-12);
    SignalObj silentRight;
    fillStereo(silentRight, {1, 2}, {0, 0}, 1000);
    silentRight.StereoStats();
    EXPECT_TRUE(std::isnan(silentRight.correlation));
}

// Left minus right without halving, kept to the low 16 bits: 32767 + 32768 = 65535 is stored as
// -1, and -32768 - 1 = -32769 as 32767. Unlike the mixes, it neither halves nor saturates.
TEST(SignalObj, SideSignalWrapsIn16Bits) {
    SignalObj s;
    fillStereo(s, {10, -5, 32767, -32768}, {3, 5, -32768, 1}, 1000);
    // An arbitrary marker: the side signal must not overwrite a difference measured earlier.
    s.channelDifference = 77;
    s.SideSignal();
    EXPECT_EQ(samplesOf(s), (std::vector<int16_t>{7, -10, -1, 32767}));
    EXPECT_EQ(s.channelDifference, 77);
    EXPECT_EQ(s.Channels(), 1);
}

// With one channel these calls have to do nothing, so callers need not test the channel count
// first. The correlation also keeps its default of 1.0.
TEST(SignalObj, MixesLeaveMonoAlone) {
    SignalObj s;
    fillMono(s, {1, 2, 3}, 1000);
    s.MixSum();
    s.MixDifference();
    s.SideSignal();
    s.StereoStats();
    EXPECT_EQ(samplesOf(s), (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(s.correlation, 1.0);
}

// Loud means a magnitude strictly above the threshold, so at threshold 5 the sample 5 is passed
// over and -9 at index 3 is found from both ends, at 750 ms. If nothing is loud, the first time is
// the signal's length and the last is one sample before the start, -250 ms. First greater than
// last therefore means no loud sample.
TEST(SignalObj, LoudTimes) {
    struct Case {
        std::vector<int16_t> samples;
        int16_t threshold;
        double first, last;
    };
    // 4 Hz: 250 ms per sample.
    const Case cases[] = {
        {{0, 5, 0, -9, 0}, 4, 250, 750},
        {{0, 5, 0, -9, 0}, 5, 750, 750},
        {{1, 1, 1}, 1, 750, -250},
        {{}, 0, 0, -250},
    };
    for (const auto& c : cases) {
        SignalObj s;
        fillMono(s, c.samples, 4);
        EXPECT_DOUBLE_EQ(s.FirstLoudTime(c.threshold), c.first);
        EXPECT_DOUBLE_EQ(s.LastLoudTime(c.threshold), c.last);
    }
}

// Both ends are scanned in whole blocks until a block's average exceeds the threshold, and one
// block of margin is kept around the sound. The margin is clamped to the signal: for four loud
// samples the start would be 1 - 2 = -1 and the end 5, which become 0 and 4.
TEST(SignalObj, TrimSilenceBlocks) {
    // At 400 Hz a block is (int)(400 x 2.2 / 400) = 2 samples.
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        double threshold;
        int first, count; // kept samples as a range of the input
    };
    const Case cases[] = {
        // Blocks [0,1] [2,3] [4,5]...: first loud block ends at 5, start = 5 - 2.
        {"leading", {0, 0, 0, 0, 9, 9, 9, 9}, 4, 3, 5},
        // From the end: blocks [7,6] [5,4]; first loud block starts at 2 -> end = 2 + 1 + 2.
        {"trailing", {9, 9, 9, 9, 0, 0, 0, 0}, 4, 0, 5},
        {"both", {0, 0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0}, 4, 5, 4},
        {"loud throughout", {9, 9, 9, 9}, 4, 0, 4},
        // A single loud sample over a block of two averages 4.5 > 4.
        {"half block", {0, 0, 0, 9, 0, 0}, 4, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalObj s;
        fillMono(s, c.samples, 400);
        s.TrimSilence(c.threshold, c.threshold);
        std::vector<int16_t> expected(c.samples.begin() + c.first,
                                      c.samples.begin() + c.first + c.count);
        EXPECT_EQ(samplesOf(s), expected);
        EXPECT_EQ(s.frames, c.count);
        EXPECT_FALSE(s.cutAtSilence);
        // Trimming changes the frames but not the duration, which still covers the silence
        // removed.
        EXPECT_DOUBLE_EQ(s.duration, c.samples.size() * 1000.0 / 400);
    }
}

// Code 1 lets a caller tell a silent input from a damaged one. An empty signal and one shorter
// than a block count as silent too, since no block of theirs can pass the threshold; the sample 9
// alone is lost although it exceeds 1.
TEST(SignalObj, SilenceOnlyIsCodeOne) {
    struct Case {
        std::vector<int16_t> samples;
        double threshold;
    };
    const Case cases[] = {
        {std::vector<int16_t>(2000, 0), 2.2},
        {std::vector<int16_t>(2000, 4), 4}, // at the threshold is not above it
        {{9}, 1},                           // shorter than one block
        {{}, 0},
    };
    for (const auto& c : cases) {
        SignalObj s;
        fillMono(s, c.samples, 400);
        expectKivex([&] { s.TrimSilence(c.threshold, c.threshold); }, "Signal has silence only", 1);
    }
    SignalObj zeros;
    fillMono(zeros, std::vector<int16_t>(22050, 0), 22050);
    // Prepare must pass the trim's error on unchanged, not go on to scale a signal whose peak is
    // zero.
    expectKivex([&] { zeros.Prepare(22050, 2.2); }, "Signal has silence only", 1);
}

// A quiet run longer than 30 seconds ends the signal there, even if sound follows. The limit
// itself is still allowed: 12000 quiet samples at 400 Hz are kept and 12001 are cut.
TEST(SignalObj, LongSilentGapEndsTheSignal) {
    const int rate = 400;
    const int limit = 30 * rate;
    struct Case {
        int gap;
        bool cut;
        int16_t quiet;
        bool shortRuns; // the lead-in has one-sample quiet runs, as music has
    };
    for (const Case& c : {Case{limit, false, 1, false}, Case{limit + 1, true, 1, false},
                          Case{limit + 500, true, 1, false}, Case{limit, false, -1, true},
                          Case{limit + 1, true, -1, true}, Case{limit + 500, true, 0, true}}) {
        std::vector<int16_t> v;
        for (int i = 0; i < 100; ++i)
            v.push_back(c.shortRuns && i % 3 == 1 ? 0 : (i % 2 == 0 ? 50 : -2));
        v.insert(v.end(), c.gap, c.quiet); // |s| <= 1 counts as silent
        v.insert(v.end(), 100, 50);
        SignalObj s;
        fillMono(s, v, rate);
        s.TrimSilence(10, 10);
        EXPECT_EQ(s.cutAtSilence, c.cut) << c.gap;
        // Index 12100 minus a run of 12001 gives 99, so the last sample of the lead-in goes as
        // well. A longer gap gives the same 99, because the cut is fixed as soon as the limit is
        // passed.
        if (c.cut) {
            // The run passes the limit at index 100 + limit; end = that - run.
            EXPECT_EQ(s.frames, 99) << c.gap;
        } else {
            EXPECT_EQ(s.frames, static_cast<int>(v.size())) << c.gap;
        }
    }
}

// An offset is subtracted only if its magnitude is above 15. With 15 the samples must stay
// identical, though dcOffset still reports the estimate. The samples swing by 1000 on both sides
// of the offset, so their mean is the offset itself.
TEST(SignalObj, RemoveDcThreshold) {
    struct Case {
        int offset;
        bool removed;
    };
    const int rate = 100, n = 100 * rate;
    for (const Case& c :
         {Case{15, false}, Case{-15, false}, Case{16, true}, Case{-16, true}, Case{400, true}}) {
        std::vector<int16_t> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = static_cast<int16_t>(c.offset + (i % 2 ? 1000 : -1000));
        SignalObj s;
        fillMono(s, v, rate);
        s.RemoveDC();
        // The smoother's run-in leaves a bias of about 0.05 %.
        EXPECT_NEAR(s.dcOffset, c.offset, 0.1 + 0.001 * std::abs(c.offset)) << c.offset;
        if (!c.removed) {
            EXPECT_EQ(samplesOf(s), v) << c.offset;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // The expected value uses the measured offset, not the one put in, since the two
            // differ slightly.
            const double y = v[i] - s.dcOffset;
            // Halves round away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3. A
            // plain floor(y + 0.5) would give -2 for the latter.
            ASSERT_EQ(s.data[i], y > 0 ? std::floor(y + 0.5) : std::ceil(y - 0.5)) << i;
        }
    }
}

// Removing a negative offset raises the samples, so a peak at full scale would overflow. The
// signal is first shrunk by just enough: with an offset near -1500 the scale is about 31267 /
// 32767, and the peak returns to 32767 once 1500 is added.
TEST(SignalObj, RemoveDcKeepsHeadroom) {
    const int rate = 100, n = 20 * rate;
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(i % 2 ? -2000 : -1000);
    v[n / 2] = 32767; // would pass full scale once the negative offset is removed
    SignalObj s;
    fillMono(s, v, rate);
    s.RemoveDC();
    ASSERT_LT(s.dcOffset, -15);
    const double scale = (32767 + s.dcOffset) / 32767;
    const double y = 32767 * scale - s.dcOffset;
    EXPECT_EQ(s.data[n / 2], std::floor(y + 0.5));
    EXPECT_LE(s.data[n / 2], 32767);
}

// Below three seconds no estimate is made, and NaN says so. The constant 500 is far above the
// limit of 15 and would be removed from a longer signal.
TEST(SignalObj, ShortSignalHasNoDcEstimate) {
    SignalObj s;
    fillMono(s, std::vector<int16_t>(250, 500), 100); // under three seconds
    s.RemoveDC();
    EXPECT_TRUE(std::isnan(s.dcOffset));
    EXPECT_EQ(s.data[0], 500);
}

// The gain lifts the largest magnitude to 32767 and results are rounded: -3 * 1.99994 gives -6,
// where truncation would give -5. A peak of -32768 must not cause a gain below 1, and silence gets
// 1.0 instead of a division by zero.
TEST(SignalObj, NormalizeGain) {
    struct Case {
        std::vector<int16_t> samples;
        double gain;
        std::vector<int16_t> result;
    };
    const Case cases[] = {
        {{100, 32767, -5}, 1.0, {100, 32767, -5}},
        {{100, -32768, -5}, 1.0, {100, -32768, -5}},
        {{16384, -3, 1}, 32767.0 / 16384, {32767, -6, 2}},
        {{0, 0}, 1.0, {0, 0}},
    };
    for (const auto& c : cases) {
        SignalObj s;
        fillMono(s, c.samples, 1000);
        s.channelDifference = 100;
        s.Normalize();
        EXPECT_DOUBLE_EQ(s.gain, c.gain);
        EXPECT_EQ(samplesOf(s), c.result);
        // The channel difference follows the gain so that it stays comparable with the samples,
        // but it is truncated: 199.99 becomes 199.
        EXPECT_EQ(s.channelDifference, static_cast<int>(c.gain * 100));
    }
}

// The new length is samples * to / from, rounded down: 1001 samples from 44100 to 22050 Hz give
// 500, not 501. Ratios that are not whole numbers must hit the exact count as well.
TEST(SignalObj, ResampleCounts) {
    struct Case {
        int from, to, samples, expected;
    };
    const Case cases[] = {
        {22050, 44100, 22050, 44100}, {22050, 44100, 1001, 2002},   {44100, 22050, 44100, 22050},
        {44100, 22050, 1001, 500},    {48000, 44100, 48000, 44100}, {48000, 22050, 9600, 4410},
        {8000, 22050, 800, 2205},
    };
    for (const auto& c : cases) {
        SignalObj s;
        fillMono(s, tone(c.samples, c.from, 440, 8000), c.from);
        s.Resample(c.to);
        EXPECT_EQ(s.rate, c.to);
        EXPECT_EQ(s.frames, c.expected) << c.from << "->" << c.to << " " << c.samples;
        EXPECT_EQ(s.totalValues, c.expected);
    }
    // With two channels in the buffer Resample leaves rate and frames alone, so a stereo signal
    // has to be mixed first.
    SignalObj stereo;
    fillStereo(stereo, ramp(100), ramp(100), 22050);
    stereo.Resample(44100);
    EXPECT_EQ(stereo.rate, 22050);
    EXPECT_EQ(stereo.frames, 100);
}

// Runs the whole stereo path on half a second of silence, two seconds of tone and half a second of
// silence. Adding the opposite channels would cancel the tone, and Prepare would then report
// silence, so success shows that the difference mix was chosen.
TEST(SignalObj, PrepareStereoToAnalysisSignal) {
    const int rate = 44100;
    std::vector<int16_t> left(rate / 2, 0), right(rate / 2, 0);
    const std::vector<int16_t> body = tone(2 * rate, rate, 440, 6000);
    left.insert(left.end(), body.begin(), body.end());
    for (int16_t v : body)
        right.push_back(static_cast<int16_t>(-v)); // opposite phase
    left.insert(left.end(), rate / 2, 0);
    right.insert(right.end(), rate / 2, 0);
    SignalObj s;
    fillStereo(s, left, right, rate);
    int64_t differenceSum = 0;
    for (size_t k = 0; k < left.size(); ++k)
        differenceSum += std::abs(left[k] - right[k]);
    // Averaged over every frame, the silent ones included, because the difference is measured
    // before the trim shortens the signal.
    const int difference = static_cast<int>(static_cast<double>(differenceSum) / left.size());
    s.StereoStats();
    EXPECT_LT(s.correlation, -0.98);
    s.PrepareStereo(22050, 2.2);
    EXPECT_EQ(s.Channels(), 1);
    EXPECT_EQ(s.rate, 22050);
    EXPECT_DOUBLE_EQ(s.duration, 3000.0);
    // About two seconds of tone remain after the trim.
    EXPECT_NEAR(s.frames, 2 * 22050, 200);
    int peak = 0;
    for (int k = 0; k < s.frames; ++k)
        peak = std::max(peak, std::abs(int{s.data[k]}));
    EXPECT_GE(peak, 32766);
    EXPECT_GT(s.gain, 1.0);
    // The measured difference goes through the same gain as the samples, here above 5 because the
    // tone peaks near 6000.
    EXPECT_EQ(s.channelDifference, static_cast<int>(s.gain * difference));
}

// Prepare takes the peak from the offset's pass while the samples stay as
// they were: the same samples and gain as its steps run one by one.
TEST(SignalObj, PrepareIsItsStepsInTurn) {
    struct Case {
        int offset; // added to every sample
        int rate;
        int16_t extreme; // one sample set to it
    };
    // The cases cover no offset, offsets above and below the limit of 15, both rates, and a lone
    // extreme sample that sets the peak. With -32768 the gain has to stay at 1.
    const Case cases[] = {{0, 22050, 0},   {0, 22050, -32768}, {0, 22050, 32000},
                          {400, 22050, 0}, {-400, 22050, 0},   {0, 44100, -20000},
                          {300, 44100, 0}, {10, 22050, -9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.rate << " " << c.extreme);
        // Four seconds are enough for an offset estimate, which needs at least three.
        std::vector<int16_t> v = tone(4 * c.rate, c.rate, 440, 6000);
        for (int16_t& x : v)
            x = static_cast<int16_t>(x + c.offset);
        if (c.extreme != 0) v[v.size() / 2] = c.extreme;
        SignalObj whole, steps;
        fillMono(whole, v, c.rate);
        fillMono(steps, v, c.rate);
        whole.Prepare(22050, 2.2);
        steps.TrimSilence(2.2, 2.2);
        steps.RemoveDC();
        if (steps.rate != 22050) steps.Resample(22050);
        steps.Normalize();
        // Exact equality is intended, for the gain too: a shortcut that rounds once more or less
        // than the separate steps would show here.
        EXPECT_EQ(samplesOf(whole), samplesOf(steps));
        EXPECT_EQ(whole.gain, steps.gain);
    }
}

TEST(SignalObj, PrepareTwoChannelsWithoutMixing) {
    // The validation path: the first frames-many values are treated as one channel.
    SignalObj s;
    fillStereo(s, std::vector<int16_t>(4000, 3000), std::vector<int16_t>(4000, 3000), 8000);
    s.Prepare(22050, 2.2);
    // Resample skips a signal with two channels, so the rate stays at 8000. The total falls from
    // 8000 values to 4000, equal to the frame count, although Channels() still says 2; frames
    // times channels does not hold after this call.
    EXPECT_EQ(s.rate, 8000);
    EXPECT_EQ(s.Channels(), 2);
    EXPECT_EQ(s.frames, 4000);
    EXPECT_EQ(s.totalValues, 4000);
}

// Sound file kept in memory. It records what Save passes to it and can refuse to be created, so
// both outcomes run without touching the disk.
class RecordingFile : public SoundFile {
public:
    explicit RecordingFile(bool accept) : accept_(accept) {}
    bool Create(const char*, int sampleRate, int channels) override {
        rate = sampleRate;
        channelCount = channels;
        return accept_;
    }
    bool Open(const char*) override { return false; }
    void Reserved() override {}
    void WriteSample(int16_t sample) override { written.push_back(sample); }
    bool ReadSamples(int16_t*) override { return false; }
    void Close() override { closed = true; }
    int SampleCount() override { return 0; }
    int SampleRate() override { return rate; }
    void SetSampleRate(int r) override { rate = r; }
    bool IsStereo() override { return channelCount == 2; }

    std::vector<int16_t> written;
    int rate = 0, channelCount = 0;
    bool closed = false;

private:
    bool accept_;
};

// Values go out one by one in buffer order, which for stereo means interleaved, and the file is
// closed afterwards. If Create refuses, Save throws before it writes a sample.
TEST(SignalObj, SaveWritesEverySample) {
    SignalObj s;
    fillStereo(s, {1, 2, 3}, {-1, -2, -3}, 11025);
    RecordingFile file(true);
    s.Save("/nonexistent/out.wav", file);
    EXPECT_EQ(file.rate, 11025);
    EXPECT_EQ(file.channelCount, 2);
    EXPECT_EQ(file.written, (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));
    EXPECT_TRUE(file.closed);
    RecordingFile refusing(false);
    expectKivex([&] { s.Save("x.wav", refusing); }, "Failed to open wave file", -1);
    EXPECT_TRUE(refusing.written.empty());
}

} // namespace
