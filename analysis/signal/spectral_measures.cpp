#include "analysis/signal/spectral_measures.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && !defined(PLAIN_BUILD)
#include <immintrin.h>
#define DECIBELS_IN_VECTORS 1
#endif

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/signal/slope_distance.h"
#include "foundation/prefetch.h"

double densityAccumulatorSum = 0;
int32_t densityAccumulatorCount = 0;

namespace {

// 20 log10(v + 0.00001), the level of a magnitude in decibels.
double decibels(float v) {
    return 20 * std::log10(v + 0.00001);
}

#ifdef DECIBELS_IN_VECTORS
// The C library's vector logarithm (its vector math library), four at a time:
// within a few units in the last place of the scalar one, and the same
// bits on every run of one machine.
extern "C" __attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_log10(__m256d);

// decibels() of column i of `count` rows of `stride` floats, into out.
__attribute__((target("avx2,fma"))) void decibelColumnAvx2(const float* first, int64_t stride,
                                                           int count, double* out) {
    int k = 0;
    const __m256d floor = _mm256_set1_pd(0.00001);
    const __m256d twenty = _mm256_set1_pd(20);
    for (; k + 4 <= count; k += 4) {
        const __m256d v = _mm256_set_pd(first[(k + 3) * stride], first[(k + 2) * stride],
                                        first[(k + 1) * stride], first[k * stride]);
        const __m256d level = _mm256_mul_pd(twenty, _ZGVdN4v_log10(_mm256_add_pd(v, floor)));
        _mm256_storeu_pd(out + k, level);
    }
    for (; k < count; ++k)
        out[k] = decibels(first[k * stride]);
}

extern "C" __attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_log(__m256d);

// The sum of the natural logarithms of v[0..count), four lanes of partial
// sums added at the end; log(0) is minus infinity, as the scalar one.
__attribute__((target("avx2,fma"))) double logSumAvx2(const float* v, int count) {
    __m256d sums = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4)
        sums = _mm256_add_pd(sums, _ZGVdN4v_log(_mm256_cvtps_pd(_mm_loadu_ps(v + i))));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, sums);
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < count; ++i)
        sum += std::log(double(v[i]));
    return sum;
}

bool haveVectorLogarithms() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}
#endif

// The bins of a frequency band, inclusive, held to the bins a row has. An
// empty band (no bins) has count 0; every measure over it gives 0.
struct Band {
    int low = 0;
    int high = -1;
    int count() const { return high - low + 1; }
    bool empty() const { return high < low; }
};

double binSpacing(const FFTObj& f) {
    const int bins = f.SpectrumBins();
    return bins > 0 ? f.rate / (2.0 * bins) : 0;
}

// The bin of a frequency, truncated; kInvalidInt32 without a spacing.
int32_t binOf(const FFTObj& f, double hz) {
    const double spacing = binSpacing(f);
    if (!(spacing > 0)) return kInvalidInt32;
    return toInt32(hz / spacing);
}

Band bandOf(const FFTObj& f, double lowHz, double highHz) {
    Band b;
    const int32_t lo = binOf(f, lowHz);
    const int32_t hi = binOf(f, highHz);
    if (lo == kInvalidInt32 || hi == kInvalidInt32) return b;
    b.low = std::max(lo, 0);
    // Rows that keep only the low bins would give another band than whole
    // rows: a measure past them is a mistake of its caller.
    if (f.KeepsLowBinsOnly() && hi > f.valuesPerFrame - 1)
        throw KivexError("FFTObj: band past the bins the spectra keep", -1);
    b.high = std::min(hi, f.valuesPerFrame - 1);
    return b;
}

// A start frame from a time, and the frames of a window.
int startFrame(const FFTObj& f, double ms) {
    if (!(f.period > 0)) return kInvalidInt32;
    return toInt32(ms / f.period + 0.0001);
}

int windowFrames(const FFTObj& f, double ms) {
    if (!(f.period > 0)) return 0;
    const int32_t n = toInt32(ms / f.period);
    return n == kInvalidInt32 ? 0 : n;
}

