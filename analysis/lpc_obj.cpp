/*
 * Models short frames of a signal by linear prediction and turns the models into spectra or a
 * prediction error. Compute and Residual both cut the signal into frames with ReadFrame and solve
 * each frame's predictor with Predict. Compute then passes the coefficients to Envelope, which
 * writes one row of the matrix in data, while Residual subtracts the predicted samples from the
 * real ones. Predict and Envelope share member scratch vectors, so one object cannot run two
 * analyses at once. A null data pointer means that no matrix exists, and setters that change the
 * layout or the signal drop it.
 */
#include "analysis/lpc_obj.h"

#include "analysis/kivex_error.h"
#include "analysis/numeric.h"
#include "analysis/signal_obj.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDefaultLength = 512;

bool isPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// (span - length) / step + 1, truncating toward zero; never below 0.
int frameCountFor(long long span, int length, int step) {
    if (step <= 0) return 0;
    // With span 1000, length 512 and step 256 this is 488 / 256 + 1 = 2. A span of 400 gives -112
    // / 256 + 1 = 1, so a slightly short span still gets one frame, which ReadFrame fills up with
    // zeros.
    const long long count = (span - length) / step + 1;
    if (count <= 0) return 0;
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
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
    // Frame positions, not milliseconds: with 44100 sample frames, fraction 0.5, rate 44100 and
    // 0.1 seconds the range is 22050 to 26460. It is not clipped to the signal, since SampleAt
    // gives 0 outside it.
    const double lo = sampleFrames * fraction;
    range.Set(lo, lo + static_cast<double>(rate) * seconds);
}

void LPCObj::SetWindowLength(int n) {
    frameSize = n;
    // The hop follows from the stored overlap, which must be set first: 512 samples at overlap
    // 0.75 give a step of 128. An overlap of 1 gives step 0 and so no frames.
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
    const bool windowed = windowType == 2;
    for (int k = 0; k < length; ++k) {
        x[k] = static_cast<float>(SampleAt(start + k) / 32767.0);
        // Samples beyond the end of a shorter window pass through unweighted.
        if (windowed && static_cast<std::size_t>(k) < window.size())
            x[k] = static_cast<float>(x[k] * window[k]);
    }
}

void LPCObj::MakeTables(int m) {
    // 2m entries spaced pi / m cover one full turn, so any angle that is a multiple of pi / m can
    // be looked up modulo 2m.
    const std::size_t size = 2 * static_cast<std::size_t>(m);
    sinTable_.resize(size);
    cosTable_.resize(size);
    for (std::size_t k = 0; k < size; ++k) {
        sinTable_[k] = std::sin(k * kPi / m);
        cosTable_[k] = std::cos(k * kPi / m);
    }
}

// Solves for the weights that predict x[t] from the p samples before it, with a[j - 1] weighting
// x[t - j]. It uses the autocorrelation of the frame and the Levinson-Durbin recursion, which
// raises the order by one per pass.
void LPCObj::Predict(const float* x, int n, float* a, int p) {
    if (x == nullptr || n < 0) n = 0;
    if (p < 0 || a == nullptr) p = 0;
    const std::size_t size = static_cast<std::size_t>(p) + 1;
    autocorrelation_.assign(size, 0.0);
    coefficients_.resize(size);
    previous_.resize(size);
    double* R = autocorrelation_.data();
    double* A = coefficients_.data();
    double* T = previous_.data();

    for (int k = 0; k <= p; ++k) {
        double sum = 0.0;
        for (int j = 0; j + k < n; ++j)
            sum += x[j] * x[j + k];
        R[k] = sum;
    }
    // A silent frame returns with a untouched, so callers clear it beforehand.
    if (R[0] == 0.0) return;
    for (std::size_t j = 0; j < size; ++j)
        A[j] = T[j] = 0.0;
    double E = R[0];
    if (p == 0) return;
    for (int i = 0; i < p; ++i) {
        // A perfectly predicted frame leaves no error to divide by: keep the
        // coefficients found so far.
        if (E == 0.0) break;
        // The part of R[i + 1] that the order-i predictor already explains. With R = 1, 0.5, 0.25
        // the first pass gives c = 0.5 and E = 0.75; in the second, sum is 0.25, c is 0 and the
        // weights stay 0.5, 0.
        double sum = 0.0;
        for (int j = 1; j <= i; ++j)
            sum += T[j] * R[i + 1 - j];
        const double c = (R[i + 1] - sum) / E;
        A[i + 1] = c;
        // Each new weight needs two old ones, so they are read from the copy T; updating in place
        // would mix the two orders.
        for (int j = 1; j <= i; ++j)
            A[j] = T[j] - c * T[i + 1 - j];
        E = (1 - c * c) * E;
        for (std::size_t j = 0; j < size; ++j)
            T[j] = A[j];
    }
    for (int j = 1; j <= p; ++j)
        a[j - 1] = static_cast<float>(A[j]);
}

