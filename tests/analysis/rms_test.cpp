/*
 * Exercises the frame analysis of 16-bit signals: RMS values, an envelope whose rate adapts,
 * statistics over time ranges, peak search and onset detection, plus the block-level and
 * sum-of-squares helpers. A test fills a SignalObj, hands its pointer to an RMSObj, and calls
 * Compute to get the frames and envelope that the range queries read. The crossing-ratio onset
 * search works on the samples alone, while the half-wave tests call Compute first. Results are
 * held to hand-worked numbers or, for the shortcuts that reuse earlier work, to a plain scan of
 * the samples.
 */
#include "analysis/signal/rms_obj.h"
#include "analysis/signal/signal_obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

// The caller owns the signal and has to keep it alive while an RMSObj uses it, because SetSignal
// is given only the raw pointer.
std::unique_ptr<SignalObj> makeSignal(const std::vector<int16_t>& samples, int rate) {
    auto s = std::make_unique<SignalObj>();
    // The buffer has to exist at its full size before the copy, which writes straight into data.
    s->CreateBuffer(static_cast<int>(samples.size()), rate, false);
    std::copy(samples.begin(), samples.end(), s->data);
    return s;
}

// Frames of `frameSamples` constant samples, one level each: with a
// rectangular window and no overlap each RMS value is exactly the level.
std::vector<int16_t> steps(const std::vector<int>& levels, int frameSamples) {
    // Levels must fit into 16 bits, or the cast would change them and the expected RMS values with
    // them.
    std::vector<int16_t> s;
    for (int level : levels)
        s.insert(s.end(), frameSamples, static_cast<int16_t>(level));
    return s;
}

// 1000 Hz with 500 ms frames: 500 samples a frame, period 500 ms.
struct LevelFixture {
    // Declared before rms so that it is destroyed after it; rms refers to these samples.
    std::unique_ptr<SignalObj> signal;
    RMSObj rms;
    explicit LevelFixture(const std::vector<int>& levels) {
        signal = makeSignal(steps(levels, 500), 1000);
        rms.SetSignal(signal.get());
        // The arguments are the frame length in ms, the window (0 rectangular, 1 triangular) and
        // the overlap as a fraction of a frame.
        rms.Compute(500, 0, 0);
    }
};

} // namespace

TEST(RMSObjTest, FrameLayoutAtSeveralRates) {
    struct Case {
        int rate;
        double frameMs, overlap;
        int samples;
        int size, step;
        double period;
        int frames;
    };
    // Sizes are cut to whole samples: 60 ms at 22050 Hz is 1323 samples, and half of that, 661.5,
    // gives a step of 661. The frame count is (samples - size) / step + 1 in whole numbers, so
    // (22050 - 1323) / 1323 + 1 = 16 without overlap. A tail too short for a full frame is left
    // out.
    const std::vector<Case> cases = {
        {22050, 60, 0.5, 22050, 1323, 661, 661 * (1000.0 / 22050), (22050 - 1323) / 661 + 1},
        {22050, 60, 0.0, 22050, 1323, 1323, 1323 * (1000.0 / 22050), 16},
        {44100, 60, 0.5, 44100, 2646, 1323, 1323 * (1000.0 / 44100), (44100 - 2646) / 1323 + 1},
        {11025, 60, 0.5, 11025, 661, 330, 330 * (1000.0 / 11025), (11025 - 661) / 330 + 1},
        {22050, 30, 0.6, 5000, 661, 264, 264 * (1000.0 / 22050), (5000 - 661) / 264 + 1},
        {48000, 250, 0.0, 48000, 12000, 12000, 12000 * (1000.0 / 48000), 4},
        {22050, 120, 0.5, 2646, 2646, 1323, 1323 * (1000.0 / 22050), 1},
        {22050, 120, 0.5, 2645, 2646, 1323, 1323 * (1000.0 / 22050), 0}, // shorter than one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frameMs) + " ms");
        auto signal = makeSignal(std::vector<int16_t>(c.samples, 100), c.rate);
        RMSObj rms;
        rms.SetSignal(signal.get());
        rms.Compute(c.frameMs, 0, c.overlap);
        EXPECT_EQ(rms.frameSize, c.size);
        EXPECT_EQ(rms.step, c.step);
        // The period follows from the truncated step and not from the requested length, so frame
        // times do not drift away from the samples.
        EXPECT_DOUBLE_EQ(rms.period, c.period);
        EXPECT_EQ(rms.frames, c.frames);
        EXPECT_EQ(rms.envelope.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; ++i)
            ASSERT_FLOAT_EQ(rms.RMSValues()[i], 100.0f);
        EXPECT_FLOAT_EQ(rms.maximum, c.frames > 0 ? 100.0f : 0.0f);
    }
    // 60 ms at 22050 Hz with half overlap: the period of 661 samples.
    EXPECT_NEAR(661 * (1000.0 / 22050), 29.977, 0.001);
}

TEST(RMSObjTest, ConstructedDefaults) {
    RMSObj rms;
    EXPECT_EQ(rms.valuesPerFrame, 1);
    EXPECT_EQ(rms.frameSize, 5292);
    EXPECT_EQ(rms.overlap, 0.5);
    // The crossing-ratio tests below set no mode and so depend on this default of 0, and on the
    // window of 17 ms.
    EXPECT_EQ(rms.onsetMode, 0);
    EXPECT_EQ(rms.windowLength, 17);
    EXPECT_TRUE(rms.onsets.empty());
    EXPECT_EQ(rms.frames, 0);
}

