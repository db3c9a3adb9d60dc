#include "analysis/signal/spectral_measures.h"

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hand-made spectra: `rows` of V values over a silent signal of
// `signalFrames` samples, one row every `step` samples and `period` ms.
struct Spectra {
    SignalObj signal;
    FFTObj fft{64, 0};

    Spectra(int rate, const std::vector<std::vector<float>>& rows, double period, int step,
            int signalFrames) {
        signal.CreateBuffer(signalFrames, rate, false);
        for (int i = 0; i < signalFrames; ++i)
            signal.data[i] = 0;
        fft.SetSignal(&signal);
        const int V = static_cast<int>(rows.front().size());
        fft.SetSize(V, static_cast<int>(rows.size()));
        for (size_t k = 0; k < rows.size(); ++k)
            for (int i = 0; i < V; ++i)
                fft.data[k * V + i] = rows[k][i];
        fft.period = period;
        fft.step = step;
    }
};

// 8000 Hz with 5 values a row: bins of 800 Hz (0, 800, 1600, 2400, 3200).
std::vector<std::vector<float>> constantRows(int count) {
    std::vector<std::vector<float>> rows;
    for (int k = 0; k < count; ++k)
        rows.push_back(std::vector<float>(5, float(k + 1)));
    return rows;
}

// Rows whose bins 1..3 (800 to 2400 Hz) hold the given number of strong
// values (1.0; the others 0.1).
std::vector<std::vector<float>> strongRows(const std::vector<int>& strong) {
    std::vector<std::vector<float>> rows;
    for (int s : strong) {
        std::vector<float> r(5, 0.1f);
        for (int i = 0; i < s; ++i)
            r[1 + i] = 1.0f;
        rows.push_back(r);
    }
    return rows;
}

} // namespace

TEST(SpectralMeasuresTest, BandLevel) {
    Spectra s(8000, constantRows(4), 10, 80, 320);
    struct Case {
        std::string name;
        double start, window, low, high;
        bool decibels;
        double expected;
    };
    const std::vector<Case> cases = {
        {"two frames", 0, 20, 800, 2400, false, 1.5},
        {"cut at the last frame", 25, 30, 800, 2400, false, (3 * 3 + 3 * 4) / 9.0},
        {"start rounds up within 0.0001 frame", 9.9995, 10, 0, 0, false, 2},
        {"truncated band edges", 0, 10, 799, 1601, false, 1},
        {"decibels", 0, 10, 0, 0, true, 20 * std::log10(1 + 0.00001)},
        {"past the last frame", 40, 10, 0, 800, false, 0},
        {"band past the last bin", 0, 10, 0, 1e6, false, 1},
        {"no frames in the window", 0, 5, 0, 800, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(s.fft.BandLevel(c.start, c.window, c.low, c.high, c.decibels), c.expected,
                    1e-6);
    }
}

// Band levels read from the decibel sums taken once agree with those that
// take every logarithm anew, for windows that run past the last frame, bands
// past the last bin, and values of other spectra (which are not read).
TEST(SpectralMeasuresTest, BandLevelFromDecibelValues) {
    std::vector<std::vector<float>> rows;
    for (int k = 0; k < 7; ++k) {
        std::vector<float> r(5);
        for (int i = 0; i < 5; ++i)
            r[i] = 0.001f * float((k * 5 + i) * 37 % 101 + 1);
        rows.push_back(r);
    }
    Spectra s(8000, rows, 10, 80, 560);
    const std::vector<double> decibels = s.fft.DecibelValues();
    ASSERT_EQ(decibels.size(), 40u);
    auto level = [&](int k, int i) { return 20 * std::log10(rows[k][i] + 0.00001); };
    EXPECT_EQ(decibels[0], 0.0);
    EXPECT_DOUBLE_EQ(decibels[2], level(0, 0) + level(1, 0)); // bin 0 through frame 1
    EXPECT_DOUBLE_EQ(decibels[9], level(0, 1));               // bin 1 through frame 0
    struct Case {
        double start, window, low, high;
    };
    const Case cases[] = {{0, 70, 0, 4000},    {10, 20, 800, 1600}, {35, 30, 1600, 1e6},
                          {60, 40, 0, 800},    {0, 5, 0, 800},      {70, 10, 0, 800},
                          {20, 10, 2400, 2400}};
    const std::vector<double> other(3, 99.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.window << " " << c.low);
        const double expected = s.fft.BandLevel(c.start, c.window, c.low, c.high, true);
        EXPECT_NEAR(s.fft.BandLevel(c.start, c.window, c.low, c.high, decibels), expected, 1e-12);
        EXPECT_EQ(s.fft.BandLevel(c.start, c.window, c.low, c.high, other), expected);
    }
}

