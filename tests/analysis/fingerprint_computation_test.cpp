/*
 * Tests the song fingerprint, the key notes and the PCA step beneath them on synthetic sine tones
 * and seeded noise, so each expected result can be worked out by hand. The song and key-note tests
 * build a vector of samples, copy it into a signal and run the analysis through small helpers that
 * return plain vectors. The noise is repeatable from its seed, which lets separate runs be
 * compared for exact equality. Expected outcomes cover the minimum length, the window of a long
 * song, the text file form, comparison thresholds and note ranking.
 */
#include "analysis/song/fingerprint_computation.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/signal/frame_data.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/singular_value_decomposition.h"
#include "analysis/song/song_obj.h"
#include "tests/platform/scratch_folder.h"

namespace {

constexpr int kRate = 44100;

// A tone: frequency in Hz from a start to an end time in seconds.
struct Tone {
    double hz;
    double from;
    double to;
    double amplitude;
};

// Sums every tone active at each instant. A tone covers its start time but not its end time, so
// tones placed back to back never overlap by a sample.
std::vector<int16_t> render(double seconds, const std::vector<Tone>& tones) {
    const int count = static_cast<int>(seconds * kRate);
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double x = 0;
        for (const Tone& tone : tones)
            if (t >= tone.from && t < tone.to)
                x += tone.amplitude * std::sin(2 * M_PI * tone.hz * t);
        samples[i] = doubleToSample(x);
    }
    return samples;
}

void fill(SignalObj& signal, const std::vector<int16_t>& samples) {
    // The buffer must exist before the copy, which writes straight into signal.data.
    signal.CreateBuffer(static_cast<int>(samples.size()), kRate, false);
    std::copy(samples.begin(), samples.end(), signal.data);
}

struct Print {
    int result = -1;
    std::vector<double> matrix;
    std::vector<int> keys;
};

// Runs the computation without a text file and turns its raw outputs into vectors. An output
// pointer that stays null leaves its vector empty, which is how callers see that nothing was
// produced.
Print fingerprintOf(const std::vector<int16_t>& samples) {
    SongObj song("");
    fill(song, samples);
    double* matrix = nullptr;
    int* keys = nullptr;
    Print print;
    print.result = computeFingerprint(song, nullptr, &matrix, &keys);
    // The caller owns both arrays, so they are held here at once and freed on return, after their
    // values have been copied.
    const std::unique_ptr<double[]> ownedMatrix(matrix);
    const std::unique_ptr<int[]> ownedKeys(keys);
    if (matrix != nullptr) print.matrix.assign(matrix, matrix + kPrintValues);
    if (keys != nullptr) print.keys.assign(keys, keys + kKeyNoteCount);
    return print;
}

std::vector<int> keyNotesOf(SignalObj& signal) {
    // The -1 filler is no expected result, so a slot that findKeyNotes leaves unwritten makes the
    // comparison fail.
    std::vector<int> keys(kKeyNoteCount, -1);
    findKeyNotes(signal, keys.data());
    return keys;
}

// Loud noise that is not periodic in the frame length, so every band frame
// differs from the others.
std::vector<int16_t> noise(int count, unsigned seed, int shift = 0) {
    std::vector<int16_t> samples(count);
    uint32_t state = seed;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same sequence on every run.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are centred on zero, giving -32768 to 32767. A shift of 2 narrows that
        // to -8192 to 8191.
        samples[i] = static_cast<int16_t>((static_cast<int32_t>(state >> 16) - 32768) >> shift);
    }
    return samples;
}

TEST(FingerprintComputation, NeedsFortyBandFrames) {
    struct Case {
        int samples;
        int result;
    };
    // 8192-point frames without overlap: 327680 samples make exactly 40.
    const Case cases[] = {
        {327679, kPrintTooShort}, {327680, kPrintComputed}, {44100, kPrintTooShort}};
    for (const Case& c : cases) {
        const Print print = fingerprintOf(noise(c.samples, 3));
        EXPECT_EQ(print.result, c.result) << c.samples;
        if (c.result != kPrintComputed) {
            EXPECT_TRUE(print.matrix.empty());
            EXPECT_TRUE(print.keys.empty());
            continue;
        }
        ASSERT_EQ(print.matrix.size(), static_cast<size_t>(kPrintValues));
        for (int r = 0; r < kPrintRows; ++r) {
            double norm = 0;
            for (int j = 0; j < kPrintBands; ++j)
                norm += print.matrix[r * kPrintBands + j] * print.matrix[r * kPrintBands + j];
            EXPECT_NEAR(norm, 1.0, 1e-4) << "row " << r;
        }
    }
}

