#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/rhythm/style_obj.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/song/song_obj.h"
#include "analysis/sound_files/sound_file.h"

namespace {

constexpr int kRate = 22050;
constexpr int kFrame = 8192; // the detection's spectrum frame at 22050 Hz
constexpr double kPi = 3.141592653589793;
const double kBinHz = kRate / (2.0 * (kFrame / 2 + 1));

// Frames as (note pair) runs: {first note, second note, frames}.
struct NoteRun {
    int n0, n1, frames;
};

void setNotes(StyleObj& table, const std::vector<NoteRun>& runs) {
    table.notes.clear();
    for (const NoteRun& r : runs)
        for (int i = 0; i < r.frames; ++i) {
            std::vector<NoteT> frame(4);
            frame[0].note = r.n0;
            frame[1].note = r.n1;
            table.notes.push_back(frame);
        }
    table.frameCount = static_cast<int>(table.notes.size());
}

// Bass line of bin-centred sines (one run per note, in spectrum frames), the
// same in both channels, plus a 1 kHz tone of opposite sign in each channel
// so the side signal holds no bass.
struct BassLine {
    std::vector<std::pair<int, int>> runs; // bin, frames
};

std::unique_ptr<SignalObj> stereoBass(const BassLine& line, double sideAmplitude) {
    int total = 0;
    for (const auto& r : line.runs)
        total += r.second * kFrame;
    auto s = std::make_unique<SignalObj>();
    s->CreateBuffer(2 * total, kRate, true);
    double phase = 0;
    int t = 0;
    for (const auto& r : line.runs) {
        const double f = r.first * kBinHz;
        for (int i = 0; i < r.second * kFrame; ++i, ++t) {
            phase += 2 * kPi * f / kRate;
            const double bass = 0.5 * std::sin(phase);
            const double side = sideAmplitude * std::sin(2 * kPi * 1000.0 * t / kRate);
            s->data[2 * t] = static_cast<int16_t>(std::lround((bass + side) * 32767.0));
            s->data[2 * t + 1] = static_cast<int16_t>(std::lround((bass - side) * 32767.0));
        }
    }
    return s;
}

// The song's prepared mono signal: the mean of the two channels.
void fillSong(SongObj& song, const SignalObj& stereo) {
    song.CreateBuffer(stereo.frames, stereo.rate, false);
    for (int i = 0; i < stereo.frames; ++i)
        song.data[i] = static_cast<int16_t>((stereo.data[2 * i] + stereo.data[2 * i + 1]) / 2);
}

// The "I-IV-V-b" figure on notes 14, 18, 19, 21 (bins 23, 29, 31, 34),
// three times, then the root again. (Without a second note in a frame, note
// 12 would continue any note: B0 - A1 - 12 = 0 with A1 = 0.)
BassLine figureLine() {
    BassLine line;
    for (int k = 0; k < 3; ++k)
        line.runs.insert(line.runs.end(), {{23, 3}, {29, 1}, {31, 4}, {34, 4}});
    line.runs.push_back({23, 3});
    return line;
}

// A reader over samples held in memory.
class MemorySoundFile final : public SoundFile {
public:
    MemorySoundFile(std::vector<int16_t> s, int r, bool st)
        : samples(std::move(s)), rate(r), stereo(st) {}
    bool Create(const char*, int, int) override { return false; }
    bool Open(const char* p) override {
        opened = p;
        return true;
    }
    void Reserved() override {}
    void WriteSample(int16_t) override {}
    bool ReadSamples(int16_t* buffer) override {
        std::memcpy(buffer, samples.data(), samples.size() * sizeof(int16_t));
        return true;
    }
    void Close() override {}
    int SampleCount() override { return static_cast<int>(samples.size()); }
    int SampleRate() override { return rate; }
    void SetSampleRate(int r) override { rate = r; }
    bool IsStereo() override { return stereo; }

    std::vector<int16_t> samples;
    int rate;
    bool stereo;
    std::string opened;
};

} // namespace