bool hasSpectra(const FFTObj& f) {
    return f.data != nullptr && f.frames > 0 && f.valuesPerFrame > 0;
}

const float* row(const FFTObj& f, int k) {
    return f.data + static_cast<int64_t>(k) * f.valuesPerFrame;
}

// Rows indexed by sample position: signal frames / step, never more than the
// computed frames.
int songRows(const FFTObj& f) {
    if (!hasSpectra(f) || f.signal == nullptr || f.step <= 0) return 0;
    return std::min(f.signal->frames / f.step, f.frames);
}

// The frames and bins a band level is taken over: `count` frames from
// `first`, fewer at the end of the spectra (the mean still divides by
// `count`). None (count 0) without spectra, a start inside them, a band or a
// window.
struct LevelWindow {
    int first = 0;
    int count = 0;
    int last = 0; // one past the last frame read
    Band band;
};

LevelWindow levelWindow(const FFTObj& spectra, double startMs, double windowMs, double lowHz,
                        double highHz) {
    LevelWindow w;
    if (!hasSpectra(spectra)) return w;
    const int k = startFrame(spectra, startMs);
    if (k == kInvalidInt32 || k < 0 || k >= spectra.frames) return w;
    const Band band = bandOf(spectra, lowHz, highHz);
    const int n = windowFrames(spectra, windowMs);
    if (band.empty() || n <= 0) return w;
    w.first = k;
    w.count = n;
    w.last = static_cast<int>(std::min<int64_t>(int64_t{k} + n, spectra.frames));
    w.band = band;
    return w;
}

} // namespace

double FFTObj::BandLevel(double startMs, double windowMs, double lowHz, double highHz,
                         bool decibels) const {
    const LevelWindow w = levelWindow(*this, startMs, windowMs, lowHz, highHz);
    if (w.count == 0) return 0;
    double sum = 0;
    for (int k = w.first; k < w.last; ++k) {
        const float* r = row(*this, k);
        for (int i = w.band.low; i <= w.band.high; ++i)
            sum += decibels ? ::decibels(r[i]) : r[i];
    }
    return sum / (double(w.band.count()) * w.count);
}

std::vector<double> FFTObj::DecibelValues() const {
    std::vector<double> sums;
    if (!hasSpectra(*this)) return sums;
    const int v = valuesPerFrame;
    const int64_t stride = int64_t{frames} + 1;
    sums.resize(static_cast<std::size_t>(stride * v));
    // The levels bin by bin, a few rows at a time, so that every write fills
    // whole cache lines; then each bin's running sum.
    constexpr int kRows = 8;
    for (int k0 = 0; k0 < frames; k0 += kRows) {
        const int k1 = std::min(frames, k0 + kRows);
        for (int i = 0; i < v; ++i) {
            double* out = sums.data() + i * stride + 1;
#ifdef DECIBELS_IN_VECTORS
            if (haveVectorLogarithms()) {
                decibelColumnAvx2(row(*this, k0) + i, valuesPerFrame, k1 - k0, out + k0);
                continue;
            }
#endif
            for (int k = k0; k < k1; ++k)
                out[k] = decibels(row(*this, k)[i]);
        }
    }
    for (int i = 0; i < v; ++i) {
        double* run = sums.data() + i * stride;
        run[0] = 0;
        for (int k = 1; k <= frames; ++k)
            run[k] += run[k - 1];
    }
    return sums;
}

double FFTObj::BandLevel(double startMs, double windowMs, double lowHz, double highHz,
                         const std::vector<double>& decibels) const {
    // Sums of other spectra would be read out of place.
    const int64_t stride = int64_t{frames} + 1;
    if (decibels.size() != static_cast<std::size_t>(stride * valuesPerFrame))
        return BandLevel(startMs, windowMs, lowHz, highHz, true);
    const LevelWindow w = levelWindow(*this, startMs, windowMs, lowHz, highHz);
    if (w.count == 0) return 0;
    double sum = 0;
    for (int i = w.band.low; i <= w.band.high; ++i) {
        const double* run = decibels.data() + i * stride;
        sum += run[w.last] - run[w.first];
    }
    return sum / (double(w.band.count()) * w.count);
}

