#pragma once

#include <cstdint>

struct RealFFTSetup;
struct RealFFTFloatSetup;

// The platform real-FFT setup that an FFTObj transforms its frames with.
class FFTLib {
public:
    FFTLib() = default;
    FFTLib(const FFTLib&) = delete;
    FFTLib& operator=(const FFTLib&) = delete;
    ~FFTLib();

    // Prepares N-point transforms; log2N = round(log2(N)). The plan is made
    // on the first transform: an object resized before its first frame never
    // plans the size it was made with.
    void Setup(int n);
    // The unscaled real DFT of input[0..N-1] into output[0..N-1] in
    // half-complex order (output[0] = X0, output[k] = Re Xk,
    // output[N-k] = Im Xk, output[N/2] = X(N/2)). Without a usable setup the
    // output is zeros.
    void Forward(int n, const double* input, double* output);
    // The setup for N-point transforms, kept for the next frame; null when
    // none can be made.
    const RealFFTSetup* SetupFor(int n);
    // The same in single precision.
    const RealFFTFloatSetup* FloatSetupFor(int n);

    const RealFFTSetup* fftSetup = nullptr; // shared platform setup, not owned
    int32_t log2N = 0;
    bool hasSetup = false;

private:
    const RealFFTFloatSetup* floatSetup_ = nullptr; // shared, not owned
    int floatSetupSize_ = 0;
};
