/*
 * Builds songs sample by sample (drum loops, steady tones, noise, silence) and checks what the
 * beat tracker makes of them. PrepareBands comes first in each test that tracks or builds; after
 * it a test either sets tempo and firstBeat by hand or lets Track, TrackFallback or
 * TrackByPrediction choose them. BuildTemplates then lays the onsets onto a grid of bars and
 * leaves hit counts and strengths in the tracker, where GetBeatStats picks them up. ReleaseStorage
 * drops the bands but keeps the results. The similarity threshold lives outside the tracker, so
 * the fixture puts it back after each test.
 */
#include "analysis/rhythm/beat_tracker.h"
#include "analysis/rhythm/rhythm_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const double kPi = 3.141592653589793;
const int kRate = 22050;

// Deterministic white noise in -1..1.
struct Noise {
    // The fixed seed gives every new Noise the same sequence, so a failure repeats exactly.
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on.
    uint32_t state = 12345;
    double next() {
        state = state * 1664525u + 1013864223u;
        // Dropping the low 8 bits leaves 24, so the quotient is in 0..1 with 1 excluded, and the
        // result runs from -1 up to just below 1.
        return (state >> 8) / double(1 << 24) * 2 - 1;
    }
};

std::unique_ptr<SignalObj> makeSignal(const std::vector<double>& values, int rate) {
    auto s = std::make_unique<SignalObj>();
    s->CreateBuffer(static_cast<int>(values.size()), rate, false);
    for (size_t i = 0; i < values.size(); ++i) {
        // Overlapping hits can add up past 16 bits, and casting an out-of-range double is
        // undefined, so the clamp has to come before the cast: a sum of 40000 becomes 32767.
        const double v = std::max(-32768.0, std::min(32767.0, std::round(values[i])));
        s->data[i] = static_cast<int16_t>(v);
    }
    return s;
}

// A rock beat: kick on 1 and 3 (and the "and" of 3), snare on 2 and 4,
// closed hi-hat on every eighth.
std::unique_ptr<SignalObj> drumLoop(double bpm, double seconds) {
    const int n = static_cast<int>(seconds * kRate);
    std::vector<double> x(n, 0.0);
    Noise noise;
    const double beat = 60.0 / bpm;
    // The phase is accumulated step by step because the pitch changes on the way; sin(2 * pi * f *
    // t) with a moving f would give the wrong frequency. The pitch starts at 180 Hz and is near 98
    // Hz after 30 ms. A hit that runs past the end of the song is cut off.
    auto addKick = [&](double at) {
        const int start = static_cast<int>(at * kRate);
        double phase = 0;
        for (int i = 0; i < kRate / 5 && start + i < n; ++i) {
            const double t = double(i) / kRate;
            const double f = 50 + 130 * std::exp(-t / 0.03); // pitch drop 180 -> 50 Hz
            phase += 2 * kPi * f / kRate;
            x[start + i] += 24000 * std::exp(-t / 0.08) * std::sin(phase);
        }
    };
    // All hits draw from the one captured generator, so each gets different noise, and changing
    // the order of the calls changes the samples. The bright form subtracts neighbours and can
    // therefore reach twice the given amplitude.
    auto addNoise = [&](double at, double amplitude, double decay, double length, bool bright) {
        const int start = static_cast<int>(at * kRate);
        double previous = 0;
        for (int i = 0; i < int(length * kRate) && start + i < n; ++i) {
            const double t = double(i) / kRate;
            const double w = noise.next();
            const double v = bright ? w - previous : w; // a difference is brighter
            previous = w;
            x[start + i] += amplitude * std::exp(-t / decay) * v;
        }
    };
    // Stopping after four decay times keeps the cut small: e^-4 is about 0.018, so a ring of 16000
    // has fallen to roughly 290.
    auto addRing = [&](double at, double hz, double amplitude, double decay) {
        const int start = static_cast<int>(at * kRate);
        for (int i = 0; i < int(4 * decay * kRate) && start + i < n; ++i) {
            const double t = double(i) / kRate;
            x[start + i] += amplitude * std::exp(-t / decay) * std::sin(2 * kPi * hz * t);
        }
    };
    // At 120 BPM a beat lasts 0.5 s, so the first bar has kicks at 0, 1.0 and 1.25 s and snares at
    // 0.5 and 1.5 s.
    for (int b = 0; b * beat < seconds; ++b) {
        const double at = b * beat;
        const int inBar = b % 4;
        if (inBar == 0 || inBar == 2) addKick(at);
        if (inBar == 2) addKick(at + beat / 2);
        if (inBar == 1 || inBar == 3) {
            addNoise(at, 9000, 0.05, 0.15, false);
            addRing(at, 2000, 16000, 0.03);
        }
        addNoise(at, 3500, 0.012, 0.05, true);
        addNoise(at + beat / 2, 3500, 0.012, 0.05, true);
    }
    return makeSignal(x, kRate);
}

