/*
 * Binds 16-bit samples, an output buffer and a rate for a filter, and runs a two-pole recurrence
 * over doubles. Binding stores pointers and derives pi over the rate; no samples are copied. The
 * recurrence advances eight values at a time from precomputed responses and finishes the remainder
 * singly. Its state p and q passes from step to step and back to the caller, so a signal can be
 * filtered in consecutive pieces.
 */
#include "analysis/signal/filter.h"

#include <cstring>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"

void SignalProcessor::Init(int16_t* in, int16_t* out, int n, int sampleRate) {
    input = in;
    output = out;
    count = n;
    rate = sampleRate;
    channels = 1;
    piOverRate = sampleRate > 0 ? 3.141592653589793 / sampleRate : 0;
}

void SignalProcessor::RequireRate() const {
    if (rate <= 0) throw KivexError("Filter: no sample rate bound", -1);
}

void SignalProcessor::SetSignal(SignalObj* s, int16_t* out) {
    // Without a signal the count and rate become 0, so RequireRate throws until a real one is
    // bound.
    if (s == nullptr) {
        signal = nullptr;
        Init(nullptr, out, 0, 0);
        return;
    }
    Init(s->data, out, s->frames, s->rate);
    signal = s;
    // Init resets the stride to one channel, so this has to come after it.
    channels = s->Channels() > 0 ? s->Channels() : 1;
}

namespace {
typedef double Wide __attribute__((vector_size(32)));

// Built for AVX2 with FMA as well, chosen when the program starts; the
// clones stay inside this file, where every compiler emits their resolver.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
recurseClones(const double* u, double* w, int n, double b1, double b2, double& p, double& q) {
    constexpr int kStep = 8;
    double h[kStep], P[kStep], Q[kStep];
    {
        // Three runs of the recurrence from known states: h answers a single input of 1, P answers
        // p = 1 and Q answers q = 1, with all else zero. For b1 = -1 and b2 = 0, h and P stay 1
        // and Q stays 0.
        double h1 = 0, h2 = 0, p1 = 1, p2 = 0, q1 = 0, q2 = 1;
        for (int k = 0; k < kStep; ++k) {
            h[k] = (k == 0 ? 1.0 : 0.0) - b1 * h1 - b2 * h2;
            P[k] = -b1 * p1 - b2 * p2;
            Q[k] = -b1 * q1 - b2 * q2;
            h2 = h1, h1 = h[k];
            p2 = p1, p1 = P[k];
            q2 = q1, q1 = Q[k];
        }
    }
    // The weight of input j in values 0..3 (low) and 4..7 (high) of a step.
    Wide low[4], high[kStep];
    // Input j reaches value k only if k >= j, so inputs 4 to 7 need no low vector.
    for (int j = 0; j < kStep; ++j)
        for (int k = 0; k < 4; ++k) {
            if (j < 4) low[j][k] = k >= j ? h[k - j] : 0.0;
            high[j][k] = 4 + k >= j ? h[4 + k - j] : 0.0;
        }
    const Wide pLow = {P[0], P[1], P[2], P[3]}, pHigh = {P[4], P[5], P[6], P[7]};
    const Wide qLow = {Q[0], Q[1], Q[2], Q[3]}, qHigh = {Q[4], Q[5], Q[6], Q[7]};
    int i = 0;
    if (n >= kStep) {
        Wide pAll = {p, p, p, p};
        Wide qAll = {q, q, q, q};
        for (; i + kStep <= n; i += kStep) {
            Wide uLow = {0, 0, 0, 0};
            Wide uHigh = {0, 0, 0, 0};
            for (int j = 0; j < kStep; ++j) {
                if (j < 4) uLow += low[j] * u[i + j];
                uHigh += high[j] * u[i + j];
            }
            const Wide nextLow = uLow + qLow * qAll + pLow * pAll;
            const Wide nextHigh = uHigh + qHigh * qAll + pHigh * pAll;
            // Both halves are complete before either is stored, because w may be u.
            std::memcpy(w + i, &nextLow, sizeof nextLow);
            std::memcpy(w + i + 4, &nextHigh, sizeof nextHigh);
            // Lane 3 of the high half is the newest value and lane 2 the one before it.
            qAll = __builtin_shufflevector(nextHigh, nextHigh, 2, 2, 2, 2);
            pAll = __builtin_shufflevector(nextHigh, nextHigh, 3, 3, 3, 3);
        }
        p = pAll[0];
        q = qAll[0];
    }
    for (; i < n; ++i) {
        const double next = u[i] - b1 * p - b2 * q;
        w[i] = next;
        q = p;
        p = next;
    }
}

} // namespace

void recurseBlocked(const double* u, double* w, int n, double b1, double b2, double& p, double& q) {
    recurseClones(u, w, n, b1, b2, p, q);
}
