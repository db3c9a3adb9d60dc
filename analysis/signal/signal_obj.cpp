#include "analysis/signal/signal_obj.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/resampler.h"

namespace {

const char kCorrupt[] = "Signal is corrupt";

int16_t* allocateSamples(int64_t count) {
    if (count < 0 || count > INT32_MAX) return nullptr;
    const size_t bytes = sizeof(int16_t) * static_cast<size_t>(std::max<int64_t>(count, 1));
    auto* samples = static_cast<int16_t*>(std::malloc(bytes));
    if (samples != nullptr) prefault(samples, bytes);
    return samples;
}

int16_t* requireSamples(int64_t count) {
    int16_t* samples = allocateSamples(count);
    if (samples == nullptr) throw KivexError("SignalObj::CreateBuffer: Failed to acquire memory\n");
    return samples;
}

// x[k] = roundToInt16(x[k] x gain) for gains that keep |x[k] x gain| near
// 32767 at most: without the range test, and with half added by its sign,
// the loop vectorises and gives the same values. Built for AVX2 as well,
// chosen when the program starts.
__attribute__((target_clones("avx2", "default"))) void scaleSamples(int16_t* x, int32_t count,
                                                                    double gain) {
    for (int32_t k = 0; k < count; ++k) {
        const double v = x[k] * gain;
        const int32_t whole = static_cast<int32_t>(v + std::copysign(0.5, v));
        x[k] = static_cast<int16_t>(std::clamp(whole, -32768, 32767));
    }
}

// x[k] = roundToInt16((scale > 0 ? x[k] scale : x[k]) - dc) for an offset
// and a scale that keep the result within 65536 of 0 (an offset is a mean
// of samples; a scale only brings the largest sample back to full scale):
// rounded as scaleSamples rounds, the loop vectorises. Built for AVX2 as
// well, chosen when the program starts.
__attribute__((target_clones("avx2", "default"))) void removeOffset(int16_t* x, int32_t count,
                                                                    double scale, double dc) {
    for (int32_t k = 0; k < count; ++k) {
        const double v = (scale > 0 ? x[k] * scale : x[k]) - dc;
        const int32_t whole = static_cast<int32_t>(v + std::copysign(0.5, v));
        x[k] = static_cast<int16_t>(std::clamp(whole, -32768, 32767));
    }
}

// out[k] = (l + r) / 2, or (l - r) / 2, of the frames (l, r) in pairs
// (integer division, toward zero); the sum of |l - r|.
__attribute__((target_clones("avx2", "default"))) int64_t
mixPairs(const int16_t* pairs, int32_t count, bool difference, int16_t* out) {
    int64_t sum = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int l = pairs[2 * k];
        const int r = pairs[2 * k + 1];
        out[k] = static_cast<int16_t>(difference ? (l - r) / 2 : (l + r) / 2);
        sum += std::abs(l - r);
    }
    return sum;
}

// The sums of l l, r r and l r over the frames (l, r) in pairs, exact: a
// product fits 31 bits, and 64 bits hold 2^33 of them.
__attribute__((target_clones("avx2", "default"))) void
channelProducts(const int16_t* pairs, int32_t count, int64_t* sums) {
    int64_t ll = 0, rr = 0, lr = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t l = pairs[2 * k];
        const int32_t r = pairs[2 * k + 1];
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }
    sums[0] = ll;
    sums[1] = rr;
    sums[2] = lr;
}

// Whether a sample is louder than 1 either way, without a branch.
bool isLoud(int16_t sample) {
    return static_cast<uint16_t>(sample + 1) > 2;
}

int magnitude(int16_t sample) {
    return std::abs(static_cast<int>(sample));
}

// Milliseconds of `count` frames; a signal without a rate lasts 0 ms.
double framesToMs(double count, int rate) {
    return rate > 0 ? count * 1000.0 / rate : 0.0;
}

} // namespace

SignalObj::SignalObj() {
    views_.reserve(10);
}

