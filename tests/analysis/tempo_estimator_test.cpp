#include "analysis/rhythm/beat_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// An envelope of 10 ms frames at level 1 (active) with loud frames at the
// given times, over a song of `durationMs` (a silent 1000 Hz signal: one
// sample per ms).
struct BarFixture {
    std::unique_ptr<SignalObj> song = std::make_unique<SignalObj>();
    RMSObj envelope;
    BeatTracker tracker;

    BarFixture(double durationMs, const std::vector<double>& loudMs, float floor = 1.0f) {
        const int n = static_cast<int>(durationMs);
        song->CreateBuffer(n, 1000, false);
        std::fill(song->data, song->data + n, int16_t{0});
        const int frames = n / 10;
        envelope.SetSize(1, frames);
        envelope.period = 10;
        std::fill(envelope.data, envelope.data + frames, floor);
        envelope.envelope.assign(frames, 0.0f);
        for (double t : loudMs)
            envelope.data[static_cast<int>(t / 10)] = 1000;
        tracker.song = song.get();
        tracker.barTolerance = 50;
        tracker.allowedMisses = 1;
    }
};

BarRegion region(bool regular, int count, int bars = 0) {
    BarRegion r;
    r.regular = regular;
    r.count = count;
    r.bars.assign(bars, BarWindow{0, 120});
    return r;
}

std::vector<double> every(double first, double step, double last) {
    std::vector<double> v;
    for (double t = first; t <= last; t += step)
        v.push_back(t);
    return v;
}

std::vector<Onset> onsetsAt(const std::vector<double>& times,
                            const std::vector<double>& strengths = {}) {
    std::vector<Onset> v;
    for (size_t i = 0; i < times.size(); ++i)
        v.push_back({times[i], i < strengths.size() ? strengths[i] : 1.0});
    return v;
}

} // namespace

TEST(TempoEstimatorTest, ScoreOfBarRegions) {
    struct Case {
        BarRegionList regions;
        int64_t score;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{region(true, 20, 20), region(false, 3)}, 3999},
        {{region(false, 7)}, 0},
        {{region(false, 1), region(true, 3, 3), region(false, 2), region(true, 2, 2)}, 128},
        {{region(true, 20000, 0)}, 4000000000LL}, // wider than int32
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatTracker::ScoreBarRegions(c.regions), c.score) << c.regions.size();
}

// The bar walk at 120 bpm (2000 ms bars) over layouts of loud frames.
TEST(TempoEstimatorTest, BarWalkRegions) {
    struct Expected {
        bool regular;
        int count;
        std::vector<double> barTempos;
    };
    struct Case {
        const char* name;
        std::vector<double> loud;
        float floor;
        std::vector<Expected> regions;
    };
    const std::vector<double> seven(7, 120.0);
    const std::vector<Case> cases = {
        // The first window's peak is where the walk starts: not a bar yet.
        {"regular run", every(0, 2000, 14000), 1.0f, {{false, 1, {}}, {true, 7, seven}}},
        // One late bar is kept as a missed bar and the run goes on.
        {"one miss",
         {0, 2000, 4000, 6000, 9000, 11000, 13000, 15000},
         1.0f,
         {{false, 1, {}}, {true, 7, {120, 120, 120, -1, 120, 120, 120}}}},
        // A second miss in a row ends the run.
        {"two misses",
         {0, 2000, 4000, 6000, 9000, 10500, 12500, 14500},
         1.0f,
         {{false, 1, {}}, {true, 3, {120, 120, 120}}, {false, 2, {}}, {true, 2, {120, 120}}}},
        // No active frame: the walk never starts.
        {"silent", {}, 0.0f, {{false, 0, {}}}},
    };
    for (const Case& c : cases) {
        BarFixture f(16000, c.loud, c.floor);
        const BarRegionList regions = f.tracker.FindBarRegions(120, f.envelope);
        ASSERT_EQ(regions.size(), c.regions.size()) << c.name;
        for (size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(regions[i].regular, c.regions[i].regular) << c.name << " " << i;
            EXPECT_EQ(regions[i].count, c.regions[i].count) << c.name << " " << i;
            ASSERT_EQ(regions[i].bars.size(), c.regions[i].barTempos.size()) << c.name << " " << i;
            for (size_t b = 0; b < regions[i].bars.size(); ++b)
                EXPECT_DOUBLE_EQ(regions[i].bars[b].tempo, c.regions[i].barTempos[b])
                    << c.name << " " << i << " " << b;
        }
    }
}

TEST(TempoEstimatorTest, BarWalkEndsWithoutProgress) {
    BarFixture f(16000, every(0, 2000, 14000));
    f.tracker.barTolerance = 100000; // every window counts as a bar
    const BarRegionList regions = f.tracker.FindBarRegions(1e9, f.envelope);
    EXPECT_FALSE(regions.empty());
    const BarRegionList none = f.tracker.FindBarRegions(-120, f.envelope);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].regular);
}