TEST(BassPatternTest, IntervalMatches) {
    struct Case {
        NoteRun a, b;
        int c;
        bool expected;
    };
    const Case cases[] = {
        {{40, 0, 1}, {40, 0, 1}, 0, true},    // the same note
        {{40, 0, 1}, {52, 0, 1}, 0, true},    // an octave above
        {{40, 0, 1}, {28, 0, 1}, 0, true},    // an octave below
        {{40, 45, 1}, {33, 0, 1}, 0, true},   // an octave below the second note
        {{40, 47, 1}, {35, 0, 1}, 0, false},  // ... but not when A is a fifth
        {{40, 47, 1}, {35, 47, 1}, 0, false}, // second notes equal: test 4 needs c != 0
        {{40, 45, 1}, {30, 50, 1}, 5, true},  // second notes five apart
        {{40, 0, 1}, {45, 0, 1}, 5, true},
        {{40, 0, 1}, {33, 0, 1}, 5, true},    // down a fifth, an octave off
        {{40, 0, 1}, {30, 0, 1}, -40, false}, // a missing second note never counts
        {{40, 0, 1}, {47, 0, 1}, 5, false},
    };
    StyleObj table;
    table.Init();
    for (const Case& c : cases) {
        setNotes(table, {c.a, c.b});
        EXPECT_EQ(table.IntervalMatches(0, 1, c.c), c.expected)
            << c.a.n0 << "/" << c.a.n1 << " -> " << c.b.n0 << "/" << c.b.n1 << " c=" << c.c;
    }
    EXPECT_FALSE(table.IntervalMatches(0, 5, 0));
    EXPECT_FALSE(table.IntervalMatches(-1, 0, 0));
}

