/*
 * Scans a song for passages that recur right after themselves and stores their share and number in
 * the SongObj. A later frame similar to the current one proposes a lag, then blocks of that lag
 * are compared until one fails. RMS levels, measured with the same frame length as the spectra,
 * pick the threshold for both steps. The tempo bounds the lags, so the beat stage has to run
 * first.
 */
#include "analysis/song/repeat_stage.h"

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/rms_obj.h"
#include "analysis/song/song_obj.h"

// Bounds are exclusive: 1100 already gives 0.0005. From 4000 up the threshold grows linearly, so
// 5500 gives 0.0006 + 0.0012 = 0.0018.
double repeatSimilarityThreshold(float D) {
    if (D < 1100) return 0.00035;
    if (D < 2500) return 0.0005;
    if (D < 3200) return 0.0007;
    if (D < 4000) return 0.001;
    return (D - 4000) * 0.0006000000000000001 / 1500 + 0.0012;
}

double repeatBlockThreshold(double O) {
    if (O < 500) return 0.000096;
    if (O < 620) return 0.00012800000000000002;
    if (O < 720) return 0.000224;
    if (O < 820) return 0.00032;
    if (O < 920) return 0.000384;
    if (O < 1100) return 0.00043200000000000004;
    if (O < 2000) return 0.00064;
    if (O < 2500) return 0.00072;
    if (O < 4350) return 0.0008800000000000001;
    if (O < 5000) return 0.0009599999999999999;
    if (O < 5500) return 0.00112;
    if (O < 6000) return 0.00128;
    if (O < 7000) return 0.00144;
    return 0.0016;
}

void SongObj::AnalyzeRepeat(const BeatResult* beat) {
    if (!BeatDone) AnalyzeBeat(beat);

    const double T = beatTracker.tempo;
    FFTObj repeatSpectra;
    repeatSpectra.SetSignal(this);
    repeatSpectra.SetFFTSize(scaleToRate(rate, 2048), 0);
    repeatSpectra.windowType = 2;
    repeatSpectra.Compute(T > 50 ? repeatSpectra.OverlapForTempo(T) : 0.5);
    const double hop = repeatSpectra.period;
    const int frames = repeatSpectra.frames;
    const double F = repeatSpectra.frameSize * 1000.0 / rate;

    RMSObj repeatLevels;
    repeatLevels.SetSignal(this);
    repeatLevels.Compute(F, 0, 0);

    const double maxLag = 1920000 / T / hop;  // 32 beats in frames
    const double minSep = 240000 / T - 2 * F; // a bar less two frame lengths, ms
    const double minSepFrames = minSep / hop;
    // A tempo of 0 (or not a number) makes the range invalid: every search
    // then finds nothing and the scan just steps through the song.
    const int32_t range = toInt32(maxLag);

    int64_t total = 0;
    int passages = 0;
    int next = 0;
    int s = roundToInt32(FirstLoudTime(0) / hop);
    if (s == kInvalidInt32) s = frames;
    while (s < frames) {
        const double t0 = s * hop;
        const float D = repeatLevels.ValueAtTime(t0, 0);
        const double E = repeatSimilarityThreshold(D);
        // A next of 0 or -1 starts afresh a little under a bar after s; any other value resumes
        // from an earlier hit.
        int first = next;
        if (next == 0 || next == -1) first = toInt32(minSepFrames + s - 2);
        const int I = first == kInvalidInt32 || range == kInvalidInt32
                          ? -1
                          : repeatSpectra.FindSimilarFrame(s, first, range, E, 50, 6000);
        next = I;
        if (I < 0 || minSep > I * hop - t0) {
            s += 5;
            continue;
        }

        const int lag = I - s;
        int L = s;
        bool started = false;
        for (;;) {
            const double O = repeatLevels.Mean(L * hop, lag * hop);
            if (!repeatSpectra.IsRepeatedBlock(L, lag, repeatBlockThreshold(O), 50, 6000)) break;
            // With a lag of 100 and two matching comparisons, total grows by 300 and passages by
            // 3: n matches mean n + 1 copies.
            if (!started) {
                // The first block counts once for itself.
                total += lag;
                ++passages;
                started = true;
            }
            total += lag;
            ++passages;
            L += lag;
            if (L >= frames) break;
        }
        if (L == s) {
            // No block matched at this hit: try later similar frames for the same s until the lag
            // limit is reached, then move s on.
            if (I >= maxLag + s) {
                s += 5;
                next = 0;
            } else {
                next = I + 1;
            }
        } else {
            // L is the start of the last matching copy, so adding lag resumes the scan behind it.
            s = L + lag;
            next = 0;
        }
    }

    repeatedShare = frames > 0 ? total * 100.0 / frames : 0;
    repeatedPassages = passages;
    RepeatDone = true;
}