double FFTObj::FindDensityChange(double& meanDensity, double startMs, double windowMs, double lowHz,
                                 double highHz, double threshold, double stopLevel, bool upward,
                                 bool slide, const std::vector<int32_t>* strongCounts) const {
    meanDensity = 0;
    const Band band = bandOf(*this, lowHz, highHz);
    const int n = windowFrames(*this, windowMs);
    int k = startFrame(*this, startMs);
    // Without spectra, a band or a window there is nothing to search.
    if (!hasSpectra(*this) || band.empty() || n <= 0 || k == kInvalidInt32)
        return stopLevel == 0 ? startMs : -1;
    if (k < 0) k = 0;
    const int32_t* counted =
        strongCounts != nullptr && strongCounts->size() == static_cast<std::size_t>(frames)
            ? strongCounts->data()
            : nullptr;
    int s = k;
    double sum = 0;
    int count = 0;
    int m = 0;
    for (;;) {
        ++count;
        if (slide) {
            k = s;
            s += 1;
        }
        m = 0;
        int64_t strong = 0;
        while (counted != nullptr && m < n && k < frames) {
            strong += counted[k];
            ++m;
            ++k;
        }
        while (m < n && k < frames) {
            const float* r = row(*this, k);
            // The band of the next row is asked for while this one is counted.
            if (k + 1 < frames)
                prefetchStretch(row(*this, k + 1) + band.low, sizeof(float) * band.count());
            for (int i = band.low; i <= band.high; ++i)
                if (r[i] > threshold) ++strong;
            ++m;
            ++k;
        }
        const double density = m > 0 ? strong / (double(m) * band.count()) : 0;
        if (stopLevel == 0) {
            meanDensity = density;
            return startMs;
        }
        const double d = toInt32(density * 100000) / 100000.0;
        if ((upward && d >= stopLevel) || (!upward && d < stopLevel)) {
            --count;
            break;
        }
        sum += d;
        if (k >= frames) break;
    }
    meanDensity = count > 0 ? sum / count : 0;
    if (meanDensity >= stopLevel) {
        densityAccumulatorSum += sum;
        densityAccumulatorCount += count;
    }
    return k < frames ? (k - m) * period : -1;
}

std::vector<int32_t> FFTObj::StrongCounts(double lowHz, double highHz, double threshold) const {
    std::vector<int32_t> counts;
    const Band band = bandOf(*this, lowHz, highHz);
    if (!hasSpectra(*this) || band.empty()) return counts;
    counts.resize(static_cast<std::size_t>(frames));
    for (int k = 0; k < frames; ++k) {
        const float* r = row(*this, k);
        int32_t strong = 0;
        for (int i = band.low; i <= band.high; ++i)
            strong += r[i] > threshold;
        counts[k] = strong;
    }
    return counts;
}