TEST(RMSObjTest, TriangularWindowWeights) {
    // Frames of 100 samples at 1000 Hz (100 ms); one non-zero sample each.
    struct Case {
        int position;
        double expected;
    };
    // The weight applies to the squared sample, and the sum is divided by the frame size of 100,
    // not by the sum of the weights. The centre has weight 1, giving sqrt(1000000 / 100) = 100; a
    // quarter in from either end it is 0.5, giving about 70.7; the first sample has weight 0.
    for (Case c : {Case{0, 0.0}, Case{50, std::sqrt(1000.0 * 1000.0 / 100)},
                   Case{25, std::sqrt(1000.0 * 1000.0 * 0.5 / 100)},
                   Case{75, std::sqrt(1000.0 * 1000.0 * 0.5 / 100)}}) {
        std::vector<int16_t> samples(100, 0);
        samples[c.position] = 1000;
        auto signal = makeSignal(samples, 1000);
        RMSObj rms;
        rms.SetSignal(signal.get());
        rms.Compute(100, 1, 0);
        ASSERT_EQ(rms.frames, 1);
        EXPECT_NEAR(rms.RMSValues()[0], c.expected, 1e-3) << c.position;
    }
}

TEST(RMSObjTest, EnvelopeRateDoublesOnJumpsAndHalvesWhenQuiet) {
    // Each next frame is the last envelope value times a factor: 3 is a jump,
    // 1.5 is not. The rate is read back from the envelope step.
    struct Step {
        double factor;
        double rate; // in units of the base rate
    };
    // The rate doubles up to 8 times the base and halves down to the base itself, so the repeated
    // 8 and the repeated 1 check both stops.
    const std::vector<Step> schedule = {
        {3, 2}, {3, 4}, {3, 8}, {3, 8}, {1.5, 4}, {1.5, 2}, {1.5, 1}, {1.5, 1}, {3, 2}, {1.5, 1},
    };
    std::vector<int> levels = {100};
    for (const Step& s : schedule) {
        // Each level depends on the envelope of all the frames before it, so the prefix is
        // computed anew for every step. From 100, a frame of 300 at rate 0.2 gives 100 + 0.2 * 200
        // = 140, and the next jump is therefore 420.
        LevelFixture probe(levels);
        const double last = probe.rms.envelope.back();
        levels.push_back(static_cast<int>(std::lround(last * s.factor)));
    }
    LevelFixture f(levels);
    const double a0 = f.rms.period / 100 * 0.02; // 0.1
    ASSERT_EQ(f.rms.frames, static_cast<int>(levels.size()));
    EXPECT_FLOAT_EQ(f.rms.envelope[0], 100.0f);
    for (size_t i = 0; i < schedule.size(); ++i) {
        const double before = f.rms.envelope[i];
        // Solves envelope[i + 1] = before + a * (rms - before) for a. The frame must differ from
        // the envelope, which the factors of 3 and 1.5 ensure.
        const double a = (f.rms.envelope[i + 1] - before) / (f.rms.RMSValues()[i + 1] - before);
        EXPECT_NEAR(a, schedule[i].rate * a0, 1e-4) << i;
    }
}

TEST(RMSObjTest, EnvelopeFollowsAtOnceWhenTheRateExceedsOne) {
    // 1000 ms frames give a base rate of 0.2: the third jump would be 1.6.
    auto signal = makeSignal(steps({100, 1000, 10000, 30000, 30000}, 1000), 1000);
    RMSObj rms;
    rms.SetSignal(signal.get());
    // The rates 0.4 and 0.8 bring the envelope to 460 and then 8092. A rate of 1.6 would overshoot
    // 30000 to about 43145, so the envelope takes the frame's own value instead.
    rms.Compute(1000, 0, 0);
    ASSERT_EQ(rms.frames, 5);
    EXPECT_FLOAT_EQ(rms.envelope[3], 30000.0f);
    EXPECT_FLOAT_EQ(rms.envelope[4], 30000.0f);
}

TEST(RMSObjTest, EnvelopeFromSilence) {
    LevelFixture f({0, 0, 1000, 1000});
    EXPECT_EQ(f.rms.envelope[1], 0.0f);
    EXPECT_GT(f.rms.envelope[2], 0.0f); // a rise from silence is a jump
    // One doubling of the base rate 0.1 gives 0.2. The silent second frame did not count as a jump
    // from 0, or the rate here would already be 0.4.
    EXPECT_NEAR(f.rms.envelope[2], 0.2 * 1000, 1e-3);
}

