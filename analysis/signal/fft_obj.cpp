#include "analysis/signal/fft_obj.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"
#include "foundation/prefetch.h"
#include "platform/real_fft.h"

namespace {

// The per-sample loops of a spectrum, built for AVX2 as well and chosen when
// the program starts; element by element, so every build gives the same
// values.
#define FFT_LOOP __attribute__((target_clones("avx2", "default")))

#ifdef PLAIN_BUILD
FFT_LOOP void samplesToUnit(const int16_t* from, int n, double* to) {
    for (int i = 0; i < n; ++i)
        to[i] = from[i] / 32767.0;
}
#endif

FFT_LOOP void multiplyBy(double* x, const double* w, int n) {
    for (int i = 0; i < n; ++i)
        x[i] *= w[i];
}

FFT_LOOP void scaleBy(double* x, int n, double factor) {
    for (int i = 0; i < n; ++i)
        x[i] *= factor;
}

// magnitude[k] = 2 |X(k)| for k = 1..last, from the half-complex out[]
// (Re X(k) at k, Im X(k) at n - k).
FFT_LOOP void binMagnitudes(const double* out, int n, int last, double* magnitude) {
    for (int k = 1; k <= last; ++k)
        magnitude[k] = 2 * std::sqrt(out[k] * out[k] + out[n - k] * out[n - k]);
}

FFT_LOOP void windowedUnitsDividing(const int16_t* from, const double* w, int windowed, int n,
                                    double* to) {
    for (int i = 0; i < windowed; ++i)
        to[i] = from[i] / 32767.0 * w[i];
    for (int i = windowed; i < n; ++i)
        to[i] = from[i] / 32767.0;
}

#ifndef PLAIN_BUILD
// x / 32767 as a product and one correction step, which gives the correctly
// rounded quotient for every 16-bit x: a vector division costs several
// times a multiply-add.
__attribute__((target("avx2,fma"))) void windowedUnitsFma(const int16_t* from, const double* w,
                                                          int windowed, int n, double* to) {
    constexpr double kUnit = 1.0 / 32767.0;
    for (int i = 0; i < windowed; ++i) {
        const double x = from[i];
        const double q = x * kUnit;
        to[i] = std::fma(std::fma(-q, 32767.0, x), kUnit, q) * w[i];
    }
    for (int i = windowed; i < n; ++i) {
        const double x = from[i];
        const double q = x * kUnit;
        to[i] = std::fma(std::fma(-q, 32767.0, x), kUnit, q);
    }
}
#endif

} // namespace

void windowedUnits(const int16_t* from, const double* w, int windowed, int n, double* to) {
#ifndef PLAIN_BUILD
    static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (fused) {
        windowedUnitsFma(from, w, windowed, n, to);
        return;
    }
#endif
    windowedUnitsDividing(from, w, windowed, n, to);
}

namespace {

#ifndef PLAIN_BUILD

// row[k] = scale |X(k)| for k = from..to - 1 of the interleaved X. With scale
// = 2/n and n a power of two this is 2 |X(k) / n| bit for bit: the scaling
// moves only the exponent, through the squares and the root alike.
FFT_LOOP void scaledMagnitudes(const double* x, int from, int to, double scale, float* row) {
    for (int k = from; k < to; ++k) {
        const double re = x[2 * k], im = x[2 * k + 1];
        row[k] = static_cast<float>(scale * std::sqrt(re * re + im * im));
    }
}

// The same for any n: each part divided by n first, as the reference does.
FFT_LOOP void dividedMagnitudes(const double* x, int from, int to, double n, float* row) {
    for (int k = from; k < to; ++k) {
        const double re = x[2 * k] / n, im = x[2 * k + 1] / n;
        row[k] = static_cast<float>(2 * std::sqrt(re * re + im * im));
    }
}
#endif

// The single-precision forms: samples times the unit window, and magnitudes.
FFT_LOOP void unitSamples(const int16_t* from, const float* unitWindow, int n, float* to) {
    for (int i = 0; i < n; ++i)
        to[i] = from[i] * unitWindow[i];
}

FFT_LOOP void floatMagnitudes(const float* x, int from, int to, float scale, float* row) {
    for (int k = from; k < to; ++k) {
        const float re = x[2 * k], im = x[2 * k + 1];
        row[k] = scale * std::sqrt(re * re + im * im);
    }
}

} // namespace

