#include "analysis/signal/lpc_obj.h"

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/lpc_kernels.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"
#include "foundation/prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDefaultLength = 512;

bool isPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// (span - length) / step + 1, truncating toward zero; never below 0.
int frameCountFor(long long span, int length, int step) {
    if (step <= 0) return 0;
    const long long count = (span - length) / step + 1;
    if (count <= 0) return 0;
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

// s[k] / 32767.0 as floats; built for AVX2 as well, four samples to a
// register with the same roundings.
__attribute__((target_clones("avx2", "default"))) void unitFloats(const int16_t* s, int n,
                                                                  float* x) {
    for (int k = 0; k < n; ++k)
        x[k] = static_cast<float>(s[k] / 32767.0);
}

} // namespace

LPCObj::LPCObj() {
    frameSize = kDefaultLength;
    step = kDefaultLength;
    overlap = 0.0;
    windowType = 0;
    LPCObj::SetValuesPerFrame(kDefaultLength);
}

LPCObj::~LPCObj() = default;

void LPCObj::FreeSpectra() {
    std::free(data);
    data = nullptr;
    totalValues = 0;
}

void LPCObj::SetSignal(SignalObj* newSignal) {
    FrameData::SetSignal(newSignal);
    FreeSpectra();
}

void LPCObj::SetValuesPerFrame(int perFrame) {
    FrameData::SetValuesPerFrame(perFrame);
    // Dropped before the check too: a matrix laid out for another row length
    // must never be reused.
    FreeSpectra();
    if (!isPowerOfTwo(perFrame)) throw KivexError("LPC FrameSize must be power of 2", -1);
}

void LPCObj::SetRangeAt(float fraction, float seconds) {
    const double sampleFrames = signal != nullptr ? signal->frames : 0;
    const double lo = sampleFrames * fraction;
    range.Set(lo, lo + static_cast<double>(rate) * seconds);
}

void LPCObj::SetWindowLength(int n) {
    frameSize = n;
    SetStep(toInt32(n * (1.0 - overlap)));
    frames = frameCountFor(range.Count(), n, step);
    MakeHammingWindow();
    // The frame count may have changed under an existing matrix.
    FreeSpectra();
}

int16_t LPCObj::SampleAt(long long index) const {
    if (signal == nullptr || signal->data == nullptr || index < 0 || index >= signal->frames)
        return 0;
    return signal->data[index];
}

void LPCObj::ReadFrame(long long start, int length, float* x) const {
    if (length <= 0) return;
    // The samples inside the signal in one loop without a check per sample;
    // those outside read 0 (and stay 0 through the window).
    const long long frames = signal != nullptr && signal->data != nullptr ? signal->frames : 0;
    const int first = static_cast<int>(std::clamp(-start, 0LL, static_cast<long long>(length)));
    const int last = static_cast<int>(
        std::clamp(frames - start, static_cast<long long>(first), static_cast<long long>(length)));
    std::fill(x, x + first, 0.0f);
    std::fill(x + last, x + length, 0.0f);
    if (last > first) unitFloats(signal->data + (start + first), last - first, x + first);
    if (windowType == 2) {
        const int windowed =
            static_cast<int>(std::min(window.size(), static_cast<std::size_t>(length)));
        for (int k = 0; k < windowed; ++k)
            x[k] = static_cast<float>(x[k] * window[k]);
    }
}

void LPCObj::PrefetchFrames(long long start, int count) const {
    // Asked for while the frames before them are predicted, the samples of
    // the next frames are in the cache when they are read.
    if (count <= 0 || signal == nullptr || signal->data == nullptr) return;
    const long long from = std::max(0LL, start);
    const long long to = std::min<long long>(
        signal->frames, start + static_cast<long long>(count - 1) * step + frameSize);
    if (to > from)
        prefetchStretch(signal->data + from, sizeof(int16_t) * static_cast<size_t>(to - from));
}

void LPCObj::MakeTables(int m) {
    const std::size_t size = 2 * static_cast<std::size_t>(m);
    phasors_.resize(size);
    for (std::size_t k = 0; k < size; ++k)
        phasors_[k] = Pair{std::cos(k * kPi / m), std::sin(k * kPi / m)};
}

