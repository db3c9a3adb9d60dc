#pragma once

#include <memory>
#include <vector>

#include "analysis/signal/frame_data.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/interval.h"
#include "analysis/signal/lpc_kernels.h"

class SignalObj;

// Frame-by-frame linear prediction of a mono signal (autocorrelation method,
// Levinson-Durbin): either a smooth spectral envelope per frame, stored as the
// FrameData values (valuesPerFrame values per row, value i standing for
// i x rate / (2 x valuesPerFrame) Hz), or the prediction residual of the whole
// signal. Call order: SetSignal, SetRange (optional), set order,
// SetWindowLength, then Residual, or SetValuesPerFrame, Compute and TrackPeaks.
class LPCObj : public FrameData {
public:
    LPCObj();
    ~LPCObj() override;

    // FrameData::SetSignal, then drops the envelopes.
    void SetSignal(SignalObj* newSignal) override;
    // Must be a power of two, else throws KivexError (the count is kept, the
    // envelopes are dropped either way).
    void SetValuesPerFrame(int perFrame) override;

    void SetRange(int lo, int hi) { range = Interval(lo, hi); }
    void SetRange(const Interval& r) { range = r; }
    // lo = sample frames x fraction, hi = lo + rate x seconds.
    void SetRangeAt(float fraction, float seconds);
    // Frame length, step (length x (1 - overlap)), frame count and the
    // Hamming window of n points; the window type is left as it is.
    void SetWindowLength(int n);

    // Envelope of every frame of the range into the values matrix. The matrix
    // is reused when the overlap is unchanged.
    void Compute(double newOverlap);
    // Residual (and optionally the prediction) of the whole signal, as new
    // mono buffers at the signal's rate. Frames step by length - order.
    void Residual(SignalObj& out, SignalObj* prediction = nullptr);
    // Replaces the tracker by a new one run over the envelopes.
    void TrackPeaks(float ampThreshold, float logFreqTolerance, float spareFloat, int spareInt);

    // Prediction coefficients a[0..p-1] of x[0..n-1]; the predictor is
    // x[t] ~ sum a[j-1] x[t-j]. A frame of zeros leaves a as the caller set it.
    void Predict(const float* x, int n, float* a, int p);
    // 1 / |A(e^jw)| at the m bin frequencies i x pi / m.
    void Envelope(const float* a, int p, float* out, int m);
    [[noreturn]] void Fail(int code);

    // The envelopes are the FrameData values (frames x valuesPerFrame floats, owned).
    float* spectra() const { return data; }

    std::unique_ptr<FrameTracker> tracker;
    int order = 100;
    // Sample positions analysed by Compute; a lower end of exactly -1 means
    // the whole signal.
    Interval range{-1, -1};

private:
    void FreeSpectra();
    void MakeTables(int m);
    // Predict for `count` (1 or 2) frames of n samples at once, a[k] for
    // x[k]; the same coefficients as one Predict per frame.
    void PredictFrames(const float* const* x, int n, float* const* a, int p, int count);
    // The residual (and the prediction, when asked) of the Residual frame
    // that starts at base, from its samples x and coefficients a.
    void PredictFrame(long long base, const float* x, const float* a, int16_t* residual,
                      int16_t* predicted) const;
    // The frame of `length` samples from `start`, scaled to about -1..1 and
    // windowed when the window type is 2; samples outside the signal read 0.
    void ReadFrame(long long start, int length, float* x) const;
    // Asks for the samples of `count` frames from `start` ahead of their use.
    void PrefetchFrames(long long start, int count) const;
    int16_t SampleAt(long long index) const;

    // Work arrays of one computation.
    std::vector<double> autocorrelation_;
    std::vector<double> backwards_; // the lag products backwards, per frame
    std::vector<double> coefficients_;
    std::vector<double> previous_;
    // (cos, sin) of k x pi / m for k < 2m, read together by Envelope.
    std::vector<Pair> phasors_;
};
