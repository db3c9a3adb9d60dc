/*
 * Feeds hand-made spectra to FrameTracker and checks the results stage by stage: picked peaks, the
 * links between them, statistics, exported events and the pattern profile. Spectra fills a
 * FrameData matrix, Track turns it into a list of PeakFrames and joins peaks through next and
 * prev, and the later queries read those lists, so Track has to run first. Settings such as
 * peakTest and lookahead are set before Track. The helpers return borrowed pointers, valid while
 * the tracker lives. The last test takes the same path from samples through FFTObj.
 */
#include "analysis/signal/fft_obj.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/interval_pattern_table.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/signal_obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A spectra matrix whose value k stands for k x rate / (2 x perFrame) Hz.
struct Spectra {
    Spectra(int frameCount, int perFrame, int sampleRate, double periodMs) {
        data.rate = sampleRate;
        data.period = periodMs;
        // SetSize takes the values per frame first and the frame count second, the reverse of this
        // constructor's own order.
        data.SetSize(perFrame, frameCount);
        for (int i = 0; i < data.totalValues; ++i)
            data.data[i] = 0.0f;
    }
    // A symmetric bump: the interpolated height is the centre value.
    void Bump(int frame, int bin, float height) {
        // There is no bounds check: bin - 1 and bin + 1 must both lie inside the row.
        float* row = data.Frame(frame);
        row[bin] = height;
        // The maximum keeps a taller value that a neighbouring bump has already put there, so two
        // bumps close together do not erase each other. The centre is simply overwritten.
        row[bin - 1] = std::max(row[bin - 1], height * 0.1f);
        row[bin + 1] = std::max(row[bin + 1], height * 0.1f);
    }
    // A track at one bin over frames [first, first + count).
    void Track(int first, int count, int bin, float height = 1.0f) {
        for (int f = first; f < first + count; ++f)
            Bump(f, bin, height);
    }
    FrameData data;
};

// Walks the linked lists instead of using Frames(), so it checks that the chain of frames and the
// stored count agree with what can be reached. The inner vectors keep the list order, and a frame
// without peaks still gives an empty vector, so the outer index is the frame number.
std::vector<std::vector<SpectralPeak*>> peaksOf(const FrameTracker& t) {
    std::vector<std::vector<SpectralPeak*>> out;
    for (PeakFrame* f = t.FirstFrame(); f != nullptr; f = f->next) {
        out.emplace_back();
        for (SpectralPeak* p = f->first; p != nullptr; p = p->nextInFrame)
            out.back().push_back(p);
        EXPECT_EQ(f->count, static_cast<int>(out.back().size()));
    }
    return out;
}

// A head has a successor but no predecessor. Peaks linked to nothing are left out, so the size of
// the result is the number of real tracks, ordered by starting frame.
std::vector<SpectralPeak*> trackHeads(const FrameTracker& t) {
    std::vector<SpectralPeak*> heads;
    for (const auto& frame : peaksOf(t))
        for (SpectralPeak* p : frame)
            if (p->prev == nullptr && p->next != nullptr) heads.push_back(p);
    return heads;
}

