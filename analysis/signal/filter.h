#pragma once

#include <cstdint>

class SignalObj;

// Binds the samples a processor reads, the buffer it writes and the rate.
// Neither the signal nor the buffers are owned.
class SignalProcessor {
public:
    SignalProcessor() = default;

    void Init(int16_t* input, int16_t* output, int count, int rate);
    void SetSignal(SignalObj* signal, int16_t* output);

    SignalObj* signal = nullptr;
    double piOverRate = 0;
    int16_t* input = nullptr;
    int16_t* output = nullptr;
    int count = 0;
    // Rate and channel stride of the bound samples; Init binds one channel.
    int rate = 0;
    int channels = 1;

protected:
    // Filtering needs a positive rate: throws KivexError otherwise.
    void RequireRate() const;
};

// IIR filter over the bound 16-bit samples. Every operation computes its
// coefficients for the bound rate, starts from cleared state and filters
// count samples from input into output (which may be input itself).
class Filter : public SignalProcessor {
public:
    virtual void HighPass(double frequency, double transition) = 0;
    virtual void LowPass(double frequency, double transition) = 0;
    virtual void BandPass(double centre, double width, double transition) = 0;
    virtual void BandReject(double centre, double width, double transition) = 0;

protected:
    // Filters are deleted as their concrete class, never through Filter.
    ~Filter() = default;
};

// The recurrence w[i] = u[i] - b1 w[i - 1] - b2 w[i - 2] over n values
// (w may be u), from p = w[-1] and q = w[-2], which it leaves as the last
// two. Eight values a step: the state enters the next eight through its
// two free responses and the inputs through the impulse response, so the
// chain of the recurrence waits once per step instead of once per value.
// The same values as the one-at-a-time loop up to rounding.
void recurseBlocked(const double* u, double* w, int n, double b1, double b2, double& p, double& q);