void FFTObj::SegmentStats(double* means, double* peaks, double* aboveSegmentMean,
                          double* aboveSongMean, int startSample, int segmentLength,
                          int segmentCount) const {
    if (means == nullptr || peaks == nullptr || aboveSegmentMean == nullptr ||
        aboveSongMean == nullptr || segmentCount <= 0)
        return;
    const int rows = songRows(*this);
    const int V = valuesPerFrame;
    double songMean = 0;
    for (int r = 0; r < rows; ++r) {
        const float* v = row(*this, r);
        double rowSum = 0;
        for (int i = 0; i < V; ++i)
            rowSum += v[i];
        songMean += rowSum / V;
    }
    if (rows > 0) songMean /= rows;

    int64_t start = startSample;
    for (int j = 0; j < segmentCount; ++j, start += segmentLength) {
        means[j] = peaks[j] = aboveSegmentMean[j] = aboveSongMean[j] = 0;
        if (step <= 0) continue;
        const int64_t from = std::max<int64_t>(start / step, 0);
        const int64_t to = std::min<int64_t>((start + segmentLength) / step, rows);
        if (from >= to) continue;
        const int64_t segRows = to - from;
        double meanSum = 0;
        double peak = 0;
        for (int64_t r = from; r < to; ++r) {
            const float* v = row(*this, static_cast<int>(r));
            double rowSum = 0;
            for (int i = 0; i < V; ++i) {
                rowSum += v[i];
                peak = std::max(peak, double(v[i]));
            }
            meanSum += rowSum / V;
        }
        means[j] = meanSum / segRows;
        peaks[j] = peak;
        int64_t aboveSeg = 0, aboveSong = 0;
        for (int64_t r = from; r < to; ++r) {
            const float* v = row(*this, static_cast<int>(r));
            for (int i = 0; i < V; ++i) {
                if (v[i] > means[j]) ++aboveSeg;
                if (v[i] > songMean) ++aboveSong;
            }
        }
        const double values = double(segRows) * V;
        aboveSegmentMean[j] = 100.0 * aboveSeg / values;
        aboveSongMean[j] = 100.0 * aboveSong / values;
    }
}

void FFTObj::ComputeStats() {
    const int rows = songRows(*this);
    const int V = valuesPerFrame;
    meanLevel = peak = percentAboveMean = percentAboveFloor = levelDeviation = 0;
    if (rows > 0) {
        double mean = 0;
        double top = 0;
        for (int r = 0; r < rows; ++r) {
            const float* v = row(*this, r);
            double rowSum = 0;
            for (int i = 0; i < V; ++i) {
                rowSum += v[i];
                top = std::max(top, double(v[i]));
            }
            mean += rowSum / V;
        }
        mean /= rows;
        int64_t aboveMean = 0, aboveFloor = 0;
        double squares = 0;
        for (int r = 0; r < rows; ++r) {
            const float* v = row(*this, r);
            for (int i = 0; i < V; ++i) {
                if (v[i] > mean) ++aboveMean;
                if (v[i] > 0.001) ++aboveFloor;
                const double d = v[i] - mean;
                squares += d * d;
            }
        }
        const double values = double(rows) * V;
        meanLevel = mean;
        peak = top;
        percentAboveMean = 100.0 * aboveMean / values;
        percentAboveFloor = 100.0 * aboveFloor / values;
        levelDeviation = values > 1 ? std::sqrt(squares / (values - 1)) : 0;
    }

    // Mean and sample deviation of a per-frame measure over all frames.
    auto meanAndDeviation = [this](auto measure, double& meanOut, double& deviationOut) {
        meanOut = deviationOut = 0;
        if (!hasSpectra(*this)) return;
        std::vector<double> values(frames);
        double sum = 0;
        for (int k = 0; k < frames; ++k) {
            values[k] = measure(k);
            sum += values[k];
        }
        meanOut = sum / frames;
        if (frames < 2) return;
        double squares = 0;
        for (double v : values)
            squares += (v - meanOut) * (v - meanOut);
        deviationOut = std::sqrt(squares / (frames - 1));
    };
    meanAndDeviation([this](int k) { return Centroid(k, 8000); }, centroidMean, centroidDeviation);
    meanAndDeviation([this](int k) { return Flatness(k, 250, 8000); }, flatnessMean,
                     flatnessDeviation);
}

double FFTObj::Centroid(int frame, double maxHz) const {
    if (!hasSpectra(*this) || frame < 0 || frame >= frames) return 0;
    int32_t n = binOf(*this, maxHz);
    if (n == kInvalidInt32) return 0;
    n = std::min(n, valuesPerFrame);
    if (n <= 1) return 0;
    const double spacing = binSpacing(*this);
    const float* v = row(*this, frame);
    double W = 0, S = 0;
    for (int i = 1; i <= n - 1; ++i) {
        W += i * spacing * v[i];
        S += v[i];
    }
    return S / (n - 1) > 0.000001 ? W / S : 0;
}

