#include "analysis/signal/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"

namespace {

constexpr int kPhaseBits = 15;
constexpr uint32_t kPhaseMask = 0x7fff;
constexpr int kEntriesPerUnit = 256;
constexpr int kInterpBits = 7;
constexpr int32_t kInterpMask = 0x7f;
constexpr int kProductShift = 14;
constexpr int kSumShift = 2;
constexpr int kGainShift = 13;
constexpr int kBlock = 4096;
constexpr int kMinInputBuffer = 4352;

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 500; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
        if (term < sum * 1e-21) break;
    }
    return sum;
}

struct StoredRow {
    int index;
    int16_t value;
};

struct TableData {
    std::vector<int16_t> coefficients;
    std::vector<int16_t> differences;
    ResamplerFilterTable table{};
};

TableData buildTable(int nWing, int nMult, int gainConstant, const StoredRow* rows, int rowCount) {
    TableData t;
    t.coefficients.resize(nWing);
    t.differences.resize(nWing);
    const double beta = 9.0;
    const double i0Beta = besselI0(beta);
    for (int i = 0; i < nWing; ++i) {
        const double x = 0.9 * i / kEntriesPerUnit;
        const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double u = static_cast<double>(i) / (nWing - 1);
        const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0Beta;
        // (int)(v + 0.5) truncates toward zero, as the stored tables were made.
        t.coefficients[i] = clampToInt16(toInt32(32767.0 * sinc * w + 0.5));
    }
    // The rule above is how the tables were made; the rows that the stored
    // tables publish are pinned to their stored values all the same, so a
    // different libm cannot move them.
    for (int r = 0; r < rowCount; ++r)
        t.coefficients[rows[r].index] = rows[r].value;
    for (int i = 0; i + 1 < nWing; ++i)
        t.differences[i] = wrapToInt16(t.coefficients[i + 1] - t.coefficients[i]);
    t.differences[nWing - 1] = wrapToInt16(-t.coefficients[nWing - 1]);
    t.table.coefficients = t.coefficients.data();
    t.table.differences = t.differences.data();
    t.table.nWing = nWing;
    t.table.nMult = nMult;
    t.table.gainConstant = gainConstant;
    // A tap lies between coefficient i (no part of the difference) and
    // coefficient i plus 127/128 of the difference.
    t.table.narrowTaps = true;
    for (int i = 0; i < nWing; ++i) {
        const int32_t farthest =
            t.coefficients[i] + ((t.differences[i] * kInterpMask) >> kInterpBits);
        if (farthest < INT16_MIN || farthest > INT16_MAX) t.table.narrowTaps = false;
    }
    return t;
}

const StoredRow kSmallRows[] = {
    {0, 32767}, {1, 32766},  {2, 32764},   {3, 32760},  {4, 32755},   {5, 32749}, {6, 32741},
    {7, 32731}, {256, 3180}, {512, -2096}, {768, 1007}, {1024, -322}, {1280, 56}, {1535, -1},
};
const StoredRow kLargeRows[] = {
    {0, 32767},   {1, 32766},    {2, 32764},   {3, 32761},   {4, 32756},  {5, 32750},
    {6, 32743},   {7, 32734},    {256, 3566},  {512, -3349}, {768, 3011}, {1024, -2577},
    {1280, 2088}, {1536, -1579}, {1792, 1091}, {8191, 0},
};

} // namespace

const ResamplerFilterTable& resamplerTable(bool large) {
    static const TableData small =
        buildTable(1536, 13, 13128, kSmallRows, sizeof kSmallRows / sizeof kSmallRows[0]);
    static const TableData largeTable =
        buildTable(8192, 65, 14746, kLargeRows, sizeof kLargeRows / sizeof kLargeRows[0]);
    return large ? largeTable.table : small.table;
}

Resampler::Resampler(bool largeTable, bool linear, bool interpolate)
    : interpolate_(interpolate), largeTable_(largeTable), linear_(linear) {}