TEST(SpectralMeasuresTest, DensityChange) {
    // Strong bins per frame (of three); 10 ms a frame, 2-frame windows.
    Spectra s(8000, strongRows({0, 0, 1, 3, 3, 3, 0, 0, 0, 0}), 10, 80, 800);
    struct Case {
        std::string name;
        double start, stop;
        bool upward, slide;
        double result, mean;
        double addedSum;
        int addedCount;
    };
    const std::vector<Case> cases = {
        {"stop level 0: first window only", 20, 0, true, false, 20, 4 / 6.0, 0, 0},
        {"upward", 0, 0.9, true, false, 40, 0.66666 / 2, 0, 0},
        {"downward feeds the accumulators", 30, 0.5, false, false, 70, 0.75, 1.5, 2},
        {"never met", 0, 2.0, true, false, -1, (0.66666 + 1) / 5, 0, 0},
        {"sliding windows", 0, 0.9, true, true, 30, (0.16666 + 0.66666) / 3, 0, 0},
        {"downward at once", 30, 1.5, false, false, 30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        densityAccumulatorSum = 0;
        densityAccumulatorCount = 0;
        double mean = -1;
        EXPECT_DOUBLE_EQ(
            s.fft.FindDensityChange(mean, c.start, 20, 800, 2400, 0.5, c.stop, c.upward, c.slide),
            c.result);
        EXPECT_NEAR(mean, c.mean, 1e-12);
        EXPECT_NEAR(densityAccumulatorSum, c.addedSum, 1e-12);
        EXPECT_EQ(densityAccumulatorCount, c.addedCount);
    }
}

// Rows counted once serve every density search over the same band and
// threshold: each case gives the result, mean and accumulators of a search
// that counts the rows itself. Counts of another length are not used.
TEST(SpectralMeasuresTest, DensityChangeFromCountedRows) {
    Spectra s(8000, strongRows({0, 0, 1, 3, 3, 3, 0, 2, 0, 0, 1, 3}), 10, 80, 960);
    const std::vector<int32_t> counts = s.fft.StrongCounts(800, 2400, 0.5);
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 1, 3, 3, 3, 0, 2, 0, 0, 1, 3}));
    const std::vector<int32_t> wrong(5, 3);
    for (double start : {0.0, 20.0, 30.0, 70.0})
        for (double stop : {0.0, 0.4, 0.9, 2.0})
            for (int flags = 0; flags < 4; ++flags) {
                const bool upward = flags & 1, slide = flags & 2;
                SCOPED_TRACE(testing::Message() << start << " " << stop << " " << flags);
                double plain = -1, counted = -1, ignored = -1;
                densityAccumulatorSum = densityAccumulatorCount = 0;
                const double a =
                    s.fft.FindDensityChange(plain, start, 20, 800, 2400, 0.5, stop, upward, slide);
                const double sumA = densityAccumulatorSum, countA = densityAccumulatorCount;
                densityAccumulatorSum = densityAccumulatorCount = 0;
                const double b = s.fft.FindDensityChange(counted, start, 20, 800, 2400, 0.5, stop,
                                                         upward, slide, &counts);
                EXPECT_EQ(densityAccumulatorSum, sumA);
                EXPECT_EQ(densityAccumulatorCount, countA);
                const double c = s.fft.FindDensityChange(ignored, start, 20, 800, 2400, 0.5, stop,
                                                         upward, slide, &wrong);
                EXPECT_EQ(a, b);
                EXPECT_EQ(a, c);
                EXPECT_EQ(plain, counted);
                EXPECT_EQ(plain, ignored);
            }
    densityAccumulatorSum = densityAccumulatorCount = 0;
}

