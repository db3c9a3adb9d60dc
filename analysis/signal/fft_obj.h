#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/signal/fft_lib.h"
#include "analysis/signal/frame_data.h"

class FrameTracker;

// The frame's samples as unit values, the first `windowed` of them times the
// window: from[i] / 32767.0 * w[i], then from[i] / 32767.0, each rounded as
// written (the print's values depend on every bit).
void windowedUnits(const int16_t* from, const double* w, int windowed, int n, double* to);

// Magnitude spectra of a signal: frames of N samples, optionally Hamming
// windowed, each stored as V = N/2 + 1 floats holding 2|X[k]| / N. The rows
// are the FrameData values. Typical use: SetSignal, SetFFTSize(N, 0),
// windowType = 2, Compute(overlap), then ReSample, TrackPeaks or the
// measures.
class FFTObj : public FrameData, public FFTLib {
public:
    FFTObj();
    FFTObj(int fftSize, int flag);
    ~FFTObj() override;

    // FrameData::SetSignal, then drops old spectra.
    void SetSignal(SignalObj* newSignal) override;
    void SetFFTSize(int n, int flag);
    void Compute(double newOverlap);
    // Compute(newOverlap), keeping of each row only the bins up to and
    // including that of throughHz: the band measures (BandLevel,
    // FindDensityChange, StrongCounts) over bands up to there read the
    // same values from a matrix of that width; a band past it throws. The
    // next Compute lays out whole rows again.
    void ComputeLowBins(double newOverlap, double throughHz);
    // The bins of a whole spectrum, which the frequencies of the bins follow:
    // valuesPerFrame unless ComputeLowBins kept fewer.
    int SpectrumBins() const { return keptBins_ > 0 ? fullBins_ : valuesPerFrame; }
    bool KeepsLowBinsOnly() const { return keptBins_ > 0; }
    // Compute(newOverlap) and then ReSample(bands, fineLowBand), without
    // holding every spectrum: each frame is banded as it is made.
    void ComputeBands(double newOverlap, int bands, bool fineLowBand);
    void FreeSpectra();
    void Reset();
    void AllocateBuffers();
    // Windows `input` in place (window type 2) and fills `magnitudes`.
    void Spectrum(double* input);
    // Replaces the tracker by a new one run over these spectra.
    void TrackPeaks(float ampThreshold, float logFreqTolerance, float spareFloat, int spareInt);
    // Compute(newOverlap) and then TrackPeaks(...), without holding every
    // spectrum: each frame's peaks are picked as it is made.
    void ComputeAndTrackPeaks(double newOverlap, float ampThreshold, float logFreqTolerance,
                              float spareFloat, int spareInt);

    // Spectral measures over the computed spectra.
    double BandLevel(double startMs, double windowMs, double lowHz, double highHz,
                     bool decibels) const;
    // 20 log10(value + 0.00001) of every value, held for the band levels
    // below: bin by bin, each bin's values as running sums over the frames
    // (frames + 1 sums a bin, the first 0). For many decibel band levels
    // over spectra that no longer change, each value's logarithm is taken
    // once and a window costs one difference a bin.
    std::vector<double> DecibelValues() const;
    // BandLevel(startMs, windowMs, lowHz, highHz, true) read from the
    // DecibelValues() of these same spectra.
    double BandLevel(double startMs, double windowMs, double lowHz, double highHz,
                     const std::vector<double>& decibels) const;
    // With `strongCounts` (StrongCounts of the same band and threshold over
    // these rows) the rows are not counted again.
    double FindDensityChange(double& meanDensity, double startMs, double windowMs, double lowHz,
                             double highHz, double threshold, double stopLevel, bool upward,
                             bool slide, const std::vector<int32_t>* strongCounts = nullptr) const;
    // Per row, how many values of the band exceed the threshold, as
    // FindDensityChange counts them; empty without spectra or a band.
    std::vector<int32_t> StrongCounts(double lowHz, double highHz, double threshold) const;
    void SegmentStats(double* means, double* peaks, double* aboveSegmentMean, double* aboveSongMean,
                      int startSample, int segmentLength, int segmentCount) const;
    void ComputeStats();
    double Centroid(int frame, double maxHz) const;
    double Flatness(int frame, double lowHz, double highHz) const;
    int FindSimilarFrame(int referenceFrame, int firstFrame, int range, double threshold,
                         double lowHz, double highHz) const;
    bool IsRepeatedBlock(int startFrame, int length, double threshold, double lowHz,
                         double highHz) const;
    double OverlapForTempo(double tempo) const;
    double FractionAbove(int frame, double threshold, double lowHz, double highHz) const;
    double FrameBandLevelDB(int frame, double lowHz, double highHz) const;

    // The spectra are the FrameData values (frames x V floats, owned).
    float* spectra() const { return data; }

    std::vector<double> inputFrame;      // N + 2: windowed samples of one frame
    std::vector<double> transformOutput; // N + 2: half-complex transform / N
    std::vector<double> magnitudes;      // V: the current frame
    std::unique_ptr<FrameTracker> tracker;
    // Compute transforms in single precision unless this is cleared (the
    // rows are floats either way; the plain build always uses double).
    // ComputeAndTrackPeaks follows it too: its peaks give only the key
    // notes, a ranking of whole tracks. ComputeBands, which makes the
    // fingerprint, always uses double: a near tie between two of the
    // print's singular values turns a small change of the bands into a
    // rotated vector.
    bool singlePrecision = true;

    // Results of ComputeStats, in this order.
    double meanLevel = 0.0;
    double peak = 0.0;
    double percentAboveMean = 0.0;
    double percentAboveFloor = 0.0; // values above 0.001
    double levelDeviation = 0.0;
    double centroidMean = 0.0;
    double centroidDeviation = 0.0;
    double flatnessMean = 0.0;
    double flatnessDeviation = 0.0;

private:
    // Frees the spectra and sets the step for newOverlap; the frame count.
    int StartRows(double newOverlap);
    // The magnitudes of frame k in `row`, as Compute would store them, in
    // single precision when singleRows_ is set.
    const float* RowAt(int k, std::vector<float>& row);
    // The V magnitudes of the N samples from `samples`, windowed as set.
    void RowOf(const int16_t* samples, float* row);
    // The same in single precision, with the unit window made beforehand.
    void SingleRowOf(const int16_t* samples, float* row);
    // The rows of the frames laid out, from the signal (zeros past its end).
    void FillRows();
    // Asks for frame k's samples and row ahead of their use.
    void PrefetchFrame(const int16_t* samples, int k, int32_t signalFrames) const;
    // window / 32767 as floats (1 / 32767 without the window), N values.
    void MakeUnitWindow();
    std::vector<float> unitWindow_;
    bool singleRows_ = false;
    int fullBins_ = 0; // with keptBins_: the bins of a whole spectrum
    int keptBins_ = 0; // 0: the rows hold every bin
};