void Resampler::Configure(double factor, int channels, double gainMultiplier) {
    inputBuffers_.clear();
    outputBuffers_.clear();
    // Outside this range the block sizes would not fit an int or a buffer.
    if (!(factor > 0.0 && factor <= 256.0)) throw KivexError("Resampler: unsupported factor");
    if (channels < 1 || channels > 64) throw KivexError("Resampler: unsupported channel count");
    factor_ = factor;
    channels_ = channels;
    gainMultiplier_ = gainMultiplier;
    firstRun_ = true;
    table_ = &resamplerTable(largeTable_);
    phaseSlots_.clear();
    slotCounts_.clear();
    slotWeights_.clear();
    slotNarrow_.clear();

    // Room for the filter's reach past the block whatever the factor.
    const double reach = (table_->nMult + 1) * 0.5 * std::max(1.0, 1.0 / factor) + 10;
    const int inputSize = std::max(kMinInputBuffer, kBlock + 2 * static_cast<int>(reach) + 64);
    const int outputSize = std::max(1, toInt32(factor * kBlock));
    inputBuffers_.assign(channels, std::vector<int16_t>(inputSize, 0));
    outputBuffers_.assign(channels, std::vector<int16_t>(outputSize, 0));
}

int Resampler::Run(int& inputCount, int outputCount, const int16_t* input, int16_t* output) {
    int produced = 0;
    if (inputBuffers_.empty() || outputCount <= 0 || inputCount < 0) {
        inputCount = 0;
    } else if (linear_) {
        produced = RunLinear(inputCount, outputCount, input, output);
    } else {
        gain_ = static_cast<uint16_t>(toInt32(table_->gainConstant * gainMultiplier_));
        produced = RunFiltered(inputCount, outputCount, input, output);
    }
    firstRun_ = false;
    return produced;
}

int Resampler::ReadInput(int inputCount, const int16_t* input, int offset, bool first) {
    if (first) inputPosition_ = 0;
    const int n = std::max(0, std::min(kBlock - offset, inputCount - inputPosition_));
    for (int c = 0; c < channels_; ++c) {
        const int16_t* from = input + static_cast<size_t>(c) * inputCount + inputPosition_;
        std::memcpy(inputBuffers_[c].data() + offset, from, sizeof(int16_t) * n);
    }
    inputPosition_ += n;
    if (inputPosition_ < inputCount) return 0;
    return offset + n - 1;
}

namespace {

int16_t scaleSum(int32_t v, uint16_t gain) {
    // 64 bits so that a pathological sum is clamped instead of wrapping.
    const int64_t scaled = ((static_cast<int64_t>(v >> kSumShift) * gain) + 4096) >> kGainShift;
    return clampToInt16(scaled);
}

uint32_t timeStep(double factor) {
    return static_cast<uint32_t>(toInt32(32768.0 / factor + 0.5));
}

} // namespace

int Resampler::WingWeights(int32_t phase, int direction, int32_t step, int32_t* weights) const {
    const int16_t* coefficients = table_->coefficients;
    const int16_t* differences = table_->differences;
    int32_t q = (phase * step) >> kPhaseBits;
    int32_t end = table_->nWing;
    if (direction == 1) {
        end -= 1;
        if (phase == 0) q += step;
    }
    int count = 0;
    while ((q >> kInterpBits) < end) {
        const int32_t h = q >> kInterpBits;
        int32_t t = coefficients[h];
        if (interpolate_) t += (differences[h] * (q & kInterpMask)) >> kInterpBits;
        weights[count++] = t;
        q += step;
    }
    return count;
}

namespace {

typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef int16_t Short8 __attribute__((vector_size(16)));

inline int32_t roundedProduct(int32_t w, int32_t x) {
    int32_t t = w * x;
    t += t & (1 << (kProductShift - 1));
    return t >> kProductShift;
}

// Sum of w[k] x[k] / 2^14 over k, each product rounded as the filter always
// has (half added when bit 13 is set, then shifted), a register of products
// at a time. An integer sum does not depend on its order.
template <typename Ints>
inline __attribute__((always_inline)) int32_t weightedSumOf(const int32_t* w, const int16_t* x,
                                                            int count) {
    constexpr int kLanes = sizeof(Ints) / sizeof(int32_t);
    Ints sums = {};
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        Ints weights;
        std::memcpy(&weights, w + k, sizeof weights);
        Ints samples;
        if constexpr (kLanes == 8) {
            Short8 narrow;
            std::memcpy(&narrow, x + k, sizeof narrow);
            samples = __builtin_convertvector(narrow, Ints);
        } else {
            for (int lane = 0; lane < kLanes; ++lane)
                samples[lane] = x[k + lane];
        }
        Ints t = weights * samples;
        t += t & (1 << (kProductShift - 1));
        sums += t >> kProductShift;
    }
    int32_t sum = 0;
    for (int lane = 0; lane < kLanes; ++lane)
        sum += sums[lane];
    for (; k < count; ++k)
        sum += roundedProduct(w[k], x[k]);
    return sum;
}