TEST(RMSObjTest, RangeQueries) {
    // Frame k covers 500 ms from k * 500 and has level k * 100, so every expected value below can
    // be read off the frame numbers.
    LevelFixture f({0, 100, 200, 300, 400});
    struct Case {
        std::string name;
        double start, length;
        double mean, stdDev, meanDb, maxIn;
    };
    const double db100 = 20 * std::log10(100 / 32767.0);
    // A silent frame is taken as level 1 in dB, which keeps the logarithm finite at about -90.3
    // dB.
    const double db0 = 20 * std::log10(1 / 32767.0);
    // Mean and StdDev use whole frames and give 0 when the range leaves the signal, while MaxIn
    // also takes in frames that are only partly covered. From 740 for 1250 ms the mean is that of
    // frames 1 and 2, 150, but the maximum reaches into frame 3, 300. StdDev divides by the count
    // minus one: for 100, 200 and 300 it is sqrt(20000 / 2) = 100.
    const std::vector<Case> cases = {
        {"middle", 500, 1500, 200, 100,
         (db100 + 20 * std::log10(200 / 32767.0) + 20 * std::log10(300 / 32767.0)) / 3, 300},
        {"silent frame counts as one", 0, 1000, 50, std::sqrt(5000.0), (db0 + db100) / 2, 100},
        {"whole", 0, 2500, 200, std::sqrt(25000.0), -1, 400},
        {"partial frames truncate", 740, 1250, 150, std::sqrt(5000.0), -1, 300},
        {"past the end", 2000, 1000, 0, 0, 0, 400},
        {"one frame", 1000, 500, 200, 0, 20 * std::log10(200 / 32767.0), 200},
        {"empty", 1000, 100, 0, 0, 0, 200},
        {"negative start", -1000, 1000, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(f.rms.Mean(c.start, c.length), c.mean, 1e-9);
        EXPECT_NEAR(f.rms.StdDev(c.start, c.length), c.stdDev, 1e-3);
        // The mean is also left in a member, as a float, so a later call with another range
        // replaces it.
        EXPECT_FLOAT_EQ(f.rms.mean, static_cast<float>(c.mean));
        // In this table a meanDb of -1 means the value is not checked. In the maxIn column -1 is a
        // real result, the answer for a range without usable frames.
        if (c.meanDb != -1) {
            EXPECT_NEAR(f.rms.MeanDb(c.start, c.length), c.meanDb, 1e-9);
        }
        EXPECT_NEAR(f.rms.MaxIn(c.start, c.length), c.maxIn, 1e-9);
    }
    EXPECT_EQ(f.rms.MaxIn(2500, 500), -1.0);
    EXPECT_EQ(f.rms.StdDevDb(2000, 1000), 0.0);
    const double d1 = 20 * std::log10(100 / 32767.0), d2 = 20 * std::log10(200 / 32767.0);
    // For two values the deviation with count minus one is their difference divided by the square
    // root of 2.
    EXPECT_NEAR(f.rms.StdDevDb(500, 1000), std::fabs(d1 - d2) / std::sqrt(2.0), 1e-9);
}

TEST(RMSObjTest, ActiveFrames) {
    struct Case {
        std::vector<int> levels;
        int first;
        double firstTime, lastTime;
    };
    // When every frame is silent the first active frame is the frame count, 3, and the last is -1.
    // Times are these numbers times the period of 500 ms, hence 1500 and -500; callers must expect
    // a negative time.
    const std::vector<Case> cases = {
        {{0, 0, 100, 0, 200, 0}, 2, 1000, 2000},
        {{100, 0}, 0, 0, 0},
        {{0, 0, 0}, 3, 1500, -500},
    };
    for (const Case& c : cases) {
        LevelFixture f(c.levels);
        EXPECT_EQ(f.rms.FirstActiveFrame(), c.first);
        EXPECT_DOUBLE_EQ(f.rms.FirstActiveTime(), c.firstTime);
        EXPECT_DOUBLE_EQ(f.rms.LastActiveTime(), c.lastTime);
    }
    // Without a signal there are no frames, and the queries have to answer without reading any.
    RMSObj none;
    EXPECT_EQ(none.FirstActiveFrame(), 0);
    EXPECT_EQ(none.CountEnvelopePeaks(1.0), 0);
}

TEST(RMSObjTest, EnvelopePeaks) {
    LevelFixture f({100, 5000, 100, 100, 8000, 100, 9000});
    // Frames 1 and 4 are local maxima well above the slow envelope; the last
    // frame has no right neighbour.
    EXPECT_EQ(f.rms.CountEnvelopePeaks(1.0), 2);
    EXPECT_EQ(f.rms.CountEnvelopePeaks(1000.0), 0);
    // Two frames leave none with a neighbour on both sides, so nothing can be a peak.
    LevelFixture two({100, 5000});
    EXPECT_EQ(two.rms.CountEnvelopePeaks(1.0), 0);
}

TEST(RMSObjTest, PeakInWindow) {
    LevelFixture f({100, 500, 300, 200, 800, 900});
    struct Case {
        std::string name;
        double a, b, threshold, factor;
        double result;
        int slope;
        double value;
    };
    // The first two numbers are a start and a length in ms. Slope is 1 for a peak inside the
    // window, 0 when the largest value is at the start and 2 when it is at the end. Window edges
    // between frames are interpolated: 2250 ms lies halfway between 800 and 900, giving 850. A
    // threshold of -1 stands for the envelope times the factor. A peak that fails the threshold
    // returns -1 but still reports its slope and value.
    const std::vector<Case> cases = {
        {"true peak", 500, 1000, 0, 1, 500, 1, 500},
        {"interpolated at the start", 750, 500, 0, 1, 750, 0, 400},
        {"interpolated at the end", 1000, 1250, 0, 1, 2250, 2, 850},
        {"first frame, rising on", 0, 400, 0, 1, 400, 2, 420},
        {"below the threshold", 500, 1000, 600, 1, -1, 1, 500},
        {"envelope threshold", 500, 1000, -1, 100, -1, 1, 500},
        {"last frame", 2500, 500, 0, 1, 2500, 1, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither -7 is a possible result, so the checks prove that both outputs were written.
        int slope = -7;
        double value = -7;
        EXPECT_DOUBLE_EQ(f.rms.PeakIn(c.a, c.b, c.threshold, slope, value, c.factor), c.result);
        EXPECT_EQ(slope, c.slope);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    // Windows long enough to be searched eight frames at a time: the first
    // of equal largest levels is the peak, wherever it lies.
    std::vector<int> levels(40);
    // The filler stays between 100 and 399, well below the two equal peaks of 900.
    for (int k = 0; k < 40; ++k)
        levels[k] = 100 + (k * 37) % 300;
    levels[21] = levels[33] = 900;
    LevelFixture longer(levels);
    // Changed only after longer has been built. The second fixture thus has three equal peaks, the
    // first of them on frame 0, where a search that starts its comparison one frame late would
    // miss it.
    levels[0] = 900;
    LevelFixture first(levels);
    const struct {
        const LevelFixture& fixture;
        // The second window starts at frame 22, just past the peak at 21, so the one at 33 is
        // found: 33 * 500 = 16500.
        double a, b, result;
    } windows[] = {{longer, 0, 20000, 10500}, {longer, 11000, 9000, 16500}, {first, 0, 20000, 0}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.result);
        int slope = -7;
        double value = -7;
        EXPECT_DOUBLE_EQ(w.fixture.rms.PeakIn(w.a, w.b, 0, slope, value, 1), w.result);
        EXPECT_DOUBLE_EQ(value, 900);
    }
    int slope = 99;
    double value = -5;
    // A window wholly past the signal returns -1 and leaves both outputs as they were, unlike a
    // peak that merely fails the threshold.
    EXPECT_EQ(f.rms.PeakIn(10000, 500, 0, slope, value, 1), -1.0);
    EXPECT_EQ(slope, 99);
    EXPECT_EQ(value, -5);
}

TEST(RMSObjTest, StatisticsWithFewFrames) {
    struct Case {
        std::vector<int> levels;
        float range, median;
    };
    // The range is a percentage of the high value: (500 - 100) / 500 gives 80. With ten frames k
    // is 1 and the low value moves in by one, so (1000 - 200) / 1000 gives 80 again. An even
    // number of frames takes the mean of the middle two as median, as in (200 + 300) / 2 = 250.
    const std::vector<Case> cases = {
        {{300, 100, 500, 200, 400}, 80, 300}, // k = 0: the largest value is used
        {{400, 100, 300, 200}, 75, 250},
        {{700}, 0, 700},
        {{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 80, 550}, // k = 1
    };
    for (const Case& c : cases) {
        LevelFixture f(c.levels);
        const double length = 500.0 * c.levels.size();
        f.rms.ComputeStats(0, length);
        EXPECT_FLOAT_EQ(f.rms.range, c.range);
        EXPECT_FLOAT_EQ(f.rms.median, c.median);
        EXPECT_FLOAT_EQ(f.rms.spread, static_cast<float>(f.rms.StdDev(0, length)));
    }

    LevelFixture f({300, 100, 500, 200, 400});
    // A marker value: a call that returns early has to leave earlier statistics untouched.
    f.rms.range = 123;
    f.rms.ComputeStats(0, 5000); // past the last frame: nothing changes
    EXPECT_EQ(f.rms.range, 123);

    RMSObj empty;
    empty.range = 5;
    empty.ComputeStats(0, 0);
    EXPECT_EQ(empty.range, 5);
}

TEST(RMSObjTest, StatisticsOfAWholeSignal) {
    LevelFixture f({1000, 1000, 3000, 3000});
    f.rms.ComputeStats(0, 2000);
    // Each level fills 500 samples and occurs in two frames. The level in dB comes from the
    // samples, 2000 of them with a divisor of 1999, and not from the frame values.
    double squares = 2 * 500 * 1e6 + 2 * 500 * 9e6;
    EXPECT_NEAR(f.rms.level, 20 * std::log10(std::sqrt(squares / 1999) / 32767), 1e-4);
    EXPECT_FLOAT_EQ(f.rms.mean, 2000);
    EXPECT_FLOAT_EQ(f.rms.median, 2000);
    EXPECT_EQ(f.rms.onsetRate, 0.0);
}

TEST(RMSObjTest, SignalLevelUsesCountMinusOne) {
    auto two = makeSignal({1000, -1000}, 1000);
    RMSObj rms;
    rms.SetSignal(two.get());
    EXPECT_NEAR(rms.SignalLevelDb(), 20 * std::log10(std::sqrt(2e6) / 32767), 1e-9);
    auto one = makeSignal({1000}, 1000);
    rms.SetSignal(one.get());
    // With one sample the divisor of count minus one would be 0, so the level is reported as 0.
    EXPECT_EQ(rms.SignalLevelDb(), 0.0);
}

TEST(RMSObjTest, TailDecline) {
    struct Case {
        std::vector<int> levels;
        int minimum, expected;
    };
    // From the loudest frame, 900, the levels fall three times, to 700, 500 and 300; the silent
    // frame at the end is not counted. That 3 is reported for a minimum of 2 but becomes 0 for a
    // minimum of 3. A loudest frame followed only by silence has no decline.
    const std::vector<Case> cases = {
        {{500, 400, 600, 900, 700, 500, 300, 0}, 2, 3},
        {{500, 400, 600, 900, 700, 500, 300, 0}, 3, 0},
        {{900, 800, 700, 600, 500}, 0, 4},
        {{0, 0, 0}, 0, 0},
        {{700, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        LevelFixture f(c.levels);
        EXPECT_EQ(f.rms.CountTailDecline(c.minimum), c.expected);
    }
}

TEST(RMSObjTest, LevelChanges) {
    // 999 reads 60 dB and 99 reads 40 dB.
    std::vector<int> levels(6, 999);
    levels.insert(levels.end(), 6, 99);
    levels.insert(levels.end(), 8, 999);
    LevelFixture f(levels);
    double sum = -1, lowest = -1;
    f.rms.LevelChanges(2, sum, lowest);
    EXPECT_NEAR(sum, 40 * 0.0078125, 1e-9);
    EXPECT_NEAR(lowest, 40, 1e-9);

    LevelFixture flat(std::vector<int>(20, 999));
    // Both outputs still hold the values of the previous call, so the zeros show that a flat
    // signal overwrites them.
    flat.rms.LevelChanges(2, sum, lowest);
    EXPECT_EQ(sum, 0.0);
    EXPECT_EQ(lowest, 0.0);
    flat.rms.LevelChanges(0, sum, lowest);
    EXPECT_EQ(sum, 0.0);
}

namespace {

// A quiet 200 Hz tone at 16000 Hz (1/16 ms a sample), never exactly 0, with
// loud single-sample spikes on positive samples (index mod 80 below 40).
std::vector<int16_t> toneWithSpikes(int length, const std::vector<int>& spikes) {
    std::vector<int16_t> s(length);
    for (int i = 0; i < length; ++i)
        s[i] = static_cast<int16_t>(std::lround(10 * std::sin(2 * kPi * 200 * (i + 0.5) / 16000)));
    // A spike replaces a sample that is already positive. It raises the level of its surroundings
    // without adding a zero crossing, which would shift the windows.
    for (int p : spikes)
        s[p] = 30000;
    return s;
}

} // namespace

TEST(RMSObjTest, CrossingRatioOnsetsAndSpacing) {
    struct Case {
        std::string name;
        std::vector<int> spikes;
        std::vector<double> times;
    };
    // Times are sample numbers times 0.0625 ms. Onsets exactly 65 ms apart are both kept, while
    // two samples less, 64.875 ms, drops the later one.
    const std::vector<Case> cases = {
        {"65 ms apart", {4010, 5050}, {250.625, 315.625}},
        {"64.875 ms apart", {4010, 5048}, {250.625}},
        {"far apart", {4010, 9050}, {250.625, 565.625}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto signal = makeSignal(toneWithSpikes(12000, c.spikes), 16000);
        RMSObj rms;
        rms.SetSignal(signal.get());
        // Called without Compute: this method needs the samples only.
        rms.FindOnsets();
        ASSERT_EQ(rms.onsets.size(), c.times.size());
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_DOUBLE_EQ(rms.onsets[i].time, c.times[i]);
            EXPECT_EQ(rms.onsets[i].strength, 30000);
        }
    }
}

TEST(RMSObjTest, CrossingRatioFirstWindowAgainstFixedReference) {
    // Loud from the first sample: the first examined window starts at 0 and
    // is compared with 32000; later windows match their loud references.
    std::vector<int16_t> s(8000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(20000 * std::sin(2 * kPi * 200 * i / 16000)));
    // Nothing lies before the first window, so its reference sum is 0 and the fixed 32000 takes
    // its place. The window's 272 samples average about 12700 and sum to some 3.5 million, far
    // above any ratio near 1.
    auto signal = makeSignal(s, 16000);
    RMSObj rms;
    rms.SetSignal(signal.get());
    rms.FindOnsets();
    ASSERT_EQ(rms.onsets.size(), 1u);
    EXPECT_DOUBLE_EQ(rms.onsets[0].time, 20 * 0.0625); // first peak, sample 20
    EXPECT_EQ(rms.onsets[0].strength, 20000);

    // Shorter than the window: nothing is searched.
    auto shortSignal = makeSignal(std::vector<int16_t>(200, 1000), 16000);
    // The same object is used again, so its one onset from the first search has to be cleared even
    // though this search ends at once.
    rms.SetSignal(shortSignal.get());
    rms.FindOnsets();
    EXPECT_TRUE(rms.onsets.empty());
}

namespace {

// The crossing-ratio method sample by sample, as written: the reference the
// shared crossings are held to.
OnsetList scannedCrossingOnsets(const std::vector<int16_t>& s, int rate, int windowLength,
                                double ratio, double kept) {
    const long n = static_cast<long>(s.size());
    // Lengths in ms become whole samples by truncation: at 16000 Hz a window of 17 ms is 272
    // samples and the gap of 1.4 ms is 22. At 1000 Hz the gap is a single sample.
    const long W = static_cast<long>(windowLength / (1000.0 / rate));
    const long G = static_cast<long>(1.4 / (1000.0 / rate));
    OnsetList found;
    if (W >= n) return found;
    // Widened to int first, since the magnitude of -32768 does not fit into 16 bits.
    auto level = [&](long i) { return std::abs(int{s[i]}); };
    // Starting as positive makes a negative sample at position W a crossing at once, whatever
    // stands before it.
    bool previousPositive = true, previousExamined = false;
    long lastCrossing = 0;
    int largestMax = 0;
    for (long x = W; x < n; ++x) {
        // A zero sample is not a crossing itself, but it counts as not positive afterwards. So 5,
        // 0, 5 crosses at the second 5, while 5, 0, -5 has no crossing at all.
        const bool crossing = (s[x] < 0 && previousPositive) || (s[x] > 0 && !previousPositive);
        previousPositive = s[x] > 0;
        if (!crossing) {
            previousExamined = false;
            continue;
        }
        const bool gap = x - lastCrossing > G;
        // A crossing after a long enough gap is examined, and so is each one on the samples
        // directly following it. The first sample without a crossing ends such a run.
        const bool examined = gap || previousExamined;
        if (examined) {
            // After a gap the window starts at the crossing before it, so the stretch between the
            // two crossings is part of what is measured.
            const long start = gap ? lastCrossing : x;
            int64_t sum = 0, reference = 0;
            int largest = 0;
            long index = 0;
            for (long i = start; i < std::min(start + W, n); ++i) {
                sum += level(i);
                // The strict comparison keeps the first of several equal maxima, which fixes the
                // onset time.
                if (level(i) > largest) largest = level(i), index = i;
            }
            // The reference is the window of equal length just before, cut off at the start of the
            // signal.
            for (long i = std::max(start - W, 0L); i < start; ++i)
                reference += level(i);
            // Taken over every examined window, including those whose ratio is too low, because
            // the pruning floor below is a share of this overall maximum.
            largestMax = std::max(largestMax, largest);
            if (double(sum) / (reference == 0 ? 32000.0 : double(reference)) > ratio)
                found.push_back({index * 1000.0 / rate, double(largest)});
        }
        previousExamined = examined;
        lastCrossing = x;
    }
    // Pruning needs a pass of its own, as the floor is known only once the whole signal has been
    // scanned.
    OnsetList pruned;
    double lastKept = 0;
    for (const Onset& o : found) {
        if (o.strength < kept * largestMax) continue;
        // The distance is measured from the last onset kept, not from the last one found, so a
        // dropped onset does not push back the next.
        if (lastKept > 0 && o.time - lastKept < 65) continue;
        pruned.push_back(o);
        lastKept = o.time;
    }
    return pruned;
}

} // namespace

// One set of crossings serves searches with every window length and ratio
// over the same samples, and gives what a scan of the samples gives: runs
// of examined crossings, crossings at the window's first sample (whose
// predecessor counts as positive) and zero samples included. Crossings of
// other samples are not used.
TEST(RMSObjTest, SharedCrossingsServeEveryWindow) {
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_int_distribution<int> burst(-30000, 30000);
    std::vector<int16_t> s(30000);
    for (size_t i = 0; i < s.size(); ++i) {
        const bool loud = (i / 700) % 5 == 0; // bursts among quiet stretches, the first at 0
        // Outside the bursts every third stretch of 50 samples is pure zeros and the rest is noise
        // of at most 3, which yields dense crossings, zero samples and long gaps in one signal.
        s[i] = static_cast<int16_t>(loud ? burst(random) : (i / 50) % 3 == 0 ? 0 : small(random));
    }
    // Reversed, the samples have the same length but different crossings, so a check on the length
    // alone could not tell the two signals apart.
    std::vector<int16_t> other(s.rbegin(), s.rend());
    for (int rate : {1000, 16000}) {
        auto signal = makeSignal(s, rate);
        auto otherSignal = makeSignal(other, rate);
        const SignalCrossings crossings(signal->data, signal->frames);
        const SignalCrossings otherCrossings(otherSignal->data, otherSignal->frames);
        // A window of 0 ms sums nothing and must find no onsets; the other lengths all read the
        // same crossings.
        for (int window = 0; window <= 24; ++window)
            for (double ratio : {1.2, 1.8}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << window << " ms, " << ratio);
                RMSObj rms;
                rms.SetSignal(signal.get());
                rms.windowLength = window;
                rms.ratioThreshold = ratio;
                rms.keptFraction = 0.3;
                const OnsetList expected = scannedCrossingOnsets(s, rate, window, ratio, 0.3);
                // With the crossings of the other signal the result must still be that of the
                // object's own samples.
                for (const SignalCrossings* c : {&crossings, &otherCrossings}) {
                    rms.FindOnsets(*c);
                    ASSERT_EQ(rms.onsets.size(), expected.size());
                    for (size_t i = 0; i < expected.size(); ++i) {
                        // Compared exactly, so the search has to turn a sample index into ms in
                        // the same way as the scan, without rounding differences.
                        EXPECT_EQ(rms.onsets[i].time, expected[i].time) << i;
                        EXPECT_EQ(rms.onsets[i].strength, expected[i].strength) << i;
                    }
                }
            }
    }
}

namespace {

// Damped 1000 Hz clicks at 16000 Hz, never exactly 0: first peak 19616 at
// samples start + 3 and + 4, then 0.7 times less each cycle.
std::vector<int16_t> clicks(int length, const std::vector<int>& starts) {
    std::vector<int16_t> s(length, 0);
    for (int p : starts)
        for (int i = 0; i < 160 && p + i < length; ++i) {
            // The integer division keeps the amplitude constant within a cycle of 16 samples, so
            // it drops in ten steps over the 160 samples of a click.
            double amplitude = 20000 * std::pow(0.7, i / 16);
            s[p + i] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * (i + 0.5) / 16)));
        }
    return s;
}

} // namespace

TEST(RMSObjTest, HalfWaveOnsets) {
    struct Case {
        std::string name;
        std::vector<int> starts;
        size_t count;
    };
    // Clicks 3200 samples (200 ms) apart are both reported; at 1600 samples (100 ms) the second is
    // too close to the first and is dropped.
    const std::vector<Case> cases = {
        {"one click", {4000}, 1},
        {"200 ms apart", {4000, 7200}, 2},
        {"100 ms apart", {4000, 5600}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto signal = makeSignal(clicks(16000, c.starts), 16000);
        RMSObj rms;
        rms.SetSignal(signal.get());
        rms.onsetMode = 3;
        rms.Compute(20, 0, 0);
        rms.FindOnsets();
        ASSERT_EQ(rms.onsets.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            // The peak level occurs at start + 3 and start + 4, and the earlier sample gives the
            // time.
            EXPECT_DOUBLE_EQ(rms.onsets[i].time, (c.starts[i] + 3) * 0.0625);
            EXPECT_EQ(rms.onsets[i].strength, 19616);
        }
    }
}

// Clicks of one positive peak each, 200 ms apart at 16000 Hz, then two
// smaller half-waves: each click is one candidate with its own peak.
std::vector<int16_t> singlePeakClicks(const std::vector<int>& peaks) {
    std::vector<int16_t> s(3200 * (peaks.size() + 1), 0);
    for (size_t k = 0; k < peaks.size(); ++k) {
        const size_t p = 3200 * (k + 1);
        const int v = peaks[k];
        // The sign flips at every sample, so each one is a half-wave of its own and the first
        // carries the peak.
        const int wave[] = {v, -v, v / 2, -v / 2, v / 4, -v / 4};
        for (size_t i = 0; i < 6; ++i)
            s[p + i] = static_cast<int16_t>(wave[i]);
    }
    return s;
}

// The pruning floor of 2000 holds whether the peaks are kept for later
// settings or not, and one scan of the peaks gives, for each peak factor
// and minimum rise, the onsets a search of its own gives.
TEST(RMSObjTest, HalfWavePeaksServeEverySetting) {
    // The peaks around 2000 test the floor: 1999 is dropped, 2000 itself is kept. The first onset
    // is therefore the second click, at sample 3200 * 2 = 6400.
    auto signal = makeSignal(singlePeakClicks({1999, 2000, 2001, 9000, 4000, 30000}), 16000);
    RMSObj rms;
    rms.SetSignal(signal.get());
    rms.onsetMode = 3;
    rms.Compute(20, 0, 0);
    // With both settings at 0 they reject nothing, and only the floor remains to prune.
    rms.peakFactor = 0;
    rms.minimumRise = 0;
    rms.FindOnsets();
    std::vector<double> strengths;
    for (const Onset& o : rms.onsets)
        strengths.push_back(o.strength);
    EXPECT_EQ(strengths, (std::vector<double>{2000, 2001, 9000, 4000, 30000}));
    EXPECT_DOUBLE_EQ(rms.onsets[0].time, 6400 * 0.0625);

    // The peaks are collected once, while both settings are 0, and are then reused for every case
    // below.
    const RMSObj::HalfWavePeakList peaks = rms.FindHalfWavePeaks();
    struct Case {
        double factor, rise;
        size_t count;
    };
    for (Case c :
         {Case{0, 0, 5}, Case{6, 7000, 2}, Case{6, 25000, 1}, Case{1e9, 0, 0}, Case{0, 1501, 3}}) {
        // Searches from the samples for each case, as the yardstick for the onsets drawn from the
        // stored peaks. The literal count guards against both going wrong in the same way.
        RMSObj fresh;
        fresh.SetSignal(signal.get());
        fresh.onsetMode = 3;
        fresh.Compute(20, 0, 0);
        fresh.peakFactor = rms.peakFactor = c.factor;
        fresh.minimumRise = rms.minimumRise = c.rise;
        fresh.FindOnsets();
        rms.HalfWaveOnsetsFrom(peaks);
        ASSERT_EQ(rms.onsets.size(), c.count) << c.factor << " " << c.rise;
        ASSERT_EQ(fresh.onsets.size(), c.count) << c.factor << " " << c.rise;
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(rms.onsets[i].time, fresh.onsets[i].time);
            EXPECT_EQ(rms.onsets[i].strength, fresh.onsets[i].strength);
        }
    }
}

TEST(RMSObjTest, HalfWaveGrowingPeaksRecordNothing) {
    std::vector<int16_t> s(16000);
    // The amplitude 2 * i grows with every half-wave and ends just below 32000, still within 16
    // bits. With each peak topped by the next, none is ever settled as an onset.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(
            std::lround(2.0 * i * std::sin(2 * kPi * 100 * (i + 0.5) / 16000)));
    auto signal = makeSignal(s, 16000);
    RMSObj rms;
    rms.SetSignal(signal.get());
    rms.onsetMode = 2;
    rms.Compute(20, 0, 0);
    rms.FindOnsets();
    EXPECT_TRUE(rms.onsets.empty());
}