TEST(BassPatternTest, MatchBassPattern) {
    // Pattern 6 ("I-IV-V-b"): +4:3, +1:1, +2:4, -7:4.
    struct Case {
        const char* what;
        std::vector<NoteRun> runs;
        bool matches;
        int length;
    };
    const Case cases[] = {
        {"the figure", {{14, 0, 3}, {18, 0, 1}, {19, 0, 4}, {21, 0, 4}, {14, 0, 2}}, true, 12},
        {"twice as slow", {{14, 0, 6}, {18, 0, 2}, {19, 0, 8}, {21, 0, 8}, {14, 0, 2}}, true, 24},
        {"frames without a note are skipped",
         {{14, 0, 3}, {18, 0, 1}, {19, 0, 1}, {0, 0, 2}, {19, 0, 1}, {21, 0, 4}, {14, 0, 2}},
         true,
         12},
        {"a wrong interval",
         {{14, 0, 3}, {18, 0, 1}, {20, 0, 4}, {21, 0, 4}, {14, 0, 2}},
         false,
         0},
        {"a wrong duration",
         {{14, 0, 3}, {18, 0, 1}, {19, 0, 6}, {21, 0, 4}, {14, 0, 2}},
         false,
         0},
        {"the song ends at the last change",
         {{14, 0, 3}, {18, 0, 1}, {19, 0, 4}, {21, 0, 4}, {14, 0, 1}},
         false,
         0},
        {"no change at all", {{14, 0, 20}}, false, 0},
    };
    StyleObj table;
    table.Init();
    for (const Case& c : cases) {
        setNotes(table, c.runs);
        int length = -1;
        EXPECT_EQ(table.MatchBassPattern(0, 5, length), c.matches) << c.what;
        if (c.matches) {
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
    int length = 0;
    EXPECT_FALSE(table.MatchBassPattern(1000, 5, length));
    EXPECT_FALSE(table.MatchBassPattern(0, 7, length));
}

TEST(BassPatternTest, DetectsTheFigureInAStereoSong) {
    StyleObj table;
    table.Init();
    SongObj song("figure.wav");
    song.heldSignal = stereoBass(figureLine(), 0.25);
    song.signalHeld = true;
    fillSong(song, *song.heldSignal);

    table.DetectBassPatterns(&song, 0, nullptr);
    EXPECT_EQ(table.bassMatches, (std::vector<int>{0, 0, 0, 0, 0, 3, 0}));
    EXPECT_TRUE(table.HasBassMatch(5));
    EXPECT_EQ(table.frameCount, 39);
    EXPECT_TRUE(table.notes.empty());
    EXPECT_EQ(table.lastPath, "figure.wav");
    ASSERT_NE(table.bassSignal, nullptr);

    // The same path reuses the low-passed signal; a release or a new path
    // builds it again.
    const SignalObj* kept = table.bassSignal.get();
    table.DetectBassPatterns(&song, 0, nullptr);
    EXPECT_EQ(table.bassSignal.get(), kept);
    EXPECT_EQ(table.bassMatches[5], 3);
    table.ReleaseBassSignal();
    EXPECT_EQ(table.bassSignal, nullptr);
    table.DetectBassPatterns(&song, 0, nullptr);
    ASSERT_NE(table.bassSignal, nullptr);
    EXPECT_EQ(table.bassMatches[5], 3);
    song.path = "other.wav";
    table.DetectBassPatterns(&song, 0, nullptr);
    EXPECT_EQ(table.lastPath, "other.wav");
    EXPECT_EQ(table.bassMatches[5], 3);
}

TEST(BassPatternTest, SongsWithoutABassFigureCountNothing) {
    struct Case {
        const char* what;
        bool stereo;
        double side;
        int frames; // of the figure line, trimmed to this many spectrum frames
    };
    const Case cases[] = {
        {"mono", false, 0.25, 39},
        {"equal channels", true, 0.0, 39},
        {"side shorter than ten seconds", true, 0.25, 26},
    };
    for (const Case& c : cases) {
        StyleObj table;
        table.Init();
        table.bassMatches.assign(7, 9);
        BassLine line = figureLine();
        int left = c.frames;
        BassLine cut;
        for (auto r : line.runs) {
            if (left <= 0) break;
            r.second = std::min(r.second, left);
            left -= r.second;
            cut.runs.push_back(r);
        }
        auto stereo = stereoBass(cut, c.side);
        SongObj song("x.wav");
        fillSong(song, *stereo);
        if (!c.stereo) stereo->MixSum();
        song.heldSignal = std::move(stereo);
        song.signalHeld = true;
        EXPECT_NO_THROW(table.DetectBassPatterns(&song, 120, nullptr)) << c.what;
        EXPECT_EQ(table.bassMatches, std::vector<int>(7, 0)) << c.what;
    }
}

TEST(BassPatternTest, ReadsTheSongFromItsSource) {
    StyleObj table;
    table.Init();
    auto stereo = stereoBass(figureLine(), 0.25);
    std::vector<int16_t> samples(stereo->data, stereo->data + stereo->totalValues);
    samples.push_back(77); // an odd count: half a frame more than the buffer keeps
    MemorySoundFile source(samples, kRate, true);
    SongObj song("from/file.wav");
    fillSong(song, *stereo);

    table.DetectBassPatterns(&song, 0, &source);
    EXPECT_EQ(source.opened, "from/file.wav");
    EXPECT_EQ(table.bassMatches[5], 3);

    // A song whose path names an MP3 is read from its decoded copy.
    song.path = "song.mp3";
    song.temporaryPath = "/tmp/decoded.wav";
    table.DetectBassPatterns(&song, 0, &source);
    EXPECT_EQ(source.opened, "/tmp/decoded.wav");
}

TEST(BassPatternTest, NoSourceThrows) {
    StyleObj table;
    table.Init();
    SongObj song("missing.wav");
    try {
        table.DetectBassPatterns(&song, 0, nullptr);
        FAIL() << "no exception";
    } catch (const KivexError& e) {
        EXPECT_EQ(e.message(), "Could not open wave file");
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_EQ(table.lastPath, "missing.wav");
    EXPECT_EQ(table.bassMatches, std::vector<int>(7, 0));
}

TEST(BassPatternTest, StylesStageDetectsForASongLoadedFromItsFile) {
    SongObj song("loaded.wav");
    song.heldSignal = stereoBass(figureLine(), 0.25);
    song.signalHeld = true;
    song.loadedFromFile = true;
    fillSong(song, *song.heldSignal);
    BeatResult record;
    record.tempo = 120;
    song.AnalyzeStyles(&record);
    EXPECT_TRUE(song.StylesDone);
    EXPECT_EQ(styleObj.bassMatches[5], 3);
    EXPECT_EQ(styleObj.bassSignal, nullptr);
    EXPECT_TRUE(styleObj.lastPath.empty());
}