int32_t weightedSumBase(const int32_t* w, const int16_t* x, int count) {
    return weightedSumOf<Int4>(w, x, count);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int32_t weightedSumAvx2(const int32_t* w, const int16_t* x,
                                                        int count) {
    return weightedSumOf<Int8>(w, x, count);
}
#endif

using WeightedSum = int32_t (*)(const int32_t*, const int16_t*, int);
using NarrowSum = int32_t (*)(const int16_t*, const int16_t*, int);

// The same sum over 16-bit taps, each product rounded as above but from its
// two 16-bit halves: with t = 65536 hi + lo (lo unsigned), the rounded
// product is 4 hi + ((lo >> 13) + 1) >> 1. Both parts fit 16 bits, and
// pairs of them are added into 32 bits, so the sum is the same integer.
int32_t narrowSumScalar(const int16_t* w, const int16_t* x, int count) {
    int32_t sum = 0;
    for (int k = 0; k < count; ++k)
        sum += roundedProduct(w[k], x[k]);
    return sum;
}

#if defined(__x86_64__)
// The rounding parts of at most this many registers of products are summed
// in 16-bit lanes (each part is at most 4).
constexpr int kRoundRegisters = 4096;

// One register of taps: the 32-bit sums of 4 hi + the rounding part. The
// rounding part ((lo >> 13) + 1) >> 1 is the unsigned average of lo >> 13
// and 0, and the parts are summed in their own lanes, widened once a run.
__attribute__((target("avx2"))) int32_t narrowSumAvx2(const int16_t* w, const int16_t* x,
                                                      int count) {
    constexpr int kLanes = 16;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i highs = _mm256_setzero_si256();
    __m256i roundSums = _mm256_setzero_si256();
    int k = 0;
    while (k + kLanes <= count) {
        __m256i rounds = _mm256_setzero_si256();
        const int runEnd = std::min(count, k + kRoundRegisters * kLanes);
        for (; k + kLanes <= runEnd; k += kLanes) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
            const __m256i hi = _mm256_mulhi_epi16(a, b);
            const __m256i lo = _mm256_mullo_epi16(a, b);
            rounds = _mm256_add_epi16(rounds, _mm256_avg_epu16(_mm256_srli_epi16(lo, 13), zero));
            highs = _mm256_add_epi32(highs, _mm256_madd_epi16(hi, ones));
        }
        roundSums = _mm256_add_epi32(roundSums, _mm256_madd_epi16(rounds, ones));
    }
    const __m256i both = _mm256_add_epi32(_mm256_slli_epi32(highs, 2), roundSums);
    const __m128i half =
        _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    const __m128i one = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 1));
    return _mm_cvtsi128_si32(one) + narrowSumScalar(w + k, x + k, count - k);
}

int32_t narrowSumSse2(const int16_t* w, const int16_t* x, int count) {
    constexpr int kLanes = 8;
    const __m128i ones = _mm_set1_epi16(1);
    __m128i highs = _mm_setzero_si128();
    __m128i rounds = _mm_setzero_si128();
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i hi = _mm_mulhi_epi16(a, b);
        const __m128i lo = _mm_mullo_epi16(a, b);
        const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 13), ones), 1);
        highs = _mm_add_epi32(highs, _mm_madd_epi16(hi, ones));
        rounds = _mm_add_epi32(rounds, _mm_madd_epi16(r, ones));
    }
    const __m128i both = _mm_add_epi32(_mm_slli_epi32(highs, 2), rounds);
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), both);
    int32_t sum = 0;
    for (int32_t lane : lanes)
        sum += lane;
    return sum + narrowSumScalar(w + k, x + k, count - k);
}

// Eight outputs of a rate halving at once, one to a 32-bit lane: output l
// sums w[k] x[2 l + k] over k, and a 16-bit load from x + k holds, in
// lane l, the pair x[2 l + k], x[2 l + k + 1] that the tap pair w[k],
// w[k + 1] weighs. The taps below 16384 in size come doubled, in
// `doubled` (the others as 0 there): _mm256_mulhrs_epi16 of 2 w and x is
// (2 w x + 2^14) >> 15, which is the product rounded as the filter rounds
// it, in one instruction. The few larger taps are the pairs of `wide`
// (pair index, then the two taps; 0 in place of a doubled one), each
// product rounded from its halves as in narrowSumAvx2. count is even; the
// pairs are added into their lanes, so no sum across lanes is left, and an
// integer sum does not depend on its order.
struct WideTapPair {
    int32_t pair; // the index of the tap pair, k / 2
    int32_t taps; // the two 16-bit taps, as they lie in memory
};

