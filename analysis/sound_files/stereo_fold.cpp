#include "analysis/sound_files/stereo_fold.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/signal/signal_obj.h"
#include "foundation/number_conversion.h"

namespace {

// Straight loops without a branch per frame, so that they vectorise; the
// sums are exact in any order (a product fits 31 bits, 64 bits hold 2^33 of
// them), so the vector code gives the same integers.
__attribute__((target_clones("avx2", "default"))) void foldSumming(const int16_t* __restrict pairs,
                                                                   int32_t count, bool difference,
                                                                   StereoSums& sums,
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