namespace {

// Predictions of kPredictLanes consecutive samples y[0..], each the float sum
// of a[m] y[t - 1 - m] for m ascending, as one sample at a time would have it.
constexpr int kPredictLanes = 16;

void predictBlock(const float* a, int p, const float* y, float* q) {
    constexpr int kQuads = kPredictLanes / 4;
    Quad sums[kQuads];
#pragma GCC unroll 4
    for (int v = 0; v < kQuads; ++v)
        sums[v] = Quad{0.0f, 0.0f, 0.0f, 0.0f};
    for (int m = 0; m < p; ++m) {
        const float am = a[m];
#pragma GCC unroll 4
        for (int v = 0; v < kQuads; ++v) {
            Quad ys;
            std::memcpy(&ys, y + 4 * v - 1 - m, sizeof ys);
            sums[v] += am * ys;
        }
    }
    for (int v = 0; v < kQuads; ++v)
        for (int lane = 0; lane < 4; ++lane)
            q[4 * v + lane] = sums[v][lane];
}

// The most frames whose recursions run side by side.
constexpr int kSideBySide = 4;

// The Levinson-Durbin recursion of one frame: its lag products, the
// coefficients of the current and the previous order, the prediction error
// and the sum that the next order starts from.
struct Recursion {
    const double* R;
    // R backwards, Rb[m] = R[p - m]: the sums read it forward, so that no
    // load of lag products needs its lanes reversed.
    const double* Rb;
    double* A;
    double* T;
    double E;
    double sum; // T[1] R[i] + ... + T[i] R[1] for the order i to come
    bool live;  // false once a perfect prediction has stopped it
};

typedef double Wide __attribute__((vector_size(32)));

// Through a reference: a 32-byte vector returned by value would change the
// calling convention between the AVX2 clone and the plain one.
__attribute__((always_inline)) inline void loadWide(Wide& v, const double* from) {
    std::memcpy(&v, from, sizeof v);
}

// Order i + 1 from order i, for `count` frames side by side in one pass over
// the coefficients: each new coefficient is weighed into the next order's
// sum as it is made, instead of in a second pass. The sums are kept four
// coefficients at a time in the lanes of a register, written out so that
// each frame's values are exactly those of running it alone; frames go side
// by side so that one frame's chain of additions fills the others' waiting
// time.
template <int count>
__attribute__((always_inline)) inline void recursionSteps(Recursion* const* r, int i, int p) {
    double c[count];
    for (int k = 0; k < count; ++k) {
        c[k] = (r[k]->R[i + 1] - r[k]->sum) / r[k]->E;
        r[k]->A[i + 1] = c[k];
    }
    // rb[j] = R[i + 2 - j], the lag that new coefficient j meets (read only
    // while there is a next order).
    const bool summed = i + 1 < p;
    const int back = p - i - 2;
#ifdef PLAIN_BUILD
    // The reference: each sum formed one term at a time, j ascending.
    for (int k = 0; k < count; ++k) {
        double next = 0.0;
        for (int j = 1; j <= i; ++j) {
            const double a = r[k]->T[j] - c[k] * r[k]->T[i + 1 - j];
            r[k]->A[j] = a;
            if (summed) next += a * r[k]->Rb[back + j];
        }
        if (summed) r[k]->sum = next + c[k] * r[k]->Rb[back + i + 1];
        r[k]->E = (1 - c[k] * c[k]) * r[k]->E;
        std::swap(r[k]->A, r[k]->T);
    }
#else
    Wide lanes[count];
    double tails[count];
    for (int k = 0; k < count; ++k) {
        lanes[k] = Wide{0.0, 0.0, 0.0, 0.0};
        tails[k] = 0.0;
    }
    int j = 1;
    for (; j + 3 <= i; j += 4) {
        for (int k = 0; k < count; ++k) {
            Wide t, u, lags;
            loadWide(t, r[k]->T + j);
            // T[i + 1 - j] down to T[i - 2 - j], reversed into the lanes of j.
            loadWide(u, r[k]->T + i - 2 - j);
            const Wide reversed = __builtin_shufflevector(u, u, 3, 2, 1, 0);
            const Wide a = t - c[k] * reversed;
            std::memcpy(r[k]->A + j, &a, sizeof a);
            if (summed) {
                loadWide(lags, r[k]->Rb + back + j);
                lanes[k] += a * lags;
            }
        }
    }
    for (; j <= i; ++j) {
        for (int k = 0; k < count; ++k) {
            const double a = r[k]->T[j] - c[k] * r[k]->T[i + 1 - j];
            r[k]->A[j] = a;
            if (summed) tails[k] += a * r[k]->Rb[back + j];
        }
    }
    for (int k = 0; k < count; ++k) {
        if (summed) {
            const Wide v = lanes[k];
            r[k]->sum =
                (((v[0] + v[1]) + (v[2] + v[3])) + tails[k]) + c[k] * r[k]->Rb[back + i + 1];
        }
        r[k]->E = (1 - c[k] * c[k]) * r[k]->E;
        // The new coefficients become the previous ones. Past i + 1 both
        // arrays hold zeros and A[0] stays 0, so swapping the arrays is the
        // same as copying A over T.
        std::swap(r[k]->A, r[k]->T);
    }
#endif
}

// Runs the recursions of `count` (1 to kSideBySide) frames to order p.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void levinson(Recursion* r, int count,
                                                                          int p) {
    for (int k = 0; k < count; ++k)
        r[k].sum = 0.0;
    for (int i = 0; i < p; ++i) {
        Recursion* live[kSideBySide];
        int alive = 0;
        for (int k = 0; k < count; ++k) {
            // A perfectly predicted frame leaves no error to divide by: keep
            // the coefficients found so far.
            if (r[k].live && r[k].E == 0.0) r[k].live = false;
            if (r[k].live) live[alive++] = &r[k];
        }
        if (alive == 0) break;
        int k = 0;
        if (alive == 4) {
            recursionSteps<4>(live, i, p);
            continue;
        }
        for (; k + 2 <= alive; k += 2)
            recursionSteps<2>(live + k, i, p);
        if (k < alive) recursionSteps<1>(live + k, i, p);
    }
}

} // namespace