TEST(SpectralMeasuresTest, DensityChangeWithoutWindowEnds) {
    Spectra s(8000, strongRows({3, 3, 3}), 10, 80, 240);
    double mean = -1;
    // A window shorter than one frame examines nothing and cannot advance.
    EXPECT_EQ(s.fft.FindDensityChange(mean, 0, 5, 800, 2400, 0.5, 0.5, true, false), -1);
    EXPECT_EQ(mean, 0);
    EXPECT_EQ(s.fft.FindDensityChange(mean, 0, 5, 800, 2400, 0.5, 0, true, false), 0);
    EXPECT_EQ(s.fft.FindDensityChange(mean, 100, 20, 800, 2400, 0.5, 0.5, true, false), -1);
}

TEST(SpectralMeasuresTest, CentroidAndFlatness) {
    // 20000 Hz with 5 values a row: bins of 2000 Hz; 8000 Hz is bin 4.
    const std::vector<std::vector<float>> rows = {
        {0, 0, 0.5f, 0, 0},  // single bin 2
        {0, 0, 0, 0, 0.5f},  // bin 4 is left out of the centroid
        {0.5f, 0, 0, 0, 0},  // so is bin 0
        {0, 1e-6f, 0, 0, 0}, // too weak
        {2, 2, 2, 2, 2},     // flat
        {1, 4, 1, 4, 1},
    };
    Spectra s(20000, rows, 10, 100, 600);
    struct Case {
        int frame;
        double centroid, flatness;
    };
    const double flat5 = std::pow(16.0, 0.2) / 2.2; // geometric 16^(1/5) over mean 2.2
    for (Case c :
         {Case{0, 4000, 0}, Case{1, 0, 0}, Case{2, 0, 0}, Case{3, 0, 0}, Case{4, 4000, 1},
          Case{5, (2000 * 4 + 4000 + 6000 * 4) / 9.0, flat5}, Case{6, 0, 0}, Case{-1, 0, 0}}) {
        EXPECT_NEAR(s.fft.Centroid(c.frame, 8000), c.centroid, 1e-9) << c.frame;
        EXPECT_NEAR(s.fft.Flatness(c.frame, 0, 8000), c.flatness, 1e-6) << c.frame;
    }
    EXPECT_EQ(s.fft.Centroid(4, 2000), 0.0); // n = 1: no bins
}

TEST(SpectralMeasuresTest, SimilarFrames) {
    const std::vector<std::vector<float>> rows = {
        {1, 1, 1, 1, 1},                // reference
        {3, 3, 3, 3, 3},                // far off
        {1.1f, 1.1f, 0.9f, 1.1f, 1.1f}, // 0.1 off, one slope against: (0.4 + 0.3) / 5
        {1.1f, 1.1f, 1.1f, 1.1f, 1.1f}, // 0.1 off, slopes agree: 0.5 / 5
        {1, 1, 1, 1, 1},                // equal
    };
    Spectra s(8000, rows, 10, 80, 400);
    struct Case {
        int first, range;
        double threshold;
        int expected;
    };
    for (Case c :
         {Case{1, 10, 0.15, 2}, Case{1, 10, 0.13, 3}, Case{1, 10, 0.09, 4}, Case{1, 10, 0.0, -1},
          Case{1, 2, 0.09, -1}, Case{1, 0, 1, -1}, Case{5, 10, 1, -1}, Case{-3, 10, 0.001, 0}}) {
        EXPECT_EQ(s.fft.FindSimilarFrame(0, c.first, c.range, c.threshold, 0, 3200), c.expected)
            << c.first << " " << c.range << " " << c.threshold;
    }
}