__attribute__((target("avx2"))) void halvingSums8Avx2(const int16_t* doubled, int count,
                                                      const WideTapPair* wide, int wideCount,
                                                      const int16_t* x, int32_t* sums) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i small = _mm256_setzero_si256();
    __m256i small2 = _mm256_setzero_si256();
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        int32_t pairs[2];
        std::memcpy(pairs, doubled + k, sizeof pairs);
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k + 2));
        const __m256i p0 = _mm256_mulhrs_epi16(_mm256_set1_epi32(pairs[0]), b0);
        const __m256i p1 = _mm256_mulhrs_epi16(_mm256_set1_epi32(pairs[1]), b1);
        small = _mm256_add_epi32(small, _mm256_madd_epi16(p0, ones));
        small2 = _mm256_add_epi32(small2, _mm256_madd_epi16(p1, ones));
    }
    for (; k < count; k += 2) {
        int32_t pair;
        std::memcpy(&pair, doubled + k, sizeof pair);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i p = _mm256_mulhrs_epi16(_mm256_set1_epi32(pair), b);
        small = _mm256_add_epi32(small, _mm256_madd_epi16(p, ones));
    }
    __m256i highs = _mm256_setzero_si256();
    __m256i rounds = _mm256_setzero_si256();
    for (int q = 0; q < wideCount; ++q) {
        const __m256i a = _mm256_set1_epi32(wide[q].taps);
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * wide[q].pair));
        const __m256i hi = _mm256_mulhi_epi16(a, b);
        const __m256i lo = _mm256_mullo_epi16(a, b);
        rounds = _mm256_add_epi16(rounds, _mm256_avg_epu16(_mm256_srli_epi16(lo, 13), zero));
        highs = _mm256_add_epi32(highs, _mm256_madd_epi16(hi, ones));
    }
    const __m256i large =
        _mm256_add_epi32(_mm256_slli_epi32(highs, 2), _mm256_madd_epi16(rounds, ones));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums),
                        _mm256_add_epi32(_mm256_add_epi32(small, small2), large));
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

NarrowSum narrowSumFunction() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return &narrowSumAvx2;
    return &narrowSumSse2;
#else
    return &narrowSumScalar;
#endif
}

// The build of the sum for this processor, chosen once.
WeightedSum weightedSumFunction() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return &weightedSumAvx2;
#endif
    return &weightedSumBase;
}

} // namespace

