#include "analysis/sound_files/stereo_fold.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "analysis/signal/signal_obj.h"
#include "foundation/number_conversion.h"

namespace {

// Straight loops without a branch per frame, so that they vectorise; the
// sums are exact in any order (a product fits 31 bits, 64 bits hold 2^33 of
// them), so the vector code gives the same integers.
__attribute__((target_clones("avx2", "default"))) void
foldSummingLoop(const int16_t* __restrict pairs, int32_t count, bool difference, StereoSums& sums,
                int16_t* __restrict out) {
    // R or -R, without a branch: (R ^ m) - m.
    const int32_t negate = difference ? -1 : 0;
    int64_t ll = 0, rr = 0, lr = 0, apart = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t l = pairs[2 * k];
        const int32_t r = pairs[2 * k + 1];
        ll += l * l;
        rr += r * r;
        lr += l * r;
        apart += std::abs(l - r);
        out[k] = static_cast<int16_t>((l + ((r ^ negate) - negate)) / 2);
    }
    sums.ll += ll;
    sums.rr += rr;
    sums.lr += lr;
    sums.difference += apart;
    sums.frames += count;
}

// 8 signed 32-bit lanes, summed into 4 of 64 bits.
__attribute__((target("avx2"))) inline __m256i widen(__m256i x) {
    return _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(x)),
                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1)));
}

// The same for unsigned lanes.
__attribute__((target("avx2"))) inline __m256i widenUnsigned(__m256i x) {
    return _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(x)),
                            _mm256_cvtepu32_epi64(_mm256_extracti128_si256(x, 1)));
}

// x / 2, toward zero.
__attribute__((target("avx2"))) inline __m256i half(__m256i x) {
    return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(x, 31)), 1);
}

__attribute__((target("avx2"))) inline int64_t total(__m256i x) {
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), x);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Sixteen frames a step through pairwise multiply-adds of the 16-bit
// values, which give L L, R R, L R, L - R and L + R (or L - R) as 32-bit
// lanes directly; returns the frames done, a multiple of 16.
__attribute__((target("avx2"))) int32_t foldSummingAvx2(const int16_t* pairs, int32_t count,
                                                        bool difference, StereoSums& sums,
                                                        int16_t* out) {
    const __m256i left = _mm256_set1_epi32(0x0000ffff);
    const __m256i right = _mm256_set1_epi32(static_cast<int32_t>(0xffff0000u));
    const __m256i minus = _mm256_set1_epi32(static_cast<int32_t>(0xffff0001u)); // (1, -1)
    const __m256i mix = difference ? minus : _mm256_set1_epi32(0x00010001);
    __m256i ll = _mm256_setzero_si256(), rr = ll, lr = ll, apart = ll;
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * k + 16));
        const __m256i al = _mm256_and_si256(a, left), bl = _mm256_and_si256(b, left);
        // Squares are at most 2^30: two of them fit an unsigned lane.
        ll = _mm256_add_epi64(ll, widenUnsigned(_mm256_add_epi32(_mm256_madd_epi16(a, al),
                                                                 _mm256_madd_epi16(b, bl))));
        rr = _mm256_add_epi64(
            rr, widenUnsigned(_mm256_add_epi32(_mm256_madd_epi16(a, _mm256_and_si256(a, right)),
                                               _mm256_madd_epi16(b, _mm256_and_si256(b, right)))));
        const __m256i as = _mm256_or_si256(_mm256_slli_epi32(a, 16), _mm256_srli_epi32(a, 16));
        const __m256i bs = _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_srli_epi32(b, 16));
        lr = _mm256_add_epi64(lr, widen(_mm256_madd_epi16(al, as)));
        lr = _mm256_add_epi64(lr, widen(_mm256_madd_epi16(bl, bs)));
        apart = _mm256_add_epi64(
            apart, widen(_mm256_add_epi32(_mm256_abs_epi32(_mm256_madd_epi16(a, minus)),
                                          _mm256_abs_epi32(_mm256_madd_epi16(b, minus)))));
        const __m256i folded =
            _mm256_packs_epi32(half(_mm256_madd_epi16(a, mix)), half(_mm256_madd_epi16(b, mix)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_permute4x64_epi64(folded, 0xd8));
    }
    sums.ll += total(ll);
    sums.rr += total(rr);
    sums.lr += total(lr);
    sums.difference += total(apart);
    sums.frames += k;
    return k;
}

