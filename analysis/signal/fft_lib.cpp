#include "analysis/signal/fft_lib.h"

#include <algorithm>
#include <cmath>

#include "analysis/signal/numeric.h"
#include "platform/real_fft.h"

FFTLib::~FFTLib() {
    // The platform setup belongs to the shared cache.
    fftSetup = nullptr;
    hasSetup = false;
}

void FFTLib::Setup(int n) {
    log2N = roundToInt32(std::log2(static_cast<double>(n)));
    if (hasSetup) {
        fftSetup = nullptr;
        hasSetup = false;
    }
    // The setup is made for n itself, so a size that is not a power of two
    // still matches the arrays sized from it.
    fftSetup = realFFTSetup(n);
    hasSetup = fftSetup != nullptr;
}

void FFTLib::Forward(int n, const double* input, double* output) {
    if (n < 1) return;
    const RealFFTSetup* setup = SetupFor(n);
    if (setup == nullptr) {
        std::fill(output, output + n, 0.0);
        return;
    }
    realFFTForward(setup, input, output);
}

const RealFFTSetup* FFTLib::SetupFor(int n) const {
    if (hasSetup && realFFTSize(fftSetup) == n) return fftSetup;
    return realFFTSetup(n);
}
