/*
 * Feeds synthetic mono signals to the analysis stages of SongObj and checks which done flags rise,
 * what results stay behind and which errors come out. A song is itself a SignalObj, so
 * fillDrumLoop and fillSine write samples straight into it before a stage is called. doneFlags
 * gathers the flags in one vector, which lets a test see that a stage ran and that others did not.
 * The abort flag and styleObj are globals shared between tests: the fixture resets the abort flag
 * around each test but does not touch styleObj.
 */
#include "analysis/song/song_obj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/rhythm/style_obj.h"
#include "analysis/signal/kivex_error.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Deterministic noise in -1..1.
struct Noise {
    // The fixed seed makes every new Noise give the same sequence, so two songs filled with equal
    // arguments hold identical samples.
    uint32_t state = 12345;
    double next() {
        // The unsigned product wraps modulo 2^32 by definition, so no overflow check is needed.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215. Divided by 8388608 that is 0 to just under 2,
        // so the result reaches -1 but stays below 1.
        return (state >> 8) / double(1 << 23) - 1.0;
    }
};

// A drum loop: a decaying 60 Hz kick on beats 1 and 3, a noise snare on 2
// and 4, a short noise hi-hat on every eighth note.
void fillDrumLoop(SignalObj& s, double seconds, double bpm, int rate = 22050) {
    const int n = static_cast<int>(seconds * rate);
    s.CreateBuffer(n, rate, false);
    // The drums overlap, so they are summed in floating point and rounded once at the end.
    std::vector<double> x(n, 0.0);
    Noise noise;
    const double beat = 60.0 / bpm * rate;
    // Each position is computed from b instead of by adding up truncated steps, so rounding does
    // not drift. At 120 bpm and 22050 Hz a beat is 11025 samples.
    for (int b = 0; b * beat < n; ++b) {
        const int at = static_cast<int>(b * beat);
        for (int i = 0; i < rate / 5 && at + i < n; ++i) {
            const double t = double(i) / rate;
            if (b % 2 == 0)
                x[at + i] += 0.8 * std::exp(-t * 25) * std::sin(2 * kPi * 60 * t);
            else
                x[at + i] += 0.5 * std::exp(-t * 30) * noise.next();
        }
        // h = 0 puts a hat on the beat and h = 1 one half a beat later, which gives the eighth
        // notes. A hat lasts rate / 50 samples, 441 or 20 ms at 22050 Hz.
        for (int h = 0; h < 2; ++h) {
            const int hat = static_cast<int>(at + h * beat / 2);
            for (int i = 0; i < rate / 50 && hat + i < n; ++i)
                x[hat + i] += 0.15 * std::exp(-double(i) / rate * 200) * noise.next();
        }
    }
    // Kick plus hat stay below 0.95, but above 300 bpm the 0.2 s drums run into the next beat and
    // may add up further. The clamp then keeps the value within 32000, inside the 16-bit range.
    for (int i = 0; i < n; ++i)
        s.data[i] = static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, x[i])) * 32000));
}

// The amplitude is a fraction of full scale and must not exceed 1, because nothing is clamped
// here. The default 0.5 peaks near 16384.
void fillSine(SignalObj& s, double seconds, double hz, int rate = 22050, double amp = 0.5) {
    const int n = static_cast<int>(seconds * rate);
    s.CreateBuffer(n, rate, false);
    for (int i = 0; i < n; ++i)
        s.data[i] =
            static_cast<int16_t>(std::lround(amp * 32767 * std::sin(2 * kPi * hz * i / rate)));
}

// The order matters: BeatDone has to stay first, since a test addresses it as element 0, and the
// length of 14 is repeated in the expected vectors. spareDone is left out because a full analysis
// does not set it.
std::vector<bool> doneFlags(const SongObj& s) {
    return {s.BeatDone,     s.RMSDone,        s.RMSTempoDone,      s.StylesDone, s.RepeatDone,
            s.BassDone,     s.SaturationDone, s.VarietyDone,       s.GlidesDone, s.ChordsDone,
            s.TrackingDone, s.FFTStatDone,    s.ConstantPitchDone, s.LPCDone};
}

// Clears the global abort flag before and after each test, so that a test which raises it cannot
// cut short the analysis in the next one.
class SongObjTest : public ::testing::Test {
protected:
    void SetUp() override { analysisAborted = false; }
    void TearDown() override { analysisAborted = false; }
};

} // namespace

