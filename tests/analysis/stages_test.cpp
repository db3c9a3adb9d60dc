#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "analysis/signal/spectral_measures.h"
#include "analysis/song/glide_stage.h"
#include "analysis/song/pitch_stage.h"
#include "analysis/song/repeat_stage.h"
#include "analysis/song/song_obj.h"
#include "analysis/song/variety_stage.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kRate = 22050;

// Deterministic noise in -1..1.
struct Noise {
    explicit Noise(uint32_t seed = 12345) : state(seed) {}
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 23) - 1.0;
    }
};

// A mono song of `seconds` whose sample i is f(i) in -1..1.
void fill(SongObj& song, double seconds, const std::function<double(int)>& f) {
    const int n = static_cast<int>(seconds * kRate);
    song.CreateBuffer(n, kRate, false);
    for (int i = 0; i < n; ++i)
        song.data[i] =
            static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, f(i))) * 32767));
}

std::function<double(int)> tone(double hz, double amp = 0.5) {
    return [=](int i) { return amp * std::sin(2 * kPi * hz * i / kRate); };
}

TEST(RepeatStageTest, Thresholds) {
    const struct {
        float level;
        double threshold;
    } similarity[] = {
        {0, 0.00035},   {1099.5f, 0.00035}, {1100, 0.0005}, {2499, 0.0005},
        {2500, 0.0007}, {3199, 0.0007},     {3200, 0.001},  {3999, 0.001},
        {4000, 0.0012}, {5500, 0.0018},     {7000, 0.0024},
    };
    for (const auto& c : similarity)
        EXPECT_NEAR(repeatSimilarityThreshold(c.level), c.threshold, 1e-15) << c.level;
    EXPECT_TRUE(std::isnan(repeatSimilarityThreshold(std::numeric_limits<float>::quiet_NaN())));

    const struct {
        double level;
        double threshold;
    } block[] = {
        {0, 0.000096},
        {499.9, 0.000096},
        {500, 0.00012800000000000002},
        {620, 0.000224},
        {720, 0.00032},
        {820, 0.000384},
        {920, 0.00043200000000000004},
        {1100, 0.00064},
        {2000, 0.00072},
        {2500, 0.0008800000000000001},
        {4350, 0.0009599999999999999},
        {5000, 0.00112},
        {5500, 0.00128},
        {6000, 0.00144},
        {6999, 0.00144},
        {7000, 0.0016},
        {32767, 0.0016},
    };
    for (const auto& c : block)
        EXPECT_EQ(repeatBlockThreshold(c.level), c.threshold) << c.level;
}

// At 120 BPM the 2048-point spectra step by 1378 samples (overlap from the
// tempo); a noise bar of 32 steps repeats frame for frame.
TEST(RepeatStageTest, RepeatedBarsAndSkippedShortLags) {
    struct Case {
        int periodFrames; // 0: no repetition
        bool repeats;
    };
    const Case cases[] = {{32, true}, {0, false}, {27, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodFrames);
        std::vector<double> bar;
        Noise noise;
        const int period = c.periodFrames * 1378;
        for (int i = 0; i < period; ++i)
            bar.push_back(0.3 * noise.next());
        SongObj song;
        fill(song, 16, [&](int i) { return period > 0 ? bar[i % period] : 0.3 * noise.next(); });
        song.beatTracker.tempo = 120;
        song.BeatDone = true;
        song.AnalyzeRepeat();
        EXPECT_TRUE(song.RepeatDone);
        if (c.repeats) {
            EXPECT_GT(song.repeatedShare, 70);
            EXPECT_LE(song.repeatedShare, 100);
            EXPECT_GE(song.repeatedPassages, 4);
        } else {
            // A lag of 27 steps (1.69 s) is shorter than a bar less two frames.
            EXPECT_EQ(song.repeatedShare, 0);
            EXPECT_EQ(song.repeatedPassages, 0);
        }
    }
}

TEST(RepeatStageTest, SongShorterThanOneFrame) {
    SongObj song;
    fill(song, 0.01, tone(440));
    song.beatTracker.tempo = 120;
    song.BeatDone = true;
    song.AnalyzeRepeat();
    EXPECT_TRUE(song.RepeatDone);
    EXPECT_EQ(song.repeatedShare, 0);
    EXPECT_EQ(song.repeatedPassages, 0);
}

std::vector<BandChange> changesAt(std::initializer_list<std::pair<double, int>> groups,
                                  int perBand = 1, double drop = 5) {
    std::vector<BandChange> out;
    int index = 0;
    for (const auto& [time, count] : groups)
        for (int i = 0; i < count; ++i, ++index)
            out.push_back({time, index / perBand, drop});
    return out;
}

