#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "analysis/rhythm/tempo_estimator.h"
#include "analysis/signal/fft_obj.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/rms_obj.h"
#include "analysis/signal/signal_obj.h"

class RhythmTemplateSet;

// A tracker's result, enough to rebuild its templates without tracking again.
struct BeatResult {
    double tempo = 0;
    int firstBeat = 0;
    int beatsPerBar = 4;
    bool highSpectral = false;
    double highDensity = 0;
    bool lowSpectral = false;
    double lowDensity = 0;
    double lowMagnitude = 0;
    double lowFactor = 0;
    double peakFactor = 0;
    double minimumRise = 0;
    bool fallback = false;
    bool refined = false;
    double envelopeFrame = 0;
    double envelopeWindow = 0;
    double envelopeOverlap = 0;
    double onsetRatio = 0;
    double onsetFraction = 0;
    int onsetWindow = 0;
};

// Hits per bar and per second of the last template builds.
struct BeatStats {
    double highPerBar = 0;
    double lowPerBar = 0;
    double highPerSecond = 0;
    double lowPerSecond = 0;
};

// Finds a song's tempo, first beat and the rhythm of every bar from a low
// band (bass drum) and a high band (snare, hi-hat). Times are ms, tempos
// beats per minute. Call PrepareBands first; after ReleaseStorage the
// results stay readable but no template can be built until the bands are
// prepared again. Errors of the signal, filter and spectrum operations pass
// through as KivexError.
class BeatTracker {
public:
    BeatTracker();
    ~BeatTracker();
    BeatTracker(const BeatTracker&) = delete;
    BeatTracker& operator=(const BeatTracker&) = delete;

    // Attaches the song (not owned; it must outlive the tracker's use),
    // filters the two bands and computes their envelopes; tempo = 0.
    void PrepareBands(SignalObj& songSignal);
    void PrepareHighSpectra();
    void PrepareLowSpectra();
    void FindLowSpectralOnsets(const FFTObj& spectra, OnsetList& onsets) const;
    void FindHighSpectralOnsets(const FFTObj& spectra, OnsetList& onsets) const;
    // One template per bar for the current tempo and first beat. Sources:
    // 0 low envelope peaks, 1 high envelope onsets, 5 high spectral onsets,
    // 6 low spectral onsets, 4 both bands as the spectral flags say.
    void BuildTemplates(RhythmTemplateSet& set, int source);
    // False when the song is unsuitable; then use TrackFallback.
    bool Track();
    void TrackFallback();
    BeatStats GetBeatStats() const;
    void ExportResult(BeatResult& out) const;
    // The song's crossings and level blocks that the last Track built (null
    // when it built none), handed over: the song's own onset search can
    // read them while the samples stay as they are.
    std::unique_ptr<SignalCrossings> TakeSongCrossings();
    void ReleaseStorage();

    // Tempo estimators.
    // The bar walk at one tempo; the caller owns the result.
    BarRegionList FindBarRegions(double trialTempo, const RMSObj& envelope) const;
    // Sum over regular regions of 10 x count^2, minus half the number of
    // regions. Wider than int: a long regular song passes int32.
    static int64_t ScoreBarRegions(const BarRegionList& regions);
    // Sets tempo, first beat, bar search score and bar regions.
    void TempoByBars(const RMSObj& envelope);
    void TrackWithSettings(double frameLengthMs, int windowKind, double overlapFraction);
    // Needs the envelope's onsets. Without an interval it leaves tempo and
    // first beat as they were.
    void TempoFromOnsets(const RMSObj& envelope);
    double ChooseTempo(double a, double b, double c, double r0, double r1) const;
    void TempoFromEvents(const std::vector<Event>& events);
    void TrackByPrediction();

    // Beats per bar x 60000 / tempo.
    double BarLength() const;
    // Sample count x 1000 / rate of the song; 0 without a song.
    double SongDuration() const;
    // trunc(duration x tempo / (beats per bar x 60000)); 0 without a tempo.
    int Bars() const;

    SignalObj* song = nullptr; // not owned
    std::unique_ptr<SignalObj> lowBand;
    std::unique_ptr<SignalObj> spareBand; // nothing fills it
    std::unique_ptr<SignalObj> highBand;
    FFTObj highSpectra;
    FFTObj lowSpectra;
    RMSObj lowEnvelope;
    RMSObj highEnvelope;
    double tempo = 120;
    int firstBeat = 0;
    double peakRate = 0;
    int64_t barSearchScore = 0;
    BarRegionList barRegions;
    int bestScore = 0;
    int lowBest = 0;
    int highBest = 0;
    int predictionScore = 0;
    bool refined = false;
    bool highSpectral = false;
    bool lowSpectral = false;
    double envelopeFrame = 120;
    double envelopeWindow = 0;
    double envelopeOverlap = 0.5;
    double onsetRatio = 1.6;
    double onsetFraction = 0.7;
    int onsetWindow = 16;
    double peakFactor = 6.0;
    double minimumRise = 7000;
    double highDensity = 0.05;
    int highHits = 0;
    double highStrength = 0;
    double lowFactor = 1.4;
    double lowDensity = 0.7;
    double lowMagnitude = 0.006;
    int lowHits = 0;
    double lowStrength = 0;
    bool fallback = false;
    int predictionOnsets = 0;
    int beatsPerBar = 4;
    int lowestTempo = 40;
    int highestTempo = 190;
    int barTolerance = 50;
    int allowedMisses = 1;

private:
    // The onsets of one band's spectra for one setting. The search tries the
    // same setting many times over unchanged spectra; the list is the same.
    struct OnsetCache {
        bool valid = false;
        const float* spectra = nullptr;
        double density = 0;
        double magnitude = 0;
        OnsetList onsets;
    };

    // Reset, find patterns, build from `source`, trunc(score).
    int Trial(RhythmTemplateSet& set, int source);
    // Computes the spectra unless they are still those of the prepared bands;
    // with throughHz above 0 only the bins up to there are kept.
    void PrepareSpectra(FFTObj& spectra, int sizeAt22050, double overlapFraction, double throughHz,
                        bool& ready, OnsetCache& cache);
    // Drops the spectra's onset lists and the high envelope's half-wave peaks.
    void ForgetCaches();

    bool lowSpectraReady_ = false;
    bool highSpectraReady_ = false;
    OnsetCache lowOnsets_;
    OnsetCache highOnsets_;
    // The high envelope's half-wave scan, which the searches over peak
    // factor and minimum rise share: the band and its envelope stay as they
    // are from PrepareBands to ReleaseStorage.
    bool highPeaksReady_ = false;
    RMSObj::HalfWavePeakList highPeaks_;
    // Per row of the tracker's spectra, the strong values of a band: the
    // density walks of every trial count the same rows with the same
    // threshold. Dropped with the spectra.
    struct StrongCountCache {
        const FFTObj* spectra;
        const float* rows;
        int frames;
        double lowHz, highHz, threshold;
        std::vector<int32_t> counts;
    };
    const std::vector<int32_t>* StrongCountsOf(const FFTObj& spectra, double lowHz, double highHz,
                                               double threshold) const;
    // A list: the pointers handed out stay valid while entries are added.
    mutable std::list<StrongCountCache> strongCounts_;
    std::unique_ptr<SignalCrossings> songCrossings_;
};