std::unique_ptr<SignalObj> tone(double hz, double seconds, double amplitude) {
    const int n = static_cast<int>(seconds * kRate);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2 * kPi * hz * i / kRate);
    return makeSignal(x, kRate);
}

class BeatTrackerTest : public ::testing::Test {
protected:
    // The threshold is shared by all tests in the program; without this a test that left another
    // value behind would change the results of those after it.
    void TearDown() override { rhythmSimilarityThreshold = 1.1; }
};

} // namespace

TEST_F(BeatTrackerTest, ConstructedDefaults) {
    BeatTracker t;
    EXPECT_EQ(t.tempo, 120);
    EXPECT_EQ(t.firstBeat, 0);
    EXPECT_EQ(t.beatsPerBar, 4);
    EXPECT_EQ(t.lowestTempo, 40);
    EXPECT_EQ(t.highestTempo, 190);
    EXPECT_EQ(t.onsetRatio, 1.6);
    EXPECT_EQ(t.onsetWindow, 16);
    EXPECT_EQ(t.lowMagnitude, 0.006);
    EXPECT_FALSE(t.fallback);
    EXPECT_EQ(t.lowBand, nullptr);
    EXPECT_EQ(t.spareBand, nullptr);
    EXPECT_EQ(t.highBand, nullptr);
}

// Bars of the grid, and the per-bar statistics, for songs that hold no bar,
// part of one, or several.
TEST_F(BeatTrackerTest, TemplateBarsAndStatistics) {
    struct Case {
        double seconds;
        double tempo;
        int firstBeat;
        size_t barsAdded;
        int bars; // whole bars of the song at that tempo
    };
    // A bar at 120 BPM lasts 4 * 60000 / 120 = 2000 ms. A template is added for every bar that
    // overlaps the song, even in part, while the last column counts whole bars from the song
    // length alone. A phase of -30 thus gives bars at -30, 1970 and 3970, and 10 s at 60 BPM gives
    // three templates but two whole bars.
    const std::vector<Case> cases = {
        {4.0, 0, 151, 0, 0},    // tempo 0 builds nothing
        {4.0, 120, 5000, 0, 2}, // song shorter than the first beat
        {1.5, 120, 0, 1, 0},    // shorter than one bar: one template, zero bars
        {4.0, 120, 151, 2, 2},  // bars from 151 and 2151
        {4.0, 120, -30, 3, 2},  // a phase before the start adds a bar
        {10.0, 60, 0, 3, 2},    // 4000 ms bars
    };
    for (const Case& c : cases) {
        auto part = tone(1000, c.seconds, 8000);
        BeatTracker t;
        t.PrepareBands(*part);
        t.tempo = c.tempo;
        t.firstBeat = c.firstBeat;
        RhythmTemplateSet set;
        set.Reset();
        // Values no build of a steady tone would produce, to show which counters get written:
        // source 0 must overwrite the 7 and leave the 9 alone. The 9 then also feeds the
        // statistics below.
        t.lowHits = 7;
        t.highHits = 9;
        t.BuildTemplates(set, 0);
        EXPECT_EQ(set.bars.size(), c.barsAdded) << c.seconds << " " << c.tempo;
        EXPECT_EQ(t.Bars(), c.bars);
        if (c.tempo != 0) {
            // A steady tone has no low-band peaks.
            EXPECT_EQ(t.lowHits, 0);
            EXPECT_EQ(t.lowStrength, 0);
            EXPECT_EQ(t.highHits, 9); // source 0 counts only the low band
        }
        const BeatStats stats = t.GetBeatStats();
        // A song without a whole bar must report zero per bar, not the result of a division by
        // zero.
        if (c.bars == 0) {
            EXPECT_EQ(stats.highPerBar, 0);
            EXPECT_EQ(stats.lowPerBar, 0);
        } else {
            EXPECT_DOUBLE_EQ(stats.highPerBar, double(t.highHits) / c.bars);
        }
        // The rate per second depends on the song length and not on the bars, so it holds in the
        // zero-bar cases too: 9 hits in 4 s give 2.25.
        EXPECT_DOUBLE_EQ(stats.highPerSecond, t.highHits * 1000.0 / (c.seconds * 1000));
    }
}