void LPCObj::Predict(const float* x, int n, float* a, int p) {
    if (x == nullptr || n < 0) n = 0;
    if (p < 0 || a == nullptr) p = 0;
    const float* frames[1] = {x};
    float* results[1] = {a};
    PredictFrames(frames, n, results, p, 1);
}

void LPCObj::PredictFrames(const float* const* x, int n, float* const* a, int p, int count) {
    const std::size_t size = static_cast<std::size_t>(p) + 1;
    count = std::clamp(count, 0, kSideBySide);
    autocorrelation_.assign(count * size, 0.0);
    coefficients_.resize(count * size);
    previous_.resize(count * size);
    backwards_.resize(count * size);
    Recursion recursions[kSideBySide];
    float* outputs[kSideBySide];
    int active = 0;
    for (int k = 0; k < count; ++k) {
        double* R = autocorrelation_.data() + k * size;
        double* A = coefficients_.data() + k * size;
        double* T = previous_.data() + k * size;
        lpcAutocorrelate(x[k], n, R, p);
        // A frame of zeros leaves its coefficients as the caller set them.
        if (R[0] == 0.0 || p == 0) continue;
        for (std::size_t j = 0; j < size; ++j)
            A[j] = T[j] = 0.0;
        double* Rb = backwards_.data() + k * size;
        for (std::size_t m = 0; m < size; ++m)
            Rb[m] = R[p - m];
        recursions[active] = Recursion{R, Rb, A, T, R[0], 0.0, true};
        outputs[active] = a[k];
        ++active;
    }
    levinson(recursions, active, p);
    for (int k = 0; k < active; ++k)
        for (int j = 1; j <= p; ++j)
            outputs[k][j - 1] = static_cast<float>(recursions[k].T[j]);
}

void LPCObj::Envelope(const float* a, int p, float* out, int m) {
    if (out == nullptr || m <= 0) return;
    if (a == nullptr || p < 0) p = 0;
    if (phasors_.size() != 2 * static_cast<std::size_t>(m)) MakeTables(m);
    lpcEnvelope(a, p, phasors_.data(), out, m);
}

void LPCObj::Compute(double newOverlap) {
    if (signal == nullptr) return;
    if (range.Lo() == -1) range = Interval(0, signal->frames);
    if (newOverlap != overlap || data == nullptr) {
        overlap = newOverlap;
        FreeSpectra();
        SetStep(toInt32(frameSize * (1 - overlap)));
        frames = frameCountFor(range.Count(), frameSize, step);
        // Too short for one frame: no matrix.
        if (frames > 0) SetSize(valuesPerFrame, frames);
    }
    const int m = valuesPerFrame;
    if (frames <= 0 || data == nullptr || m <= 0 || frameSize <= 0) return;

    const int p = order > 0 ? order : 0;
    MakeTables(m);
    // Several frames at a time: their predictions run side by side.
    const std::size_t length = static_cast<std::size_t>(frameSize);
    std::vector<float> x(kSideBySide * length);
    std::vector<float> a(kSideBySide * static_cast<std::size_t>(p));
    const float* frameStarts[kSideBySide];
    float* coefficients[kSideBySide];
    for (int k = 0; k < kSideBySide; ++k) {
        frameStarts[k] = x.data() + k * length;
        coefficients[k] = a.data() + k * p;
    }
    const long long first = range.LoInt();
    for (int f = 0; f < frames; f += kSideBySide) {
        const int count = std::min(kSideBySide, frames - f);
        for (int k = 0; k < count; ++k)
            ReadFrame(first + static_cast<long long>(f + k) * step, frameSize,
                      x.data() + k * length);
        PrefetchFrames(first + static_cast<long long>(f + count) * step,
                       std::min(kSideBySide, frames - f - count));
        std::fill(a.begin(), a.end(), 0.0f);
        PredictFrames(frameStarts, frameSize, coefficients, p, count);
        for (int k = 0; k < count; ++k) {
            float* row = data + static_cast<std::size_t>(f + k) * m;
            Envelope(coefficients[k], p, row, m);
            for (int i = 0; i < m; ++i)
                row[i] /= m;
        }
    }
    autocorrelation_ = {};
    coefficients_ = {};
    previous_ = {};
    backwards_ = {};
    phasors_ = {};
}