int Resampler::ConvertFiltered(int channel, int count, uint32_t& time) {
    const uint32_t dt = timeStep(factor_);
    const int32_t step = toInt32(std::min(256.0, 256.0 * factor_) * 128 + 0.5);
    const int16_t* buffer = inputBuffers_[channel].data();
    int16_t* out = outputBuffers_[channel].data();
    const uint32_t start = time;
    // The interpolated filter taps depend only on the phase and the step;
    // with a phase that repeats (as for halving the rate) they are made once.
    // The left wing is kept reversed and followed by the right one: the taps
    // then run forward over one stretch of the input, and the sum of both
    // wings is one integer sum.
    const std::size_t most = static_cast<std::size_t>(table_->nWing) * 128 / step + 2;
    if (weights_.size() < 2 * most) weights_.resize(2 * most);
    int32_t* weights = weights_.data();
    static const WeightedSum weightedSum = weightedSumFunction();
    static const NarrowSum narrowSum = narrowSumFunction();
    // The 16-bit taps are padded with zeros to whole registers (a zero tap
    // adds a rounded product of 0), so no tap is left to a scalar tail.
    constexpr int kPad = 16;
    if (narrowWeights_.size() < 2 * most + kPad) narrowWeights_.resize(2 * most + kPad);
    int16_t* narrow = narrowWeights_.data();
    const bool fits = table_->narrowTaps;
    const int16_t* bufferEnd = buffer + inputBuffers_[channel].size();
    int32_t phase = -1;
    int leftCount = 0;
    int total = 0;
    int padded = 0;
    int j = 0;
#if defined(__x86_64__)
    // Halving keeps one phase: its 16-bit taps (padded to an even count)
    // make eight outputs a pass while their reach stays in the buffer.
    if (fits && dt == 2u << kPhaseBits && haveAvx2() && count >= 8) {
        const int32_t p = static_cast<int32_t>(time & kPhaseMask);
        const int32_t pr = static_cast<int32_t>((0u - time) & kPhaseMask);
        leftCount = WingWeights(p, -1, step, weights);
        std::reverse(weights, weights + leftCount);
        total = leftCount + WingWeights(pr, 1, step, weights + leftCount);
        const int even = (total + 1) / 2 * 2;
        std::copy(weights, weights + total, narrow);
        std::fill(narrow + total, narrow + even, int16_t{0});
        // The taps that double within 16 bits, and the pairs holding the others.
        constexpr int kDoubles = 16384;
        std::vector<WideTapPair> wide;
        for (int k = 0; k < even; k += 2) {
            int16_t pair[2] = {0, 0};
            for (int h = 0; h < 2; ++h) {
                const int16_t w = narrow[k + h];
                if (w > -kDoubles && w < kDoubles) {
                    narrow[k + h] = static_cast<int16_t>(2 * w);
                } else {
                    pair[h] = w;
                    narrow[k + h] = 0;
                }
            }
            if (pair[0] != 0 || pair[1] != 0) {
                WideTapPair p{k / 2, 0};
                std::memcpy(&p.taps, pair, sizeof pair);
                wide.push_back(p);
            }
        }
        if (static_cast<int>(wide.size()) <= kRoundRegisters) {
            alignas(32) int32_t sums[8];
            for (; j + 8 <= count; j += 8) {
                const int16_t* from = buffer + (time >> kPhaseBits) + 1 - leftCount;
                // Lane 7 reads 16 samples from its last tap pair on.
                if (from + 14 + even + 2 > bufferEnd) break;
                halvingSums8Avx2(narrow, even, wide.data(), static_cast<int>(wide.size()), from,
                                 sums);
                for (int lane = 0; lane < 8; ++lane)
                    out[j + lane] = scaleSum(sums[lane], gain_);
                time += 8 * dt;
            }
        }
        phase = -1; // the per-output loop makes its taps again
    }
#endif
    if (j < count && phaseSlots_.empty()) phaseSlots_.assign(kPhaseMask + 1, -1);
    const std::size_t wideStride = 2 * most;
    const std::size_t narrowStride = 2 * most + kPad;
    const int32_t* wideTaps = weights;
    const int16_t* narrowTaps = narrow;
    for (; j < count; ++j) {
        const uint32_t i = time >> kPhaseBits;
        const int32_t p = static_cast<int32_t>(time & kPhaseMask);
        if (p != phase) {
            int32_t& slot = phaseSlots_[p];
            if (slot < 0) {
                // The right wing's phase follows from the left one's.
                const int32_t pr = static_cast<int32_t>((0u - time) & kPhaseMask);
                leftCount = WingWeights(p, -1, step, weights);
                std::reverse(weights, weights + leftCount);
                total = leftCount + WingWeights(pr, 1, step, weights + leftCount);
                slot = static_cast<int32_t>(slotCounts_.size() / 2);
                slotCounts_.push_back(leftCount);
                slotCounts_.push_back(total);
                if (fits) {
                    const std::size_t at = slotNarrow_.size();
                    slotNarrow_.resize(at + narrowStride, 0);
                    std::copy(weights, weights + total, slotNarrow_.begin() + at);
                } else {
                    const std::size_t at = slotWeights_.size();
                    slotWeights_.resize(at + wideStride, 0);
                    std::copy(weights, weights + total, slotWeights_.begin() + at);
                }
            }
            leftCount = slotCounts_[2 * static_cast<std::size_t>(slot)];
            total = slotCounts_[2 * static_cast<std::size_t>(slot) + 1];
            padded = (total + kPad - 1) / kPad * kPad;
            if (fits)
                narrowTaps = slotNarrow_.data() + static_cast<std::size_t>(slot) * narrowStride;
            else
                wideTaps = slotWeights_.data() + static_cast<std::size_t>(slot) * wideStride;
            phase = p;
        }
        const int16_t* from = buffer + i + 1 - leftCount;
        const int32_t v = !fits                        ? weightedSum(wideTaps, from, total)
                          : from + padded <= bufferEnd ? narrowSum(narrowTaps, from, padded)
                                                       : narrowSum(narrowTaps, from, total);
        out[j] = scaleSum(v, gain_);
        time += dt;
    }
    return static_cast<uint16_t>((time >> kPhaseBits) - (start >> kPhaseBits));
}