TEST(VarietyStageTest, GridTakesTheLatestChangesFirst) {
    // Latest first: the grid only sees the neighbourhood of the latest change
    // and counts every change after it.
    const std::vector<BandChange> latestFirst = changesAt({{100000, 36}, {40000, 36}});
    const std::vector<GridEntry> grid = changeGrid(latestFirst, 120000);
    ASSERT_EQ(grid.size(), 3u);
    const double times[] = {99000, 99500, 100000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(grid[i].time, times[i]);
        EXPECT_EQ(grid[i].count, 72);
    }
    const ChangeSections s = changeSections(latestFirst, grid);
    EXPECT_EQ(s.sections, 1);
    EXPECT_EQ(s.inCluster, 72);
    EXPECT_DOUBLE_EQ(s.sumDrops, 360);

    EXPECT_TRUE(changeGrid({}, 120000).empty());
    EXPECT_TRUE(changeGrid(latestFirst, 1000).empty());
}

TEST(VarietyStageTest, ValuesFromChanges) {
    struct Case {
        std::vector<BandChange> changes;
        double dur;
        int skipped;
        double section, band;
    };
    const Case cases[] = {
        // 42 changes at one time, three in each of 14 bands; T10 = 12, M = 2,
        // 300 bands: (1/12)(42/3600 x 10000)(210/18000), 42/7200 x 14 x 5.
        {changesAt({{50000, 42}}, 3), 120000, 100, 0.11342592592592593, 0.40833333333333333},
        // 35 changes make no section; the bands still count.
        {changesAt({{50000, 35}}, 5), 120000, 100, 0, 35.0 / 7200 * 7 * 5},
        // A first change 9 s or less into the song starts no section.
        {changesAt({{8000, 40}}, 40), 120000, 100, 0, 40.0 / 7200 * 1 * 5},
        {{}, 120000, 100, 0, 0},
        {changesAt({{50000, 42}}), 9999, 100, 0, 0},   // under 10 s
        {changesAt({{50000, 42}}), 120000, 400, 0, 0}, // no band left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.changes.size() << " changes, " << c.dur << " ms");
        double section = -1, band = -1;
        varietyFromChanges(c.changes, c.dur, c.skipped, section, band);
        EXPECT_NEAR(section, c.section, 1e-12);
        EXPECT_NEAR(band, c.band, 1e-12);
    }
}

TEST(VarietyStageTest, ShortOrBrieflySoundingSongsHaveNoVariety) {
    struct Case {
        double seconds;
        double soundUntil; // s
    };
    const Case cases[] = {{9.5, 9.5}, {40, 20}};
    for (const Case& c : cases) {
        SongObj song;
        Noise noise;
        fill(song, c.seconds,
             [&](int i) { return i < c.soundUntil * kRate ? 0.4 * noise.next() : 0; });
        song.sectionChangeVariety = song.bandChangeVariety = 7;
        song.AnalyzeVariety();
        EXPECT_TRUE(song.VarietyDone);
        EXPECT_EQ(song.sectionChangeVariety, 0) << c.seconds;
        EXPECT_EQ(song.bandChangeVariety, 0) << c.seconds;
    }
}

TEST(VarietyStageTest, LevelChangesInEveryBand) {
    struct Case {
        bool changes;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SongObj song;
        Noise noise;
        // Noise 20 dB louder from 20 s to 40 s of a minute, or steady.
        fill(song, 60, [&](int i) {
            const bool loud = c.changes && i >= 20 * kRate && i < 40 * kRate;
            return (loud ? 0.5 : 0.05) * noise.next();
        });
        song.AnalyzeVariety();
        EXPECT_TRUE(song.VarietyDone);
        if (c.changes) {
            EXPECT_GT(song.sectionChangeVariety, 0);
            EXPECT_GT(song.bandChangeVariety, 0);
        } else {
            EXPECT_EQ(song.sectionChangeVariety, 0);
            EXPECT_EQ(song.bandChangeVariety, 0);
        }
    }
}

TEST(SaturationStageTest, ThinAndDensePassages) {
    {
        // The 2100-2600 Hz band stays thin: one passage from start to end.
        SongObj song;
        fill(song, 12, tone(440));
        densityAccumulatorSum = 5;
        densityAccumulatorCount = 3;
        song.AnalyzeSaturation();
        EXPECT_TRUE(song.SaturationDone);
        EXPECT_EQ(song.denseTimeShare, 0);
        EXPECT_EQ(song.densePassageDensity, 0);
        EXPECT_LT(song.densePassagePeak, 0.5);
        EXPECT_EQ(song.upperBandDensity, 0);
        EXPECT_GT(song.broadbandDensity, 0);
    }
    {
        // Loud noise in the second half fills the band.
        SongObj song;
        Noise noise;
        fill(song, 20, [&](int i) { return i < 10 * kRate ? tone(440)(i) : 0.9 * noise.next(); });
        song.AnalyzeSaturation();
        EXPECT_TRUE(song.SaturationDone);
        EXPECT_NEAR(song.denseTimeShare, 0.5, 0.1);
        EXPECT_GT(song.densePassageDensity, 0.5);
        EXPECT_GT(song.densePassagePeak, 0.5);
        EXPECT_GT(song.upperBandDensity, 0.2);
        EXPECT_GE(song.passageLabels.size(), 1u);
    }
}