TEST_F(SongObjTest, Construction) {
    SongObj song("some/path.wav");
    EXPECT_EQ(song.path, "some/path.wav");
    EXPECT_EQ(song.analysisRate, 22050);
    EXPECT_FALSE(song.loadedFromFile);
    EXPECT_FALSE(song.signalHeld);
    EXPECT_EQ(song.heldSignal, nullptr);
    EXPECT_EQ(song.sourceReader, nullptr);
    EXPECT_EQ(doneFlags(song), std::vector<bool>(14, false));
    EXPECT_EQ(song.frames, 0);
}

TEST_F(SongObjTest, LoadIsObsolete) {
    SongObj song;
    testing::internal::CaptureStdout();
    const bool loaded = song.Load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Calling obsolete method: SongObj::Load\n");
    EXPECT_FALSE(loaded);
}

TEST_F(SongObjTest, AbortedBeforeTheCallRunsOnlyTheBeatStage) {
    SongObj song;
    fillDrumLoop(song, 6, 120);
    // Raised before Analyze starts, the flag still lets the beat stage finish and mark itself
    // done; the 13 later flags must stay clear.
    analysisAborted = true;
    song.Analyze();
    std::vector<bool> expected(14, false);
    expected[0] = true;
    EXPECT_EQ(doneFlags(song), expected);
}

TEST_F(SongObjTest, AnalyzeRunsEveryStage) {
    SongObj song;
    // Sixteen seconds at 120 bpm hold 32 beats, or eight bars of four, which gives the tempo and
    // repeat stages something to work on.
    fillDrumLoop(song, 16, 120);
    song.Analyze();
    EXPECT_EQ(doneFlags(song), std::vector<bool>(14, true));
    EXPECT_FALSE(song.spareDone);
    // The envelope and the spectra statistics stay; the spectra do not.
    EXPECT_GT(song.envelope.frames, 0);
    EXPECT_GT(song.spectra.meanLevel, 0);
    EXPECT_EQ(song.spectra.spectra(), nullptr);
    EXPECT_GT(song.beatTracker.tempo, 0);
    EXPECT_TRUE(std::isfinite(song.bassLevel));
    EXPECT_TRUE(std::isfinite(song.levelJumpSum));
    EXPECT_TRUE(std::isfinite(song.patternMean));
    EXPECT_TRUE(std::isfinite(song.peaksPerSecond));
    // styleObj outlives the song, so a pointer left in it could outlast what it points to.
    EXPECT_EQ(styleObj.bassSignal, nullptr);
}

// The RMS stage reads the crossings the beat stage found in the same
// samples: its onsets and statistics are those of a search of its own.
TEST_F(SongObjTest, RMSStageAfterTheBeatStageFindsTheSameOnsets) {
    SongObj alone;
    fillDrumLoop(alone, 16, 120);
    alone.AnalyzeRMS();

    SongObj song;
    fillDrumLoop(song, 16, 120);
    song.AnalyzeBeat();
    song.AnalyzeRMS();
    // Without this check two empty lists would compare equal and the test would show nothing. The
    // size check after it must also stop the test, because the loop indexes both lists.
    ASSERT_FALSE(alone.envelope.onsets.empty());
    ASSERT_EQ(song.envelope.onsets.size(), alone.envelope.onsets.size());
    for (size_t i = 0; i < alone.envelope.onsets.size(); ++i) {
        EXPECT_EQ(song.envelope.onsets[i].time, alone.envelope.onsets[i].time) << i;
        EXPECT_EQ(song.envelope.onsets[i].strength, alone.envelope.onsets[i].strength) << i;
    }
    EXPECT_EQ(song.envelope.onsetRate, alone.envelope.onsetRate);
    EXPECT_EQ(song.envelope.mean, alone.envelope.mean);
    EXPECT_EQ(song.envelope.spread, alone.envelope.spread);
}