double FFTObj::Flatness(int frame, double lowHz, double highHz) const {
    if (!hasSpectra(*this) || frame < 0 || frame >= frames) return 0;
    const Band band = bandOf(*this, lowHz, highHz);
    if (band.empty()) return 0;
    const float* v = row(*this, frame);
    double L = 0, S = 0;
#ifdef DECIBELS_IN_VECTORS
    if (haveVectorLogarithms()) {
        L = logSumAvx2(v + band.low, band.count());
        for (int i = band.low; i <= band.high; ++i)
            S += v[i];
    } else
#endif
        for (int i = band.low; i <= band.high; ++i) {
            L += std::log(double(v[i]));
            S += v[i];
        }
    const double nb = band.count();
    const double geometric = std::exp(L / nb);
    const double arithmetic = S / nb;
    return arithmetic >= 0.000001 ? geometric / arithmetic : 0;
}

int FFTObj::FindSimilarFrame(int referenceFrame, int firstFrame, int range, double threshold,
                             double lowHz, double highHz) const {
    if (!hasSpectra(*this) || referenceFrame < 0 || referenceFrame >= frames) return -1;
    const Band band = bandOf(*this, lowHz, highHz);
    if (band.empty()) return -1;
    const int64_t end = std::min<int64_t>(int64_t{referenceFrame} + range + 1, frames);
    const int first = std::max(firstFrame, 0);
    if (end <= first) return -1;
    const float* ref = row(*this, referenceFrame);
    for (int c = first; c < end; ++c) {
        // Nearly every candidate is far from the reference: its distance is
        // not summed to the end once it is sure to fail.
        if (slopeDistanceBelow(ref, row(*this, c), band.low, band.high, 3, threshold, band.count()))
            return c;
    }
    return -1;
}

bool FFTObj::IsRepeatedBlock(int startFrame, int length, double threshold, double lowHz,
                             double highHz) const {
    if (!hasSpectra(*this) || startFrame < 0 || length <= 0 ||
        int64_t{startFrame} + 2 * int64_t{length} - 1 >= frames)
        return false;
    const Band band = bandOf(*this, lowHz, highHz);
    if (band.empty()) return false;
    const double scale = 2.0 * length * band.count();
    double total = 0;
    for (int k = startFrame; k < startFrame + length; ++k) {
        total += slopeDistance(row(*this, k), row(*this, k + length), band.low, band.high, 4);
        // No term is negative, so the sum never falls: once its mean reaches
        // the threshold the block is not repeated, whatever the rows after.
        if (!(threshold > total / scale)) return false;
    }
    return true;
}

double FFTObj::OverlapForTempo(double tempo) const {
    // No tempo, rate or frame size: no overlap (the doubling would not end).
    if (!(tempo > 0) || rate <= 0 || frameSize <= 0) return 0;
    const double frameTime = double(frameSize) * 1000 / rate;
    double c = 2;
    while (60000 / (c * tempo) > frameTime)
        c *= 2;
    const double overlapForBeat = 1 - double(rate) * 60 / (c * tempo * frameSize);
    if (overlapForBeat > 0.8) return 0.5;
    return std::max(overlapForBeat, 0.0);
}

double FFTObj::FractionAbove(int frame, double threshold, double lowHz, double highHz) const {
    if (frame < 0 || !hasSpectra(*this) || frame >= frames) return 0;
    const Band band = bandOf(*this, lowHz, highHz);
    if (band.empty()) return 0;
    const float* v = row(*this, frame);
    int above = 0;
    for (int i = band.low; i <= band.high; ++i)
        if (v[i] > threshold) ++above;
    return double(above) / band.count();
}

double FFTObj::FrameBandLevelDB(int frame, double lowHz, double highHz) const {
    if (frame < 0 || !hasSpectra(*this) || frame >= frames) return 0;
    const Band band = bandOf(*this, lowHz, highHz);
    const float* v = row(*this, frame);
    double S = 0;
    for (int i = band.low; i <= band.high; ++i)
        S += v[i];
    return S > 0 ? 20 * std::log10(S) : 0;
}
