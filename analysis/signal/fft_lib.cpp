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
    fftSetup = nullptr;
    hasSetup = false;
    floatSetup_ = nullptr;
    floatSetupSize_ = 0;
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

const RealFFTSetup* FFTLib::SetupFor(int n) {
    // The setup is made for n itself, so a size that is not a power of two
    // still matches the arrays sized from it.
    if (!hasSetup || realFFTSize(fftSetup) != n) {
        fftSetup = realFFTSetup(n);
        hasSetup = fftSetup != nullptr;
    }
    return fftSetup;
}

const RealFFTFloatSetup* FFTLib::FloatSetupFor(int n) {
    if (floatSetup_ == nullptr || floatSetupSize_ != n) {
        floatSetup_ = realFFTFloatSetup(n);
        floatSetupSize_ = floatSetup_ != nullptr ? n : 0;
    }
    return floatSetup_;
}