TEST(RMSObjTest, OnsetCountsAndRate) {
    auto signal = makeSignal(std::vector<int16_t>(20000, 0), 1000); // 20 s
    RMSObj rms;
    rms.SetSignal(signal.get());
    // Onsets are written in by hand here, so counting and rate are tested without any search.
    rms.onsets = {{1000, 1}};
    EXPECT_EQ(rms.OnsetRate(10), 0.0); // one onset
    rms.onsets = {{1000, 1}, {2000, 1}, {3000, 1}, {4000, 1}};
    // Four onsets in 20 s make 4 / 20 * 10 = 2 for a span of 10 s.
    EXPECT_DOUBLE_EQ(rms.OnsetRate(10), 2.0);
    EXPECT_EQ(rms.CountOnsets(1000, 2000), 2);
    EXPECT_EQ(rms.CountOnsets(999, 1), 0);
    EXPECT_EQ(rms.CountOnsets(0, 5000), 4);

    rms.onsetMode = 7; // no method: the list is emptied
    rms.FindOnsets();
    EXPECT_TRUE(rms.onsets.empty());
}

TEST(RMSObjTest, ReleaseFramesKeepsTheEnvelope) {
    LevelFixture f({100, 200, 300});
    f.rms.ReleaseFrames();
    // Once the frame values are gone, queries that read them have to give their answers for no
    // data, 0 or -1, instead of following the null pointer.
    EXPECT_EQ(f.rms.RMSValues(), nullptr);
    EXPECT_EQ(f.rms.envelope.size(), 3u);
    EXPECT_EQ(f.rms.Mean(0, 1000), 0.0);
    int slope = 0;
    double value = 0;
    EXPECT_EQ(f.rms.PeakIn(0, 1000, 0, slope, value, 1), -1.0);
    EXPECT_EQ(f.rms.CountTailDecline(0), 0);
}