TEST_F(BeatTrackerTest, TemplatesMarkTheBeatsOfADrumLoop) {
    auto song = drumLoop(120, 8.0);
    BeatTracker t;
    t.PrepareBands(*song);
    t.PrepareLowSpectra();
    t.PrepareHighSpectra();
    t.tempo = 120;
    t.firstBeat = 0;
    struct Case {
        int source;
        bool lowCounted, highCounted;
    };
    // Sources 0 and 6 fill the low counters, 1 and 5 the high ones, and 4 both. The spectra have
    // to be prepared above for the spectral sources among them.
    for (Case c : {Case{0, true, false}, Case{1, false, true}, Case{5, false, true},
                   Case{6, true, false}, Case{4, true, true}}) {
        // A count is never negative, so a value still below zero afterwards means that the source
        // did not touch that counter.
        t.lowHits = t.highHits = -1;
        RhythmTemplateSet set;
        set.Reset();
        t.BuildTemplates(set, c.source);
        ASSERT_EQ(set.bars.size(), 4u) << c.source;
        EXPECT_EQ(t.lowHits >= 0, c.lowCounted) << c.source;
        EXPECT_EQ(t.highHits >= 0, c.highCounted) << c.source;
        for (const RhythmTemplate& bar : set.bars) {
            EXPECT_EQ(bar.barLength, 2000);
            // Step 1 begins 2000 / 16 = 125 ms into the bar, while the 200 ms kick is still
            // decaying. A mark here would mean its tail was taken for a new hit.
            EXPECT_EQ(bar.GetCell(1, 0, 0), 0.0) << c.source; // no kick a sixteenth in
            // Four beats of four sixteenths use steps 0 to 15; the rest of the grid must stay
            // empty in both rows.
            for (int step = 16; step < 32; ++step)
                EXPECT_EQ(bar.GetCell(step, 0, 0) + bar.GetCell(step, 1, 0), 0.0);
        }
        if (c.lowCounted) {
            EXPECT_GT(t.lowHits, 0) << c.source;
        }
        if (c.highCounted) {
            EXPECT_GT(t.highHits, 0) << c.source;
        }
        EXPECT_GE(t.lowStrength, 0);
        EXPECT_LE(t.lowStrength, 1);
    }
}

TEST_F(BeatTrackerTest, SpectralOnsetsNeedAStopLevel) {
    auto song = drumLoop(120, 4.0);
    BeatTracker t;
    t.PrepareBands(*song);
    t.PrepareLowSpectra();
    t.PrepareHighSpectra();
    struct Case {
        double lowMagnitude, lowDensity, highDensity;
        bool lowFound, highFound;
    };
    // The low band needs both a magnitude and a density above zero, the high band just its
    // density. So a zero magnitude silences the low search alone, and zero densities silence both.
    for (Case c : {Case{0.007, 0.8, 0.09, true, true}, Case{0, 0.8, 0.09, false, true},
                   Case{0.007, 0, 0, false, false}}) {
        t.lowMagnitude = c.lowMagnitude;
        t.lowDensity = c.lowDensity;
        t.highDensity = c.highDensity;
        // The searches are called directly here, so no tempo or grid plays a part, and fresh lists
        // keep the cases apart.
        OnsetList low, high;
        t.FindLowSpectralOnsets(t.lowSpectra, low);
        t.FindHighSpectralOnsets(t.highSpectra, high);
        EXPECT_EQ(!low.empty(), c.lowFound) << c.lowMagnitude << " " << c.lowDensity;
        EXPECT_EQ(!high.empty(), c.highFound) << c.highDensity;
        // Onset times must strictly rise, with no two at the same time. Starting at 1 also makes
        // an empty list pass without indexing it.
        for (size_t i = 1; i < low.size(); ++i)
            EXPECT_GT(low[i].time, low[i - 1].time);
        for (const Onset& o : high)
            EXPECT_GT(o.strength, c.highDensity);
    }
}

