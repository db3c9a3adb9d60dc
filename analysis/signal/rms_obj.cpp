/*
 * Turns 16-bit PCM into a curve of root-mean-square levels, one per overlapping frame, with a
 * smoothed envelope beside it, and answers questions about levels, peaks and onsets. Compute comes
 * first: it sets the frame size, step and period and fills data and envelope, and the later
 * queries turn milliseconds into frame indices through period. Onsets come from the samples
 * themselves, either at zero crossings or from the heights of positive half waves; the half-wave
 * method also reads the curve for a local mean. Prefix sums, block maxima and a list of crossings
 * make the window measurements of the crossing method cheap, and can be passed in to be shared.
 * Queries that cannot be answered return 0 or -1 rather than failing.
 */
#include "analysis/signal/rms_obj.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"

namespace {

// In units of 16-bit sample values, so very little sound makes a frame active: a single sample of
// 1 among 50 zeros-and-one gives about sqrt(1/50) = 0.14, while among 200 it gives 0.07, which is
// not enough.
const float kActiveLevel = 0.1f;

// A frame index from a time: truncation with a defined result for NaN and
// values outside int.
int framesIn(double ms, double period) {
    // Written as a negation so that a NaN period is refused along with zero, the value Compute
    // sets when there is no valid rate.
    if (!(period > 0)) return kInvalidInt32;
    return toInt32(ms / period);
}

// Decibels relative to 16-bit full scale, so 32767 gives 0. A level of exactly 0 is read as 1,
// about -90.3 dB, because its logarithm would be minus infinity and spoil any mean it entered.
double decibels(double v) {
    return 20 * std::log10((v == 0 ? 1.0 : v) / 32767);
}

} // namespace

// The frame size, overlap and window kind set here hold only until Compute, which overwrites all
// three.
RMSObj::RMSObj() {
    valuesPerFrame = 1;
    frameSize = 5292;
    overlap = 0.5;
    windowType = 0;
}

// Milliseconds from the start of the signal: sample 22050 at a rate of 44100 is at 500. The onset
// finders return early unless rate is positive, which this division relies on.
double RMSObj::SampleTime(long index) const {
    return index * 1000.0 / rate;
}

namespace {

// Frames of at most this many samples have sums of squares (each at most
// 2^30) below 2^53.
constexpr int kExactSquareSums = 1 << 22;

// The weighted sum of squares of a frame, each product rounded as written.
// The baseline processor has no 32-bit integer multiply in its vector
// registers; the AVX2 build (without fused multiply-adds, so that every
// product is rounded alike) squares eight samples at a time.
__attribute__((target_clones("avx2", "default"))) double
weightedSquares(const int16_t* frame, const double* weight, int L) {
    double sum = 0;
    for (int j = 0; j < L; ++j) {
        const int32_t sq = int32_t{frame[j]} * frame[j];
        // The additions stay in sample order, since rounding makes a floating-point sum depend on
        // its order; reordering them could change the last bits of the result.
        sum += sq * weight[j];
    }
    return sum;
}

// The position of the first largest of x[0..n), n > 0, as a scan that
// moves on only to a strictly larger value finds it (a NaN is never
// larger, and one at the start stays): the largest value is found eight at
// a time, then the first place holding it.
int firstLargestScalar(const float* x, int n) {
    int m = 0;
    float v = x[0];
    for (int i = 1; i < n; ++i)
        if (x[i] > v) {
            v = x[i];
            m = i;
        }
    return m;
}

#if defined(__x86_64__) && !defined(PLAIN_BUILD)
__attribute__((target("avx2"))) int firstLargestAvx2(const float* x, int n) {
    // _mm256_max_ps(a, b) is a > b ? a : b: a NaN in a is passed over.
    __m256 most = _mm256_set1_ps(-INFINITY);
    // The search starts at 1 and leaves x[0] for a separate comparison, because a NaN there must
    // win while NaNs further on must be skipped.
    int i = 1;
    for (; i + 8 <= n; i += 8)
        most = _mm256_max_ps(_mm256_loadu_ps(x + i), most);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, most);
    float v = lanes[0];
    for (int k = 1; k < 8; ++k)
        v = lanes[k] > v ? lanes[k] : v;
    for (; i < n; ++i)
        v = x[i] > v ? x[i] : v;
    // False comparisons cover two cases at once: x[0] is already at least as large as the rest, or
    // x[0] is NaN. Either way the scalar scan would stay at 0.
    if (!(v > x[0])) return 0;
    const __m256 wanted = _mm256_set1_ps(v);
    for (i = 1; i + 8 <= n; i += 8) {
        const int found =
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + i), wanted, _CMP_EQ_OQ));
        // The lowest set bit is the earliest matching lane: a mask of binary 00101000 gives 3, so
        // the answer is i + 3. Later blocks need not be looked at.
        if (found != 0) return i + __builtin_ctz(static_cast<unsigned>(found));
    }
    for (; i < n; ++i)
        if (x[i] == v) return i;
    // Not reached in practice: v was taken from x[1..n), so one of the two searches above meets
    // it.
    return 0;
}
#endif

