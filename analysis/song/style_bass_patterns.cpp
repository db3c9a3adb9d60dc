// Bass-figure detection of the style table. It reads the song's audio through
// the song object, so it stands with the song stages, above the rhythm code.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "analysis/rhythm/style_obj.h"
#include "analysis/signal/butter_filter.h"
#include "analysis/signal/fft_obj.h"
#include "analysis/signal/interval.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/song/song_obj.h"
#include "analysis/sound_files/sound_file.h"

namespace {

constexpr double kBassCutoffHz = 150;
constexpr double kMinimumSideMs = 10000;
// Linear amplitude. Notes must lie above it, so their levels are above 20 * log10(0.015), about
// -36.5 dB, and the logarithm never sees 0.
constexpr double kNoteFloor = 0.015;

// The output needs room for the whole input. It may be the input's own data: the side signal is
// filtered in place that way.
void lowPass(SignalObj& in, int16_t* out) {
    ButterFilter filter;
    filter.SetSignal(&in, out);
    filter.LowPass(kBassCutoffHz, 0);
}

double signalMs(const SignalObj& s) {
    return s.rate > 0 ? s.frames * 1000.0 / s.rate : 0.0;
}

} // namespace

// Returns a signal the caller owns and may change: a copy of the held one, or the song's file read
// anew, which for an ".mp3" path is the decoded temporary copy. A missing reader or a failed open,
// count or read throws the same KivexError with code -1.
std::unique_ptr<SignalObj> StyleObj::ReadSongAudio(SongObj& song, SoundFile* source) const {
    if (song.signalHeld && song.heldSignal) return std::make_unique<SignalObj>(*song.heldSignal);

    const std::string& filePath =
        song.path.find(".mp3") != std::string::npos ? song.temporaryPath : song.path;
    if (source == nullptr || !source->Open(filePath.c_str()))
        throw KivexError("Could not open wave file", -1);
    auto audio = std::make_unique<SignalObj>();
    const int count = source->SampleCount();
    if (count < 0) {
        source->Close();
        throw KivexError("Could not open wave file", -1);
    }
    // The reader writes all of its samples; a stereo buffer keeps whole
    // frames only, so read into a buffer of the reader's own size.
    std::vector<int16_t> samples(static_cast<size_t>(std::max(count, 1)));
    // The outcome is kept and tested later, so that the reader is closed on failure too.
    const bool ok = source->ReadSamples(samples.data());
    const int sampleRate = source->SampleRate();
    const bool isStereo = source->IsStereo();
    source->Close();
    if (!ok) throw KivexError("Could not open wave file", -1);
    audio->CreateBuffer(count, sampleRate, isStereo);
    if (audio->totalValues > 0)
        std::memcpy(audio->data, samples.data(), sizeof(int16_t) * audio->totalValues);
    return audio;
}

// Subtracts the side signal's low spectra from the song's, picks the strongest notes of each frame
// and counts where the bass patterns occur. The counts go to bassMatches, which is zeroed before
// the first early return below, so those returns mean that nothing matched.
void StyleObj::DetectBassPatterns(SongObj* song, double tempo, SoundFile* source) {
    if (song == nullptr) return;
    bool isNew = song->path != lastPath;
    if (isNew) lastPath = song->path;
    // Without a kept signal there is nothing to reuse.
    if (!bassSignal) isNew = true;
    bassMatches.assign(std::max(bassCount, 0), 0);

    std::unique_ptr<SignalObj> side = ReadSongAudio(*song, source);
    // With one channel there is no side signal to subtract.
    if (side->Channels() != 2) return;

    side->SideSignal();
    try {
        side->Prepare(song->analysisRate, 2.2);
    } catch (const KivexError& e) {
        // Equal channels leave a silent side: no bass figure to find.
        if (e.code() == KivexError::kSilenceOnly) return;
        throw;
    }
    if (signalMs(*side) < kMinimumSideMs) return;

    lowPass(*side, side->data);

    // The low-passed song survives the call in bassSignal, so another try on the same path skips
    // this filter. The side signal is made again every time.
    if (isNew) {
        auto low = std::make_unique<SignalObj>();
        low->CreateBuffer(song->frames, song->rate, false);
        lowPass(*song, low->data);
        bassSignal = std::move(low);
    }

    FFTObj A;
    A.SetSignal(bassSignal.get());
    A.SetFFTSize(scaleToRate(bassSignal->rate, 8192), 0);
    A.windowType = 2;
    FFTObj B;
    B.SetSignal(side.get());
    B.SetFFTSize(scaleToRate(side->rate, 8192), 0);
    B.windowType = 2;
    // A tempo of 50 or less, including the 0 of the first try, means no overlap. Both spectra get
    // the same value, since Subtract works on the two together.
    const double overlap = tempo > 50 ? A.OverlapForTempo(tempo) : 0;
    A.Compute(overlap);
    B.Compute(overlap);
    A.Subtract(B);
    B.FreeSpectra();
    side.reset();

    frameCount = A.frames;
    // One row per frame. The matching below treats note 0 as an empty slot.
    notes.assign(std::max(frameCount, 0), std::vector<NoteT>(std::max(notesPerFrame, 0)));

    // With a rate of 22050 and 4096 values per frame, binHz is about 2.69, so some 55 bins lie
    // below the 150 Hz cutoff. An empty spectrum gives 0 bins and no notes.
    const double binHz = A.valuesPerFrame > 0 ? A.rate / (2.0 * A.valuesPerFrame) : 0;
    const int nb = binHz > 0 ? std::min(toInt32(kBassCutoffHz / binHz), A.valuesPerFrame) : 0;
    std::vector<std::pair<double, double>> pairs; // amplitude, frequency
    for (int t = 0; t < frameCount; ++t) {
        pairs.clear();
        for (int i = 0; i < nb; ++i)
            pairs.emplace_back(A.Value(t, i), binHz * i);
        // Strongest first; equal amplitudes put the higher frequency first, which makes the order
        // definite although std::sort is not stable.
        std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
            if (x.first != y.first) return x.first > y.first;
            return x.second > y.second;
        });
        // Starting at 0 keeps bins 0 to 2 from being the first note, as they lie within two bins
        // of it. The same distance keeps the flank of a peak from being taken right after the
        // peak.
        double last = 0;
        int k = 0;
        for (const auto& [amplitude, frequency] : pairs) {
            if (k >= notesPerFrame) break;
            // Only the last taken frequency is compared.
            if (std::fabs(frequency - last) > 2 * binHz && amplitude > kNoteFloor) {
                notes[t][k].note = NoteIndex(frequency);
                notes[t][k].level = 20 * std::log10(amplitude);
                last = frequency;
                ++k;
            }
        }
    }

    std::vector<int> counts(std::max(bassCount, 0), 0);
    for (int i = 0; i < frameCount;) {
        const int from = i;
        if (notesPerFrame > 0 && notes[i][0].note != 0) {
            for (int j = 0; j < bassCount; ++j) {
                int len = 0;
                if (MatchBassPattern(i, j, len)) {
                    ++counts[j];
                    // After a match of length 10 at frame 0, the remaining patterns are tried from
                    // frame 8 and the outer loop goes on at frame 9. The moved index may leave the
                    // valid range; MatchBassPattern rejects such a start.
                    i = i + len - 2; // the next pattern starts from here
                }
            }
        }
        // Always move on, also after a match shorter than two frames.
        i = std::max(i + 1, from + 1);
    }
    for (int j = 0; j < bassCount; ++j)
        if (counts[j] > 0) bassMatches[j] = counts[j];

    // frameCount keeps its value. MatchBassPattern compares it with the size of notes, so a later
    // call returns false instead of reading empty rows.
    notes.clear();
}

