/*
 * Runs the stages that turn a song's prepared signal into the figures kept on the song object. The
 * beat stage comes first: it leaves the tempo, the rhythm templates and the sample crossings that
 * later stages read, and the stages that depend on it can start it themselves. Most stages here
 * build a short-lived filter, level, LPC or spectrum object over the song, configure it, compute,
 * and copy a few numbers into fields. A done flag closes each stage, so a caller can tell which
 * results are filled in.
 */
#include "analysis/song/song_obj.h"

#include <cstdio>
#include <memory>

#include "analysis/rhythm/style_obj.h"
#include "analysis/signal/butter_filter.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/lpc_obj.h"
#include "analysis/signal/numeric.h"

std::atomic<bool> analysisAborted{false};

namespace {

// A length in samples at 22050 Hz, scaled to the signal's rate.
int scaled(const SignalObj& s, int samplesAt22050) {
    // Keeps a window the same length in time at any rate: 512 samples at 22050 Hz correspond to
    // 1024 at 44100 Hz.
    return scaleToRate(s.rate, samplesAt22050);
}

} // namespace

SongObj::SongObj(const std::string& songPath) : path(songPath) {}

// The temporary copy is deleted only for an ".mp3" path that was loaded from file, without a held
// signal and with a temporary name set. A song supplied by the caller therefore never removes a
// file here.
SongObj::~SongObj() {
    if (path.find(".mp3") != std::string::npos && loadedFromFile && !signalHeld &&
        !temporaryPath.empty()) {
        // Emptied before removal, so a file that cannot be removed is at
        // least not left full.
        if (std::FILE* f = std::fopen(temporaryPath.c_str(), "wb+")) std::fclose(f);
        std::remove(temporaryPath.c_str());
    }
    heldSignal.reset();
}

bool SongObj::Load() {
    std::printf("Calling obsolete method: SongObj::Load\n");
    std::fflush(stdout);
    return false;
}

void SongObj::Analyze(const BeatResult* beat) {
    AnalyzeBeat(beat);
    // The order is part of the results: later stages read the tempo, the
    // shared style table and the density accumulators.
    void (SongObj::*const stages[])() = {
        &SongObj::AnalyzeRMS,        &SongObj::AnalyzeFFTStat, &SongObj::AnalyzeBass,
        &SongObj::AnalyzeSaturation, &SongObj::AnalyzeVariety, &SongObj::AnalyzeGlides,
        &SongObj::AnalyzeTracking,   &SongObj::AnalyzeChords,  &SongObj::AnalyzeConstantPitch,
        &SongObj::AnalyzeLPC,
    };
    if (analysisAborted) return;
    // Null is enough from here on: AnalyzeBeat has set BeatDone, so the record would not be looked
    // at again.
    AnalyzeRMSTempo(nullptr);
    if (analysisAborted) return;
    AnalyzeStyles(nullptr);
    if (analysisAborted) return;
    AnalyzeRepeat(nullptr);
    for (auto stage : stages) {
        // A stage that is running is not interrupted. The stages after an abort are skipped and
        // leave their done flags as they were.
        if (analysisAborted) return;
        (this->*stage)();
    }
}

// Fills the tracker either from the record or by tracking, then builds the templates. PrepareBands
// runs in both cases, since the restored tracker still goes through the later steps.
void SongObj::AnalyzeBeat(const BeatResult* beat) {
    BeatTracker& bt = beatTracker;
    bt.PrepareBands(*this);
    if (beat != nullptr) {
        bt.tempo = beat->tempo;
        bt.firstBeat = beat->firstBeat;
        bt.beatsPerBar = beat->beatsPerBar;
        bt.highSpectral = beat->highSpectral;
        bt.highDensity = beat->highDensity;
        bt.lowSpectral = beat->lowSpectral;
        bt.lowDensity = beat->lowDensity;
        bt.lowMagnitude = beat->lowMagnitude;
        bt.fallback = beat->fallback;
        // A restored band of the spectral kind goes through its Prepare step, while the other kind
        // takes its recorded factors. The low and the high band are decided separately, so one can
        // be spectral and the other not.
        if (bt.lowSpectral)
            bt.PrepareLowSpectra();
        else
            bt.lowFactor = beat->lowFactor;
        if (bt.highSpectral) {
            bt.PrepareHighSpectra();
        } else {
            bt.peakFactor = beat->peakFactor;
            bt.minimumRise = beat->minimumRise;
        }
    } else if (!bt.Track()) {
        bt.TrackFallback();
    }
    // With the fallback the templates stay untouched, which is why AnalyzeStyles tests the same
    // flag before it reads templates.bars.
    if (!bt.fallback) {
        templates.Reset();
        templates.keepBars = true;
        templates.mergeOnline = true;
        bt.BuildTemplates(templates, 4);
    }
    // Taken out before the tracker gives up its storage. AnalyzeRMS uses them for its onsets and
    // then drops them.
    beatCrossings_ = bt.TakeSongCrossings();
    bt.ReleaseStorage();
    BeatDone = true;
}