// Samples 1 / |1 - sum of a[j - 1] e^(-i w j)| at w = pi i / m for i below m. With order 0 each
// point is 1.
void LPCObj::Envelope(const float* a, int p, float* out, int m) {
    if (out == nullptr || m <= 0) return;
    if (a == nullptr || p < 0) p = 0;
    if (sinTable_.size() != 2 * static_cast<std::size_t>(m)) MakeTables(m);
    const long long period = 2LL * m;
    for (int i = 0; i < m; ++i) {
        double cosSum = 0.0;
        double sinSum = 0.0;
        for (int j = 1; j <= p; ++j) {
            // Whole turns are removed: for m = 512, i = 500 and j = 3, 1500 % 1024 = 476 is the
            // same angle.
            const std::size_t idx =
                static_cast<std::size_t>((static_cast<long long>(i) * j) % period);
            cosSum += a[j - 1] * cosTable_[idx];
            sinSum += a[j - 1] * sinTable_[idx];
        }
        const double re = 1 - cosSum;
        const double im = sinSum;
        out[i] = static_cast<float>(1 / std::sqrt(re * re + im * im));
    }
}

void LPCObj::Compute(double newOverlap) {
    if (signal == nullptr) return;
    // A lower bound of -1 marks a range that was not set, which means the whole signal.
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
    std::vector<float> x(static_cast<std::size_t>(frameSize));
    std::vector<float> a(static_cast<std::size_t>(p));
    const long long first = range.LoInt();
    for (int f = 0; f < frames; ++f) {
        ReadFrame(first + static_cast<long long>(f) * step, frameSize, x.data());
        // Without this, a silent frame would inherit the previous frame's coefficients.
        std::fill(a.begin(), a.end(), 0.0f);
        Predict(x.data(), frameSize, a.data(), p);
        float* row = data + static_cast<std::size_t>(f) * m;
        Envelope(a.data(), p, row, m);
        for (int i = 0; i < m; ++i)
            row[i] /= m;
    }
    autocorrelation_ = {};
    coefficients_ = {};
    previous_ = {};
    sinTable_ = {};
    cosTable_ = {};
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
    std::vector<float> x(static_cast<std::size_t>(length > 0 ? length : 0));
    std::vector<float> a(static_cast<std::size_t>(p));
    for (int f = 0; f < frames; ++f) {
        const long long base = static_cast<long long>(f) * step;
        ReadFrame(base, length, x.data());
        std::fill(a.begin(), a.end(), 0.0f);
        Predict(x.data(), length, a.data(), p);
        // The first p samples serve as history. With length 512 and order 12, frame 0 writes 12 to
        // 511 and frame 1, starting at 500, writes 512 to 1011. Positions that no frame writes
        // keep 0.
        for (int t = p; t < length; ++t) {
            const long long pos = base + t;
            if (pos >= n) break;
            float q = 0.0f;
            for (int m = 0; m < p; ++m)
                q += a[m] * x[t - 1 - m];
            const int16_t qi = wrapToInt16(toInt32(q * 32767.0));
            // Wrapping loses nothing: -30000 - 10000 becomes 25536, and adding 10000 with the same
            // wrap gives -30000 again.
            residual[pos] = wrapToInt16(SampleAt(pos) - qi);
            if (prediction != nullptr) predicted[pos] = qi;
        }
    }
    autocorrelation_ = {};
    coefficients_ = {};
    previous_ = {};

    // Read before CreateBuffer, because out may be the analysed signal.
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
    tracker.reset();
    tracker = std::make_unique<FrameTracker>(ampThreshold, logFreqTolerance, spareFloat, spareInt);
    tracker->SetSignal(signal);
    tracker->peakTest = 2;
    tracker->Track(*this);
}

void LPCObj::Fail(int code) {
    char text[64];
    std::snprintf(text, sizeof text, "Way fatal LP error: %d\n", code);
    std::printf("%s", text);
    throw KivexError(text, -1);
}