int firstLargest(const float* x, int n) {
#if defined(__x86_64__) && !defined(PLAIN_BUILD)
    // The processor is asked once, at the first call. The AVX2 version may run only after this
    // test, and as both versions give the same index, the threshold of 16 affects speed alone.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && n >= 16) return firstLargestAvx2(x, n);
#endif
    return firstLargestScalar(x, n);
}

} // namespace

int64_t sumOfSquares(const int16_t* x, int n) {
    int64_t sum = 0;
    int k = 0;
#if defined(__x86_64__) && !defined(PLAIN_BUILD)
    // Pairs of squares in 32-bit lanes (at most 2^31, so read unsigned),
    // widened to 64 bits before they are added up.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i pairs = _mm_madd_epi16(v, v);
        // Interleaving with zero widens without a sign. Two samples of -32768 give the bits
        // 0x80000000, which must count as 2147483648 and not as a negative number.
        sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(pairs, zero));
        sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(pairs, zero));
    }
    alignas(16) int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    sum = lanes[0] + lanes[1];
#endif
    // Takes up the last samples, at most seven after the vector loop, or the whole input where
    // that loop is not compiled in.
    for (; k < n; ++k)
        sum += int32_t{x[k]} * x[k];
    return sum;
}

// Replaces any earlier curve, so it may be called again with other settings. A null signal, a rate
// that is not positive or a signal shorter than a frame leaves zero frames instead of raising an
// error.
void RMSObj::Compute(double frameLengthMs, int windowKind, double overlapFraction) {
    windowType = windowKind;
    overlap = overlapFraction;
    maximum = 0;

    const int r = rate;
    const int16_t* s = signal != nullptr ? signal->data : nullptr;
    const long n = signal != nullptr && s != nullptr ? signal->frames : 0;

    int L = r > 0 ? toInt32(r * frameLengthMs / 1000) : 0;
    if (L == kInvalidInt32 || L < 0) L = 0;
    // The overlap is the share of a frame common with the next: 120 ms at 44100 gives L = 5292,
    // and an overlap of 0.5 gives a step of 2646.
    int S = toInt32(L * (1 - overlapFraction));
    // A step below one sample would never advance.
    if (S < 1) S = 1;
    frameSize = L;
    step = S;
    // Taken from the whole-sample step and not from the requested length, so that i * period is
    // where frame i really starts. A step of 2646 at 44100 gives 60 ms.
    period = r > 0 ? S * (1000.0 / r) : 0;
    // The resting weight of a new level in the envelope grows with the period: 60 ms gives 0.012.
    const double a0 = period / 100 * 0.02;

    // A signal shorter than one frame (or an empty frame) gives no frames.
    const int count = (L >= 1 && n >= L) ? static_cast<int>((n - L) / S + 1) : 0;
    // The pointer is cleared straight after the free, since with a count of 0 a later Compute or
    // ReleaseFrames would otherwise free the same memory again.
    std::free(data);
    data = nullptr;
    frames = 0;
    totalValues = 0;
    envelope.clear();
    // Samples left over at the end that do not fill a frame are dropped: n = 11, L = 4 and S = 2
    // give 7 / 2 + 1 = 4 frames, starting at 0, 2, 4 and 6.
    if (count > 0)
        SetSize(1, count);
    else
        SetValuesPerFrame(1);
    envelope.assign(count, 0.0f);

    // A frame of one sample has h = 0, which the triangle would divide by, so it is measured
    // unweighted.
    const int h = L / 2;
    // The triangle's weights, the same values for every frame.
    std::vector<double> weights;
    if (windowKind == 1 && h > 0 && count > 0) {
        weights.resize(static_cast<size_t>(L));
        // L = 4 gives the weights 0, 0.5, 1, 0.5, and L = 5 gives 0, 0.5, 1, 0.5, 0.
        for (int j = 0; j < L; ++j)
            weights[j] = j <= h ? double(j) / h : 1 - double(j - h) / h;
    }
    double a = a0;
    int boost = 0;
    for (int i = 0; i < count; ++i) {
        const int16_t* frame = s + static_cast<long>(i) * S;
        double sum = 0;
        if (windowKind == 1 && h > 0) {
            sum = weightedSquares(frame, weights.data(), L);
        } else if (L <= kExactSquareSums) {
            // Every partial sum is a whole number below 2^53, so each double
            // addition is exact: summing in integers gives the same value.
            sum = static_cast<double>(sumOfSquares(frame, L));
        } else {
            // For longer frames the integer total could pass 2^53 and would be rounded once on
            // conversion, whereas this sum may round at several additions, so the two could
            // differ.
            for (int j = 0; j < L; ++j)
                sum += int32_t{frame[j]} * frame[j];
        }
        // Divides by the frame length under either window, not by the sum of the weights, so a
        // steady signal reads lower with the triangle: for L = 4 the weights sum to 2, giving
        // sqrt(2 / 4) = 0.71 of its level.
        const float value = static_cast<float>(std::sqrt(sum / L));
        data[i] = value;
        if (value > maximum) maximum = value;

        // The first frame has no predecessor and seeds the envelope with its own level.
        if (i == 0) {
            envelope[0] = value;
            continue;
        }
        const float previous = envelope[i - 1];
        // A rise from silence is a jump; silence staying silent is not.
        bool jump;
        if (previous == 0) {
            jump = value > 0;
        } else {
            const double q = value / previous;
            // Compared with the envelope, not with the previous frame's level: with an envelope of
            // 300, a level above 600 or below 200 is a jump.
            jump = q > 2.0 || q < 2.0 / 3.0;
        }
        // Each jump doubles the weight so that the envelope catches up faster, at most three
        // times: 0.012 becomes 0.024, 0.048, 0.096. At a boost of 3 a further jump leaves the
        // weight as it is.
        if (jump && boost <= 2) {
            ++boost;
            a = 2 * a;
        } else if (!jump && boost > 0) {
            --boost;
            // The last step down restores a0 instead of halving, because the weight may have been
            // cut to 1 on the way up. With a0 = 0.4, two jumps give 0.8 and then 1 (cut from 1.6);
            // two quiet frames give 0.5 and then 0.4, not 0.25.
            a = boost == 0 ? a0 : a / 2;
        }
        if (a > 1) {
            a = 1;
            envelope[i] = value;
        } else {
            envelope[i] = static_cast<float>(a * value + (1 - a) * previous);
        }
    }
}