SignalObj::SignalObj(const SignalObj& other)
    : TimeData<int16_t>(), stereo(other.stereo), duration(other.duration),
      channelDifference(other.channelDifference), gain(other.gain),
      cutAtSilence(other.cutAtSilence), dcOffset(other.dcOffset), correlation(other.correlation),
      statisticsDone(other.statisticsDone), balance(other.balance) {
    views_.reserve(10);
    totalValues = other.totalValues;
    frames = other.frames;
    rate = other.rate;
    valuesPerFrame = other.valuesPerFrame;
    if (other.data != nullptr) {
        data = requireSamples(totalValues);
        std::memcpy(data, other.data, sizeof(int16_t) * std::max(0, totalValues));
    }
}

SignalObj::~SignalObj() {
    // The views borrow this buffer; they must not free it.
    for (auto& view : views_)
        view->data = nullptr;
    views_.clear();
}

void SignalObj::CreateBuffer(int count, int sampleRate, bool isStereo) {
    AdoptBuffer(nullptr, std::max(0, count), sampleRate, isStereo);
    if (count < 0) throw KivexError("SignalObj::CreateBuffer: Failed to acquire memory\n");
    data = requireSamples(totalValues);
}

void SignalObj::AdoptBuffer(int16_t* values, int count, int sampleRate, bool isStereo) {
    std::free(data);
    data = values;
    const int channels = isStereo ? 2 : 1;
    stereo = isStereo;
    valuesPerFrame = channels;
    frames = std::max(0, count) / channels;
    totalValues = channels * frames;
    rate = sampleRate;
    duration = framesToMs(frames, rate);
}

void SignalObj::shrinkBuffer() {
    // Views borrow the buffer: it must not move under them.
    if (data == nullptr || !views_.empty()) return;
    const size_t bytes = sizeof(int16_t) * static_cast<size_t>(std::max(1, totalValues));
    if (void* smaller = std::realloc(data, bytes)) data = static_cast<int16_t*>(smaller);
}

void SignalObj::ReplaceWithMono(int16_t* values, int32_t count) {
    std::free(data);
    data = values;
    valuesPerFrame = 1;
    frames = count;
    totalValues = count;
}

void SignalObj::Crop(double startMs, double lengthMs) {
    const int channels = std::max(1, valuesPerFrame);
    const int oldFrames = frames;
    int64_t first = toInt32(rate * startMs / 1000);
    int64_t end = toInt32(first + rate * lengthMs / 1000);
    // Ranges reaching outside the signal are clipped to it.
    first = std::clamp<int64_t>(first, 0, oldFrames);
    end = std::clamp<int64_t>(end, 0, oldFrames);
    frames = static_cast<int32_t>(end - first);
    if (frames <= 0) throw KivexError(kCorrupt);
    if (first > 0) std::memmove(data, data + first * channels, sizeof(int16_t) * frames * channels);
    totalValues = frames * channels;
    shrinkBuffer();
}

SignalObj* SignalObj::SubSignal(double startMs, double lengthMs) {
    auto view = std::make_unique<SignalObj>();
    view->rate = rate;
    view->valuesPerFrame = valuesPerFrame;
    view->stereo = stereo;
    view->duration = duration;
    view->channelDifference = channelDifference;
    view->gain = gain;
    view->cutAtSilence = cutAtSilence;
    view->dcOffset = dcOffset;
    view->correlation = correlation;
    view->statisticsDone = statisticsDone;
    view->balance = balance;

    const double d = framesToMs(frames, rate);
    if (startMs + lengthMs > d) lengthMs = d - startMs;
    const int channels = std::max(1, valuesPerFrame);
    // Offsets and lengths are kept inside this buffer.
    const int64_t first = std::clamp<int64_t>(toInt32(startMs * rate / 1000), 0, frames);
    const int64_t count = std::clamp<int64_t>(toInt32(rate * lengthMs / 1000), 0, frames - first);
    view->data = data == nullptr ? nullptr : data + first * channels;
    view->frames = static_cast<int32_t>(count);
    view->totalValues = static_cast<int32_t>(count * channels);

    views_.push_back(std::move(view));
    return views_.back().get();
}