void foldSumming(const int16_t* pairs, int32_t count, bool difference, StereoSums& sums,
                 int16_t* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int32_t done = avx2 ? foldSummingAvx2(pairs, count, difference, sums, out) : 0;
    if (done < count)
        foldSummingLoop(pairs + 2 * int64_t{done}, count - done, difference, sums, out + done);
}

__attribute__((target_clones("avx2", "default"))) void
foldOnly(const int16_t* __restrict pairs, int32_t count, bool difference, int16_t* __restrict out) {
    const int32_t negate = difference ? -1 : 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t r = pairs[2 * k + 1];
        out[k] = static_cast<int16_t>((pairs[2 * k] + ((r ^ negate) - negate)) / 2);
    }
}

} // namespace

void foldStereoFrames(const int16_t* pairs, int32_t count, StereoFold fold, int64_t sumLimit,
                      StereoSums& sums, int16_t* out) {
    if (count <= 0) return;
    const bool difference = fold == StereoFold::Difference;
    const auto summed = static_cast<int32_t>(std::clamp<int64_t>(sumLimit - sums.frames, 0, count));
    if (summed > 0) foldSumming(pairs, summed, difference, sums, out);
    if (summed < count)
        foldOnly(pairs + 2 * int64_t{summed}, count - summed, difference, out + summed);
}

int64_t StereoByteFolder::fold(const uint8_t* bytes, uint32_t count, int16_t* out) {
    // Frames that do not start on a value are copied out a block at a time.
    constexpr uint32_t kBlockFrames = 2048;
    int16_t block[2 * kBlockFrames];
    int64_t written = 0;
    uint32_t i = 0;
    if (pendingBytes_ > 0) {
        i = std::min<uint32_t>(4 - pendingBytes_, count);
        std::memcpy(pending_ + pendingBytes_, bytes, i);
        pendingBytes_ += static_cast<int>(i);
        if (pendingBytes_ < 4) return 0;
        std::memcpy(block, pending_, 4);
        foldStereoFrames(block, 1, fold_, sumLimit_, sums_, out);
        pendingBytes_ = 0;
        written = 1;
    }
    // The converter writes its output as 16-bit values: where the frames
    // start on a value they are folded where they are, without the copy.
    if (reinterpret_cast<std::uintptr_t>(bytes + i) % alignof(int16_t) == 0 && count - i >= 4) {
        const uint32_t n = (count - i) / 4;
        foldStereoFrames(reinterpret_cast<const int16_t*>(bytes + i), static_cast<int32_t>(n),
                         fold_, sumLimit_, sums_, out + written);
        written += n;
        i += n * 4;
    }
    while (count - i >= 4) {
        const uint32_t n = std::min(kBlockFrames, (count - i) / 4);
        std::memcpy(block, bytes + i, size_t{n} * 4);
        foldStereoFrames(block, static_cast<int32_t>(n), fold_, sumLimit_, sums_, out + written);
        written += n;
        i += n * 4;
    }
    pendingBytes_ = static_cast<int>(count - i);
    std::memcpy(pending_, bytes + i, count - i);
    return written;
}

int64_t foldSumLimit(int rate, int maxMs) {
    if (maxMs <= 0) return INT64_MAX;
    return std::max(0, toInt32(static_cast<double>(rate) * maxMs / 1000));
}

void applyStereoSums(SignalObj* signal, const StereoSums& sums) {
    signal->stereo = true;
    signal->SetStereoStats(sums.ll, sums.rr, sums.lr, sums.frames);
    signal->SetChannelDifference(sums.difference, sums.frames);
}

bool decodeWithFold(SignalObj* signal, const std::function<bool(StereoFold)>& decode) {
    if (signal == nullptr) return false;
    if (!signal->mixOnDecode) return decode(StereoFold::None);
    if (!decode(StereoFold::Sum)) return false;
    // A sum that cancels out is read again as the difference.
    if (signal->stereo && signal->correlation < -0.98) return decode(StereoFold::Difference);
    return true;
}