// Frees only the curve; the envelope, onsets and period stay. Half-wave peaks must be found before
// this, as the local means they store are 0 without the curve.
void RMSObj::ReleaseFrames() {
    std::free(data);
    data = nullptr;
    frames = 0;
    totalValues = 0;
}

// Onsets

void RMSObj::FindOnsets() {
    FindOnsetsWith(nullptr);
}

void RMSObj::FindOnsets(const SignalCrossings& crossings) {
    FindOnsetsWith(&crossings);
}

// Modes 0 and 1 use zero crossings, 2 and 3 half waves; any other mode leaves the list empty.
// Shared tables are used only when Covers accepts this signal's samples and length, otherwise
// temporary ones are built for the one call.
void RMSObj::FindOnsetsWith(const SignalCrossings* shared) {
    onsets.clear();
    if (signal == nullptr || signal->data == nullptr || signal->frames <= 0 || rate <= 0) return;
    if (onsetMode == 0 || onsetMode == 1) {
        if (shared != nullptr && shared->Covers(signal->data, signal->frames))
            FindCrossingOnsets(*shared);
        else
            FindCrossingOnsets(SignalCrossings(signal->data, signal->frames));
    } else if (onsetMode == 2 || onsetMode == 3) {
        HalfWaveOnsetsFrom(FindHalfWavePeaks());
    }
}

namespace {
int levelOf(int16_t v) {
    // Widened before the negation: -32768 becomes 32768, which 16 bits cannot hold.
    return v < 0 ? -int{v} : int{v};
}
} // namespace