void SignalObj::StereoStats() {
    statisticsDone = true;
    if (valuesPerFrame != 2 || data == nullptr || frames <= 0) return;
    int64_t sums[3] = {0, 0, 0};
    channelProducts(data, frames, sums);
    SetStereoStats(sums[0], sums[1], sums[2], frames);
}

void SignalObj::SetStereoStats(int64_t llSum, int64_t rrSum, int64_t lrSum, int32_t count) {
    statisticsDone = true;
    if (count <= 0) return;
    const double ll = static_cast<double>(llSum);
    const double rr = static_cast<double>(rrSum);
    const double lr = static_cast<double>(lrSum);
    correlation = lr / std::sqrt(rr * ll);
    balance = 10 * std::log10((ll / count) / (rr / count));
}

void SignalObj::SetChannelDifference(int64_t sum, int32_t count) {
    channelDifference = count > 0 ? toInt32(static_cast<double>(sum) / count) : 0;
}

void SignalObj::MixChannels(bool difference) {
    if (valuesPerFrame != 2) return;
    // In place, a block at a time: a block's frames are copied out before
    // its mixed values overwrite the first half of the space they held.
    constexpr int32_t kBlock = 1024;
    int16_t pairs[2 * kBlock];
    int64_t sum = 0;
    for (int32_t k = 0; k < frames; k += kBlock) {
        const int32_t count = std::min(kBlock, frames - k);
        std::memcpy(pairs, data + 2 * static_cast<int64_t>(k), sizeof(int16_t) * 2 * count);
        sum += mixPairs(pairs, count, difference, data + k);
    }
    SetChannelDifference(sum, frames);
    valuesPerFrame = 1;
    totalValues = frames;
    shrinkBuffer();
}

void SignalObj::MixDifference() {
    MixChannels(true);
}

void SignalObj::MixSum() {
    MixChannels(false);
}

void SignalObj::SideSignal() {
    if (valuesPerFrame != 2) return;
    int16_t* side = requireSamples(frames);
    // Kept in 16 bits: a difference beyond the range wraps.
    for (int32_t k = 0; k < frames; ++k)
        side[k] = wrapToInt16(data[2 * k] - data[2 * k + 1]);
    ReplaceWithMono(side, frames);
}

double SignalObj::FirstLoudTime(int16_t threshold) const {
    int32_t i = 0;
    while (i < frames && magnitude(data[i]) <= threshold)
        ++i;
    return rate > 0 ? i * (1000.0 / rate) : 0.0;
}

double SignalObj::LastLoudTime(int16_t threshold) const {
    int32_t i = frames - 1;
    while (i >= 0 && magnitude(data[i]) <= threshold)
        --i;
    return rate > 0 ? i * (1000.0 / rate) : 0.0;
}

void SignalObj::TrimSilence(double startThreshold, double endThreshold) {
    const int32_t n = frames;
    duration = framesToMs(n, rate);
    // At least one sample per block, also for absurdly low rates.
    const int32_t w = std::max(1, toInt32(rate * 2.2 / 400));

    int32_t start = n;
    int64_t sum = 0;
    int32_t inBlock = 0;
    for (int32_t i = 0; i < n; ++i) {
        sum += magnitude(data[i]);
        if (++inBlock < w) continue;
        if (static_cast<double>(sum) / w > startThreshold) {
            start = std::max(0, i - w);
            break;
        }
        sum = 0;
        inBlock = 0;
    }

    int32_t end = start;
    if (start < n) {
        sum = 0;
        inBlock = 0;
        for (int32_t j = n - 1; j >= start; --j) {
            sum += magnitude(data[j]);
            if (++inBlock < w) continue;
            if (static_cast<double>(sum) / w > endThreshold) {
                end = static_cast<int32_t>(std::min<int64_t>(int64_t{j} + 1 + w, n));
                break;
            }
            sum = 0;
            inBlock = 0;
        }
    }
    if (end - start <= 0) throw KivexError("Signal has silence only", KivexError::kSilenceOnly);

    cutAtSilence = false;
    const int64_t limit = int64_t{30} * rate;
    const int32_t cut = FirstLongQuiet(start, end, limit);
    if (cut >= 0) {
        cutAtSilence = true;
        end = static_cast<int32_t>(cut - (limit + 1));
    }

    frames = end - start;
    if (frames <= 0) {
        totalValues = frames;
        throw KivexError(kCorrupt);
    }
    if (start > 0) std::memmove(data, data + start, sizeof(int16_t) * frames);
    totalValues = frames;
    shrinkBuffer();
}

