/*
 * Measures how steadily a song holds its notes and how much its strongest notes weigh.
 * AnalyzeConstantPitch computes the spectra once and tracks their peaks twice with different
 * settings; each pass refills one shared histogram, normalises it and reduces it to a single
 * number. The scoring functions expect a normalised histogram and the track count of the same
 * pass.
 */
#include "analysis/song/pitch_stage.h"

#include <algorithm>
#include <cmath>

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/numeric.h"
#include "analysis/song/song_obj.h"

// Must run once per filled histogram, since a second run would divide again. With a hop of 10 ms,
// two tracks of 100 ms at amplitudes 0.2 and 0.4 hold 2 + 4 = 6 over 20 frames, which becomes 0.3.
void normalizePitchHistogram(PitchHistogram& histogram, int first, int last, double hop) {
    for (int i = std::max(first, 0); i <= last && i < 128; ++i) {
        PitchPacket& bin = histogram[i];
        // The test leaves empty bins at 0 instead of dividing by zero.
        if (bin.total / hop > 0) bin.weighted = bin.weighted / (bin.total / hop);
    }
}

// Looks at every three neighbouring bins that all hold tracks. The group with the greatest total
// length supplies the centre, count and amplitudes, while sigmaMin is the smallest spread among
// all such groups and may come from a different one.
double pitchStabilityFrom(const PitchHistogram& h, int tracks, double durMs) {
    double sigmaMin = durMs;
    double best = 0;
    double lastS = 0;
    bool qualified = false;
    int centre = 0, count3 = 0;
    double amp3 = 0;
    for (int i = 2; i <= 125; ++i) {
        const PitchPacket &below = h[i - 1], &bin = h[i], &above = h[i + 1];
        if (below.count <= 0 || bin.count <= 0 || above.count <= 0) continue;
        const double S = below.total + bin.total + above.total;
        const double m1 = below.total / below.count, m2 = bin.total / bin.count,
                     m3 = above.total / above.count;
        const double mu = (m1 + m2 + m3) / 3;
        // The spread of the three mean track lengths: means of 100, 200 and 300 ms give about
        // 81.6.
        const double sigma =
            std::sqrt(((m1 - mu) * (m1 - mu) + (m2 - mu) * (m2 - mu) + (m3 - mu) * (m3 - mu)) / 3);
        sigmaMin = std::min(sigmaMin, sigma);
        // Of equal totals the lower centre stays.
        if (S > best) {
            best = S;
            centre = i;
            count3 = below.count + bin.count + above.count;
            amp3 = below.weighted + bin.weighted + above.weighted;
        }
        qualified = true;
        lastS = S;
    }
    // "The S of the last qualifying bin is not 0" is read literally. Track
    // lengths are positive, so a qualifying S never is 0 and the reading that
    // tests the best S agrees; a centre (best > 0) is required either way.
    if (!qualified || lastS == 0 || !(best > 0) || tracks <= 0) return 0;

    // Both searches start from bin 0, as the main-pitch search does, so a
    // neighbourhood whose totals all reach the duration takes bin 0 as lo.
    int hi = 0, lo = 0;
    double hiTotal = 0, loTotal = durMs;
    for (int k = centre - 1; k <= centre + 1; ++k) {
        if (h[k].total > hiTotal) {
            hiTotal = h[k].total;
            hi = k;
        }
        if (h[k].total < loTotal) {
            loTotal = h[k].total;
            lo = k;
        }
    }
    if (!(h[hi].total > 0)) return 0;
    // Balance of the bins times amplitude, times track share less spread, over the mean track
    // length. Totals 200, 300 and 400 with amp3 0.6, 6 of 12 tracks and sigmaMin 40 give 50 x 0.6
    // x (1500 - 400) / 150 + 1 = 221. A large spread can make the result negative.
    return 100 * h[lo].total / h[hi].total * amp3 *
               ((double(count3) / tracks) * 300 * 10 + sigmaMin * (-10)) / (best / count3) +
           1;
}

// Combines the longest bin b with the second longest s, which counts half in amplitude and in
// share of the duration. Totals 600 and 300, three tracks each, means 0.4 and 0.2 over 3000 ms
// give 0.5 x 150 x 0.25 = 18.75.
double mainPitchWeightFrom(const PitchHistogram& h, int tracks, double durMs) {
    if (tracks < 1) return 0;
    int b = 0, s = 0;
    double bTotal = 0, sTotal = 0;
    for (int i = 2; i <= 125; ++i)
        if (h[i].total > bTotal) {
            bTotal = h[i].total;
            b = i;
        }
    for (int i = 2; i <= 125; ++i)
        if (i != b && h[i].total > sTotal) {
            sTotal = h[i].total;
            s = i;
        }
    const int counts = h[s].count + h[b].count;
    if (counts == 0 || durMs == 0) return 0;
    return (h[b].weighted + 0.5 * h[s].weighted) * ((h[b].total + h[s].total) / counts) *
           ((h[b].total + 0.5 * h[s].total) / durMs);
}

void SongObj::AnalyzeConstantPitch() {
    FFTObj pitchSpectra;
    pitchSpectra.SetSignal(this);
    pitchSpectra.SetFFTSize(scaleToRate(rate, 4096), 0);
    pitchSpectra.windowType = 2;
    // Computed apart from the tracking so that both passes below can track the same spectra.
    pitchSpectra.Compute(0.5);
    const double hop = pitchSpectra.period;
    const double dur = rate > 0 ? frames * 1000.0 / rate : 0;
    pitchStability = 0;

    PitchHistogram histogram;
    int tracks = 0;
    // Every track head counts, also a lone peak (its mean frequency is its own).
    auto accumulate = [&](double lowHz, double highHz) {
        // Histogram and count are shared by both passes, so each starts from empty; without a
        // tracker they stay so and both measures come out 0.
        histogram = PitchHistogram{};
        tracks = 0;
        if (!pitchSpectra.tracker) return;
        for (const auto& frame : pitchSpectra.tracker->Frames()) {
            for (SpectralPeak* peak = frame->first; peak != nullptr; peak = peak->nextInFrame) {
                if (peak->prev != nullptr) continue;
                const double m = peak->meanFreq;
                if (!(lowHz < m && m < highHz)) continue;
                const int bin = NoteIndex(m);
                if (bin < 0 || bin > 127) continue;
                const float len = PeakTrackLength(peak);
                histogram[bin].total += len;
                histogram[bin].count += 1;
                // Weighs the first peak's amplitude by the track's length in frames;
                // normalizePitchHistogram divides by the same unit.
                histogram[bin].weighted += peak->amp * (len / hop);
                // Counted after the filters, so the share taken in pitchStabilityFrom refers to
                // accepted tracks only.
                ++tracks;
            }
        }
    };

    pitchSpectra.TrackPeaks(0.007f, 0.04f, 0.1f, 200);
    accumulate(120, 700);
    normalizePitchHistogram(histogram, 2, 125, hop);
    // Has to be taken before the second pass replaces the histogram.
    pitchStability = pitchStabilityFrom(histogram, tracks, dur);

    pitchSpectra.TrackPeaks(0.008f, 0.04f, 0.1f, 200);
    accumulate(80, 1500);
    normalizePitchHistogram(histogram, 0, 127, hop);
    mainPitchWeight = mainPitchWeightFrom(histogram, tracks, dur);
    ConstantPitchDone = true;
}
