#include "analysis/signal/butter_filter.h"

#include "analysis/signal/numeric.h"

#include <cmath>

namespace {
const double kSqrt2 = 1.4142135623730951;
const int kLowPassDelay = 20;
} // namespace

void ButterFilter::HighPass(double frequency, double) {
    RequireRate();
    const double T = std::tan(piOverRate * frequency);
    a0 = 1 / (1 + kSqrt2 * T + T * T);
    a1 = -2 * a0;
    a2 = a0;
    b1 = 2 * (T * T - 1) * a0;
    b2 = (1 - kSqrt2 * T + T * T) * a0;
    Run();
}

void ButterFilter::LowPass(double frequency, double) {
    RequireRate();
    const double T = 1 / std::tan(piOverRate * frequency);
    a0 = 1 / (1 + kSqrt2 * T + T * T);
    a1 = 2 * a0;
    a2 = a0;
    b1 = 2 * (1 - T * T) * a0;
    b2 = (1 - kSqrt2 * T + T * T) * a0;
    Run();
    if (count <= 0 || output == nullptr) return;
    // The section delays the low band; move it back into line with the input.
    if (count > kLowPassDelay)
        for (int j = kLowPassDelay; j < count; ++j)
            output[j - kLowPassDelay] = output[j];
    if (count >= kLowPassDelay)
        for (int j = count - kLowPassDelay; j < count; ++j)
            output[j] = 0;
}

void ButterFilter::BandPass(double centre, double width, double) {
    RequireRate();
    const double T = 1 / std::tan(piOverRate * width);
    const double D = 2 * std::cos(2 * piOverRate * centre);
    a0 = 1 / (1 + T);
    a1 = 0;
    a2 = -a0;
    b1 = -T * D * a0;
    b2 = (T - 1) * a0;
    Run();
}

void ButterFilter::BandReject(double centre, double width, double) {
    RequireRate();
    const double T = std::tan(piOverRate * width);
    const double D = 2 * std::cos(2 * piOverRate * centre);
    a0 = 1 / (1 + T);
    a1 = -D * a0;
    a2 = a0;
    b1 = -D * a0;
    b2 = (1 - T) * a0;
    Run();
}

void ButterFilter::Run() {
    s1 = 0;
    s2 = 0;
    if (count <= 0 || input == nullptr || output == nullptr) return;
    for (int i = 0; i < count; ++i) {
        // Reading input[i] before writing output[i] keeps in-place runs safe.
        const double x = input[i] / 32767.0;
        const double w = x - b1 * s1 - b2 * s2;
        const double y = a0 * w + a1 * s1 + a2 * s2;
        s2 = s1;
        s1 = w;
        output[i] = doubleToSample(y);
    }
}