// The block sums and maxima answer as a scan of each stretch does, ties
// included (the first sample of the loudest level), over stretches that
// start and end inside blocks, span several, are empty or leave the signal.
TEST(BlockLevelsTest, MatchTheScanOfEveryStretch) {
    std::mt19937 random(7);
    // The narrow range of levels makes ties within a stretch common, so returning the first index
    // is really put to the test.
    std::uniform_int_distribution<int> sample(-40, 40);
    const long n = 1000;
    std::vector<int16_t> s(n);
    for (auto& v : s)
        v = static_cast<int16_t>(sample(random));
    s[300] = -32768; // the level of the most negative sample is 32768
    std::fill(s.begin() + 600, s.begin() + 800, int16_t{0});
    const BlockLevels levels(s.data(), n);
    // Positions run past both ends, and two independent draws often give lo above hi, which has to
    // count as an empty stretch.
    std::uniform_int_distribution<long> position(-70, n + 70);
    for (int trial = 0; trial < 3000; ++trial) {
        long lo = position(random);
        // Every third trial takes a stretch shorter than 200 samples, which two independent draws
        // would seldom give.
        long hi = trial % 3 == 0 ? lo + trial % 200 : position(random);
        if (trial % 100 == 0) lo = hi = 650;      // empty
        if (trial % 100 == 1) lo = 610, hi = 790; // silent
        int64_t sum = 0;
        int largest = 0;
        long first = 0;
        for (long i = std::max(lo, 0L); i < std::min(hi, n); ++i) {
            const int m = std::abs(int{s[i]});
            sum += m;
            if (m > largest) largest = m, first = i;
        }
        // Starts at -1 to show that the index is written each time; an empty or silent stretch
        // must report 0.
        long index = -1;
        ASSERT_EQ(levels.Largest(lo, hi, index), largest) << lo << ".." << hi;
        ASSERT_EQ(index, first) << lo << ".." << hi;
        ASSERT_EQ(levels.Sum(lo, hi), sum) << lo << ".." << hi;
    }
}

// Every length around the vector width, full-scale samples included (two
// squares of -32768 fill a 32-bit lane).
TEST(SumOfSquaresTest, IsTheExactSum) {
    std::mt19937 random(9);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> x(300);
    for (auto& v : x)
        v = static_cast<int16_t>(sample(random));
    // Two such squares add up to 2^31, one more than a signed 32-bit number can hold, so a sum
    // that treats its lanes as signed would come out wrong here.
    std::fill(x.begin() + 100, x.begin() + 140, int16_t{-32768});
    // Offset 1 starts at an odd sample, and offset 99 places one ordinary sample before the
    // full-scale run. The largest reach, 99 + 200, stays inside the 300 samples.
    for (int offset : {0, 1, 99}) {
        for (int n = 0; n <= 200; ++n) {
            int64_t expected = 0;
            for (int k = 0; k < n; ++k)
                expected += int64_t{x[offset + k]} * x[offset + k];
            ASSERT_EQ(sumOfSquares(x.data() + offset, n), expected) << offset << " " << n;
        }
    }
}