TEST_F(SongObjTest, StagesThatNeedTheTempoRunTheBeatStage) {
    // Each stage gets a fresh song on which no beat stage has run, so BeatDone can only come from
    // the stage itself.
    const std::vector<std::pair<const char*, std::function<void(SongObj&)>>> stages = {
        {"RMSTempo", [](SongObj& s) { s.AnalyzeRMSTempo(); }},
        {"Styles", [](SongObj& s) { s.AnalyzeStyles(); }},
        {"Repeat", [](SongObj& s) { s.AnalyzeRepeat(); }},
    };
    for (const auto& [name, run] : stages) {
        SongObj song;
        fillDrumLoop(song, 8, 120);
        run(song);
        EXPECT_TRUE(song.BeatDone) << name;
        const auto flags = doneFlags(song);
        // Exactly two flags: the stage's own and BeatDone. A higher count would mean that the
        // stage pulls in more than the beat stage, RMSTempo the RMS stage for instance.
        EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 2) << name;
    }
}

TEST_F(SongObjTest, BeatRecordRestoresTheTracker) {
    struct Case {
        bool lowSpectral, highSpectral, fallback;
    };
    // The first case restores the factors of both bands, the second leaves both at their defaults,
    // and the third sets fallback, which suppresses the bar templates.
    const Case cases[] = {
        {false, false, false},
        {true, true, false},
        {false, false, true},
    };
    for (const Case& c : cases) {
        SongObj song;
        fillDrumLoop(song, 8, 120);
        BeatResult record;
        record.tempo = 96.5;
        record.firstBeat = 250;
        record.beatsPerBar = 4;
        record.lowSpectral = c.lowSpectral;
        record.highSpectral = c.highSpectral;
        record.highDensity = 0.07;
        record.lowDensity = 0.6;
        record.lowMagnitude = 0.004;
        record.lowFactor = 1.9;
        record.peakFactor = 4.5;
        record.minimumRise = 5000;
        record.fallback = c.fallback;
        record.onsetWindow = 99; // not used by the restore
        song.AnalyzeBeat(&record);
        const BeatTracker& bt = song.beatTracker;
        EXPECT_TRUE(song.BeatDone);
        EXPECT_EQ(bt.tempo, 96.5);
        EXPECT_EQ(bt.firstBeat, 250);
        EXPECT_EQ(bt.highDensity, 0.07);
        EXPECT_EQ(bt.lowDensity, 0.6);
        EXPECT_EQ(bt.lowMagnitude, 0.004);
        EXPECT_EQ(bt.fallback, c.fallback);
        // A band marked spectral keeps the tracker's default factors and ignores those in the
        // record. With lowSpectral false the record's 1.9 arrives; with it true lowFactor equals
        // that of a new BeatTracker.
        EXPECT_EQ(bt.lowFactor, c.lowSpectral ? BeatTracker().lowFactor : 1.9);
        EXPECT_EQ(bt.peakFactor, c.highSpectral ? BeatTracker().peakFactor : 4.5);
        EXPECT_EQ(bt.minimumRise, c.highSpectral ? BeatTracker().minimumRise : 5000);
        EXPECT_EQ(bt.onsetWindow, BeatTracker().onsetWindow);
        // Templates only without fallback: eight seconds at 96.5 bpm hold 3 bars.
        EXPECT_EQ(song.templates.bars.empty(), c.fallback);
        // The working storage is released.
        EXPECT_EQ(bt.lowBand, nullptr);
        EXPECT_EQ(bt.highBand, nullptr);
    }
}

TEST_F(SongObjTest, FallbackSongGetsNoStyle) {
    SongObj song;
    fillDrumLoop(song, 8, 120);
    BeatResult record;
    record.tempo = 120;
    record.fallback = true;
    // Starting from 0.75 shows that the stage itself clears the scores. Left at zero beforehand,
    // they would pass even if the stage did nothing.
    styleObj.bestScore = styleObj.secondScore = 0.75;
    song.AnalyzeStyles(&record);
    EXPECT_TRUE(song.StylesDone);
    EXPECT_TRUE(song.templates.bars.empty());
    EXPECT_EQ(styleObj.bestScore, 0);
    EXPECT_EQ(styleObj.secondScore, 0);
}

TEST_F(SongObjTest, ChordsWithoutNotesInTheBandAreZero) {
    SongObj song;
    fillSine(song, 3, 110);
    song.AnalyzeChords();
    EXPECT_TRUE(song.ChordsDone);
    EXPECT_EQ(song.patternMean, 0);
    EXPECT_EQ(song.lowPatternMean, 0);
    EXPECT_EQ(song.middlePatternMean, 0);
}