TEST(SpectralMeasuresTest, RepeatedBlocks) {
    const std::vector<std::vector<float>> rows = {
        {1, 1, 1, 1, 1},
        {5, 4, 3, 2, 1},
        {1, 1, 1, 1, 1},
        {5, 4, 3, 2, 1},
        {1.1f, 1.1f, 0.9f, 1.1f, 1.1f},
        {5, 4, 3, 2, 1},
    };
    Spectra s(8000, rows, 10, 80, 480);
    struct Case {
        int start, length;
        double threshold;
        bool expected;
    };
    // Frames 2..3 against 4..5: (0.4 + 4 * 0.1) / (2 * 2 * 5) = 0.04.
    for (Case c : {Case{0, 2, 1e-9, true}, Case{1, 2, 1e-9, false}, Case{2, 2, 0.041, true},
                   Case{2, 2, 0.039, false}, Case{1, 3, 100, false}, Case{0, 3, 100, true},
                   Case{0, 0, 1, false}, Case{-1, 2, 1, false}}) {
        EXPECT_EQ(s.fft.IsRepeatedBlock(c.start, c.length, c.threshold, 0, 3200), c.expected)
            << c.start << " " << c.length << " " << c.threshold;
    }
}

// A block is judged by the mean over all its rows: a first pair far apart
// does not decide it while the pairs after it bring the mean down.
TEST(SpectralMeasuresTest, RepeatedBlocksJudgeTheWholeBlock) {
    const std::vector<std::vector<float>> rows = {
        {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
        {2, 2, 2, 2, 2}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
    };
    Spectra s(8000, rows, 10, 80, 480);
    // Frames 0..2 against 3..5: 5 / (2 * 3 * 5), a sixth; the first pair
    // alone would give a half.
    for (double threshold : {0.17, 0.4, 0.6})
        EXPECT_TRUE(s.fft.IsRepeatedBlock(0, 3, threshold, 0, 3200)) << threshold;
    EXPECT_FALSE(s.fft.IsRepeatedBlock(0, 3, 0.16, 0, 3200));
    EXPECT_FALSE(s.fft.IsRepeatedBlock(0, 3, 1.0 / 6, 0, 3200));
}

TEST(SpectralMeasuresTest, OverlapForTempo) {
    SignalObj signal;
    signal.CreateBuffer(4096, 22050, false);
    FFTObj fft(1024, 0);
    fft.SetSignal(&signal);
    struct Case {
        double tempo, expected;
    };
    for (Case c : {Case{120, 1 - 22050.0 * 60 / (16 * 120 * 1024)},
                   Case{600, 1 - 22050.0 * 60 / (4 * 600 * 1024)},
                   Case{2000, 1 - 22050.0 * 60 / (2 * 2000 * 1024)}, Case{5000, 0.5}, Case{0, 0},
                   Case{-10, 0}}) {
        EXPECT_NEAR(fft.OverlapForTempo(c.tempo), c.expected, 1e-12) << c.tempo;
    }
    EXPECT_NEAR(fft.OverlapForTempo(120), 0.327, 0.001);
}

namespace {

// 20000 Hz with 5 values a row (bins of 2000 Hz); 300 samples with a step of
// 100 make three song rows, so the fourth row is outside the level
// statistics but inside the per-frame ones.
const std::vector<std::vector<float>> kStatRows = {
    {1, 1, 1, 1, 1},
    {0, 0, 0, 5, 0},
    {1, 0, 2, 0, 2},
    {9, 9, 9, 9, 9},
};

} // namespace

TEST(SpectralMeasuresTest, WholeSongStatistics) {
    Spectra s(20000, kStatRows, 5, 100, 300);
    s.fft.ComputeStats();
    EXPECT_DOUBLE_EQ(s.fft.meanLevel, 1.0);
    EXPECT_DOUBLE_EQ(s.fft.peak, 5.0);
    EXPECT_DOUBLE_EQ(s.fft.percentAboveMean, 100.0 * 3 / 15);
    EXPECT_DOUBLE_EQ(s.fft.percentAboveFloor, 100.0 * 9 / 15);
    EXPECT_DOUBLE_EQ(s.fft.levelDeviation, std::sqrt(24.0 / 14));
    EXPECT_DOUBLE_EQ(s.fft.centroidMean, 4500);
    EXPECT_DOUBLE_EQ(s.fft.centroidDeviation, 1000);
    EXPECT_NEAR(s.fft.flatnessMean, 0.5, 1e-12);
    EXPECT_NEAR(s.fft.flatnessDeviation, std::sqrt(1.0 / 3), 1e-7);
}

TEST(SpectralMeasuresTest, SegmentStatistics) {
    Spectra s(20000, kStatRows, 5, 100, 300);
    double means[3], peaks[3], aboveSegment[3], aboveSong[3];
    // Rows 0..1, row 2, and nothing past the song rows.
    s.fft.SegmentStats(means, peaks, aboveSegment, aboveSong, 0, 200, 3);
    struct Expected {
        double mean, peak, aboveSegment, aboveSong;
    };
    const Expected expected[3] = {{1, 5, 10, 10}, {1, 2, 40, 40}, {0, 0, 0, 0}};
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(means[j], expected[j].mean) << j;
        EXPECT_DOUBLE_EQ(peaks[j], expected[j].peak) << j;
        EXPECT_DOUBLE_EQ(aboveSegment[j], expected[j].aboveSegment) << j;
        EXPECT_DOUBLE_EQ(aboveSong[j], expected[j].aboveSong) << j;
    }
    s.fft.SegmentStats(means, peaks, aboveSegment, aboveSong, 100, 100, 1);
    EXPECT_DOUBLE_EQ(means[0], 1);
    EXPECT_DOUBLE_EQ(aboveSong[0], 20);
}