// Splits running sums in two: a 64-bit total at each block's start and a 32-bit sum inside the
// block, added together for the total before a sample. The samples are not copied, and Largest
// reads them again, so they must outlive this object.
BlockLevels::BlockLevels(const int16_t* s, long n) : s_(s), n_(n > 0 ? n : 0) {
    const long blocks = (n_ + kBlock - 1) / kBlock;
    blockStarts_.resize(static_cast<size_t>(blocks) + 1);
    // Every sample's entry is written below: the 16 MB of a 3-minute song
    // are not cleared first.
    withinBlock_.reset(new uint32_t[static_cast<size_t>(n_) + 1]);
    prefault(withinBlock_.get(), sizeof(uint32_t) * (static_cast<size_t>(n_) + 1));
    // This 0 stands when n is a multiple of kBlock: position n then belongs to the extra last
    // entry of blockStarts_, which already holds the full total.
    withinBlock_[n_] = 0;
    largest_.resize(static_cast<size_t>(blocks));
    first_.resize(static_cast<size_t>(blocks));
    const long smallBlocks = (n_ + kSmallBlock - 1) / kSmallBlock;
    smallLargest_.resize(static_cast<size_t>(smallBlocks));
    smallFirst_.resize(static_cast<size_t>(smallBlocks));
    int64_t total = 0;
    for (long b = 0; b < blocks; ++b) {
        const long lo = b * kBlock;
        const long hi = std::min(lo + kBlock, n_);
        // Fits in 32 bits only while kBlock stays below 2^17 samples, as a level can reach 2^15.
        uint32_t sum = 0;
        int largest = 0;
        long first = lo;
        // A block's loudest sample is the first of its loudest quarter.
        for (long a = lo; a < hi; a += kSmallBlock) {
            const long end = std::min(a + kSmallBlock, hi);
            int most = 0;
            for (long i = a; i < end; ++i) {
                const int m = levelOf(s[i]);
                // Stored before the addition, so the entry excludes its own sample: 3, -4, 5 at a
                // block's start store 0, 3, 7. Sum relies on this for ranges that include lo and
                // exclude hi.
                withinBlock_[i] = sum;
                sum += static_cast<uint32_t>(m);
                most = std::max(most, m);
            }
            long at = a;
            while (at < end && levelOf(s[at]) != most)
                ++at;
            smallLargest_[a / kSmallBlock] = most;
            smallFirst_[a / kSmallBlock] = at;
            // Strictly larger, so the earlier of two equal quarters wins, and a silent block keeps
            // its first sample.
            if (most > largest) {
                largest = most;
                first = at;
            }
        }
        blockStarts_[b] = total;
        // A partial last block: n is its end.
        if (hi == n_ && hi % kBlock != 0) withinBlock_[n_] = sum;
        total += sum;
        largest_[b] = largest;
        first_[b] = first;
    }
    blockStarts_[blocks] = total;
}

int64_t BlockLevels::Sum(long lo, long hi) const {
    // Callers may pass a range that starts before the signal, as the reference window of an early
    // onset does; only the part inside counts, and an empty range gives 0.
    lo = std::max(lo, 0L);
    hi = std::min(hi, n_);
    return lo < hi ? Before(hi) - Before(lo) : 0;
}

// Covers the range with the largest precomputed pieces that fit. If the blocks had 16 and 64
// samples, 10 to 150 would be read as samples 10-15, small blocks over 16-63, one block over
// 64-127, a small block over 128-143 and samples 144-149. A silent or empty range returns 0 with
// index 0, which need not lie in the range.
int BlockLevels::Largest(long lo, long hi, long& index) const {
    lo = std::max(lo, 0L);
    hi = std::min(hi, n_);
    int largest = 0;
    index = 0;
    // From left to right, each part taken only when it is louder: the first
    // sample of the loudest level wins, as in a scan.
    auto scan = [&](long a, long b) {
        for (; a < b; ++a) {
            const int m = levelOf(s_[a]);
            if (m > largest) {
                largest = m;
                index = a;
            }
        }
    };
    auto blocks = [&](const std::vector<int>& most, const std::vector<long>& first, long size,
                      long a, long b) {
        for (; a < b; a += size) {
            const long k = a / size;
            if (most[k] > largest) {
                largest = most[k];
                index = first[k];
            }
        }
    };
    const long a16 = (lo + kSmallBlock - 1) / kSmallBlock * kSmallBlock;
    const long b16 = hi / kSmallBlock * kSmallBlock;
    // No whole small block fits, which also covers an empty range: the scan then does nothing.
    if (a16 >= b16) {
        scan(lo, hi);
        return largest;
    }
    scan(lo, a16);
    const long a64 = (a16 + kBlock - 1) / kBlock * kBlock;
    const long b64 = b16 / kBlock * kBlock;
    if (a64 >= b64) {
        blocks(smallLargest_, smallFirst_, kSmallBlock, a16, b16);
    } else {
        blocks(smallLargest_, smallFirst_, kSmallBlock, a16, a64);
        blocks(largest_, first_, kBlock, a64, b64);
        blocks(smallLargest_, smallFirst_, kSmallBlock, b64, b16);
    }
    scan(b16, hi);
    return largest;
}

namespace {
// Zero samples are never crossings.
bool crossesZero(int16_t before, int16_t v) {
    // The two directions differ around zeros: -3, 0, 5 has a crossing at the 5, but 5, 0, -3 has
    // none. The single & and | evaluate both sides and avoid branches.
    return ((v < 0) & (before > 0)) | ((v > 0) & (before <= 0));
}
} // namespace

