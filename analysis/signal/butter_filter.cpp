#include "analysis/signal/butter_filter.h"

#include "analysis/signal/numeric.h"

#include <algorithm>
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

void butterRunPlain(const ButterSection& c, const int16_t* input, int16_t* output, int count,
                    double& s1, double& s2) {
    for (int i = 0; i < count; ++i) {
        // Reading input[i] before writing output[i] keeps in-place runs safe.
        const double x = input[i] / 32767.0;
        const double w = x - c.b1 * s1 - c.b2 * s2;
        const double y = c.a0 * w + c.a1 * s1 + c.a2 * s2;
        s2 = s1;
        s1 = w;
        output[i] = doubleToSample(y);
    }
}

namespace {
constexpr int kChunk = 1024;

// Built for AVX2 as well (without fused multiply-adds: every value is
// rounded as in the baseline build), chosen when the program starts: the
// sample conversions and the output sums run four to a register.
__attribute__((target_clones("avx2", "default"))) void runChunks(const ButterSection& c,
                                                                 const int16_t* input,
                                                                 int16_t* output, int count,
                                                                 double& s1, double& s2) {
    // w of the chunk after the two of the state.
    double w[kChunk + 2];
    double u[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const int16_t* in = input + start;
        w[0] = s2;
        w[1] = s1;
        for (int i = 0; i < n; ++i)
            u[i] = in[i] / 32767.0;
        recurseBlocked(u, w + 2, n, c.b1, c.b2, s1, s2);
        // Every input of the chunk is read before any of its outputs is
        // written, so in-place runs stay safe.
        int16_t* out = output + start;
        for (int j = 0; j < n; ++j)
            out[j] = doubleToSample(c.a0 * w[j + 2] + c.a1 * w[j + 1] + c.a2 * w[j]);
    }
}
} // namespace

void butterRunBlocked(const ButterSection& c, const int16_t* input, int16_t* output, int count,
                      double& s1, double& s2) {
    runChunks(c, input, output, count, s1, s2);
}

void ButterFilter::Run() {
    s1 = 0;
    s2 = 0;
    if (count <= 0 || input == nullptr || output == nullptr) return;
    const ButterSection section{a0, a1, a2, b1, b2};
#ifdef PLAIN_BUILD
    butterRunPlain(section, input, output, count, s1, s2);
#else
    butterRunBlocked(section, input, output, count, s1, s2);
#endif
}