int32_t SignalObj::FirstLongQuiet(int32_t start, int32_t end, int64_t limit) const {
    // Blocks shorter than the limit: a quiet run between two loud samples of
    // one block cannot pass it, so only a block's first and last loud
    // samples matter, and loud music is passed over a block at a time.
    constexpr int32_t kBlock = 256;
    int64_t run = 0;
    if (limit < kBlock) {
        for (int32_t k = start; k < end; ++k) {
            run = isLoud(data[k]) ? 0 : run + 1;
            if (run > limit) return k;
        }
        return -1;
    }
    for (int32_t k = start; k < end;) {
        const int32_t blockEnd = static_cast<int32_t>(std::min<int64_t>(end, int64_t{k} + kBlock));
        int32_t first = k;
        while (first < blockEnd && !isLoud(data[first]))
            ++first;
        if (run + (first - k) > limit) return static_cast<int32_t>(k + (limit - run));
        if (first == blockEnd) {
            run += blockEnd - k;
        } else {
            int32_t last = blockEnd - 1;
            while (!isLoud(data[last]))
                --last;
            run = blockEnd - 1 - last;
        }
        k = blockEnd;
    }
    return -1;
}

#ifndef PLAIN_BUILD
namespace {

// The running mean m += (x - m) a carried over x[0..count), in blocks whose
// weighted sums do not wait for one another: only one multiply and add per
// block is chained. Four partial sums per block fill a vector register.
__attribute__((target_clones("avx2", "default"))) double
advanceMean(const int16_t* x, int64_t count, double m, double a) {
    constexpr int kBlock = 64;
    constexpr int kParts = 4;
    double weight[kBlock];
    double w = a;
    for (int i = kBlock - 1; i >= 0; --i) {
        weight[i] = w;
        w *= 1 - a;
    }
    const double decay = w / a; // (1 - a) to the block length
    int64_t k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        double parts[kParts] = {0, 0, 0, 0};
        for (int i = 0; i < kBlock; i += kParts)
            for (int j = 0; j < kParts; ++j)
                parts[j] += weight[i + j] * x[k + i + j];
        m = m * decay + ((parts[0] + parts[1]) + (parts[2] + parts[3]));
    }
    for (; k < count; ++k)
        m += (x[k] - m) * a;
    return m;
}

// The largest and smallest of x[0..count) (0 included) and the sum of
// x[from..count).
__attribute__((target_clones("avx2", "default"))) void
sampleRange(const int16_t* x, int64_t count, int64_t from, int& most, int& least, int64_t& total) {
    int16_t high = 0, low = 0;
    for (int64_t k = 0; k < std::min(from, count); ++k) {
        high = std::max(high, x[k]);
        low = std::min(low, x[k]);
    }
    int64_t sum = 0;
    for (int64_t k = std::max<int64_t>(from, 0); k < count; ++k) {
        high = std::max(high, x[k]);
        low = std::min(low, x[k]);
        sum += x[k];
    }
    most = high;
    least = low;
    total = sum;
}

} // namespace
#endif

void SignalObj::RemoveDC() {
    removeDCPeak();
}

