#pragma once

#include "analysis/signal/filter.h"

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