SignalCrossings::SignalCrossings(const int16_t* s, long n)
    : s_(s), n_(n > 0 ? n : 0), levels_(s, n) {
    // Counted first, then written without a branch: crossings of noise come
    // and go with no pattern to predict.
    long count = 0;
    for (long x = 1; x < n_; ++x)
        count += crossesZero(s[x - 1], s[x]);
    // One spare entry, because the loop below writes at every sample and moves on only at a
    // crossing; after the last crossing it keeps writing to that spare place, which is removed at
    // the end.
    crossings_.resize(static_cast<size_t>(count) + 1);
    int32_t* out = crossings_.data();
    long k = 0;
    for (long x = 1; x < n_; ++x) {
        out[k] = static_cast<int32_t>(x);
        k += crossesZero(s[x - 1], s[x]);
    }
    crossings_.pop_back();
}

// At crossings that follow a long gap, compares the summed magnitude of the W samples from there
// with that of the W samples before. A ratio above the threshold makes an onset, timed at the
// loudest sample of the window.
void RMSObj::FindCrossingOnsets(const SignalCrossings& shared) {
    const int16_t* s = signal->data;
    const long n = signal->frames;
    const double msPerSample = 1000.0 / rate;
    long W = toInt32(windowLength / msPerSample);
    // At a rate of 44100 this is 61 samples.
    const long G = toInt32(1.4 / msPerSample);
    if (W < 0) W = 0;
    // Besides needing room for a window, the read of s[W] below depends on this.
    if (W >= n) return;

    const BlockLevels& levels = shared.Levels();
    long lastCrossing = 0;
    long previousCrossing = -1; // none seen yet
    bool previousExamined = false;
    int largestMax = 0;
    auto visit = [&](long x) {
        const bool gap = x - lastCrossing > G;
        // A run of examined crossings goes on only from the sample before.
        const bool examined = gap || (previousExamined && previousCrossing == x - 1);
        if (examined) {
            // After a gap the window starts at the crossing before it, so that it takes in the
            // long half wave itself.
            const long start = gap ? lastCrossing : x;
            const long end = std::min(start + W, n);
            long largestIndex = 0;
            const int largest = levels.Largest(start, end, largestIndex);
            // Gathered from windows that fail the ratio test too, as the final floor is relative
            // to the loudest one examined.
            if (largest > largestMax) largestMax = largest;
            const double sum = static_cast<double>(levels.Sum(start, end));
            double reference = static_cast<double>(levels.Sum(start - W, start));
            // After silence a fixed reference avoids dividing by zero: with a threshold of 2 the
            // window must then sum to more than 64000.
            if (reference == 0) reference = 32000;
            if (sum / reference > ratioThreshold)
                onsets.push_back({SampleTime(largestIndex), double(largest)});
        }
        previousExamined = examined;
        previousCrossing = x;
        lastCrossing = x;
    };
    // The search starts at W as if the sample before it were positive.
    if (s[W] < 0) visit(W);
    // Starts strictly after W, because the test above has already dealt with W itself; a second
    // visit would change the gap and run state.
    const std::vector<int32_t>& crossings = shared.Crossings();
    for (auto it = std::upper_bound(crossings.begin(), crossings.end(), W); it != crossings.end();
         ++it)
        visit(*it);
    PruneOnsets(keptFraction * largestMax, 65);
}

namespace {
// The strength below which the half-wave method's pruning drops an onset.
constexpr double kHalfWaveFloor = 1.0 * 2000;
} // namespace