TEST(GlideStageTest, GlideBounds) {
    struct Case {
        int first, last;
        float length, freq;
        bool glide;
    };
    const Case cases[] = {
        {40, 43, 200, 500, true},     {40, 42, 200, 500, false},    {43, 40, 200, 500, true},
        {40, 44, 400, 500, true},  // the upper length bound is inclusive
        {40, 44, 100, 500, false}, // the lower one is not
        {40, 44, 400.5f, 500, false}, {40, 44, 200, 200, false},    {40, 44, 200, 1700, false},
        {40, 44, 200, 200.5f, true},  {40, 44, 200, 1699.5f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isGlide(c.first, c.last, c.length, c.freq, 200, 1700, 100, 400), c.glide)
            << c.first << "-" << c.last << ", " << c.length << " ms, " << c.freq << " Hz";
}

TEST(GlideStageTest, Chains) {
    struct Case {
        std::vector<GlideRecord> glides;
        int chains;
    };
    const Case cases[] = {
        {{}, 0},
        {{{0, 40}}, 0},
        {{{0, 40}, {100, 44}}, 1},            // a chain of two ending the list
        {{{0, 40}, {100, 44}, {160, 47}}, 1}, // counted when the third lies 160 ms on
        {{{0, 40}, {100, 44}, {140, 47}}, 1}, // three in one chain
        {{{0, 40}, {100, 45}}, 0},            // 5 semitones up is no chain step
        {{{0, 40}, {100, 35}}, 1},            // 5 down is
        {{{0, 40}, {150, 44}}, 0},            // 150 ms is too late
        {{{0, 40}, {100, 44}, {400, 60}, {450, 72}}, 2},
        {{{0, 40}, {100, 41}, {120, 45}}, 1}, // a broken chain restarts at its last glide
    };
    for (const Case& c : cases)
        EXPECT_EQ(countGlideChains(c.glides), c.chains) << c.glides.size() << " glides";
}

// Sine sweeps separated by silence: exponential from f0 to f1 over `ms`.
std::function<double(int)> sweeps(double f0, double f1, double ms, double everyMs) {
    return [=](int i) {
        const double t = std::fmod(i * 1000.0 / kRate, everyMs);
        if (t >= ms) return 0.0;
        const double k = std::log(f1 / f0) / (ms / 1000);
        const double phase = 2 * kPi * f0 * (std::exp(k * t / 1000) - 1) / k;
        return 0.5 * std::sin(phase);
    };
}

TEST(GlideStageTest, SweepsAreGlidesAndToneIsNot) {
    struct Case {
        std::function<double(int)> signal;
        bool shortOnes, longOnes;
    };
    const Case cases[] = {
        // Peaks keep their bin frequency, so a glide links only where one bin
        // (21.5 Hz) is below the tolerance: above 500 Hz.
        {sweeps(700, 880, 300, 1000), true, false},   // four semitones in 300 ms
        {sweeps(600, 1200, 2000, 3000), false, true}, // an octave in 2 s
        {tone(440), false, false},
    };
    for (const Case& c : cases) {
        SongObj song;
        fill(song, 12, c.signal);
        song.AnalyzeGlides();
        EXPECT_TRUE(song.GlidesDone);
        EXPECT_EQ(song.shortGlides > 0, c.shortOnes) << song.shortGlides;
        EXPECT_EQ(song.longGlides > 0, c.longOnes) << song.longGlides;
        EXPECT_EQ(song.glideChains, song.chainCount);
    }
}

// The stage tracks once as it makes its spectra; the counts are those of
// held spectra tracked afresh for each search.
TEST(GlideStageTest, OneTrackingServesBothSearches) {
    const std::function<double(int)> signals[] = {
        sweeps(700, 880, 300, 1000),
        sweeps(600, 1200, 2000, 3000),
        [](int i) { return sweeps(700, 880, 300, 1000)(i) + sweeps(300, 600, 1500, 2500)(i); },
    };
    for (const auto& signal : signals) {
        SongObj song;
        fill(song, 12, signal);
        song.AnalyzeGlides();

        SongObj held;
        fill(held, 12, signal);
        FFTObj spectra;
        spectra.SetSignal(&held);
        spectra.SetFFTSize(1024, 0);
        spectra.windowType = 2;
        spectra.Compute(0.5);
        spectra.TrackPeaks(0.0075f, 0.043f, 0.1f, 200);
        held.CountGlides(200, 1700, 100, 400, spectra.tracker.get());
        const int shortOnes = held.glideCount;
        spectra.TrackPeaks(0.0075f, 0.043f, 0.1f, 200);
        held.CountGlides(200, 1700, 800, 4000, spectra.tracker.get());

        EXPECT_EQ(song.shortGlides, shortOnes);
        EXPECT_EQ(song.longGlides, held.glideCount);
        EXPECT_EQ(song.glideChains, held.chainCount);
    }
}

TEST(PitchStageTest, Stability) {
    struct Bin {
        int index;
        double total;
        int count;
        double weighted;
    };
    struct Case {
        std::vector<Bin> bins;
        int tracks;
        double dur;
        double stability;
    };
    const Case cases[] = {
        // Equal mean lengths (sigma 0): 100 x 1000/2000 x 0.4 x 3000 / 500 + 1.
        {{{40, 1000, 2, 0.1}, {41, 2000, 4, 0.2}, {42, 1000, 2, 0.1}}, 8, 10000, 121},
        // Mean lengths 500, 1000, 500: sigma 235.70.
        {{{40, 1000, 2, 0.1}, {41, 2000, 2, 0.2}, {42, 1000, 2, 0.1}},
         6,
         10000,
         50 * 0.4 * (3000 - 10 * std::sqrt(500000.0 / 9)) / (4000.0 / 6) + 1},
        // Every total reaches the duration: lo stays at bin 0, whose total is 0.
        {{{40, 1000, 2, 0.1}, {41, 2000, 4, 0.2}, {42, 1000, 2, 0.1}}, 8, 500, 1},
        // No three neighbouring bins with tracks.
        {{{40, 1000, 2, 0.1}, {42, 1000, 2, 0.1}}, 4, 10000, 0},
        {{}, 0, 10000, 0},
    };
    for (const Case& c : cases) {
        PitchHistogram h;
        for (const Bin& b : c.bins)
            h[b.index] = {b.total, b.count, b.weighted};
        EXPECT_NEAR(pitchStabilityFrom(h, c.tracks, c.dur), c.stability, 1e-9)
            << c.bins.size() << " bins, " << c.dur << " ms";
    }
}

TEST(PitchStageTest, MainPitchWeightAndNormalisation) {
    PitchHistogram h;
    h[50] = {3000, 3, 0.2};
    h[60] = {1000, 1, 0.1};
    // (0.2 + 0.05) x (4000 / 4) x (3500 / 10000)
    EXPECT_DOUBLE_EQ(mainPitchWeightFrom(h, 4, 10000), 87.5);
    EXPECT_EQ(mainPitchWeightFrom(h, 0, 10000), 0);
    h[40] = {3000, 1, 1.0}; // equal totals: the lower bin is the main one
    EXPECT_DOUBLE_EQ(mainPitchWeightFrom(h, 5, 10000), (1.0 + 0.1) * (6000.0 / 4) * 0.45);
    EXPECT_EQ(mainPitchWeightFrom(PitchHistogram{}, 3, 10000), 0);

    PitchHistogram n;
    n[1] = {100, 1, 8};
    n[2] = {100, 1, 8};
    n[3] = {0, 0, 8};
    normalizePitchHistogram(n, 2, 125, 25);
    EXPECT_EQ(n[1].weighted, 8); // outside the range
    EXPECT_EQ(n[2].weighted, 2); // 8 / (100 / 25)
    EXPECT_EQ(n[3].weighted, 8); // no length
}

TEST(PitchStageTest, Tones) {
    struct Case {
        std::function<double(int)> signal;
        bool stable, weighted;
    };
    const Case cases[] = {
        // Below both pitch ranges: nothing qualifies.
        {tone(50), false, false},
        // One note: no three neighbouring bins, but a main pitch.
        {tone(440), false, true},
        // Three neighbouring semitones.
        {[](int i) { return tone(440, 0.3)(i) + tone(466.16, 0.3)(i) + tone(493.88, 0.3)(i); },
         true, true},
    };
    for (const Case& c : cases) {
        SongObj song;
        fill(song, 10, c.signal);
        song.AnalyzeConstantPitch();
        EXPECT_TRUE(song.ConstantPitchDone);
        EXPECT_EQ(song.pitchStability != 0, c.stable) << song.pitchStability;
        EXPECT_TRUE(std::isfinite(song.pitchStability));
        EXPECT_EQ(song.mainPitchWeight > 0, c.weighted) << song.mainPitchWeight;
    }
}

} // namespace