FFTObj::FFTObj() : FFTObj(1024, 0) {}

FFTObj::FFTObj(int fftSize, int /*flag*/) {
    frameSize = fftSize;
    Setup(fftSize);
    Reset();
}

FFTObj::~FFTObj() = default;

void FFTObj::Reset() {
    signal = nullptr;
    totalValues = 0;
    overlap = 0.0;
    windowType = 0;
    AllocateBuffers();
    FreeSpectra();
}

void FFTObj::AllocateBuffers() {
    const int n = std::max(0, frameSize);
    SetValuesPerFrame(n / 2 + 1);
    keptBins_ = 0;
    inputFrame.assign(n + 2, 0.0);
    transformOutput.assign(n + 2, 0.0);
    magnitudes.assign(valuesPerFrame, 0.0);
    MakeHammingWindow();
}

void FFTObj::SetSignal(SignalObj* newSignal) {
    FrameData::SetSignal(newSignal);
    FreeSpectra();
}

void FFTObj::FreeSpectra() {
    std::free(data);
    data = nullptr;
    totalValues = 0;
    keptBins_ = 0;
}

void FFTObj::SetFFTSize(int n, int /*flag*/) {
    inputFrame.clear();
    transformOutput.clear();
    magnitudes.clear();
    frameSize = n;
    SetStep(toInt32(n * (1 - overlap)));
    Setup(n);
    AllocateBuffers();
}

void FFTObj::Compute(double newOverlap) {
    const int n = frameSize;
    // A size change that failed half way, or band values in place of
    // spectra, leave arrays that do not fit: start over with a new layout.
    if (static_cast<int>(inputFrame.size()) != std::max(0, n) + 2 ||
        static_cast<int>(magnitudes.size()) != valuesPerFrame) {
        AllocateBuffers();
        FreeSpectra();
    }
    const int32_t signalFrames = signal != nullptr ? signal->frames : 0;
    if (newOverlap != overlap || data == nullptr) {
        overlap = newOverlap;
        FreeSpectra();
        SetStep(toInt32(n * (1 - newOverlap)));
        const int32_t count = (signalFrames - n) / step + 1;
        SetSize(valuesPerFrame, std::max(0, count));
    }

    FillRows();
}

void FFTObj::ComputeLowBins(double newOverlap, double throughHz) {
    const int n = frameSize;
    if (static_cast<int>(inputFrame.size()) != std::max(0, n) + 2 ||
        static_cast<int>(magnitudes.size()) != valuesPerFrame)
        AllocateBuffers();
    // The bin of throughHz as the band measures find it in whole rows.
    const int full = valuesPerFrame;
    const double spacing = full > 0 ? rate / (2.0 * full) : 0;
    const int32_t top = spacing > 0 ? toInt32(throughHz / spacing) : kInvalidInt32;
    if (top == kInvalidInt32 || top < 0 || top + 1 >= full) {
        Compute(newOverlap);
        return;
    }
    FreeSpectra();
    overlap = newOverlap;
    SetStep(toInt32(n * (1 - newOverlap)));
    const int32_t signalFrames = signal != nullptr ? signal->frames : 0;
    SetSize(top + 1, std::max(0, (signalFrames - n) / step + 1));
    fullBins_ = full;
    keptBins_ = top + 1;
    FillRows();
}

