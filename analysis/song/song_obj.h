#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "analysis/rhythm/beat_tracker.h"
#include "analysis/rhythm/rhythm_template.h"
#include "analysis/signal/fft_obj.h"
#include "analysis/signal/rms_obj.h"
#include "analysis/signal/signal_obj.h"

class SoundFile;

// Cancels a running analysis: Analyze tests it after every stage but the
// last. Nothing in the programs sets it; a host may, from any thread. It
// stays set once set.
extern std::atomic<bool> analysisAborted;

// A song under analysis: its prepared signal (the SignalObj part), the beat
// tracker, the song's rhythm templates, one spectrum object, one RMS envelope
// and the results of the fourteen analysis stages with a done flag each.
// Every stage frees its own working objects; only the envelope and the
// spectra statistics stay. Used once per file, on one thread.
class SongObj : public SignalObj {
public:
    explicit SongObj(const std::string& songPath = std::string());
    ~SongObj();
    SongObj(const SongObj&) = delete;
    SongObj& operator=(const SongObj&) = delete;

    // All stages in their fixed order, testing analysisAborted after every
    // stage but the last. `beat` (may be null, not kept) restores the tracker
    // instead of tracking.
    void Analyze(const BeatResult* beat = nullptr);

    // The stages; each sets its done flag at its end. The four that take a
    // beat record run the Beat stage with it first when BeatDone is false.
    void AnalyzeBeat(const BeatResult* beat = nullptr);
    void AnalyzeRMSTempo(const BeatResult* beat = nullptr);
    void AnalyzeStyles(const BeatResult* beat = nullptr);
    void AnalyzeRepeat(const BeatResult* beat = nullptr);
    void AnalyzeRMS();
    void AnalyzeFFTStat();
    void AnalyzeBass();
    void AnalyzeSaturation();
    void AnalyzeVariety();
    void AnalyzeGlides();
    void AnalyzeTracking();
    void AnalyzeChords();
    void AnalyzeConstantPitch();
    void AnalyzeLPC();

    // One glide search over the peak tracks of the glide spectra (none:
    // no glides): writes glideCount and chainCount.
    void CountGlides(double lowHz, double highHz, double shortestMs, double longestMs,
                     const FrameTracker* tracks);

    // Obsolete: prints a line and reports false.
    bool Load();

    BeatTracker beatTracker;
    RhythmTemplateSet templates;
    std::string path; // empty when the caller supplies the signal

    // Tracking results.
    float peaksPerSecond = 0;
    float longTracksPerSecond = 0; // tracks longer than 200 ms
    float meanTrackDuration = 0;   // ms
    float harmonicShare = 0;
    float meanFrequencySpan = 0; // Hz

    FFTObj spectra;  // used and emptied by FFTStat; its statistics stay
    RMSObj envelope; // the RMS stage's envelope and level statistics
    int analysisRate = 22050;
    bool loadedFromFile = false;
    bool signalHeld = false;
    std::unique_ptr<SignalObj> heldSignal; // the decoded signal before preparation
    SoundFile* sourceReader = nullptr;     // not owned
    std::string temporaryPath;             // decoded wave copy of an ".mp3" song

    bool BeatDone = false;
    bool RMSDone = false;
    bool RMSTempoDone = false;
    bool StylesDone = false;
    bool RepeatDone = false;
    bool BassDone = false;
    bool SaturationDone = false;
    bool VarietyDone = false;
    bool GlidesDone = false;
    bool ChordsDone = false;
    bool TrackingDone = false;
    bool FFTStatDone = false;
    bool ConstantPitchDone = false;
    bool LPCDone = false;
    bool spareDone = false;

    // RMSTempo.
    double levelJumpSum = 0;
    double lowestBlockLevel = 0; // dB
    int fadeOutCount = 0;
    // Bass.
    double bassLevel = 0; // dB
    // Saturation.
    double densePassagePeak = 0;
    double denseTimeShare = 0;
    double densePassageDensity = 0;
    double upperBandDensity = 0;
    std::string passageLabels;
    double broadbandDensity = 0;
    // Variety.
    double sectionChangeVariety = 0;
    double bandChangeVariety = 0;
    // Glides.
    int glideCount = 0; // work: the last glide search
    int shortGlides = 0;
    int longGlides = 0;
    int chainCount = 0; // work: the last glide search
    int glideChains = 0;
    // Repeat.
    double repeatedShare = 0; // per cent
    int repeatedPassages = 0;
    // Chords.
    double patternMean = 0;
    double lowPatternMean = 0;
    double middlePatternMean = 0;
    // ConstantPitch.
    double pitchStability = 0;
    double mainPitchWeight = 0;
    // LPC, computed only when wanted (no analysis value reads them).
    bool residualStatsWanted = false;
    double residualLevel = 0;
    double residualSpread = 0;
    double residualCentroid = 0;
    double residualCentroidSpread = 0;

private:
    // The crossings the beat stage found in the samples, kept for the RMS
    // stage's onsets (the same samples: no stage in between changes them).
    std::unique_ptr<SignalCrossings> beatCrossings_;
};

// Offered, called by nothing in the programs: 512-point (scaled) Hamming
// spectra of `signal` and their segment statistics. The four arrays belong to
// the caller and hold `segmentCount` values each.
void spectrumSegmentStats(SignalObj& signal, double* means, double* peaks, double* aboveSegmentMean,
                          double* aboveSongMean, int startSample, int segmentLength,
                          int segmentCount);