// The crossings a tracking built are handed over once; an onset search
// reading them finds what a search of its own finds in the same samples.
TEST_F(BeatTrackerTest, HandsOverTheSongCrossings) {
    auto song = drumLoop(120, 20.0);
    BeatTracker t;
    t.PrepareBands(*song);
    ASSERT_TRUE(t.Track());
    const std::unique_ptr<SignalCrossings> crossings = t.TakeSongCrossings();
    ASSERT_NE(crossings, nullptr);
    // The first call moved ownership to the test, so the tracker has nothing left to give.
    EXPECT_EQ(t.TakeSongCrossings(), nullptr);
    RMSObj shared, own;
    // Both objects get the same samples and settings, so a difference in their onsets can come
    // only from the crossings. The song has to outlive them.
    for (RMSObj* r : {&shared, &own}) {
        r->SetSignal(song.get());
        r->Compute(60, 0, 0);
    }
    shared.FindOnsets(*crossings);
    own.FindOnsets();
    // Without this check two empty lists would compare as equal and the test would prove nothing.
    ASSERT_FALSE(own.onsets.empty());
    ASSERT_EQ(shared.onsets.size(), own.onsets.size());
    for (size_t i = 0; i < own.onsets.size(); ++i) {
        EXPECT_EQ(shared.onsets[i].time, own.onsets[i].time) << i;
        EXPECT_EQ(shared.onsets[i].strength, own.onsets[i].strength) << i;
    }
}

TEST_F(BeatTrackerTest, TracksTheTempoOfDrumLoops) {
    for (double bpm : {120.0, 100.0}) {
        auto song = drumLoop(bpm, 20.0);
        BeatTracker t;
        t.PrepareBands(*song);
        ASSERT_TRUE(t.Track()) << bpm;
        EXPECT_EQ(rhythmSimilarityThreshold, 1.1);
        // Two percent of 120 is 2.4 BPM, which is tight enough to reject half or double the tempo.
        EXPECT_NEAR(t.tempo, bpm, bpm * 0.02);
        EXPECT_FALSE(t.fallback);
        EXPECT_GT(t.peakRate, 0);
        EXPECT_GT(t.lowHits, 0);
        EXPECT_GT(t.highHits, 0);
        EXPECT_GT(t.lowStrength, 0);
        EXPECT_LE(t.lowStrength, 1);

        RhythmTemplateSet set;
        set.Reset();
        set.keepBars = true;
        set.mergeOnline = true;
        t.BuildTemplates(set, 4);
        // The grid starts at the found first beat, so partly covered bars at either end can push
        // the number of templates above the whole bars.
        EXPECT_GE(set.bars.size(), size_t(t.Bars()));
        BeatResult r;
        t.ExportResult(r);
        EXPECT_EQ(r.tempo, t.tempo);
        EXPECT_EQ(r.firstBeat, t.firstBeat);
        EXPECT_EQ(r.lowSpectral, t.lowSpectral);
        EXPECT_EQ(r.onsetWindow, t.onsetWindow);

        t.ReleaseStorage();
        EXPECT_EQ(t.lowBand, nullptr);
        EXPECT_EQ(t.highBand, nullptr);
        EXPECT_EQ(t.lowSpectra.spectra(), nullptr);
        // Results stay; building again finds no hits but does not fail.
        set.Reset();
        t.BuildTemplates(set, 4);
        EXPECT_EQ(t.lowHits + t.highHits, 0);
    }
}