// True if some pairing of the two strongest notes of frames a and b lies c semitones apart,
// directly or moved by an octave. With first notes 40 and 35 and c = 7 it holds, since 35 - 40 +
// 12 = 7: a fall of five counts as a rise of seven.
bool StyleObj::IntervalMatches(int a, int b, int c) const {
    if (notesPerFrame < 2 || a < 0 || b < 0 || a >= static_cast<int>(notes.size()) ||
        b >= static_cast<int>(notes.size()))
        return false;
    const int A0 = notes[a][0].note, A1 = notes[a][1].note;
    const int B0 = notes[b][0].note, B1 = notes[b][1].note;
    const bool fifth = A1 - A0 == 7;
    if (B0 - A0 == c) return true;
    if (B1 - A0 == c && B1 != 0) return true;
    if (B0 - A1 == c) return true;
    // Equal second notes alone do not make two frames the same, hence c != 0: {40, 47} followed by
    // {45, 47} is still a change for NextChange. The test of B1 keeps an empty slot from acting as
    // a note.
    if (B1 - A1 == c && c != 0 && B1 != 0) return true;
    if (B0 - A0 + 12 == c) return true;
    if (B1 - A0 + 12 == c && B1 != 0) return true;
    // When the second note of a is the fifth above the first, this octave shift is not tried from
    // it.
    if (B0 - A1 + 12 == c && !fifth) return true;
    if (B1 - A1 + 12 == c && !fifth && B1 != 0) return true;
    if (B0 - A0 - 12 == c) return true;
    if (B1 - A0 - 12 == c && B1 > 12) return true;
    if (B0 - A1 - 12 == c) return true;
    if (B1 - A1 - 12 == c && B1 > 12) return true;
    return false;
}

// First frame from start whose strongest note is set and which does not match ref at interval 0,
// or -1. Octave moves match there, so a leap of an octave is no change.
int StyleObj::NextChange(int ref, int start) const {
    for (int k = std::max(start, 0); k < frameCount; ++k) {
        if (notes[k][0].note == 0) continue;
        if (!IntervalMatches(ref, k, 0)) return k;
    }
    return -1;
}

bool StyleObj::MatchBassPattern(int a, int j, int& length) const {
    length = 0;
    if (a < 0 || a >= frameCount || j < 0 || j >= bassCount || notesPerFrame < 2 ||
        static_cast<int>(notes.size()) < frameCount)
        return false;
    const BassPatternT& pattern = bassPatterns[j];
    const int stepCount = std::min(pattern.stepCount, BassPatternT::kMaxSteps);

    const int i = NextChange(a, a + 1);
    if (i < 0) return false;
    // Frames per unit of duration, taken from the first change, which the loop then finds again as
    // its first step. If a step of duration 2 lasts 8 frames, unit is 4 and the window 3.8 to 4.2;
    // a later step of duration 3 fits after 12 frames but not after 15.
    const double unit = (i - a) / pattern.steps[0].duration;
    if (unit < 0.15) return false;
    const Interval window(unit - 0.2, unit + 0.2);
    if (stepCount <= 0) return true;

    int b = a;
    int start = a + 1;
    int step = 0;
    for (;;) {
        if (start >= frameCount) return false;
        const int k = NextChange(b, start);
        if (k < 0) return false;
        if (!IntervalMatches(b, k, pattern.steps[step].interval)) return false;
        if (!window.Contains((k - b) / pattern.steps[step].duration)) return false;
        start = k + 1;
        // At least one frame must follow a change, even the one that completes the last step.
        if (start >= frameCount) return false;
        ++step;
        if (step == stepCount) {
            // Counted from the start frame to the change that ends the last step.
            length = k - a;
            return true;
        }
        // Interval and duration of the next step are measured from this change, not from the start
        // of the pattern.
        b = k;
    }
}
