#include "analysis/rhythm/beat_tracker.h"
#include "analysis/rhythm/rhythm_template.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

const double kPi = 3.141592653589793;
const int kRate = 22050;

// Hits of a 2 kHz ring every half beat at 120 BPM, their strengths cycling
// through `levels`, over a quiet hum: which of them count as onsets depends
// on the peak factor and the minimum rise.
std::unique_ptr<SignalObj> rings(const std::vector<double>& levels, double seconds) {
    const int n = static_cast<int>(seconds * kRate);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = 300 * std::sin(2 * kPi * 2100 * i / kRate);
    const int spacing = kRate / 4;
    for (int k = 0; k * spacing < n; ++k) {
        const double amplitude = levels[k % levels.size()];
        for (int i = 0; i < kRate / 20 && k * spacing + i < n; ++i)
            x[k * spacing + i] +=
                amplitude * std::exp(-i / (0.008 * kRate)) * std::sin(2 * kPi * 2000 * i / kRate);
    }
    auto s = std::make_unique<SignalObj>();
    s->CreateBuffer(n, kRate, false);
    for (int i = 0; i < n; ++i)
        s->data[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, x[i]))));
    return s;
}

struct Built {
    int hits;
    double strength;
    std::vector<double> cells;
};

Built build(BeatTracker& t, double peakFactor, double minimumRise) {
    t.tempo = 120;
    t.firstBeat = 0;
    t.peakFactor = peakFactor;
    t.minimumRise = minimumRise;
    RhythmTemplateSet set;
    set.Reset();
    t.BuildTemplates(set, 1);
    Built b{t.highHits, t.highStrength, {}};
    for (const RhythmTemplate& bar : set.bars)
        for (int step = 0; step < 16; ++step)
            b.cells.push_back(bar.GetCell(step, 1, 0));
    return b;
}

} // namespace

// The searches over peak factor and minimum rise share one scan of the high
// band's half-waves: every setting, in any order, builds what a tracker that
// never searched builds, and a song prepared next does not see the scan of
// the one before.
TEST(BeatSearchReuseTest, EnvelopeOnsetsFollowEverySettingAndSong) {
    auto first = rings({30000, 9000, 4000, 14000}, 8);
    auto second = rings({3000, 25000}, 8);
    const double settings[][2] = {{5.2, 6200}, {7.0, 8000}, {5.2, 12000},
                                  {2.0, 2000}, {9.0, 6200}, {5.2, 6200}};
    BeatTracker reused;
    reused.PrepareBands(*first);
    std::set<int> counts;
    for (const auto& s : settings) {
        BeatTracker fresh;
        fresh.PrepareBands(*first);
        const Built a = build(reused, s[0], s[1]);
        const Built b = build(fresh, s[0], s[1]);
        EXPECT_EQ(a.hits, b.hits) << s[0] << " " << s[1];
        EXPECT_EQ(a.strength, b.strength) << s[0] << " " << s[1];
        EXPECT_EQ(a.cells, b.cells) << s[0] << " " << s[1];
        counts.insert(a.hits);
    }
    // The settings do choose among the hits.
    EXPECT_GE(counts.size(), 3u);

    reused.PrepareBands(*second);
    BeatTracker fresh;
    fresh.PrepareBands(*second);
    const Built a = build(reused, 5.2, 6200);
    const Built b = build(fresh, 5.2, 6200);
    EXPECT_EQ(a.hits, b.hits);
    EXPECT_EQ(a.cells, b.cells);

    // After the storage is released nothing is found, as before any scan.
    reused.ReleaseStorage();
    EXPECT_EQ(build(reused, 5.2, 6200).hits, 0);
}

Built buildSpectral(BeatTracker& t, int source, double density, double magnitude) {
    t.PrepareLowSpectra();
    t.PrepareHighSpectra();
    t.tempo = 120;
    t.firstBeat = 0;
    t.lowDensity = t.highDensity = density;
    t.lowMagnitude = magnitude;
    RhythmTemplateSet set;
    set.Reset();
    t.BuildTemplates(set, source);
    Built b{source == 5 ? t.highHits : t.lowHits, source == 5 ? t.highStrength : t.lowStrength, {}};
    for (const RhythmTemplate& bar : set.bars)
        for (int step = 0; step < 16; ++step)
            b.cells.push_back(bar.GetCell(step, source == 5 ? 1 : 0, 0));
    return b;
}

// The spectral searches count each row's strong values once for all their
// trials: every density and magnitude, on either band, builds what a tracker
// that never searched builds, also after the next song is prepared.
TEST(BeatSearchReuseTest, SpectralOnsetsFollowEverySettingAndSong) {
    auto first = rings({30000, 9000, 4000, 14000}, 8);
    auto second = rings({3000, 25000}, 8);
    const double settings[][3] = {{5, 0.05, 0.006}, {6, 0.7, 0.006},  {6, 0.8, 0.009},
                                  {5, 0.12, 0.009}, {6, 0.75, 0.007}, {5, 0.05, 0.006}};
    BeatTracker reused;
    for (SignalObj* song : {first.get(), second.get()}) {
        reused.PrepareBands(*song);
        for (const auto& s : settings) {
            BeatTracker fresh;
            fresh.PrepareBands(*song);
            const int source = static_cast<int>(s[0]);
            const Built a = buildSpectral(reused, source, s[1], s[2]);
            const Built b = buildSpectral(fresh, source, s[1], s[2]);
            EXPECT_EQ(a.hits, b.hits) << s[0] << " " << s[1] << " " << s[2];
            EXPECT_EQ(a.strength, b.strength) << s[0] << " " << s[1] << " " << s[2];
            EXPECT_EQ(a.cells, b.cells) << s[0] << " " << s[1] << " " << s[2];
        }
    }
}