TEST(SpectralMeasuresTest, FrameBandMeasures) {
    Spectra s(20000, kStatRows, 5, 100, 300);
    struct Case {
        int frame;
        double low, high;
        double fraction, levelDb;
    };
    for (Case c :
         {Case{2, 0, 8000, 0.6, 20 * std::log10(5.0)}, Case{1, 0, 4000, 0, 0},
          Case{1, 0, 8000, 0.2, 20 * std::log10(5.0)}, Case{3, 2000, 2000, 1, 20 * std::log10(9.0)},
          Case{-1, 0, 8000, 0, 0}, Case{4, 0, 8000, 0, 0}}) {
        EXPECT_DOUBLE_EQ(s.fft.FractionAbove(c.frame, 0.5, c.low, c.high), c.fraction) << c.frame;
        EXPECT_NEAR(s.fft.FrameBandLevelDB(c.frame, c.low, c.high), c.levelDb, 1e-9) << c.frame;
    }
}

TEST(SpectralMeasuresTest, NoSpectra) {
    SignalObj signal;
    signal.CreateBuffer(100, 8000, false);
    FFTObj fft(64, 0);
    fft.SetSignal(&signal);
    double mean = -1;
    EXPECT_EQ(fft.BandLevel(0, 10, 0, 1000, false), 0);
    EXPECT_EQ(fft.FindDensityChange(mean, 0, 10, 0, 1000, 0.5, 0.5, true, true), -1);
    EXPECT_EQ(fft.FindSimilarFrame(0, 0, 10, 1, 0, 1000), -1);
    EXPECT_FALSE(fft.IsRepeatedBlock(0, 1, 1, 0, 1000));
    fft.ComputeStats();
    EXPECT_EQ(fft.meanLevel, 0);
    EXPECT_EQ(fft.centroidMean, 0);
}