// Follows the heights of successive positive half waves and stores the top of each rising run once
// a lower one ends it. Heights 1000, 3000, 5000, 4000 store 5000 with a largest rise of 2000.
RMSObj::HalfWavePeakList RMSObj::FindHalfWavePeaks() const {
    HalfWavePeakList peaks;
    if (signal == nullptr || signal->data == nullptr || signal->frames <= 0 || rate <= 0)
        return peaks;
    const int16_t* s = signal->data;
    const long n = signal->frames;
    const double threeFrames = 3.0 * frameSize * 1000 / rate;

    bool previousPositive = true;
    int peak = 0;
    long peakIndex = 0;
    int previousPeak = 0;
    int bestPeak = 0;
    long bestIndex = 0;
    double largestRise = 0;
    for (long x = 0; x < n; ++x) {
        const int16_t v = s[x];
        if (v > 0) {
            if (!previousPositive) {
                peak = 0;
                peakIndex = x;
            }
            if (v > peak) {
                peak = v;
                peakIndex = x;
            }
        } else if (v < 0 && previousPositive) {
            // Only a direct step from positive to negative closes a half wave; 5, 0, -3 closes
            // none.
            const int rise = peak - previousPeak;
            if (rise >= 0) {
                if (peak > bestPeak) {
                    bestPeak = peak;
                    bestIndex = peakIndex;
                }
                largestRise = std::max(largestRise, double(rise));
            } else {
                // Weaker peaks would be dropped by PruneOnsets anyway; leaving them out here saves
                // the mean.
                if (bestPeak >= kHalfWaveFloor) {
                    const double t = SampleTime(bestIndex);
                    // The mean covers three frame lengths from the peak on. Where that runs past
                    // the curve, Mean gives 0 and the later peakFactor comparison is no hurdle.
                    peaks.push_back({t, double(bestPeak), largestRise, Mean(t, threeFrames)});
                }
                largestRise = 0;
                bestPeak = 0;
            }
            previousPeak = peak;
            peak = 0;
        }
        previousPositive = v > 0;
    }
    return peaks;
}

// The peak list does not depend on minimumRise or peakFactor, so one list can be filtered again
// after either changes.
void RMSObj::HalfWaveOnsetsFrom(const HalfWavePeakList& peaks) {
    onsets.clear();
    for (const HalfWavePeak& p : peaks)
        if (p.largestRise > minimumRise && p.peak > p.mean * peakFactor)
            onsets.push_back({p.time, p.peak});
    PruneOnsets(kHalfWaveFloor, 160);
}

// Spacing is measured from the last onset kept, not the last one seen: with 65 ms, onsets at 100,
// 150 and 170 leave 100 and 170. The earlier of two close onsets stays even if the later is
// stronger.
void RMSObj::PruneOnsets(double floor, double spacingMs) {
    double lastKept = 0;
    OnsetList kept;
    kept.reserve(onsets.size());
    for (const Onset& o : onsets) {
        if (o.strength < floor) continue;
        if (lastKept > 0 && o.time - lastKept < spacingMs) continue;
        kept.push_back(o);
        lastKept = o.time;
    }
    onsets.swap(kept);
}

// The end is excluded, so adjoining windows never count an onset twice.
int RMSObj::CountOnsets(double startMs, double lengthMs) const {
    int count = 0;
    for (const Onset& o : onsets)
        if (startMs <= o.time && o.time < startMs + lengthMs) ++count;
    return count;
}

// Onsets per the given number of seconds: 120 onsets in a 60-second signal give 20 for 10 seconds.
double RMSObj::OnsetRate(double seconds) const {
    if (onsets.size() < 2 || signal == nullptr || rate <= 0 || seconds == 0) return 0;
    const double duration = double(signal->frames) * 1000 / rate;
    if (duration < 0.01) return 0;
    return onsets.size() / (duration / (seconds * 1000));
}

// Whole-frame queries

int RMSObj::FirstActiveFrame() const {
    if (frames <= 0 || data == nullptr) return 0;
    for (int i = 0; i < frames; ++i)
        if (data[i] > kActiveLevel) return i;
    // With no active frame the result is one past the last, so FirstActiveTime gives the end of
    // the curve.
    return frames;
}

double RMSObj::FirstActiveTime() const {
    return FirstActiveFrame() * period;
}

double RMSObj::LastActiveTime() const {
    int last = -1;
    if (data != nullptr)
        for (int i = frames - 1; i >= 0; --i)
            if (data[i] > kActiveLevel) {
                last = i;
                break;
            }
    // With no active frame this is minus one period; a negative time means none.
    return last * period;
}

// Both neighbours must be strictly lower, so a plateau such as 3, 5, 5, 3 counts as no peak, and
// the first and last frames are left out.
int RMSObj::CountEnvelopePeaks(double factor) const {
    if (frames < 3 || data == nullptr || envelope.size() < static_cast<size_t>(frames)) return 0;
    int count = 0;
    for (int i = 1; i <= frames - 2; ++i)
        if (data[i] > data[i - 1] && data[i] > data[i + 1] && data[i] > envelope[i] * factor)
            ++count;
    return count;
}

double RMSObj::SignalLevelDb() const {
    if (signal == nullptr || signal->data == nullptr || signal->frames < 2) return 0;
    const long n = signal->frames;
    double sum = 0;
    for (long i = 0; i < n; ++i)
        sum += int32_t{signal->data[i]} * signal->data[i];
    return 20 * std::log10(std::sqrt(sum / (n - 1)) / 32767);
}

// Range queries