TEST(PeakPickingTest, Rows) {
    struct Case {
        const char* name;
        std::vector<float> row;
        int peakTest;
        float threshold;
        std::vector<int> bins;
    };
    // The candidates run from bin 2 to the bin before the last four: seven values leave just bin
    // 2, six leave none, and with twelve the maximum at bin 8 is already too late. The .9 at bin 1
    // is therefore not reported, but under the five-point test it still suppresses the .5 at bin
    // 3, two bins away. A height equal to the threshold fails, as the .5 beside the .6 shows.
    const Case cases[] = {
        {"six values give no peaks", {0, 0, 1, 0, 0, 0}, 1, 0.0f, {}},
        {"seven values: one centre", {0, 0, 1, 0, 0, 0, 0}, 2, 0.0f, {2}},
        {"maximum in the last four bins",
         {0, .1f, .2f, .3f, .4f, .5f, .6f, .7f, .9f, .8f, .7f, .6f},
         1,
         0.0f,
         {}},
        {"three-point test", {0, .9f, .3f, .5f, .4f, 0, 0, 0, 0, 0}, 1, 0.0f, {3}},
        {"five-point test", {0, .9f, .3f, .5f, .4f, 0, 0, 0, 0, 0}, 2, 0.0f, {}},
        {"height must exceed the threshold", {0, 0, .5f, 0, 0, .6f, 0, 0, 0, 0, 0}, 2, 0.5f, {5}},
        {"plateaus are not peaks", {0, 0, .5f, .5f, 0, 0, 0, 0, 0, 0}, 1, 0.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int m = static_cast<int>(c.row.size());
        Spectra s(1, m, 2 * m, 10.0); // 1 Hz per bin
        std::copy(c.row.begin(), c.row.end(), s.data.Frame(0));
        FrameTracker t(c.threshold, 0.03f, 0.1f, 200);
        t.peakTest = c.peakTest;
        t.Track(s.data);
        const auto frames = peaksOf(t);
        ASSERT_EQ(frames.size(), 1u);
        std::vector<int> bins;
        for (SpectralPeak* p : frames[0])
            bins.push_back(static_cast<int>(p->freq));
        EXPECT_EQ(bins, c.bins);
    }
}

TEST(PeakPickingTest, HeightIsInterpolatedFrequencyIsTheBins) {
    // The rate over twice the values per frame gives the spacing: 8000 / (2 x 16) = 250.
    Spectra s(3, 16, 8000, 12.5); // 250 Hz per bin
    float* row = s.data.Frame(2);
    row[6] = 0.5f;
    row[7] = 1.0f;
    row[8] = 0.25f;
    FrameTracker t(0.005f, 0.03f, 0.1f, 200);
    t.Track(s.data);
    const auto frames = peaksOf(t);
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(frames[2].size(), 1u);
    const SpectralPeak& p = *frames[2][0];
    // Bin 7 x 250 Hz. The interpolated offset of -0.1 bin corrects the height but is not applied
    // to the frequency.
    EXPECT_FLOAT_EQ(p.freq, 1750.0f);
    // p = 0.5 (b - d) / (b - 2c + d) = -0.1; amp = c - 0.25 (b - d) p.
    EXPECT_FLOAT_EQ(p.amp, 1.00625f);
    // Time is the frame index times the period, 2 x 12.5 ms.
    EXPECT_FLOAT_EQ(p.time, 25.0f);
    EXPECT_FLOAT_EQ(p.step, 12.5f);
    // Frames without a peak are kept with their own time, so that the index still tells the time.
    EXPECT_FLOAT_EQ(t.Frames()[1]->time, 12.5f);
    EXPECT_EQ(t.frames, 3);
}

TEST(PeakPickingTest, EmptyAndTinySpectra) {
    // A matrix that was never sized has no frames. The queries below must cope with that and with
    // a missing signal, giving zeros and no division by zero.
    FrameData none;
    FrameTracker empty(0.005f, 0.03f, 0.1f, 200);
    empty.Track(none);
    EXPECT_EQ(empty.FirstFrame(), nullptr);
    EXPECT_TRUE(empty.Frames().empty());
    empty.ComputeStats();
    EXPECT_EQ(empty.peaksPerSecond, 0.0f);
    float profile[12] = {};
    empty.PatternProfile(300, 1900, profile);
    for (float v : profile)
        EXPECT_EQ(v, 0.0f);
    std::vector<Event> events;
    empty.CollectTracks(events, 0, 0, 1e9);
    EXPECT_TRUE(events.empty());

    // Six values per frame are too few for a candidate, yet the four frames must still exist, each
    // with a count of zero.
    Spectra tiny(4, 6, 12, 10.0);
    for (int f = 0; f < 4; ++f)
        tiny.data.Frame(f)[2] = 1.0f;
    FrameTracker t(0.005f, 0.03f, 0.1f, 200);
    t.Track(tiny.data);
    ASSERT_EQ(t.Frames().size(), 4u);
    for (const auto& frame : t.Frames())
        EXPECT_EQ(frame->count, 0);
}

TEST(LinkingTest, Cases) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> frames; // peak bins per frame, 1 Hz per bin
        float tolerance;
        int lookahead;
        // (frame, bin) of a peak and the (frame, bin) of its successor; bin -1: none.
        std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> links;
    };
    // The tolerance is a share of the frequency: 12 Hz is about 2.7 % of 440, which passes at 0.03
    // and fails at 0.02. A peak has at most one predecessor, so once 440 has taken 442, the peak
    // at 445 stays alone although 442 is within its reach too. Lookahead is the number of frames a
    // link may jump over: with 1 it reaches from frame 0 to frame 2, and frame 3 needs 2.
    const Case cases[] = {
        {"within tolerance", {{440}, {452}}, 0.03f, 0, {{{0, 440}, {1, 452}}}},
        {"outside tolerance", {{440}, {452}}, 0.02f, 0, {{{0, 440}, {1, -1}}}},
        {"equal distances pick the lower", {{440}, {430, 450}}, 0.05f, 0, {{{0, 440}, {1, 430}}}},
        {"lower peaks choose first",
         {{440, 445}, {442}},
         0.05f,
         0,
         {{{0, 440}, {1, 442}}, {{0, 445}, {1, -1}}}},
        {"a gap breaks the track", {{440}, {800}, {440}}, 0.03f, 0, {{{0, 440}, {1, -1}}}},
        {"lookahead bridges one frame", {{440}, {800}, {440}}, 0.03f, 1, {{{0, 440}, {2, 440}}}},
        {"lookahead 1 does not bridge two",
         {{440}, {800}, {800}, {440}},
         0.03f,
         1,
         {{{0, 440}, {1, -1}}}},
        {"lookahead 2 bridges two", {{440}, {800}, {800}, {440}}, 0.03f, 2, {{{0, 440}, {3, 440}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.frames.size());
        Spectra s(n, 1024, 2048, 10.0);
        for (int f = 0; f < n; ++f)
            for (int bin : c.frames[f])
                s.Bump(f, bin, 1.0f);
        FrameTracker t(0.005f, c.tolerance, 0.1f, 200);
        t.peakTest = 2;
        t.lookahead = c.lookahead;
        t.Track(s.data);
        const auto peaks = peaksOf(t);
        // Returns null when the tracker did not pick a peak at that bin. The assertions on the
        // result thus tell a peak that was never found from one that was found but not linked.
        auto find = [&](int frame, int bin) -> SpectralPeak* {
            for (SpectralPeak* p : peaks[frame])
                if (static_cast<int>(p->freq) == bin) return p;
            return nullptr;
        };
        for (const auto& link : c.links) {
            SpectralPeak* from = find(link.first.first, link.first.second);
            ASSERT_NE(from, nullptr);
            if (link.second.second < 0) {
                EXPECT_EQ(from->next, nullptr);
            } else {
                SpectralPeak* to = find(link.second.first, link.second.second);
                ASSERT_NE(to, nullptr);
                EXPECT_EQ(from->next, to);
                // Both directions are checked because heads are recognised by prev and lengths are
                // measured along next.
                EXPECT_EQ(to->prev, from);
                EXPECT_TRUE(from->linked && to->linked);
            }
        }
    }
}

// The distance must stay strictly below 10000 Hz: from the peak at 100 Hz, 10099 and -9899 are
// both 9999 away and find it, while 10100 is exactly 10000 away and does not.
TEST(LinkingTest, NearestPeakIsBelowTenKilohertz) {
    PeakFrame frame(0.0f);
    frame.Add(std::make_unique<SpectralPeak>(0.0f, 100.0f, 1.0f, 10.0f));
    struct Case {
        float f;
        bool found;
    };
    for (Case c : {Case{10099.0f, true}, Case{10100.0f, false}, Case{-9899.0f, true}})
        EXPECT_EQ(frame.NearestPeak(c.f) != nullptr, c.found) << c.f;
    // A linked peak is passed over even at distance zero, so this search cannot give one peak to
    // two tracks.
    frame.first->linked = true;
    EXPECT_EQ(frame.NearestPeak(100.0f), nullptr);
}

TEST(TrackTest, LengthAndAppend) {
    SpectralPeak lone(50.0f, 440.0f, 0.5f, 10.0f);
    // A peak without a successor lasts one step, and its end field is left untouched at 0.
    EXPECT_FLOAT_EQ(PeakTrackLength(&lone), 10.0f);
    EXPECT_EQ(lone.end, 0.0f);

    SpectralPeak a(100.0f, 440.0f, 0.5f, 10.0f), b(110.0f, 441.0f, 0.4f, 10.0f),
        c(120.0f, 442.0f, 0.6f, 10.0f);
    // These peaks live on the stack and are joined by hand, which works because the links own
    // nothing.
    a.next = &b;
    b.prev = &a;
    b.next = &c;
    c.prev = &b;
    // The length runs from the head's time to the last peak's time plus its step: 120 + 10 - 100 =
    // 30. Measuring also stores the end, 130, in the head, so the call is not a pure query.
    EXPECT_FLOAT_EQ(PeakTrackLength(&a), 30.0f);
    EXPECT_FLOAT_EQ(a.end, 130.0f);
    EXPECT_EQ(a.Last(), &c);
    EXPECT_EQ(c.Head(), &a);

    // The appended peak starts earlier than the head on purpose. The head's time moves back to
    // 150, and its end becomes the start time of the new peak, without the 10 ms step.
    SpectralPeak h(200.0f, 300.0f, 0.5f, 10.0f), p(150.0f, 310.0f, 0.7f, 10.0f);
    h.Append(&p);
    EXPECT_EQ(h.next, &p);
    EXPECT_EQ(p.prev, &h);
    EXPECT_EQ(h.time, 150.0f);
    EXPECT_EQ(h.end, 150.0f);
    // The ranges begin as the default 0 to 0 and are widened by the appended peak, so the low ends
    // stay 0 instead of becoming 300 and 0.5.
    EXPECT_EQ(h.freqRange, Interval(0, 310));
    // The range holds a float widened to double; the plain literal 0.7 would not compare equal.
    EXPECT_EQ(h.ampRange, Interval(0.0, static_cast<double>(0.7f)));
}

TEST(TrackTest, SummaryOfAHead) {
    Spectra s(4, 1024, 2048, 10.0);
    s.Bump(0, 200, 1.0f);
    s.Bump(1, 201, 0.5f);
    s.Bump(2, 202, 0.75f);
    // This peak is far outside the 4 % tolerance of 202 Hz, so it ends the track and stays alone.
    s.Bump(3, 900, 0.25f);
    FrameTracker t(0.005f, 0.04f, 0.1f, 200);
    t.peakTest = 2;
    t.Track(s.data);
    const auto heads = trackHeads(t);
    ASSERT_EQ(heads.size(), 1u);
    const SpectralPeak& h = *heads[0];
    // Track itself fills in the summary: (200 + 201 + 202) / 3 = 201 and (1 + 0.5 + 0.75) / 3 =
    // 0.75. Here the ranges start at the first peak's values and not at zero, unlike after a bare
    // Append.
    EXPECT_FLOAT_EQ(h.meanFreq, 201.0f);
    EXPECT_FLOAT_EQ(h.meanAmp, 0.75f);
    EXPECT_FLOAT_EQ(h.lastFreq, 202.0f);
    EXPECT_EQ(h.freqRange, Interval(200.0f, 202.0f));
    EXPECT_EQ(h.ampRange, Interval(0.5f, 1.0f));
    // The lone peak keeps its constructor values.
    const SpectralPeak& lone = *t.Frames()[3]->first;
    EXPECT_EQ(lone.prev, nullptr);
    EXPECT_FLOAT_EQ(lone.meanFreq, 900.0f);
    EXPECT_EQ(lone.freqRange, Interval());
}

TEST(StatsTest, Cases) {
    struct Case {
        const char* name;
        int frames;   // the track at 200 Hz lasts frames x 10 ms
        int overtone; // a peak in the head's frame; 0 = none
        float peaksPerSecond, tracksPerSecond, meanLength, harmonicShare;
    };
    // A peak counts as harmonic when its ratio to the track is close to a whole number from either
    // side: 401 / 200 = 2.005 and 394 / 200 = 1.97 pass, 430 / 200 = 2.15 does not. The lone
    // overtone still counts as a peak, which makes 30 + 1 = 31. In the last row 20 x 10 ms is
    // exactly 200 ms and not over it, so the track drops out while its peaks remain counted.
    const Case cases[] = {
        {"harmonic overtone", 30, 401, 31, 1, 300, 1},
        {"inharmonic overtone", 30, 430, 31, 1, 300, 0},
        {"just below a whole multiple", 30, 394, 31, 1, 300, 1},
        {"no track over 200 ms", 20, 401, 21, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spectra s(c.frames, 1024, 2048, 10.0);
        s.Track(0, c.frames, 200);
        if (c.overtone != 0) s.Bump(0, c.overtone, 0.5f);
        SignalObj signal;
        signal.CreateBuffer(2048, 2048, false); // one second
        FrameTracker t(0.005f, 0.04f, 0.1f, 200);
        t.peakTest = 2;
        // The signal supplies the duration behind the per-second figures, so it has to be set
        // before ComputeStats.
        t.SetSignal(&signal);
        t.Track(s.data);
        t.ComputeStats();
        EXPECT_FLOAT_EQ(t.peaksPerSecond, c.peaksPerSecond);
        EXPECT_FLOAT_EQ(t.tracksPerSecond, c.tracksPerSecond);
        EXPECT_FLOAT_EQ(t.meanTrackLength, c.meanLength);
        EXPECT_FLOAT_EQ(t.harmonicShare, c.harmonicShare);
        EXPECT_FLOAT_EQ(t.meanFreqSpan, 0.0f);
        // The heads are marked now: a second run finds no new harmonic track.
        t.ComputeStats();
        EXPECT_EQ(t.harmonicShare, 0.0f);
    }
}

TEST(StatsTest, FrequencySpanAndNoSignal) {
    Spectra s(40, 1024, 2048, 10.0);
    // The integer division moves the track up one bin every four frames. Each move is 1 Hz, far
    // inside the tolerance, so the 40 frames stay one track of 400 ms.
    for (int f = 0; f < 40; ++f)
        s.Bump(f, 400 + f / 4, 1.0f); // 400 .. 409 Hz
    FrameTracker t(0.005f, 0.04f, 0.1f, 200);
    t.Track(s.data);
    t.ComputeStats();
    EXPECT_FLOAT_EQ(t.meanFreqSpan, 9.0f);
    EXPECT_FLOAT_EQ(t.meanTrackLength, 400.0f);
    // Without a signal there is no duration to divide by.
    EXPECT_EQ(t.peaksPerSecond, 0.0f);
    EXPECT_EQ(t.tracksPerSecond, 0.0f);
}

TEST(CollectTracksTest, LengthAndFrequencyBoundsAreStrict) {
    Spectra s(12, 4096, 8192, 10.0); // 1 Hz per bin
    s.Track(0, 10, 1000, 0.5f);      // 100 ms: taken
    s.Track(0, 7, 2000);             // 70 ms: not longer than the minimum
    s.Track(0, 10, 50);              // not above the lowest frequency
    s.Track(0, 10, 4000);            // not below the highest frequency
    s.Track(2, 10, 3000, 0.25f);     // taken, later frame
    FrameTracker t(0.01f, 0.04f, 0.1f, 200);
    t.peakTest = 2;
    t.Track(s.data);
    std::vector<Event> events;
    // The arguments after the list are the shortest length in ms and the lowest and highest
    // frequency. Each rejected track sits exactly on one of these limits, so a change from < to <=
    // anywhere adds an event.
    t.CollectTracks(events, 70, 50, 4000);
    ASSERT_EQ(events.size(), 2u);
    // The events come in order of their starting frame. The two strengths differ so that swapped
    // events would show, and the symmetric bumps make them exact.
    EXPECT_DOUBLE_EQ(events[0].time, 0.0);
    EXPECT_DOUBLE_EQ(events[0].length, 100.0);
    EXPECT_DOUBLE_EQ(events[0].strength, 0.5);
    EXPECT_DOUBLE_EQ(events[1].time, 20.0);
    EXPECT_DOUBLE_EQ(events[1].length, 100.0);
    EXPECT_DOUBLE_EQ(events[1].strength, 0.25);
}

TEST(PatternTest, BestPatternRun) {
    struct Case {
        std::vector<int> notes;
        int row;
        int expected;
    };
    // The result counts matched steps, not notes: 60, 63, 67 are three notes but two steps. In row
    // 1 the differences 4, 5, 3, 4, 3 match five steps in a row. A row outside 0 to 11 gives 0.
    const Case cases[] = {
        {{60, 63, 67}, 0, 2}, // steps 3 and 4 from step 0
        {{60}, 0, 0},         // fewer than two notes
        {{}, 3, 0},           //
        {{60, 67}, 0, 1},     // 7 = 3 + 4: a skipped step
        {{60, 61, 63}, 0, 1}, // a note too close is passed over
        {{40, 44, 49, 52, 56, 59}, 1, 5},
        {{60, 63, 67}, 12, 0}, // no such row
        {{60, 63, 67}, -1, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, float>> active;
        for (int n : c.notes)
            active.emplace_back(n, 1000.0f);
        EXPECT_EQ(FrameTracker::BestPatternRun(active, c.row), c.expected)
            << "row " << c.row << " with " << c.notes.size() << " notes";
    }
}

TEST(PatternTest, TableShape) {
    EXPECT_EQ(intervalPatternTable.rowCount, 12);
    EXPECT_EQ(intervalPatternTable.longestRow, 13);
    // The profile divides each run by its row's length, so a wrong length here would shift that
    // row's scores without any other sign.
    const int lengths[12] = {13, 11, 12, 13, 13, 13, 11, 12, 11, 13, 13, 13};
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(intervalPatternTable.length[row], lengths[row]);
    EXPECT_EQ(intervalPatternTable.steps[7][0], 9);
    EXPECT_EQ(intervalPatternTable.steps[11][12], 2);
}

TEST(PatternTest, ProfileCountsFramesUntilTheNextChange) {
    // Six notes a chain of row 1 (steps 4 5 3 4 3) sound for 100 frames of
    // 10 ms; frame 100 ends them, and frame 101 changes nothing.
    const int notes[] = {40, 44, 49, 52, 56, 59};
    Spectra s(102, 1024, 2048, 10.0);
    std::vector<std::pair<int, float>> active;
    for (int n : notes) {
        // Note 0 is 27.5 Hz and twelve notes make an octave: note 40 is 277.18 Hz, rounded to bin
        // 277. The assertion below makes sure the rounding has not moved the tone to a
        // neighbouring note.
        const int bin = static_cast<int>(std::lround(27.5 * std::pow(2.0, n / 12.0)));
        ASSERT_EQ(NoteIndex(bin), n);
        s.Track(0, 100, bin);
        active.emplace_back(n, 1000.0f);
    }
    s.Bump(100, 150, 1.0f); // a lone peak, so the frame is looked at
    s.Bump(101, 150, 1.0f);
    FrameTracker t(0.005f, 0.04f, 0.1f, 200);
    t.peakTest = 2;
    t.Track(s.data);
    float profile[12] = {};
    t.PatternProfile(200, 1000, profile);
    for (int row = 0; row < 12; ++row) {
        const int run = FrameTracker::BestPatternRun(active, row);
        const float length = static_cast<float>(intervalPatternTable.length[row]);
        // Runs shorter than five steps score nothing. Longer ones score their share of the row,
        // weighted by the 100 of 102 frames in which the notes sound.
        const float expected = run >= 5 ? (run / length) * 100.0f / 102.0f : 0.0f;
        EXPECT_FLOAT_EQ(profile[row], expected) << "row " << row;
    }
    // Row 1 is also pinned to fixed numbers, about 0.446, because the loop takes its expectation
    // from BestPatternRun and would miss an error made there.
    EXPECT_FLOAT_EQ(profile[1], (5.0f / 11.0f) * 100.0f / 102.0f);

    // Out of the frequency range nothing is counted.
    float outside[12] = {};
    // The highest of the six notes is near 831 Hz, below this range.
    t.PatternProfile(1000, 1900, outside);
    for (float v : outside)
        EXPECT_EQ(v, 0.0f);
}

TEST(FFTTrackingTest, PureToneIsOneTrackAtItsFrequency) {
    const int rate = 44100;
    const int n = rate * 2;
    // The divisor is twice the values per frame, as in Spectra: a transform of 8192 samples gives
    // 8192 / 2 + 1 = 4097 values.
    const double spacing = rate / 8194.0;
    const double freq = 186 * spacing; // about 1001 Hz, on a bin
    SignalObj signal;
    signal.CreateBuffer(n, rate, false);
    for (int i = 0; i < n; ++i)
        signal.data[i] = static_cast<int16_t>(
            std::lround(26000.0 * std::sin(2.0 * 3.14159265358979323846 * freq * i / rate)));
    FFTObj fft;
    // The signal, size and window go in before Compute, and TrackPeaks needs the spectra that
    // Compute leaves behind.
    fft.SetSignal(&signal);
    fft.SetFFTSize(8192, 0);
    fft.windowType = 2;
    fft.Compute(0.8);
    fft.TrackPeaks(0.005f, 0.03f, 0.1f, 200);
    ASSERT_NE(fft.tracker, nullptr);
    const auto heads = trackHeads(*fft.tracker);
    ASSERT_EQ(heads.size(), 1u);
    int peaks = 0;
    for (const auto& frame : fft.tracker->Frames())
        peaks += frame->count;
    // Together with the single head and the full track length below, this total leaves no room for
    // extra peaks beside the tone.
    EXPECT_EQ(peaks, fft.frames);
    const SpectralPeak& h = *heads[0];
    EXPECT_NEAR(h.meanFreq, freq, 0.01);
    // Exactly zero is expected because a peak carries its bin's frequency, which does not waver
    // with the interpolation.
    EXPECT_EQ(h.freqRange.Width(), 0.0);
    EXPECT_NEAR(PeakTrackLength(heads[0]), fft.frames * fft.period, 0.01);
}

} // namespace