void LPCObj::PredictFrame(long long base, const float* x, const float* a, int16_t* residual,
                          int16_t* predicted) const {
    const int length = frameSize;
    const int p = order > 0 ? order : 0;
    const long long n = signal->frames > 0 ? signal->frames : 0;
    const long long left = n - base; // samples of the frame inside the signal
    const int end = left < length ? static_cast<int>(left) : length;
    auto keep = [&](int t, float q) {
        const long long pos = base + t;
        const int16_t qi = wrapToInt16(toInt32(q * 32767.0));
        residual[pos] = wrapToInt16(SampleAt(pos) - qi);
        if (predicted != nullptr) predicted[pos] = qi;
    };
    int t = p;
    for (; t + kPredictLanes <= end; t += kPredictLanes) {
        float q[kPredictLanes];
        predictBlock(a, p, x + t, q);
        for (int lane = 0; lane < kPredictLanes; ++lane)
            keep(t + lane, q[lane]);
    }
    for (; t < end; ++t) {
        float q = 0.0f;
        for (int m = 0; m < p; ++m)
            q += a[m] * x[t - 1 - m];
        keep(t, q);
    }
}

void LPCObj::Residual(SignalObj& out, SignalObj* prediction) {
    if (signal == nullptr) return;
    const int length = frameSize;
    const int p = order > 0 ? order : 0;
    // Consecutive frames overlap by the order, so each predicts from real samples.
    SetStep(length - p);
    const int n = signal->frames > 0 ? signal->frames : 0;
    frames = frameCountFor(n, length, step);

    // Built aside first: out or prediction may be the analysed signal itself.
    std::vector<int16_t> residual(static_cast<std::size_t>(n), 0);
    std::vector<int16_t> predicted(prediction != nullptr ? static_cast<std::size_t>(n) : 0, 0);
    // Two frames at a time: their predictions run side by side. Frames
    // write disjoint stretches (each from its order on), so the order in
    // which they are finished does not matter.
    const std::size_t frameLength = static_cast<std::size_t>(length > 0 ? length : 0);
    std::vector<float> x(2 * frameLength);
    std::vector<float> a(2 * static_cast<std::size_t>(p));
    const float* frameStarts[2] = {x.data(), x.data() + frameLength};
    float* coefficients[2] = {a.data(), a.data() + p};
    for (int f = 0; f < frames; f += 2) {
        const int count = f + 1 < frames ? 2 : 1;
        for (int k = 0; k < count; ++k)
            ReadFrame(static_cast<long long>(f + k) * step, length, x.data() + k * frameLength);
        std::fill(a.begin(), a.end(), 0.0f);
        PredictFrames(frameStarts, length, coefficients, p, count);
        for (int k = 0; k < count; ++k)
            PredictFrame(static_cast<long long>(f + k) * step, x.data() + k * frameLength,
                         coefficients[k], residual.data(),
                         prediction != nullptr ? predicted.data() : nullptr);
    }
    autocorrelation_ = {};
    coefficients_ = {};
    previous_ = {};
    backwards_ = {};

    const int sampleRate = signal->rate;
    out.CreateBuffer(n, sampleRate, false);
    std::copy(residual.begin(), residual.end(), out.data);
    if (prediction != nullptr) {
        prediction->CreateBuffer(n, sampleRate, false);
        std::copy(predicted.begin(), predicted.end(), prediction->data);
    }
}

void LPCObj::TrackPeaks(float ampThreshold, float logFreqTolerance, float spareFloat,
                        int spareInt) {
    tracker.reset(); // the old tracks go before the new ones are made
    tracker = trackPeaks(*this, ampThreshold, logFreqTolerance, spareFloat, spareInt);
}

void LPCObj::Fail(int code) {
    char text[64];
    std::snprintf(text, sizeof text, "Way fatal LP error: %d\n", code);
    std::printf("%s", text);
    throw KivexError(text, -1);
}