// The frame's unit values must round exactly as the division and the
// window's product written out: the print depends on every bit.
TEST(WindowedUnits, RoundAsWrittenForEverySample) {
    std::vector<int16_t> samples(65536);
    std::vector<double> window(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(static_cast<int>(i) - 32768);
        window[i] = 0.5 - 0.5 * std::cos(0.001 * static_cast<double>(i));
    }
    for (const int windowed : {0, 40000, 65536}) {
        std::vector<double> out(samples.size());
        windowedUnits(samples.data(), window.data(), windowed, static_cast<int>(samples.size()),
                      out.data());
        int differ = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const volatile double unit = samples[i] / 32767.0;
            const double expected = static_cast<int>(i) < windowed ? unit * window[i] : unit;
            differ += std::memcmp(&expected, &out[i], sizeof expected) != 0;
        }
        EXPECT_EQ(differ, 0) << "windowed " << windowed;
    }
}

// Spectra that keep only their low bins give the band measures below their
// top the values of whole rows, in a matrix of that width; a band past the
// top is refused, and the next Compute lays out whole rows again.
TEST(SpectralMeasuresTest, LowBinsAloneGiveTheLowBandsMeasures) {
    const int rate = 22050;
    SignalObj signal;
    signal.CreateBuffer(3 * rate, rate, false);
    for (int i = 0; i < signal.frames; ++i) {
        const double t = double(i) / rate;
        // A 110 Hz tone pulsed four times a second, and a high one.
        const double pulse = std::fmod(t, 0.25) < 0.08 ? 1.0 : 0.1;
        signal.data[i] = static_cast<int16_t>(9000 * pulse * std::sin(2 * M_PI * 110 * t) +
                                              3000 * std::sin(2 * M_PI * 3000 * t));
    }
    auto prepared = [&](FFTObj& fft) {
        fft.SetSignal(&signal);
        fft.SetFFTSize(2048, 0);
        fft.windowType = 2;
    };
    FFTObj whole, low;
    prepared(whole);
    prepared(low);
    whole.Compute(0.75);
    low.ComputeLowBins(0.75, 200);
    ASSERT_EQ(low.frames, whole.frames);
    ASSERT_EQ(low.SpectrumBins(), whole.valuesPerFrame);
    EXPECT_EQ(low.valuesPerFrame, 19); // the bins through 200 Hz, of 10.75 Hz
    for (int k = 0; k < low.frames; ++k)
        ASSERT_EQ(std::memcmp(low.Frame(k), whole.Frame(k), sizeof(float) * 19), 0) << k;
    for (const auto& band : {std::pair<double, double>{50, 200}, {0, 120}, {180, 200}}) {
        SCOPED_TRACE(band.first);
        EXPECT_EQ(low.StrongCounts(band.first, band.second, 0.01),
                  whole.StrongCounts(band.first, band.second, 0.01));
        for (double start : {0.0, 500.0, 1234.0}) {
            EXPECT_EQ(low.BandLevel(start, 93, band.first, band.second, false),
                      whole.BandLevel(start, 93, band.first, band.second, false));
            double a = -1, b = -1;
            EXPECT_EQ(
                low.FindDensityChange(a, start, 70, band.first, band.second, 0.01, 0.5, true, true),
                whole.FindDensityChange(b, start, 70, band.first, band.second, 0.01, 0.5, true,
                                        true));
            EXPECT_EQ(a, b);
        }
    }
    EXPECT_THROW(low.StrongCounts(50, 400, 0.01), KivexError);
    low.Compute(0.75);
    EXPECT_EQ(low.valuesPerFrame, whole.valuesPerFrame);
    EXPECT_EQ(low.StrongCounts(50, 400, 0.01), whole.StrongCounts(50, 400, 0.01));
}
