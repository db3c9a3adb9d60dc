/*
 * Finds peak tracks whose pitch slides and counts how they follow one another in chains.
 * AnalyzeGlides tracks the peaks once and runs CountGlides over them for short and for long
 * glides. CountGlides reports through the members glideCount and chainCount, which each call
 * overwrites, so they must be copied out between calls.
 */
#include "analysis/song/glide_stage.h"

#include <cstdlib>

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/numeric.h"
#include "analysis/song/song_obj.h"

bool isGlide(int firstNote, int lastNote, float lengthMs, float freqHz, double lowHz, double highHz,
             double shortestMs, double longestMs) {
    // Widening before the subtraction keeps it from overflowing. Notes 60 and 62 make no glide, 60
    // and 63 do.
    return std::llabs(static_cast<long long>(firstNote) - lastNote) > 2 && shortestMs < lengthMs &&
           lengthMs <= longestMs && lowHz < freqHz && freqHz < highHz;
}

namespace {

// The set is not symmetric: 3 semitones up link two glides, 3 down do not.
bool isChainInterval(long long step) {
    switch (step) {
    case 3:
    case 4:
    case 7:
    case 12:
    case -5:
    case -8:
    case -9:
    case -12:
        return true;
    default:
        return false;
    }
}

} // namespace

// f is the chain's first glide, q the one before, x the one tested. Times 0, 100, 200 with notes
// 60, 64, 67 give one chain: the second glide joins by a step of 4, the third comes too late and
// closes it.
int countGlideChains(const std::vector<GlideRecord>& glides) {
    int chains = 0;
    if (glides.size() < 2) return 0;
    // The time is measured from the chain's first glide, the interval from
    // the glide before.
    std::size_t f = 0, q = 0, x = 1;
    bool chained = false;
    for (;;) {
        const bool last = x + 1 == glides.size();
        const float since = glides[x].time - glides[f].time;
        if (since < 150 &&
            isChainInterval(static_cast<long long>(glides[x].note) - glides[q].note)) {
            if (last) return chains + 1;
            q = x;
            ++x;
            chained = true;
            continue;
        }
        // Only lateness closes a chain as counted here; one broken by another interval within 150
        // ms is dropped. The breaking glide starts the next attempt either way.
        if (!(since < 150) && chained) ++chains;
        if (last) return chains;
        f = q = x;
        ++x;
        chained = false;
    }
}

void SongObj::CountGlides(double lowHz, double highHz, double shortestMs, double longestMs,
                          const FrameTracker* tracks) {
    glideCount = 0;
    std::vector<GlideRecord> glides;
    if (tracks != nullptr) {
        for (const auto& frame : tracks->Frames()) {
            for (SpectralPeak* peak = frame->first; peak != nullptr; peak = peak->nextInFrame) {
                // A lone peak begins and ends on one note, so it cannot be a glide.
                if (peak->prev != nullptr || peak->next == nullptr) continue;
                const float len = PeakTrackLength(peak);
                const int a = NoteIndex(peak->freq);
                const int z = NoteIndex(peak->lastFreq);
                if (isGlide(a, z, len, peak->freq, lowHz, highHz, shortestMs, longestMs)) {
                    ++glideCount;
                    glides.push_back({peak->time, a});
                }
            }
        }
    }
    chainCount = countGlideChains(glides);
}

void SongObj::AnalyzeGlides() {
    // Both searches read the same tracks (a length read once is kept in the
    // track and read again alike), so they are tracked once, as the spectra
    // are made: the spectra themselves are never held.
    FFTObj glideSpectra;
    glideSpectra.SetSignal(this);
    glideSpectra.SetFFTSize(scaleToRate(rate, 1024), 0);
    glideSpectra.windowType = 2;
    glideSpectra.ComputeAndTrackPeaks(0.5, 0.0075f, 0.043f, 0.1f, 200);

    CountGlides(200, 1700, 100, 400, glideSpectra.tracker.get());
    // Must be read before the next call resets glideCount. A glide of 600 ms falls between the two
    // length ranges and is counted in neither.
    shortGlides = glideCount;
    CountGlides(200, 1700, 800, 4000, glideSpectra.tracker.get());
    longGlides = glideCount;
    // chainCount now stems from the second call, so these are chains among the long glides.
    glideChains = chainCount;
    GlidesDone = true;
}