void FFTObj::FillRows() {
    const int n = frameSize;
    const int32_t signalFrames = signal != nullptr ? signal->frames : 0;
    const int v = valuesPerFrame;
    const int16_t* samples = signal != nullptr ? signal->data : nullptr;
#ifndef PLAIN_BUILD
    if (singlePrecision) MakeUnitWindow();
#endif
    int k = 0;
    for (; samples != nullptr && k < frames && int64_t{k} * step <= int64_t{signalFrames} - n;
         ++k) {
        float* row = Frame(k);
        if (row == nullptr) break;
#ifndef PLAIN_BUILD
        if (singlePrecision) {
            PrefetchFrame(samples, k + 1, signalFrames);
            SingleRowOf(samples + int64_t{k} * step, row);
            continue;
        }
#endif
        RowOf(samples + int64_t{k} * step, row);
    }
    for (; k < frames; ++k) {
        float* row = Frame(k);
        if (row != nullptr) std::fill(row, row + v, 0.0f);
    }
}

int FFTObj::StartRows(double newOverlap) {
    const int n = frameSize;
    if (static_cast<int>(inputFrame.size()) != std::max(0, n) + 2 ||
        static_cast<int>(magnitudes.size()) != valuesPerFrame)
        AllocateBuffers();
    FreeSpectra();
    overlap = newOverlap;
    SetStep(toInt32(n * (1 - newOverlap)));
    const int32_t signalFrames = signal != nullptr ? signal->frames : 0;
    return std::max(0, (signalFrames - n) / step + 1);
}

const float* FFTObj::RowAt(int k, std::vector<float>& row) {
    const int n = frameSize;
    const int v = valuesPerFrame;
    const int32_t signalFrames = signal != nullptr ? signal->frames : 0;
    const int16_t* samples = signal != nullptr ? signal->data : nullptr;
    // Frames past the signal's end are rows of zeros, as Compute leaves them.
    if (samples == nullptr || int64_t{k} * step > int64_t{signalFrames} - n) {
        row.assign(static_cast<size_t>(std::max(0, v)), 0.0f);
        return row.data();
    }
    row.resize(static_cast<size_t>(std::max(0, v)));
#ifndef PLAIN_BUILD
    if (singleRows_) {
        SingleRowOf(samples + int64_t{k} * step, row.data());
        return row.data();
    }
#endif
    RowOf(samples + int64_t{k} * step, row.data());
    return row.data();
}

void FFTObj::ComputeBands(double newOverlap, int bands, bool fineLowBand) {
    const int count = StartRows(newOverlap);
    singleRows_ = false;
    std::vector<float> row;
    ReSampleRows(bands, fineLowBand, count, [&](int k) { return RowAt(k, row); });
}

void FFTObj::ComputeAndTrackPeaks(double newOverlap, float ampThreshold, float logFreqTolerance,
                                  float spareFloat, int spareInt) {
    const int count = StartRows(newOverlap);
    tracker.reset(); // the old tracks go before the new ones are made
    auto made =
        std::make_unique<FrameTracker>(ampThreshold, logFreqTolerance, spareFloat, spareInt);
    made->SetSignal(signal);
    made->peakTest = 2;
#ifndef PLAIN_BUILD
    singleRows_ = singlePrecision;
    if (singleRows_) MakeUnitWindow();
#endif
    std::vector<float> row;
    made->TrackRows(count, period, valuesPerFrame, rate, [&](int k) { return RowAt(k, row); });
    frames = count;
    tracker = std::move(made);
}

void FFTObj::Spectrum(double* input) {
    const int n = frameSize;
    if (n < 1) return;
    if (windowType == 2)
        multiplyBy(input, window.data(), std::min(n, static_cast<int>(window.size())));
    double* out = transformOutput.data();
    Forward(n, input, out);
    if ((n & (n - 1)) == 0) {
        // Scaling by a power of two is exact either way: multiplying by the
        // exact reciprocal gives the same values as dividing.
        scaleBy(out, n, 1.0 / n);
    } else {
        for (int i = 0; i < n; ++i)
            out[i] /= n;
    }

    double* magnitude = magnitudes.data();
    magnitude[0] = 2 * std::fabs(out[0]);
    binMagnitudes(out, n, (n + 1) / 2 - 1, magnitude);
    if (n % 2 == 0) magnitudes[n / 2] = 2 * std::fabs(out[n / 2]);
}