// Without low-band hits the search gives up; the fallback always sets a tempo.
TEST_F(BeatTrackerTest, UnsuitableSongsFallBack) {
    struct Case {
        const char* name;
        std::unique_ptr<SignalObj> song;
    };
    // Each case owns its song through a unique_ptr and so cannot be copied, which rules out an
    // initializer list; the cases are moved in one at a time.
    std::vector<Case> cases;
    cases.push_back({"tone", tone(1000, 12.0, 12000)});
    {
        Noise n;
        std::vector<double> x(12 * kRate);
        for (double& v : x)
            v = 6000 * n.next();
        cases.push_back({"noise", makeSignal(x, kRate)});
    }
    cases.push_back({"silence", makeSignal(std::vector<double>(5 * kRate, 0.0), kRate)});
    {
        // A steady beat whose kick is a plain 40 Hz sine: it never fills the
        // 50-200 Hz band densely enough for a low spectral hit.
        std::vector<double> x(12 * kRate, 0.0);
        // A burst starts every 11025 samples, or 0.5 s, and lasts 2205, which is exactly four
        // cycles of 40 Hz. It therefore ends near a zero crossing, without a click that would
        // spread into higher bands.
        for (int start = 0; start < int(x.size()); start += kRate / 2)
            for (int i = 0; i < kRate / 10 && start + i < int(x.size()); ++i)
                x[start + i] = 20000 * std::sin(2 * kPi * 40 * i / kRate);
        cases.push_back({"sine kicks", makeSignal(x, kRate)});
    }
    for (Case& c : cases) {
        BeatTracker t;
        t.PrepareBands(*c.song);
        EXPECT_FALSE(t.Track()) << c.name;
        // The fallback runs on the tracker whose search just failed, using the bands already
        // prepared.
        t.TrackFallback();
        EXPECT_TRUE(t.fallback) << c.name;
        EXPECT_TRUE(std::isfinite(t.tempo)) << c.name;
        EXPECT_GE(t.tempo, t.lowestTempo) << c.name;
        // The fallback may go above highestTempo, but by no more than a factor of two: 380 with
        // the default of 190.
        EXPECT_LE(t.tempo, 2.0 * t.highestTempo) << c.name;
        t.ReleaseStorage();
    }
}

TEST_F(BeatTrackerTest, TinySignalsDoNotFail) {
    // Even 3000 samples last only 136 ms, far less than a bar, and 0 samples give a length of
    // zero, so the finite checks below catch any division by bars or by duration.
    for (int samples : {0, 1, 100, 3000}) {
        auto song = makeSignal(std::vector<double>(samples, 1000.0), kRate);
        BeatTracker t;
        t.PrepareBands(*song);
        EXPECT_FALSE(t.Track()) << samples;
        t.TrackFallback();
        EXPECT_TRUE(t.fallback);
        RhythmTemplateSet set;
        set.Reset();
        t.BuildTemplates(set, 4);
        const BeatStats stats = t.GetBeatStats();
        EXPECT_TRUE(std::isfinite(stats.lowPerBar) && std::isfinite(stats.lowPerSecond));
    }
}

// The prediction tracker finds the tempo of drum loops long enough to hold
// a few dozen events, and marks its result as a fallback.
TEST_F(BeatTrackerTest, PredictionTrackerFindsTheTempoOfDrumLoops) {
    for (double bpm : {120.0, 100.0}) {
        auto song = drumLoop(bpm, 20.0);
        BeatTracker t;
        t.PrepareBands(*song);
        t.TrackByPrediction();
        EXPECT_TRUE(t.fallback) << bpm;
        // At 100 BPM the loop holds 34 beats with a hi-hat on each half beat as well, so more than
        // 20 events is a modest demand.
        EXPECT_GT(t.predictionOnsets, 20) << bpm;
        EXPECT_GT(t.predictionScore, 0) << bpm;
        EXPECT_NEAR(t.tempo, bpm, bpm * 0.02);
        EXPECT_EQ(t.beatsPerBar, 4);
    }
}
