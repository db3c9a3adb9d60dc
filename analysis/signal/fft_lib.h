#pragma once

#include <cstdint>

struct RealFFTSetup;

// The platform real-FFT setup that an FFTObj transforms its frames with.
class FFTLib {
public:
    FFTLib() = default;
    FFTLib(const FFTLib&) = delete;
    FFTLib& operator=(const FFTLib&) = delete;
    ~FFTLib();

    // Prepares N-point transforms; log2N = round(log2(N)).
    void Setup(int n);
    // The unscaled real DFT of input[0..N-1] into output[0..N-1] in
    // half-complex order (output[0] = X0, output[k] = Re Xk,
    // output[N-k] = Im Xk, output[N/2] = X(N/2)). Without a usable setup the
    // output is zeros.
    void Forward(int n, const double* input, double* output);
    // The setup for N-point transforms: this object's own when it fits.
    const RealFFTSetup* SetupFor(int n) const;

    const RealFFTSetup* fftSetup = nullptr; // shared platform setup, not owned
    int32_t log2N = 0;
    bool hasSetup = false;
};