TEST(FingerprintComputation, LongSongUsesTenToOneHundredThirtySeconds) {
    // Peaks and DC are the same with or without the outer parts, so the
    // prepared middle is the same samples either way.
    // Quiet enough noise that no DC offset is found in either.
    std::vector<int16_t> middle = noise(120 * kRate, 11, 2);
    // The shifted noise reaches at most 8191, so this one full-scale sample sets the peak both in
    // the middle alone and in the whole song.
    middle[5] = 32767;
    const std::vector<Tone> head = {{300, 0, 10, 0.4}};
    std::vector<int16_t> whole = render(10, head);
    whole.insert(whole.end(), middle.begin(), middle.end());
    const std::vector<int16_t> tail = render(12, {{1000, 0, 12, 0.4}});
    whole.insert(whole.end(), tail.begin(), tail.end());

    const Print long_ = fingerprintOf(whole);
    const Print slice = fingerprintOf(middle);
    ASSERT_EQ(long_.result, kPrintComputed);
    ASSERT_EQ(slice.result, kPrintComputed);
    EXPECT_EQ(long_.matrix, slice.matrix);
    EXPECT_EQ(long_.keys, slice.keys);
}

TEST(FingerprintComputation, TextFormAndComparison) {
    ScratchFolder folder;
    const std::string path = folder / "print.txt";
    SongObj song("");
    // 60 x 8192 samples make 60 band frames, above the minimum of 40. The same seed is used again
    // below, so the file and the in-memory matrix come from identical input.
    fill(song, noise(60 * 8192, 5));
    ASSERT_EQ(computeFingerprint(song, path.c_str(), nullptr, nullptr), kPrintComputed);
    const Print print = fingerprintOf(noise(60 * 8192, 5));

    std::ifstream text(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // getline yields an empty eighth line only when a blank line follows the seven rows.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[7], "");
    for (int r = 0; r < kPrintRows; ++r) {
        // The default stream precision rounds to six significant digits, so the rows are compared
        // as text and not as exact doubles.
        std::ostringstream expected;
        for (int j = 0; j < kPrintBands; ++j)
            expected << print.matrix[r * kPrintBands + j] << ' ';
        EXPECT_EQ(lines[r], expected.str()) << "row " << r;
    }

    // A second matrix with every value of row 0 moved by 0.01: distance
    // 100 x sqrt(40 x 0.0001) / 7.
    const std::string other = folder / "other.txt";
    {
        std::ofstream out(other);
        for (int r = 0; r < kPrintRows; ++r) {
            for (int j = 0; j < kPrintBands; ++j) {
                // The row is parsed again for each column: reading j + 1 values leaves the value
                // of column j in v.
                std::istringstream values(lines[r]);
                double v = 0;
                for (int k = 0; k <= j; ++k)
                    values >> v;
                out << (r == 0 ? v + 0.01 : v) << ' ';
            }
            out << '\n';
        }
    }
    // This is about 0.9035, so the thresholds below fall at about 0.9135 (result 11) and 0.8935
    // (result 12). Identical files at threshold 0 also give 12, so a distance equal to the
    // threshold does not count as a match.
    const double distance = 100 * std::sqrt(40 * 0.0001) / 7;
    struct Case {
        const std::string& a;
        const std::string& b;
        double threshold;
        int result;
    };
    const Case cases[] = {
        {path, path, 0.001, 11},
        {path, path, 0.0, 12},
        {path, other, distance + 0.01, 11},
        {path, other, distance - 0.01, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareFingerprintFiles(c.a.c_str(), c.b.c_str(), c.threshold), c.result)
            << c.threshold;

    const std::string missing = folder / "missing.txt";
    const std::string shortFile = folder / "short.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // comparison reads it.
    std::ofstream(shortFile) << "0.5 0.25\n";
    for (const std::string& bad : {missing, shortFile}) {
        try {
            compareFingerprintFiles(path.c_str(), bad.c_str(), 1.0);
            ADD_FAILURE() << bad;
        } catch (const KivexError& error) {
            EXPECT_EQ(error.message(), "ERROR: " + bad + ": could not load");
            EXPECT_EQ(error.code(), -1);
        }
    }
}

TEST(KeyNotes, LongestAndStrongestSemitonesFirst) {
    struct Case {
        const char* name;
        double seconds;
        std::vector<Tone> tones;
        std::vector<int> keys;
    };
    const Case cases[] = {
        // 440 Hz is note 48, 261.63 Hz 39, 659.26 Hz 55.
        {"by length",
         10,
         {{440, 0, 10, 0.3}, {261.63, 0, 5, 0.3}, {659.26, 0, 2.5, 0.3}},
         {48, 39, 55, 0}},
        {"outside 50..1500 Hz",
         6,
         {{40, 0, 6, 0.3}, {2000, 0, 6, 0.3}, {440, 0, 1, 0.3}},
         {48, 0, 0, 0}},
        // Over 40 s only the first 30 s count: the late tone is not heard.
        {"first 30 s of 45 s", 45, {{440, 0, 45, 0.3}, {659.26, 35, 45, 0.3}}, {48, 0, 0, 0}},
        // 35 s is not over 40 s: the whole signal counts.
        {"all of 35 s", 35, {{440, 0, 35, 0.3}, {659.26, 31, 35, 0.3}}, {48, 55, 0, 0}},
    };
    for (const Case& c : cases) {
        SignalObj signal;
        fill(signal, render(c.seconds, c.tones));
        EXPECT_EQ(keyNotesOf(signal), c.keys) << c.name;
    }
}

TEST(KeyNotes, ViewIsMeasuredByItsOwnFrames) {
    // A 35-second view of a 100-second parent: the view keeps the parent's
    // duration field, but its own 35 s decide, so its last seconds count.
    SignalObj parent;
    // The view starts at 10 s, so the tone at 41 to 45 s sounds at 31 to 35 s within it. Judged by
    // the parent's 100 s, only the first 30 s would count and note 55 would be missing.
    fill(parent, render(100, {{440, 0, 100, 0.3}, {659.26, 41, 45, 0.3}}));
    SignalObj* view = parent.SubSignal(10000, 35000);
    ASSERT_GT(view->duration, 40000);
    EXPECT_EQ(keyNotesOf(*view), (std::vector<int>{48, 55, 0, 0}));
}

TEST(KeyNotes, SilenceScoresNothing) {
    SignalObj signal;
    fill(signal, std::vector<int16_t>(5 * kRate, 0));
    EXPECT_EQ(keyNotesOf(signal), (std::vector<int>{0, 0, 0, 0}));
}

TEST(ComputePCA, RowsAreRightSingularVectorsOfTheLastBlock) {
    const int c = 6, frames = 20;
    FrameData data;
    data.SetSize(c, frames);
    const std::vector<int16_t> values = noise(c * frames, 9);
    for (int i = 0; i < c * frames; ++i)
        data.data[i] = static_cast<float>(values[i] / 32767.0);

    struct Case {
        int block;
        int start; // first frame of the decomposition that wins, -1 for none
    };
    // Blocks follow one another without overlap and the last complete one wins. With 20 frames,
    // blocks of 7 start at 0 and 7, since one at 14 would need 21 frames. A block of 21 or 0
    // frames gives no decomposition and an all-zero result.
    const Case cases[] = {{20, 0}, {10, 10}, {7, 7}, {21, -1}, {0, -1}};
    for (const Case& k : cases) {
        // Starting from -5 shows that the zeros are really written when no block fits.
        std::vector<double> out(c * c, -5.0);
        ComputePCA(data, k.block, 7, out.data());
        std::vector<double> expected(c * c, 0.0);
        if (k.start >= 0) {
            // Frames lie one after another with c values each, so start 10 begins at value 60.
            const SingularValueDecomposition<float> svd(data.data + k.start * c, k.block, c);
            for (int i = 0; i < c; ++i)
                for (int j = 0; j < c; ++j)
                    expected[i * c + j] = svd.v(j, i);
        }
        EXPECT_EQ(out, expected) << "block " << k.block;
    }

    std::vector<double> out(c * c);
    // A block of five frames is smaller than the six values per frame, and that throws, unlike the
    // block of 0 above.
    EXPECT_THROW(ComputePCA(data, c - 1, 7, out.data()), KivexError);
}

} // namespace