void SongObj::AnalyzeRMSTempo(const BeatResult* beat) {
    if (!BeatDone) AnalyzeBeat(beat);
    RMSObj levels;
    levels.SetSignal(this);
    // Four beats whatever the beats per bar.
    const double bar = 240000 / beatTracker.tempo;
    // At 120 beats per minute bar is 240000 / 120 = 2000 ms, and the second pass uses 1000 ms. The
    // tail count belongs to the first pass and has to be taken before the second Compute.
    levels.Compute(bar, 0, 0);
    fadeOutCount = levels.CountTailDecline(4);
    levels.Compute(bar * 0.5, 0, 0);
    levels.LevelChanges(8, levelJumpSum, lowestBlockLevel);
    RMSTempoDone = true;
}

void SongObj::AnalyzeStyles(const BeatResult* beat) {
    if (!BeatDone) AnalyzeBeat(beat);
    // There are no templates to compare in this case, so both scores become 0 and the stage still
    // counts as done.
    if (beatTracker.fallback) {
        styleObj.bestScore = 0;
        styleObj.secondScore = 0;
        StylesDone = true;
        return;
    }
    styleObj.Init();
    styleObj.DetermineFromRhythm(templates.bars);
    if (loadedFromFile) {
        // The first try passes tempo 0, which makes the spectra without overlap. Only if no bass
        // pattern matched does a second try use the tracked tempo.
        styleObj.DetectBassPatterns(this, 0, sourceReader);
        bool any = false;
        for (int j = 0; j < styleObj.bassCount; ++j)
            any = any || styleObj.HasBassMatch(j);
        if (!any) styleObj.DetectBassPatterns(this, beatTracker.tempo, sourceReader);
    }
    // Released after both tries, because the second can reuse the low-passed song signal that the
    // first one kept.
    styleObj.ReleaseBassSignal();
    StylesDone = true;
}

void SongObj::AnalyzeRMS() {
    envelope.SetSignal(this);
    envelope.Compute(60, 0, 0);
    // Crossings of other samples are never read: the search makes its own.
    if (beatCrossings_)
        envelope.FindOnsets(*beatCrossings_);
    else
        envelope.FindOnsets();
    // Used once: a second call of this stage takes the branch without them.
    beatCrossings_.reset();
    const double start = envelope.FirstActiveTime();
    const double end = envelope.LastActiveTime();
    // The second argument is a duration, not an end time, hence the subtraction. The other level
    // statistics in these stages are called the same way.
    envelope.ComputeStats(start, end - start);
    RMSDone = true;
}

void SongObj::AnalyzeFFTStat() {
    spectra.SetSignal(this);
    spectra.SetFFTSize(scaled(*this, 512), 0);
    spectra.windowType = 2;
    spectra.Compute(0);
    spectra.ComputeStats();
    spectra.FreeSpectra();
    FFTStatDone = true;
}

// Filters into a buffer of its own, so the song's samples stay unchanged for the stages that
// follow.
void SongObj::AnalyzeBass() {
    SignalObj low;
    low.CreateBuffer(frames, rate, false);
    {
        ButterFilter filter;
        filter.SetSignal(this, low.data);
        filter.LowPass(150, 0);
    }
    RMSObj levels;
    levels.SetSignal(&low);
    levels.Compute(250, 0, 0);
    const double start = levels.FirstActiveTime();
    const double end = levels.LastActiveTime();
    bassLevel = levels.MeanDb(start, end - start);
    BassDone = true;
}