TEST_F(SongObjTest, BassLevelFollowsTheLowBand) {
    SongObj low, high;
    fillSine(low, 3, 60);
    fillSine(high, 3, 2000);
    low.AnalyzeBass();
    high.AnalyzeBass();
    EXPECT_TRUE(low.BassDone);
    // The margin of 20 asks for a clear gap between the 60 Hz and the 2000 Hz tone, not just a
    // different value.
    EXPECT_GT(low.bassLevel, high.bassLevel + 20);
}

TEST_F(SongObjTest, StageErrorsLeaveTheFlagClear) {
    // At 48 kHz the scaled envelope size is not a power of two.
    SongObj song;
    fillSine(song, 2, 440, 48000);
    try {
        song.AnalyzeTracking();
        // FAIL leaves the test at once, so the flag check at the end is reached only after the
        // expected exception.
        FAIL() << "no exception";
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), "LPC FrameSize must be power of 2");
    }
    EXPECT_FALSE(song.TrackingDone);
}

TEST_F(SongObjTest, TinyAndEmptySignalsNeverCrash) {
    const std::vector<std::pair<const char*, std::function<void(SongObj&)>>> stages = {
        {"RMS", [](SongObj& s) { s.AnalyzeRMS(); }},
        {"FFTStat", [](SongObj& s) { s.AnalyzeFFTStat(); }},
        {"Bass", [](SongObj& s) { s.AnalyzeBass(); }},
        {"Tracking", [](SongObj& s) { s.AnalyzeTracking(); }},
        {"Chords", [](SongObj& s) { s.AnalyzeChords(); }},
        {"LPC", [](SongObj& s) { s.AnalyzeLPC(); }},
        {"RMSTempo", [](SongObj& s) { s.AnalyzeRMSTempo(); }},
        {"Styles", [](SongObj& s) { s.AnalyzeStyles(); }},
    };
    // No samples, a single one, and 300, which is under 14 ms at 22050 Hz.
    for (int samples : {0, 1, 300}) {
        for (const auto& [name, run] : stages) {
            SongObj song;
            song.CreateBuffer(samples, 22050, false);
            // A ramp from -3000 to 3000 that repeats every seven samples, so the non-empty signals
            // are not silent.
            for (int i = 0; i < samples; ++i)
                song.data[i] = static_cast<int16_t>((i % 7) * 1000 - 3000);
            try {
                run(song);
            } catch (const KivexError&) {
                // A clear error is fine; a crash is not.
            }
        }
    }
}

TEST_F(SongObjTest, DestructorRemovesTheDecodedCopyOnlyWhenItIsOurs) {
    struct Case {
        const char* path;
        bool loaded, held, removed;
    };
    // Of these combinations just one removes the copy: an mp3 path, loaded from file and not held.
    // Changing any one of the three keeps it.
    const Case cases[] = {
        {"song.mp3", true, false, true},   {"song.mp3", true, true, false},
        {"song.mp3", false, false, false}, {"song.wav", true, false, false},
        {"", false, false, false},
    };
    // mkdtemp writes the real name over the X characters, so this must be a writable array and not
    // a pointer to a literal.
    char folder[] = "/tmp/songobjXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const Case& c : cases) {
        const std::string copy = std::string(folder) + "/decoded.wav";
        std::FILE* f = std::fopen(copy.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("RIFF", f);
        std::fclose(f);
        {
            // The inner block ends the song's life before the file is looked for; the destructor
            // is what is under test.
            SongObj song(c.path);
            song.loadedFromFile = c.loaded;
            song.signalHeld = c.held;
            song.temporaryPath = copy;
        }
        EXPECT_EQ(access(copy.c_str(), F_OK) != 0, c.removed) << c.path << c.loaded << c.held;
        // Deletes the copy where the song kept it, since rmdir needs an empty folder. Where the
        // song already removed it, this call just fails without effect.
        std::remove(copy.c_str());
    }
    rmdir(folder);
}

TEST_F(SongObjTest, SpectrumSegmentStats) {
    SignalObj s;
    fillSine(s, 2, 1000);
    // Starting at -1 exposes a segment that is never filled in: its mean would fail the test for a
    // value above zero.
    double means[4] = {-1, -1, -1, -1}, peaks[4] = {-1, -1, -1, -1};
    double aboveSegment[4] = {}, aboveSong[4] = {};
    spectrumSegmentStats(s, means, peaks, aboveSegment, aboveSong, 0, 22050 / 2, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(means[i], 0) << i;
        EXPECT_GE(peaks[i], means[i]) << i;
    }
}