bool RMSObj::RangeFrames(double startMs, double lengthMs, int& first, int& count) const {
    // Start and length are truncated separately: with a period of 60, a start of 100 and a length
    // of 150 give frame 1 and a count of 2.
    first = framesIn(startMs, period);
    count = framesIn(lengthMs, period);
    if (data == nullptr || first == kInvalidInt32 || count == kInvalidInt32 || first < 0 ||
        count < 0)
        return false;
    // Added in 64 bits, as two large ints could overflow. A range that runs past the end is
    // refused whole, not shortened.
    return int64_t{first} + count <= frames;
}

double RMSObj::Mean(double startMs, double lengthMs) const {
    int first, count;
    if (!RangeFrames(startMs, lengthMs, first, count) || count == 0) return 0;
    double sum = 0;
    for (int i = first; i < first + count; ++i)
        sum += data[i];
    return sum / count;
}

double RMSObj::StdDev(double startMs, double lengthMs) {
    // Also stores the mean in the object, which ComputeStats relies on; a refused range stores 0.
    mean = static_cast<float>(Mean(startMs, lengthMs));
    int first, count;
    if (!RangeFrames(startMs, lengthMs, first, count) || count < 2) return 0;
    double sum = 0;
    for (int i = first; i < first + count; ++i) {
        const float d = data[i] - mean;
        sum += d * d;
    }
    return std::sqrt(sum / (count - 1));
}

// Averages the decibel values, not the levels: 32767 and 3276.7 give -10, while their mean level
// would give about -5.2.
double RMSObj::MeanDb(double startMs, double lengthMs) const {
    int first, count;
    if (!RangeFrames(startMs, lengthMs, first, count) || count == 0) return 0;
    double sum = 0;
    for (int i = first; i < first + count; ++i)
        sum += decibels(data[i]);
    return sum / count;
}

double RMSObj::StdDevDb(double startMs, double lengthMs) const {
    int first, count;
    if (!RangeFrames(startMs, lengthMs, first, count) || count < 2) return 0;
    const double m = MeanDb(startMs, lengthMs);
    double sum = 0;
    for (int i = first; i < first + count; ++i) {
        const double d = decibels(data[i]) - m;
        sum += d * d;
    }
    return std::sqrt(sum / (count - 1));
}

// Unlike the mean queries, clips the range to the curve and counts a partly covered last frame:
// with a period of 60, start 100 and length 100 read frames 1 and 2. Returns -1 when nothing is
// left.
double RMSObj::MaxIn(double startMs, double lengthMs) const {
    const int first = framesIn(startMs, period);
    if (data == nullptr || first == kInvalidInt32 || !(period > 0)) return -1;
    const double endFrames = std::ceil(first + lengthMs / period);
    const int end = endFrames >= frames ? frames : toInt32(endFrames);
    const int from = std::max(first, 0);
    if (end == kInvalidInt32 || from >= end) return -1;
    float best = data[from];
    for (int i = from + 1; i < end; ++i)
        best = std::max(best, data[i]);
    return best;
}

// Looks for the highest frame starting in the b milliseconds from a, and returns its time if it
// exceeds c, otherwise -1. The early returns leave slopeKind and value untouched.
double RMSObj::PeakIn(double a, double b, double c, int& slopeKind, double& value, double d) const {
    if (data == nullptr || frames <= 0 || !(period > 0) ||
        envelope.size() < static_cast<size_t>(frames))
        return -1;
    // Rounded up, so only frames that start inside the window count: with a period of 60, a = 100
    // and b = 100 take frames 2 and 3, at 120 and 180 ms.
    const int firstFrame = toInt32(std::ceil(a / period));
    const double endFrames = std::ceil((a + b) / period);
    const int first = firstFrame == kInvalidInt32 ? frames : std::max(0, firstFrame);
    const int end = endFrames >= frames ? frames : toInt32(endFrames);
    if (end == kInvalidInt32 || first >= end) return -1;

    const int m = first + firstLargest(data + first, end - first);
    const float v = data[m];
    // A negative c asks for a threshold relative to the envelope at the peak found.
    if (c < 0) c = envelope[m] * d;

    const float left = m > 0 ? data[m - 1] : 0.0f;
    const float right = m < frames - 1 ? data[m + 1] : 0.0f;
    if (left > v && v > right)
        slopeKind = 0;
    else if (left < v && v < right)
        slopeKind = 2;
    else
        slopeKind = 1;

    if (m == first && m > 0) {
        // The level was higher just before the window: its value at the start.
        const double before = data[m - 1];
        if (before > v) {
            // Linear interpolation at the window's start: with a period of 60, a = 100, 10 at 60
            // ms and 4 at 120 ms, the value is 10 - 40 / 60 * 6 = 6.
            const double y = before + (a - (m - 1) * period) / period * (v - before);
            if (y > c) {
                value = y;
                return a;
            }
        }
    } else if (m == end - 1 && m != frames - 1) {
        // The level goes on rising after the window: its value at the end.
        const double after = data[m + 1];
        if (after > v) {
            const double y = v + ((a + b) - m * period) / period * (after - v);
            if (y > c) {
                value = y;
                return a + b;
            }
        }
    }
    value = v;
    return v > c ? m * period : -1;
}

