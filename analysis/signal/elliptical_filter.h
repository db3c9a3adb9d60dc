#pragma once

#include "analysis/signal/filter.h"

// Second-order sections of an elliptic design, in single precision.
struct EllipticSections {
    static constexpr int kMaxSections = 10;
    enum { kB1 = 0, kA1 = 1, kB2 = 2, kA2 = 3 };

    int count = 0;
    float coefficients[kMaxSections][4] = {};
    float gain = 1.0f;
};

// Designs the sections of an elliptic low pass (highEdge > lowEdge), high
// pass (highEdge <= lowEdge) or band pass (stopEdge > 0), with the gain that
// makes the magnitude 1 at lowEdge. Works in process-wide lists: one design
// at a time. Throws KivexError for a complex division by zero and for
// degenerate inputs (equal edges, edges past half the rate, a rate of 0, or
// an order needing more than kMaxSections sections).
EllipticSections EllipticDesign(float sampleRate, float lowEdge, float highEdge, float stopEdge,
                                float rippleDb, float attenuationDb);

// A cascade designed anew from its six fields on every operation.
class EllipticalFilter final : public Filter {
public:
    EllipticalFilter() = default;
    EllipticalFilter(float lowEdge, float highEdge, float stopEdge, float rippleDb,
                     float attenuationDb, float outputGain);

    void SetParameters(float lowEdge, float highEdge, float stopEdge, float rippleDb,
                       float attenuationDb, float outputGain);

    void HighPass(double frequency, double transition) override;
    void LowPass(double frequency, double transition) override;
    void BandPass(double centre, double width, double transition) override;
    // Not offered by this kind: always throws KivexError.
    void BandReject(double centre, double width, double transition) override;

    float lowEdge = 0;
    float highEdge = 0;
    float stopEdge = 0;
    float rippleDb = 1.0f;
    float attenuationDb = 60.0f;
    float outputGain = 1.0f;

private:
    void Run();
};

// The cascade over count samples read every stride-th from input into
// output (which may be input), times G: one sample a step through every
// section (the plain build's form), or a chunk at a time, each section over
// the whole chunk with its recurrence blocked: the same values up to
// rounding.
void ellipticRunPlain(const EllipticSections& sections, const int16_t* input, int stride, int count,
                      double G, int16_t* output);
void ellipticRunBlocked(const EllipticSections& sections, const int16_t* input, int stride,
                        int count, double G, int16_t* output);