TEST(TempoEstimatorTest, TempoByBarsOnAClickTrack) {
    struct Case {
        double offset;
        int firstBeat;
    };
    // Silence between the clicks; a faint frame at 100 ms starts the sound.
    for (Case c : {Case{0, 0}, Case{500, 500}, Case{4500, 500}}) {
        BarFixture f(30000, every(c.offset, 2000, 29000), 0.0f);
        f.envelope.data[10] = 0.5f;
        f.tracker.TempoByBars(f.envelope);
        EXPECT_DOUBLE_EQ(f.tracker.tempo, 120) << c.offset;
        EXPECT_EQ(f.tracker.firstBeat, c.firstBeat) << c.offset;
        EXPECT_EQ(f.tracker.beatsPerBar, 4);
        EXPECT_EQ(f.tracker.allowedMisses, 0);
        EXPECT_GT(f.tracker.barSearchScore, 0);
        EXPECT_EQ(f.tracker.barSearchScore, BeatTracker::ScoreBarRegions(f.tracker.barRegions));
    }
}

TEST(TempoEstimatorTest, TempoFromOnsetIntervals) {
    struct Case {
        const char* name;
        std::vector<double> times;
        std::vector<double> strengths;
        double tempo;
        int firstBeat;
    };
    const double unchangedTempo = 77;
    const int unchangedBeat = 33;
    const std::vector<Case> cases = {
        {"none", {}, {}, unchangedTempo, unchangedBeat},
        {"one onset", {1000}, {}, unchangedTempo, unchangedBeat},
        {"interval too long", {1000, 8000}, {}, unchangedTempo, unchangedBeat},
        // 480 bpm halved twice.
        {"500 ms", {1000, 1500}, {}, 120, 1000},
        // The 900 ms bin is twice as long as the busier 500 ms one.
        {"900 then 500",
         {1000, 1900, 2800, 3700, 4200, 4700, 5200, 5700, 6200},
         {},
         240000.0 / 900 / 2,
         1000},
        // No interval starts at time 0; the strongest onset is the first beat.
        {"from zero", {0, 500, 1000}, {1, 3, 2}, 120, 500},
        // The first beat moves back by whole bars.
        {"moved back", {5000, 5500}, {}, 120, 1000},
    };
    for (const Case& c : cases) {
        RMSObj envelope;
        envelope.onsets = onsetsAt(c.times, c.strengths);
        BeatTracker t;
        t.tempo = unchangedTempo;
        t.firstBeat = unchangedBeat;
        t.TempoFromOnsets(envelope);
        EXPECT_NEAR(t.tempo, c.tempo, 1e-9) << c.name;
        EXPECT_EQ(t.firstBeat, c.firstBeat) << c.name;
        EXPECT_EQ(t.beatsPerBar, 4);
    }
}

TEST(TempoEstimatorTest, ChooseAmongThreeTempos) {
    struct Case {
        double a, b, c, r0, r1, expected;
    };
    const std::vector<Case> cases = {
        {60, 121, 180, 0, 0, 60.25}, // 180 halved, then 121 halved
        {100, 100, 100, 0, 0, 100},  // all three agree
        {100, 70, 71, 0, 0, 70.5},   // b and c agree
        {100, 70, 101, 0, 0, 100.5}, // a and c agree
        {100, 70, 85, 900, 0, 100},  // no agreement: a by r0
        {100, 70, 85, 0, 2000, 70},  // then b by r1
        {100, 70, 85, 0, 0, 85},     // else the mean
        {50, 200, 300, 0, 0, 100},   // doubled and halved once each
    };
    BeatTracker t;
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(t.ChooseTempo(c.a, c.b, c.c, c.r0, c.r1), c.expected)
            << c.a << " " << c.b << " " << c.c;
}

TEST(TempoEstimatorTest, TempoFromEventGrid) {
    struct Case {
        const char* name;
        double spacing, length;
        double tempo;
        int score;
    };
    const std::vector<Case> cases = {
        {"one per bar", 2000, 200, 120, 12 * 200},
        {"long notes halve", 2000, 600, 60, 12 * 600},
        {"short notes double", 4000, 100, 120, 12 * 100},
    };
    for (const Case& c : cases) {
        std::vector<Event> events;
        for (int k = 0; k < 12; ++k)
            events.push_back({250 + k * c.spacing, c.length, 1.0});
        BeatTracker t;
        t.TempoFromEvents(events);
        EXPECT_DOUBLE_EQ(t.tempo, c.tempo) << c.name;
        EXPECT_EQ(t.predictionScore, c.score) << c.name;
        EXPECT_EQ(t.firstBeat, 250) << c.name;
    }
    BeatTracker t;
    t.TempoFromEvents({});
    EXPECT_EQ(t.tempo, 120);
    EXPECT_EQ(t.predictionScore, 0);

    // One event of negative importance counts in neither grid count; its
    // share of sounding time is then 0, which doubles the first tempo.
    BeatTracker n;
    n.predictionScore = -1000;
    n.TempoFromEvents({{0, 100, -1.0}});
    EXPECT_EQ(n.tempo, 2 * n.lowestTempo);
    EXPECT_EQ(n.predictionScore, -50);
}
