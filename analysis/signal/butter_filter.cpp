#include "analysis/signal/butter_filter.h"

#include "analysis/signal/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

typedef double Wide __attribute__((vector_size(32)));

constexpr int kChunk = 1024;

} // namespace

// w[n + k] for k < 8 is the state's part (w[n - 1] and w[n - 2] times the
// free responses P and Q) plus the inputs' part (the impulse response h):
// one step makes eight samples, and the recurrence waits once per step
// instead of once per sample. The section's output is then a plain
// three-tap sum of the w, off the recurrence.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
butterRunBlocked(const ButterSection& c, const int16_t* input, int16_t* output, int count,
                 double& s1, double& s2) {
    constexpr int kStep = 8;
    double h[kStep], P[kStep], Q[kStep];
    {
        double h1 = 0, h2 = 0, p1 = 1, p2 = 0, q1 = 0, q2 = 1;
        for (int k = 0; k < kStep; ++k) {
            h[k] = (k == 0 ? 1.0 : 0.0) - c.b1 * h1 - c.b2 * h2;
            P[k] = -c.b1 * p1 - c.b2 * p2;
            Q[k] = -c.b1 * q1 - c.b2 * q2;
            h2 = h1, h1 = h[k];
            p2 = p1, p1 = P[k];
            q2 = q1, q1 = Q[k];
        }
    }
    // H[j] holds the weight of input j in samples 0..3 (low) and 4..7 (high).
    Wide low[4], high[kStep];
    for (int j = 0; j < kStep; ++j)
        for (int k = 0; k < 4; ++k) {
            if (j < 4) low[j][k] = k >= j ? h[k - j] : 0.0;
            high[j][k] = 4 + k >= j ? h[4 + k - j] : 0.0;
        }
    const Wide pLow = {P[0], P[1], P[2], P[3]}, pHigh = {P[4], P[5], P[6], P[7]};
    const Wide qLow = {Q[0], Q[1], Q[2], Q[3]}, qHigh = {Q[4], Q[5], Q[6], Q[7]};

    // w of the chunk after the two of the state.
    alignas(32) double w[kChunk + 2];
    double p = s1;
    double q = s2;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const int16_t* in = input + start;
        w[0] = q;
        w[1] = p;
        int i = 0;
        if (n >= kStep) {
            Wide pAll = {p, p, p, p};
            Wide qAll = {q, q, q, q};
            for (; i + kStep <= n; i += kStep) {
                Wide uLow = {0, 0, 0, 0};
                Wide uHigh = {0, 0, 0, 0};
                for (int j = 0; j < kStep; ++j) {
                    const double u = in[i + j] / 32767.0;
                    if (j < 4) uLow += low[j] * u;
                    uHigh += high[j] * u;
                }
                const Wide nextLow = uLow + qLow * qAll + pLow * pAll;
                const Wide nextHigh = uHigh + qHigh * qAll + pHigh * pAll;
                std::memcpy(w + 2 + i, &nextLow, sizeof nextLow);
                std::memcpy(w + 6 + i, &nextHigh, sizeof nextHigh);
                qAll = __builtin_shufflevector(nextHigh, nextHigh, 2, 2, 2, 2);
                pAll = __builtin_shufflevector(nextHigh, nextHigh, 3, 3, 3, 3);
            }
            p = pAll[0];
            q = qAll[0];
        }
        for (; i < n; ++i) {
            const double next = in[i] / 32767.0 - c.b1 * p - c.b2 * q;
            w[2 + i] = next;
            q = p;
            p = next;
        }
        // Every input of the chunk is read before any of its outputs is
        // written, so in-place runs stay safe.
        int16_t* out = output + start;
        for (int j = 0; j < n; ++j)
            out[j] = doubleToSample(c.a0 * w[j + 2] + c.a1 * w[j + 1] + c.a2 * w[j]);
    }
    s1 = p;
    s2 = q;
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