int SignalObj::removeDCPeak() {
    if (rate <= 0) {
        dcOffset = std::nan("");
        return -1;
    }
    const int32_t n = frames;
    const double r = rate;
    double sum = 0;
    int64_t count = 0;
    int maxValue = 0;
    int minValue = 0;
#ifdef PLAIN_BUILD
    double m = 0;
    for (int32_t k = 1; k <= n; ++k) {
        const int x = data[k - 1];
        m = m + (x - m) * 1000 / (r * 1000);
        if (k > 3 * r) {
            sum += m;
            ++count;
        }
        maxValue = std::max(maxValue, x);
        minValue = std::min(minValue, x);
    }
#else
    // The means after the first three seconds are summed. Summing the
    // recurrence over them gives sum m = sum x + (m_end - m_before) (1 - r),
    // so only the two end means need the recurrence itself.
    const int64_t skipped = static_cast<int64_t>(std::floor(3 * r));
    int64_t total = 0;
    sampleRange(data, n, skipped, maxValue, minValue, total);
    if (n > skipped) {
        const double a = 1 / r;
        const double before = advanceMean(data, skipped, 0, a);
        // A mean forgets its start by (1 - a) a sample: after 50 s the
        // start's share is below 1e-21, so the last 50 s give the end mean.
        const int64_t reach = static_cast<int64_t>(std::ceil(50 * r));
        const int64_t tail = std::min<int64_t>(n - skipped, reach);
        const double start = tail == n - skipped ? before : 0.0;
        const double end = advanceMean(data + (n - tail), tail, start, a);
        count = n - skipped;
        sum = static_cast<double>(total) + (end - before) * (1 - r);
    }
#endif
    // Without a counted sample the offset is not a number: nothing to remove.
    dcOffset = count > 0 ? sum / static_cast<double>(count) : std::nan("");
    if (count == 0 || !(std::fabs(dcOffset) > 15)) return std::max(maxValue, -minValue);

    const double dc = dcOffset;
    const double f = maxValue - dc > 32767 ? (32767 + dc) / maxValue : 0;
    const double g = minValue - dc < -32768 ? (dc - 32768) / minValue : 0;
    const double scale = f > 0 ? f : std::max(g, 0.0);
    removeOffset(data, n, scale, dc);
    return -1;
}

void SignalObj::Resample(int targetRate) {
    if (valuesPerFrame > 1) return;
    if (rate <= 0 || targetRate <= 0) throw KivexError(kCorrupt);
    const double factor = static_cast<double>(targetRate) / rate;
    Resampler resampler(true, false, true);
    resampler.Configure(factor, 1, 1.0);

    const double wanted = totalValues * factor;
    if (!(wanted + 2.0 < 2147483647.0)) throw KivexError(kCorrupt);
    const int32_t capacity = toInt32(wanted + 2.0);
    const int32_t requested = toInt32(wanted);
    int16_t* out = requireSamples(capacity);
    int inputCount = totalValues;
    int produced = 0;
    if (data == nullptr || totalValues <= 0) {
        ReplaceWithMono(out, 0);
        rate = targetRate;
        return;
    }
    try {
        produced = resampler.Run(inputCount, requested, data, out);
    } catch (...) {
        std::free(out);
        throw;
    }
    ReplaceWithMono(out, produced);
    rate = targetRate;
}

void SignalObj::Normalize() {
    normalizeFrom(-1);
}

void SignalObj::normalizeFrom(int peak) {
    if (peak < 0) {
        peak = 0;
        for (int32_t k = 0; k < frames; ++k)
            peak = std::max(peak, magnitude(data[k]));
    }
    // A signal without sound has nothing to raise.
    if (peak > 32766 || peak == 0) {
        gain = 1.0;
    } else {
        gain = 32767.0 / peak;
        scaleSamples(data, frames, gain);
    }
    channelDifference = toInt32(gain * channelDifference);
}

void SignalObj::Prepare(int targetRate, double silenceThreshold) {
    TrimSilence(silenceThreshold, silenceThreshold);
    // The offset's pass finds the peak too; it holds while the samples stay.
    int peak = removeDCPeak();
    if (rate != targetRate) {
        Resample(targetRate);
        peak = -1;
    }
    normalizeFrom(peak);
}

void SignalObj::PrepareStereo(int targetRate, double silenceThreshold) {
    // A correlation that is not a number fails the test and mixes the sum.
    if (correlation < -0.98)
        MixDifference();
    else
        MixSum();
    Prepare(targetRate, silenceThreshold);
}