int Resampler::ConvertLinear(int channel, int count, uint32_t& time) {
    const uint32_t dt = timeStep(factor_);
    const int16_t* x = inputBuffers_[channel].data();
    int16_t* out = outputBuffers_[channel].data();
    const uint32_t start = time;
    for (int j = 0; j < count; ++j) {
        const uint32_t i = time >> kPhaseBits;
        const int32_t f = static_cast<int32_t>(time & kPhaseMask);
        const int32_t v = (x[i] * (32768 - f) + x[i + 1] * f + 16384) >> kPhaseBits;
        out[j] = clampToInt16(v);
        time += dt;
    }
    return static_cast<uint16_t>((time >> kPhaseBits) - (start >> kPhaseBits));
}

int Resampler::RunFiltered(int& inputCount, int outputCount, const int16_t* input,
                           int16_t* output) {
    if (factor_ < 1) gain_ = static_cast<uint16_t>(toInt32(gain_ * factor_ + 0.5));
    const int xoffWide = toInt32((table_->nMult + 1) * 0.5 * std::max(1.0, 1.0 / factor_) + 10);
    if (xoffWide < 0 || 2 * xoffWide > kBlock)
        throw KivexError("IBUFFSIZE (or factor) is too small");
    const int xoff = static_cast<uint16_t>(xoffWide);
    return RunBlocks(inputCount, outputCount, input, output, xoff, xoff,
                     [this](int c, int n, uint32_t& t) { return ConvertFiltered(c, n, t); });
}

int Resampler::RunLinear(int& inputCount, int outputCount, const int16_t* input, int16_t* output) {
    return RunBlocks(inputCount, outputCount, input, output, 10, 0,
                     [this](int c, int n, uint32_t& t) { return ConvertLinear(c, n, t); });
}

template <class Convert>
int Resampler::RunBlocks(int& inputCount, int outputCount, const int16_t* input, int16_t* output,
                         int xoff, int keptPastBlock, Convert convert) {
    const int outBlock = toInt32(factor_ * kBlock);
    int nx = kBlock - 2 * xoff;
    if (firstRun_) time_ = static_cast<uint32_t>(xoff) << kPhaseBits;
    int offset = xoff;
    int produced = 0;
    int consumed = 0;
    bool firstRead = true;
    int last = 0;
    const int maxRequest = outBlock - toInt32(2 * xoff * factor_);

    bool read = true;
    while (true) {
        if (read) {
            last = ReadInput(inputCount, input, offset, firstRead);
            firstRead = false;
            if (last != 0 && last - xoff < nx) {
                nx = last - xoff;
                // Zero (or, for an empty input, negative) means nothing is left.
                if (nx <= 0) break;
            }
        }
        // Plain ints: a 16-bit count would wrap for factors above 16.
        const int n0 = outputCount - produced > outBlock - 2 * xoff * factor_
                           ? maxRequest
                           : outputCount - produced;
        // A block that yields no output would never finish.
        if (n0 <= 0) break;
        int n = n0;

        uint32_t timeAfter = time_;
        for (int c = 0; c < channels_; ++c) {
            uint32_t t = time_;
            nx = convert(c, n, t);
            timeAfter = t;
        }
        time_ = timeAfter - (static_cast<uint32_t>(nx) << kPhaseBits);
        if (last != 0) {
            last -= xoff + nx;
            if (last == 0) last = 1;
        }
        produced += n;
        if (produced > outputCount) {
            n -= produced - outputCount;
            produced = outputCount;
        }
        if (n > outBlock) throw KivexError("Output array overflow");
        for (int c = 0; c < channels_; ++c) {
            std::memcpy(output + static_cast<size_t>(c) * outputCount + produced - n,
                        outputBuffers_[c].data(), sizeof(int16_t) * n);
        }
        for (auto& buffer : inputBuffers_) {
            const int moved = std::max(0, kBlock + keptPastBlock - nx);
            std::memmove(buffer.data(), buffer.data() + nx, sizeof(int16_t) * moved);
        }
        offset = kBlock - nx;
        consumed += nx;
        if (produced >= outputCount) break;
        read = last == 0;
    }
    inputCount = consumed;
    return produced;
}