void FFTObj::RowOf(const int16_t* samples, float* row) {
    const int n = frameSize;
    const int v = valuesPerFrame;
    if (n < 1) return;
#ifdef PLAIN_BUILD
    // The reference: one pass per step over the frame.
    samplesToUnit(samples, n, inputFrame.data());
    Spectrum(inputFrame.data());
    for (int i = 0; i < v; ++i)
        row[i] = static_cast<float>(magnitudes[i]);
#else
    const RealFFTSetup* setup = SetupFor(n);
    double* input = realFFTInput(setup);
    if (input == nullptr) {
        std::fill(row, row + v, 0.0f);
        return;
    }
    const int windowed = windowType == 2 ? std::min(n, static_cast<int>(window.size())) : 0;
    windowedUnits(samples, window.data(), windowed, n, input);
    const double* x = realFFTForwardInput(setup);
    // The bins the rows keep (every bin unless ComputeLowBins set fewer).
    const int last = std::min((n + 1) / 2, v) - 1;
    const bool middle = n % 2 == 0 && n / 2 < v;
    if ((n & (n - 1)) == 0) {
        const double scale = 2.0 / n;
        row[0] = static_cast<float>(scale * std::fabs(x[0]));
        scaledMagnitudes(x, 1, last + 1, scale, row);
        if (middle) row[n / 2] = static_cast<float>(scale * std::fabs(x[n]));
    } else {
        row[0] = static_cast<float>(2 * std::fabs(x[0] / n));
        dividedMagnitudes(x, 1, last + 1, n, row);
        if (middle) row[n / 2] = static_cast<float>(2 * std::fabs(x[n] / n));
    }
#endif
}

void FFTObj::MakeUnitWindow() {
    const int n = std::max(0, frameSize);
    const int windowed = windowType == 2 ? std::min(n, static_cast<int>(window.size())) : 0;
    unitWindow_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        unitWindow_[i] = static_cast<float>((i < windowed ? window[i] : 1.0) / 32767.0);
}

void FFTObj::PrefetchFrame(const int16_t* samples, int k, int32_t signalFrames) const {
    // Asked for one frame ahead, the samples are in the cache when the frame
    // is read and its row when it is written.
    if (int64_t{k} * step > int64_t{signalFrames} - frameSize) return;
    prefetchStretch(samples + int64_t{k} * step, sizeof(int16_t) * static_cast<size_t>(frameSize));
    prefetchStretch(Frame(k), sizeof(float) * static_cast<size_t>(valuesPerFrame));
}

void FFTObj::SingleRowOf(const int16_t* samples, float* row) {
    const int n = frameSize;
    const int v = valuesPerFrame;
    if (n < 1) return;
    const RealFFTFloatSetup* setup = FloatSetupFor(n);
    float* input = realFFTFloatInput(setup);
    if (input == nullptr || static_cast<int>(unitWindow_.size()) != n) {
        std::fill(row, row + v, 0.0f);
        return;
    }
    unitSamples(samples, unitWindow_.data(), n, input);
    const float* x = realFFTFloatForwardInput(setup);
    const float scale = static_cast<float>(2.0 / n);
    row[0] = scale * std::fabs(x[0]);
    floatMagnitudes(x, 1, std::min((n + 1) / 2, v), scale, row);
    if (n % 2 == 0 && n / 2 < v) row[n / 2] = scale * std::fabs(x[n]);
}

void FFTObj::TrackPeaks(float ampThreshold, float logFreqTolerance, float spareFloat,
                        int spareInt) {
    tracker.reset(); // the old tracks go before the new ones are made
    tracker = trackPeaks(*this, ampThreshold, logFreqTolerance, spareFloat, spareInt);
}
