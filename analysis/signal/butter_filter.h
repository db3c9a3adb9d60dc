#pragma once

#include <cstdint>

#include "analysis/signal/filter.h"

// The coefficients of one second-order section: w = x - b1 w1 - b2 w2,
// y = a0 w + a1 w1 + a2 w2.
struct ButterSection {
    double a0, a1, a2, b1, b2;
};

// The section over count samples (input may be output), from the state s1
// (w of the sample before) and s2 (the one before that), which it leaves
// as the last two. The plain form takes one sample at a time in source
// order; the blocked form four at a time, the same values up to rounding.
void butterRunPlain(const ButterSection& c, const int16_t* input, int16_t* output, int count,
                    double& s1, double& s2);
void butterRunBlocked(const ButterSection& c, const int16_t* input, int16_t* output, int count,
                      double& s1, double& s2);

// One second-order section with closed-form coefficients. transition is
// ignored (callers pass 0).
class ButterFilter final : public Filter {
public:
    ButterFilter() = default;

    void HighPass(double frequency, double transition) override;
    // Also moves the output 20 samples earlier to make up for the delay.
    void LowPass(double frequency, double transition) override;
    void BandPass(double centre, double width, double transition) override;
    void BandReject(double centre, double width, double transition) override;

    double a0 = 0, a1 = 0, a2 = 0;
    double b1 = 0, b2 = 0;
    double s1 = 0, s2 = 0;

private:
    void Run();
};
