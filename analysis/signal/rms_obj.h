#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/signal/frame_data.h"

// One note onset: time in ms and strength.
struct Onset {
    double time;
    double strength;
};
using OnsetList = std::vector<Onset>;

class SignalCrossings;

// RMS level per frame of a mono signal, a smoothed envelope that follows
// sudden changes faster than slow ones, note onsets found in the samples and
// level statistics over time ranges. The RMS values are the FrameData
// matrix (one value per frame). The attached signal is not owned.
class RMSObj : public FrameData {
public:
    RMSObj();
    ~RMSObj() override = default;

    // Frames of frameLengthMs (window 0 rectangular, 1 triangular weighting
    // of the squared samples), the RMS values, the maximum and the envelope.
    void Compute(double frameLengthMs, int windowKind, double overlapFraction);
    // Frees the RMS values early; the envelope stays.
    void ReleaseFrames();

    float* RMSValues() const { return data; }
    const float* Envelope() const { return envelope.empty() ? nullptr : envelope.data(); }

    void FindOnsets();
    // The same, with the crossing-ratio method reading `crossings` where
    // they are those of the attached signal's samples.
    void FindOnsets(const SignalCrossings& crossings);

    // Where the half-wave peaks start to fall, with all that the half-wave
    // method tests there but the peak factor and the minimum rise, so that
    // one scan serves every factor and rise. Peaks below the pruning floor
    // are left out: they never stay.
    struct HalfWavePeak {
        double time;
        double peak;
        double largestRise;
        double mean;
    };
    using HalfWavePeakList = std::vector<HalfWavePeak>;
    HalfWavePeakList FindHalfWavePeaks() const;
    // The half-wave method's onsets (what FindOnsets gives in onset mode 2
    // or 3) from the peaks of the same samples and RMS values.
    void HalfWaveOnsetsFrom(const HalfWavePeakList& peaks);
    int CountOnsets(double startMs, double lengthMs) const;
    double OnsetRate(double seconds) const;

    int FirstActiveFrame() const;
    double FirstActiveTime() const;
    double LastActiveTime() const;
    int CountEnvelopePeaks(double factor) const;
    double SignalLevelDb() const;

    double Mean(double startMs, double lengthMs) const;
    double StdDev(double startMs, double lengthMs);
    double MeanDb(double startMs, double lengthMs) const;
    double StdDevDb(double startMs, double lengthMs) const;
    double MaxIn(double startMs, double lengthMs) const;
    // Time of the level peak in the window, or -1; slopeKind 0 falling,
    // 1 peak, 2 rising. threshold < 0 means envelope x envelopeFactor.
    double PeakIn(double startMs, double lengthMs, double threshold, int& slopeKind, double& value,
                  double envelopeFactor) const;
    void ComputeStats(double startMs, double lengthMs);

    int CountTailDecline(int minimum) const;
    void LevelChanges(int block, double& sum, double& lowest) const;

    std::vector<float> envelope;
    float maximum = 0;
    float level = 0;
    float mean = 0;
    float median = 0;
    float spread = 0;
    float range = 0;
    double onsetRate = 0;
    int onsetMode = 0;
    OnsetList onsets;
    double ratioThreshold = 1.7;
    double keptFraction = 0.8;
    int windowLength = 17;
    double peakFactor = 6.0;
    double minimumRise = 7000.0;

private:
    // A range in frames; false when it is not inside the computed frames.
    bool RangeFrames(double startMs, double lengthMs, int& first, int& count) const;
    void FindOnsetsWith(const SignalCrossings* shared);
    void FindCrossingOnsets(const SignalCrossings& crossings);
    void PruneOnsets(double floor, double spacingMs);
    double SampleTime(long index) const;
};

// The sum of x[k] squared for k < n, exactly.
int64_t sumOfSquares(const int16_t* x, int n);

// Level sums (of |sample|) and the loudest sample of any stretch of a
// signal, from running sums and the maxima of fixed blocks made once: a sum
// costs two look-ups, a loudest sample the stretch's blocks and the few
// samples of its two partial ends. The sums are whole numbers and the loudest
// sample is the first of its level, as a scan of the stretch finds them.
class BlockLevels {
public:
    BlockLevels(const int16_t* s, long n);

    int64_t Sum(long lo, long hi) const;
    // The loudest level in [lo, hi) and, in index, the first sample of it;
    // a silent (or empty) stretch gives 0 and index 0.
    int Largest(long lo, long hi, long& index) const;

    static constexpr long kBlock = 64;
    // Maxima are kept for quarter blocks too, so that the partial ends of
    // a stretch are short.
    static constexpr long kSmallBlock = 16;

private:
    // The level sum of [0, i).
    int64_t Before(long i) const { return blockStarts_[i / kBlock] + withinBlock_[i]; }

    const int16_t* s_;
    long n_;
    // The sum before each block, and before each sample from its block's
    // start (at most 64 x 32768, so 32 bits hold it); one more each for n.
    std::vector<int64_t> blockStarts_;
    std::unique_ptr<uint32_t[]> withinBlock_; // n + 1 entries
    std::vector<int> largest_;
    std::vector<long> first_;
    std::vector<int> smallLargest_;
    std::vector<long> smallFirst_;
};

// What the crossing-ratio onset method needs of a signal whatever its window
// length and ratio: the level blocks and every sample x >= 1 where the
// samples cross zero (s[x] < 0 after a positive sample, or s[x] > 0 after
// one that is not). Searches with several windows over the same samples
// share one; the samples must not change while it is used.
class SignalCrossings {
public:
    SignalCrossings(const int16_t* s, long n);

    bool Covers(const int16_t* s, long n) const { return s == s_ && n == n_; }
    const BlockLevels& Levels() const { return levels_; }
    const std::vector<int32_t>& Crossings() const { return crossings_; }

private:
    const int16_t* s_;
    long n_;
    BlockLevels levels_;
    std::vector<int32_t> crossings_;
};
