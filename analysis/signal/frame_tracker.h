#pragma once

#include <functional>

#include <memory>
#include <utility>
#include <vector>

#include "analysis/signal/frame_data.h"
#include "analysis/signal/interval.h"

// A spectral peak. The first peak of a track (its head, no prev) also carries
// the track's summary. prev, next and nextInFrame observe: every peak is owned
// by the PeakFrame it was found in.
struct SpectralPeak {
    SpectralPeak(float time, float freq, float amp, float step);

    // Last peak of the track (follows next links).
    SpectralPeak* Last();
    // Head of the track (follows prev links).
    SpectralPeak* Head();
    // Makes `peak` this peak's successor and widens time, end and the ranges
    // to take it.
    void Append(SpectralPeak* peak);

    float amp;
    float freq;
    float time; // ms
    float end;  // cached end of the track in ms; 0 = not yet computed
    Interval ampRange;
    Interval freqRange;
    float meanAmp;
    float meanFreq;
    float lastFreq;
    float step; // ms: the duration of one frame of the spectra
    SpectralPeak* prev = nullptr;
    SpectralPeak* next = nullptr;
    SpectralPeak* nextInFrame = nullptr;
    bool linked = false;   // no longer offered as a successor
    bool harmonic = false; // head only: a higher peak of its frame is a multiple
};

// Length of a track in ms, for a head. Caches the track's end in the head.
float PeakTrackLength(SpectralPeak* head);

// The peaks of one spectrum frame, chained from `first` in ascending bin order.
class PeakFrame {
public:
    explicit PeakFrame(float frameTime) : time(frameTime) {}
    PeakFrame(const PeakFrame&) = delete;
    PeakFrame& operator=(const PeakFrame&) = delete;

    // Chains the peak after the frame's last one and takes ownership.
    void Add(std::unique_ptr<SpectralPeak> peak);
    // The unlinked peak nearest to f (below 10000 Hz away); of equal
    // distances the lower one.
    SpectralPeak* NearestPeak(float f) const;

    int count = 0;
    float time; // ms
    SpectralPeak* first = nullptr;
    PeakFrame* next = nullptr; // observes; the tracker owns every frame

private:
    std::vector<std::unique_ptr<SpectralPeak>> peaks_;
};

// One track as handed to the onset tracker: time and length in ms, strength
// the head's mean amplitude.
struct Event {
    double time;
    double length;
    double strength;
};

// Picks the peaks of every frame of a spectra matrix and links the peaks of
// successive frames into tracks. Of its FrameData part it uses the attached
// signal (for the statistics) and the frame count; it holds no values matrix.
class FrameTracker : public FrameData {
public:
    FrameTracker(float ampThreshold, float logFreqTolerance, float spareFloat, int spareInt);

    // Peaks of every frame of `spectra`, then links and summaries. The
    // spectra are not needed afterwards.
    void Track(const FrameData& spectra);
    // The same of frameCount rows of m values, `period` ms apart, at a
    // sample rate of `rate`, that rowOf(k) gives one at a time (null for a
    // frame without values).
    void TrackRows(int frameCount, double period, int m, int rate,
                   const std::function<const float*(int)>& rowOf);
    void PickPeaks(const FrameData& spectra, int frameIndex, PeakFrame& frame);
    void LinkTracks();
    SpectralPeak* FindMatch(float freq, const PeakFrame& frame) const;
    void SummarizeTracks();
    void ComputeStats();
    // Appends one Event per track longer than minLengthMs whose mean frequency
    // lies strictly between lowHz and highHz.
    void CollectTracks(std::vector<Event>& events, double minLengthMs, double lowHz, double highHz);
    // Adds one value per pattern row into out[0..11] (callers pass zeros).
    void PatternProfile(double lowHz, double highHz, float* out);
    // Longest chain of the row's steps found among the notes of `active`
    // (sorted by note). Pairs are (note, end ms).
    static int BestPatternRun(const std::vector<std::pair<int, float>>& active, int row);

    // The frames in time order, each chained to the next through PeakFrame::next.
    const std::vector<std::unique_ptr<PeakFrame>>& Frames() const { return peakFrames_; }
    PeakFrame* FirstFrame() const {
        return peakFrames_.empty() ? nullptr : peakFrames_.front().get();
    }

    float ampThreshold;
    float logFreqTolerance;
    float spareFloat;  // kept, read by nothing
    int spareInt;      // kept, read by nothing
    int peakTest = 1;  // 1: three-point test; 2 or more: five-point test
    int lookahead = 0; // extra frames a peak may skip to find its successor

    // Results of ComputeStats.
    float peaksPerSecond = 0.0f;
    float tracksPerSecond = 0.0f;
    float meanTrackLength = 0.0f; // ms
    float harmonicShare = 0.0f;
    float meanFreqSpan = 0.0f; // Hz

private:
    void AppendFrame(std::unique_ptr<PeakFrame> frame);
    void pickPeaksInRow(const float* v, int m, double period, int rate, int frameIndex,
                        PeakFrame& frame) const;

    std::vector<std::unique_ptr<PeakFrame>> peakFrames_;
};

// A tracker over `spectra` with the settings given, the peaks picked with the
// second peak test, run on the spectra's own signal.
std::unique_ptr<FrameTracker> trackPeaks(const FrameData& spectra, float ampThreshold,
                                         float logFreqTolerance, float spareFloat, int spareInt);