void SongObj::AnalyzeTracking() {
    LPCObj lpc;
    lpc.SetSignal(this);
    lpc.SetRange(0, frames);
    lpc.order = scaled(*this, 100);
    lpc.SetWindowLength(scaled(*this, 4096));
    lpc.SetValuesPerFrame(scaled(*this, 512));
    lpc.Compute(0);
    lpc.TrackPeaks(0.008f, 0.04f, 0.1f, 200);
    // Without a tracker the five fields keep the values they had, 0 in a new song.
    if (FrameTracker* t = lpc.tracker.get()) {
        t->ComputeStats();
        peaksPerSecond = t->peaksPerSecond;
        longTracksPerSecond = t->tracksPerSecond;
        meanTrackDuration = t->meanTrackLength;
        harmonicShare = t->harmonicShare;
        meanFrequencySpan = t->meanFreqSpan;
    }
    TrackingDone = true;
}

void SongObj::AnalyzeChords() {
    LPCObj lpc;
    lpc.SetSignal(this);
    lpc.SetWindowLength(scaled(*this, 4096));
    lpc.order = scaled(*this, 340);
    lpc.SetValuesPerFrame(scaled(*this, 2048));
    lpc.Compute(0.3);
    lpc.TrackPeaks(0.005f, 0.04f, 0.1f, 200);
    // Zeroed so that a missing tracker gives three means of 0.
    float p[12] = {};
    if (lpc.tracker) lpc.tracker->PatternProfile(300, 1900, p);
    double sum = 0;
    for (float v : p)
        sum += v;
    patternMean = sum / 12;
    // The cast makes the additions run in double, not float. Entries 6 to 11 count in patternMean
    // alone.
    lowPatternMean = (0 + double(p[0]) + p[1] + p[2]) / 3;
    middlePatternMean = (0 + double(p[3]) + p[4] + p[5]) / 3;
    ChordsDone = true;
}

void SongObj::AnalyzeLPC() {
    // Its results enter no analysis value: unless they are asked for, only
    // what can fail the stage runs.
    if (!residualStatsWanted) {
        LPCObj check;
        check.SetValuesPerFrame(scaled(*this, 512));
        LPCDone = true;
        return;
    }
    LPCObj lpc;
    lpc.SetSignal(this);
    lpc.SetRange(0, frames);
    lpc.SetWindowLength(scaled(*this, 800));
    lpc.windowType = 0;
    lpc.order = scaled(*this, 200);
    auto residual = std::make_unique<SignalObj>();
    lpc.Residual(*residual);

    {
        RMSObj levels;
        levels.SetSignal(residual.get());
        levels.Compute(20, 0, 0);
        const double start = levels.FirstActiveTime();
        const double end = levels.LastActiveTime();
        // The first of three steps: this mean level is later divided by the harmonic share and
        // multiplied by the density found in the residual's spectra. The order of the blocks
        // matters for that reason.
        residualLevel = levels.Mean(start, end - start);
        residualSpread = levels.StdDev(start, end - start);
    }

    // The same object now analyses the residual, so its range has to be set again from the
    // residual's own length.
    lpc.SetSignal(residual.get());
    lpc.SetRange(0, residual->frames);
    lpc.order = scaled(*this, 60);
    lpc.SetWindowLength(scaled(*this, 2048));
    lpc.SetValuesPerFrame(scaled(*this, 512));
    lpc.Compute(0);
    lpc.TrackPeaks(0.0015f, 0.02f, 0.1f, 200);
    if (lpc.tracker) {
        lpc.tracker->ComputeStats();
        // A share of 0 gives an infinite level; no analysis value reads it.
        residualLevel = residualLevel / lpc.tracker->harmonicShare;
    }

    // These times are measured on the song itself, not on the residual, and then limit the density
    // search in the residual's spectra.
    const double s = FirstLoudTime(5);
    const double e = LastLoudTime(50);
    FFTObj fft;
    fft.SetSignal(residual.get());
    fft.SetFFTSize(scaled(*this, 512), 0);
    fft.windowType = 0;
    fft.Compute(0);
    double d = 0;
    fft.FindDensityChange(d, s, e - s, 30, 8000, 0.001, 0, false, false);
    residualLevel = residualLevel * d;
    fft.ComputeStats();
    residualCentroid = fft.centroidMean;
    residualCentroidSpread = fft.centroidDeviation;
    LPCDone = true;
}

void spectrumSegmentStats(SignalObj& signal, double* means, double* peaks, double* aboveSegmentMean,
                          double* aboveSongMean, int startSample, int segmentLength,
                          int segmentCount) {
    FFTObj fft;
    fft.SetSignal(&signal);
    fft.SetFFTSize(scaled(signal, 512), 0);
    fft.windowType = 2;
    fft.Compute(0);
    fft.SegmentStats(means, peaks, aboveSegmentMean, aboveSongMean, startSample, segmentLength,
                     segmentCount);
}