// The given range affects only the mean and spread; the other figures cover the whole signal or
// curve. Onsets must have been found beforehand, and a range past the end leaves the earlier
// figures unchanged.
void RMSObj::ComputeStats(double startMs, double lengthMs) {
    const int first = framesIn(startMs, period);
    const int count = framesIn(lengthMs, period);
    if (data == nullptr || first == kInvalidInt32 || count == kInvalidInt32 ||
        int64_t{first} + count > frames)
        return;
    onsetRate = OnsetRate(10);
    spread = static_cast<float>(StdDev(startMs, lengthMs));
    level = static_cast<float>(SignalLevelDb());

    const int N = frames;
    if (N <= 0) return;
    // Sorted in a copy, because data must stay in time order.
    std::vector<float> sorted(data, data + N);
    std::sort(sorted.begin(), sorted.end());
    const int k = toInt32(N * 0.1);
    // With fewer than ten frames k is 0 and N - k is one past the end: the
    // largest value stands in.
    const int upper = std::min(N - k, N - 1);
    // The spread between the lowest and highest tenth, as a percentage of the maximum: for 50
    // frames, sorted[45] minus sorted[5].
    range = maximum != 0 ? (sorted[upper] - sorted[k]) * 100 / maximum : 0.0f;
    if (N % 2 == 1)
        median = sorted[N / 2];
    else
        median = static_cast<float>((sorted[N / 2 - 1] + sorted[N / 2]) * 0.5);
}

// Bar-level profiles

int RMSObj::CountTailDecline(int minimum) const {
    if (data == nullptr) return 0;
    // Finds the last frame above 0.5, then walks back while levels keep rising, forgiving one
    // exception. Levels 9, 7, 8, 5, 3, 1 count 4 falls; a minimum of 4 would turn that into 0.
    int j = -1;
    for (int i = frames - 1; i >= 0; --i)
        if (data[i] > 0.5f) {
            j = i;
            break;
        }
    if (j <= 0) return 0;
    int falling = 0;
    int breaks = 0;
    for (int i = j - 1; i >= 0; --i) {
        if (data[i] > data[i + 1]) {
            ++falling;
        } else if (++breaks == 2) {
            break;
        }
    }
    return falling > minimum ? falling : 0;
}

void RMSObj::LevelChanges(int B, double& sumOut, double& lowestOut) const {
    sumOut = 0;
    lowestOut = 0;
    if (data == nullptr || frames <= 0 || B < 1) return;
    std::vector<double> dB(frames);
    // Adding 1 keeps the logarithm finite, so silence is 0 dB here.
    for (int i = 0; i < frames; ++i)
        dB[i] = 20 * std::log10(data[i] + 1);
    auto blockMean = [&](int from) {
        double s = 0;
        for (int i = from; i < from + B; ++i)
            s += dB[i];
        return s / B;
    };

    int i = FirstActiveFrame();
    double lowest = 20 * std::log10(32767.0);
    double sum = 0;
    int changes = 0;
    // Keeps the reads inside the curve: the second block starts at most at i + B + 3 and ends by i
    // + 2B + 2.
    const int64_t limit = int64_t{frames} - (2 * int64_t{B} + 4);
    while (i < limit) {
        const double m1 = blockMean(i);
        int k = -1;
        for (int c = i + B; c <= i + B + 3; ++c)
            if (std::fabs(dB[c] - m1) > 2) {
                k = c;
                break;
            }
        if (k < 0) {
            ++i;
            continue;
        }
        const double m2 = blockMean(k);
        // Updated even if the change is rejected next, but reported only when at least one change
        // was counted.
        lowest = std::min(lowest, std::min(m1, m2));
        // A short spike can pass the single-frame test; the mean of the block after it must differ
        // as well.
        if (std::fabs(m1 - m2) < 2) {
            ++i;
            continue;
        }
        sum += std::fabs(m1 - m2);
        ++changes;
        // Goes on from the new level, so the same step is not counted again.
        i = k;
    }
    // The factor is 1/128: changes adding up to 64 dB give 0.5.
    sumOut = sum * 0.0078125;
    lowestOut = changes > 0 ? lowest : 0;
}
