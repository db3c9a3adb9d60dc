/*
 * Designs elliptic low-pass, high-pass and band-pass filters as a cascade of second-order sections
 * and runs them over 16-bit samples. The band methods turn frequencies into edge members and call
 * Run, which has EllipticDesign compute the coefficients and gain and then hands them to the plain
 * or the blocked loop. The design places poles and zeros with Jacobi elliptic functions, maps them
 * to the z-plane and scales the cascade to unit gain at the low edge. Its intermediate values live
 * in one process-wide structure, so two designs must not run at the same time.
 */
#include "analysis/signal/elliptical_filter.h"

#include "analysis/signal/kivex_error.h"

#include "analysis/signal/numeric.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Both a little below the exact values; the designs depend on them as written.
const double TWO_PI = 6.28318530717958;
const double PI = 3.14159265358979;

// A section takes two entries, so each root list has room for 15 sections.
const int kListSize = 30;

// The design's own complex arithmetic: its division and square root differ
// from the library's in the last bits, and the designs must match.
struct Complex {
    double re;
    double im;
};

Complex operator+(Complex a, Complex b) {
    return {a.re + b.re, a.im + b.im};
}
Complex operator*(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Complex operator*(double k, Complex a) {
    return {k * a.re, k * a.im};
}

double magnitude(Complex z) {
    return std::hypot(z.re, z.im);
}

Complex complexExp(Complex z) {
    double m = std::exp(z.re);
    return {m * std::cos(z.im), m * std::sin(z.im)};
}

// Gives the root with a non-negative real part. The branch on the sign of z.re makes the sum under
// the root add two non-negative numbers, which avoids cancellation. For z = -4, r is 4, the
// imaginary part becomes 2 and the real part 0.
Complex complexSqrt(Complex z) {
    double r = magnitude(z);
    // Zero would otherwise lead to a division by zero in the second branch.
    if (r == 0) return {0, 0};
    Complex out;
    if (z.re > 0) {
        out.re = std::sqrt((r + z.re) / 2);
        out.im = z.im / out.re / 2;
    } else {
        out.im = std::sqrt((r - z.re) / 2);
        if (z.im < 0) out.im = -out.im;
        out.re = z.im / out.im / 2;
    }
    return out;
}

Complex complexDivide(Complex p, Complex q) {
    if (q.re == 0 && q.im == 0) throw KivexError("complex division by zero", -1);
    // Scaling by the larger part of q keeps t within -1 to 1, so the squares cannot overflow as in
    // the textbook formula. For 1 / i, t is 0 and d is 1, giving -i.
    if (std::fabs(q.re) <= std::fabs(q.im)) {
        double t = q.re / q.im;
        double d = (t * t + 1) * q.im;
        return {(t * p.re + p.im) / d, (t * p.im - p.re) / d};
    }
    double t = q.im / q.re;
    double d = (t * t + 1) * q.re;
    return {(t * p.im + p.re) / d, (p.im - t * p.re) / d};
}

// Jacobi elliptic functions of u for the complementary parameter mc, by the
// descending Landen (arithmetic-geometric mean) method.
void jacobi(double u, double mc, double& sn, double& cn, double& dn) {
    // At this limit the functions become hyperbolic: sn is tanh u, and cn and dn are both 1 / cosh
    // u.
    if (mc == 0) {
        double c = std::exp(u);
        cn = dn = 2 / (c + 1 / c);
        sn = ((c - 1 / c) / 2) * cn;
        return;
    }
    bool negative = false;
    double d = 1;
    // A negative parameter is mapped to one between 0 and 1 with a rescaled u; the swap and
    // division at the end undo the mapping.
    if (mc < 0) {
        negative = true;
        d = 1 - mc;
        mc = -mc / d;
        d = std::sqrt(d);
        u = u * d;
    }
    double m[13];
    double n[13];
    double a = 1;
    double c = 1;
    dn = 1;
    int l = 1;
    // Stores the successive means for the way back. mc holds a product until the next pass takes
    // its root, which makes it the geometric mean. Indices run from 1 to at most 12, hence the
    // arrays of 13.
    for (;; ++l) {
        m[l] = a;
        mc = std::sqrt(mc);
        n[l] = mc;
        c = (a + mc) / 2;
        if (std::fabs(a - mc) <= 1e-9 * a || l == 12) break;
        mc = a * mc;
        a = c;
    }
    u = u * c;
    sn = std::sin(u);
    cn = std::cos(u);
    // For u = 0 the values 0, 1 and 1 are already right, and cn / sn would divide by zero.
    if (sn != 0) {
        a = cn / sn;
        c = c * a;
        // Goes back through the stored means from the last to the first, recovering dn and the
        // ratio from which sn and cn are formed.
        for (int i = l; i >= 1; --i) {
            double b = m[i];
            a = a * c;
            c = c * dn;
            dn = (n[i] + a) / (b + a);
            a = c / b;
        }
        a = 1 / std::sqrt(c * c + 1);
        sn = sn >= 0 ? a : -a;
        cn = c * sn;
    }
    if (negative) {
        std::swap(cn, dn);
        sn = sn / d;
    }
}

// Complete elliptic integral of the first kind for modulus m (polynomial
// approximation).
double completeElliptic(double m) {
    // The fit is in 1 - m * m. At m = 0 the logarithm vanishes and the constants add up to 1.5708,
    // half of pi; at m = 1 the logarithm makes the result infinite.
    double m1 = 1 - m * m;
    double m2 = m1 * m1;
    double m3 = m2 * m1;
    double m4 = m3 * m1;
    return (1.38629436112 + 0.09666344259 * m1 + 0.03590092383 * m2 + 0.03742563713 * m3 +
            0.01451196212 * m4) -
           (0.5 + 0.12498593597 * m1 + 0.06880248576 * m2 + 0.03328355346 * m3 +
            0.00441787012 * m4) *
               std::log(m1);
}

// The design's process-wide work state: emptied at the start of every design.
struct DesignState {
    // Entries come in pairs, the factors of the first and second delay of one section. The two
    // counts are in entries, so they grow by 2.
    double zeros[kListSize];
    int zeroCount;
    double poles[kListSize];
    int poleCount;
    double W;
    double k;
    double kPrime;
    // Stays 0 for low-pass and high-pass designs; placeRoot chooses its mapping by it.
    double alpha;
    bool highPass;
};
DesignState design;

// Degenerate edges, ripple or attenuation (equal edges, edges past half the
// rate, a rate of 0) and orders the lists cannot hold are refused.
void designError() {
    throw KivexError("EllipticDesign: degenerate filter design", -1);
}

// Stores one root as a first- or second-order factor; true when it was real.
bool storeRoot(Complex z, double* list, int& count) {
    if (count + 2 > kListSize) designError();
    bool real = std::fabs(z.im) <= 1e-9;
    if (real) {
        // A real root r gives the factor 1 - r/z, with no second-order term.
        list[count] = -z.re;
        list[count + 1] = 0;
    } else {
        if (z.im < 0) z.im = -z.im;
        // A complex root stands for itself and its conjugate: 0.5 + 0.5i is stored as -1 and 0.5.
        list[count] = -2 * z.re;
        list[count + 1] = z.re * z.re + z.im * z.im;
    }
    count += 2;
    return real;
}

// Computes one root in the s-plane from its elliptic coordinates u and v, maps it to the z-plane
// and appends it to the list of zeros or poles.
void placeRoot(double u, double v, bool zero) {
    double* list = zero ? design.zeros : design.poles;
    int& count = zero ? design.zeroCount : design.poleCount;
    double sn, cn, dn, snv, cnv, dnv;
    jacobi(u, design.kPrime * design.kPrime, sn, cn, dn);
    jacobi(v, design.k * design.k, snv, cnv, dnv);
    double den = 1 - snv * snv * dn * dn;
    // Keeps the two quotients below defined when the denominator vanishes exactly.
    if (den == 0) den = 1e-30;
    const double W = design.W;
    Complex s = {W * snv * cnv * cn * dn / den, W * sn * dnv / den};
    if (design.alpha == 0) {
        // The bilinear map takes the left half of the s-plane into the unit circle, so a stable
        // pole stays stable: s = -0.5 gives 0.5 / 1.5 = 0.333. Negating z mirrors the response for
        // a high-pass.
        Complex z = complexDivide({1 + s.re, s.im}, {1 - s.re, -s.im});
        if (design.highPass) z = {-z.re, -z.im};
        storeRoot(z, list, count);
        return;
    }
    const double alpha = design.alpha;
    for (double e : {-1.0, 1.0}) {
        // In the band-pass mapping s = (z*z - 2*alpha*z + 1) / (z*z - 1), one s belongs to two
        // values of z. This solves the quadratic for both, with e as the sign of the root.
        Complex s2 = s * s;
        Complex root = complexSqrt({s2.re + alpha * alpha - 1, s2.im});
        Complex z = complexDivide({e * root.re - alpha, e * root.im}, {s.re - 1, s.im});
        bool real = storeRoot(z, list, count);
        // At u = 0 one quadratic already holds the conjugate pair.
        if (e < 0 && !real && u == 0) break;
    }
}

} // namespace

EllipticSections EllipticDesign(float sampleRate, float lowEdge, float highEdge, float stopEdge,
                                float rippleDb, float attenuationDb) {
    const double rate = sampleRate;
    const double low = lowEdge;
    const double high = highEdge;
    const double stop = stopEdge;
    const double ripple = rippleDb;
    const double attenuation = attenuationDb;

    // placeRoot appends to the lists, so roots left from the previous design would become extra
    // sections.
    design = DesignState{};

    // Edges become angles per sample: 1000 Hz at a rate of 8000 is pi / 4.
    const double w1 = TWO_PI * low / rate;
    const double w2 = TWO_PI * high / rate;
    const double w3 = TWO_PI * stop / rate;
    design.highPass = false;
    design.alpha = 0;

    // The edges select the filter type: a positive stop edge means band-pass, high above low means
    // low-pass, and the rest high-pass.
    if (stop > 0) {
        design.alpha = std::cos((w2 + w1) / 2) / std::cos((w1 - w2) / 2);
        const double alpha = design.alpha;
        design.W = std::fabs((alpha - std::cos(w1)) / std::sin(w1));
        auto P = [alpha](double w) { return std::fabs((alpha - std::cos(w)) / std::sin(w)); };
        const double d = w3 - w2;
        // The lower transition band is taken as wide as the upper one.
        const double lowerStop = w1 - d;
        const double upperStop = w2 + d;
        // Dividing by the smaller of the two warped stop edges designs for the tighter side, so
        // the other side is met as well.
        design.k = design.W / std::fmin(P(lowerStop), P(upperStop));
    } else if (high > low) {
        // The tangents make up for the frequency warping of the bilinear map. For edges of 1000
        // and 1200 Hz at a rate of 8000, W is 0.414 and k is 0.414 / 0.510 = 0.81.
        design.W = std::tan(w1 / 2);
        design.k = design.W / std::tan(w2 / 2);
    } else {
        // A high-pass is designed as a low-pass with its angles mirrored about pi, and placeRoot
        // mirrors the roots back. Equal edges also come here: k is then 1, its integral infinite,
        // and the design is refused below.
        design.highPass = true;
        design.W = std::tan((PI - w1) / 2);
        design.k = design.W / std::tan((PI - w2) / 2);
    }

    const double k = design.k;
    design.kPrime = std::sqrt(1 - k * k);
    // Converts decibels into the design's ratios: 1 dB of ripple gives eps = 0.509, and 40 dB of
    // attenuation gives a stopGain of 100.
    const double eps = std::sqrt(std::pow(10.0, 0.1 * ripple) - 1);
    const double stopGain = std::pow(10.0, 0.05 * attenuation);
    const double k1 = eps / std::sqrt(stopGain * stopGain - 1);
    const double k1Prime = std::sqrt(1 - k1 * k1);

    const double Kk = completeElliptic(k);
    const double KkPrime = completeElliptic(design.kPrime);
    const double K1 = completeElliptic(k1);
    const double K1Prime = completeElliptic(k1Prime);

    // The ratio is the least order, not yet a whole number, that meets ripple, attenuation and
    // transition width together. A NaN from impossible edges fails both comparisons below and is
    // refused too.
    const double ratio = Kk * K1Prime / (K1 * KkPrime);
    // A non-finite or huge ratio cannot become a cascade the lists can hold.
    if (!(ratio >= 0 && ratio < 2.0 * kListSize)) designError();
    const int q = static_cast<int>(ratio);
    // Raises the order to the next whole number: a ratio of 3.2 gives order 4.
    const int n = q + 1;
    const double vP = -KkPrime * std::log((std::sqrt(eps * eps + 1) + 1) / eps) / K1Prime;

    const double delta = Kk / n;
    double u = Kk - delta;
    // Visits one root of each conjugate pair. For n = 4, u is 0.75 and 0.25 of Kk; for n = 5 it is
    // 0.8, 0.4 and then 0.
    for (int i = 1; i <= (q + 2) / 2; ++i) {
        // The middle root of an odd order is set to exactly 0, because placeRoot compares u with 0
        // and a rounding remainder would fail that test.
        if (2 * i > n) u = 0;
        placeRoot(u, -KkPrime, true);
        placeRoot(u, vP, false);
        u = u - 2 * delta;
    }

    const int sections = design.zeroCount / 2;
    if (sections > EllipticSections::kMaxSections) designError();

    EllipticSections result;
    result.count = sections;
    double gain = 1;
    if (sections > 0) {
        // Evaluates the cascade at the low edge, with z1 as one sample of delay there. The
        // reciprocal of the magnitude brings that frequency to gain 1.
        const Complex z1 = complexExp({0, -PI * low / (rate / 2)});
        const Complex z1Squared = z1 * z1;
        Complex H = {1, 0};
        for (int s = 0; s < sections; ++s) {
            Complex num =
                Complex{1, 0} + design.zeros[2 * s] * z1 + design.zeros[2 * s + 1] * z1Squared;
            Complex den =
                Complex{1, 0} + design.poles[2 * s] * z1 + design.poles[2 * s + 1] * z1Squared;
            H = H * complexDivide(num, den);
        }
        gain = 1 / magnitude(H);
    }
    if (!std::isfinite(gain)) designError();
    for (int s = 0; s < sections; ++s) {
        for (int c = 0; c < 2; ++c)
            if (!std::isfinite(design.zeros[2 * s + c]) || !std::isfinite(design.poles[2 * s + c]))
                designError();
        result.coefficients[s][EllipticSections::kB1] = static_cast<float>(design.zeros[2 * s]);
        result.coefficients[s][EllipticSections::kA1] = static_cast<float>(design.poles[2 * s]);
        result.coefficients[s][EllipticSections::kB2] = static_cast<float>(design.zeros[2 * s + 1]);
        result.coefficients[s][EllipticSections::kA2] = static_cast<float>(design.poles[2 * s + 1]);
    }
    result.gain = static_cast<float>(gain);
    return result;
}

EllipticalFilter::EllipticalFilter(float low, float high, float stop, float ripple,
                                   float attenuation, float gain) {
    SetParameters(low, high, stop, ripple, attenuation, gain);
}

// Just stores the values; the design is made in Run. HighPass, LowPass and BandPass overwrite the
// three edges but keep ripple, attenuation and gain.
void EllipticalFilter::SetParameters(float low, float high, float stop, float ripple,
                                     float attenuation, float gain) {
    lowEdge = low;
    highEdge = high;
    stopEdge = stop;
    rippleDb = ripple;
    attenuationDb = attenuation;
    outputGain = gain;
}

void EllipticalFilter::HighPass(double frequency, double transition) {
    lowEdge = static_cast<float>(frequency);
    // The stop edge lies below the pass edge: 1000 Hz with transition 0.2 gives 800. That order,
    // together with a stopEdge of 0, makes EllipticDesign choose a high-pass.
    highEdge = static_cast<float>(frequency * (1 - transition));
    stopEdge = 0;
    Run();
}

void EllipticalFilter::LowPass(double frequency, double transition) {
    lowEdge = static_cast<float>(frequency);
    // Here the stop edge lies above: 1000 Hz with transition 0.2 gives 1200. A transition of 0
    // would make the edges equal, which the design refuses.
    highEdge = static_cast<float>(frequency * (1 + transition));
    stopEdge = 0;
    Run();
}

void EllipticalFilter::BandPass(double centre, double width, double transition) {
    lowEdge = static_cast<float>(centre - width / 2);
    highEdge = static_cast<float>(centre + width / 2);
    // For centre 1000, width 400 and transition 0.1 the edges are 800, 1200 and 1320.
    stopEdge = static_cast<float>(highEdge * (1 + transition));
    Run();
}

void EllipticalFilter::BandReject(double, double, double) {
    throw KivexError("BandReject not implmented yet by EllipticalFilter", -1);
}

namespace {

// The cascade of N sections over count samples. Section s works on sample
// t - s in step t: the sections' recurrences do not wait for one another,
// and each still sees its samples in order. From the last section down, so
// that a section takes its input before the one ahead of it replaces it, and
// a sample is read before any output at or after it is written. With N
// fixed, the states stay in registers.
template <int N>
void runSections(const EllipticSections& sections, const int16_t* input, int stride, int count,
                 double G, int16_t* output) {
    static_assert(N <= EllipticSections::kMaxSections, "too many sections");
    if constexpr (N == 0) {
        for (int i = 0; i < count; ++i)
            output[i] = doubleToSample(G * (input[static_cast<long>(i) * stride] / 32767.0));
    } else {
        double c[N][4];
        for (int s = 0; s < N; ++s)
            for (int k = 0; k < 4; ++k)
                c[s][k] = sections.coefficients[s][k];
        double state[N][4] = {};    // x1, x2, y1, y2
        double carried[N + 1] = {}; // what section s takes in next
        const auto section = [&](int s, long i) {
            const double x = s == 0 ? input[i * stride] / 32767.0 : carried[s];
            double* st = state[s];
            const double* k = c[s];
            const double y = x + k[EllipticSections::kB1] * st[0] +
                             k[EllipticSections::kB2] * st[1] - k[EllipticSections::kA1] * st[2] -
                             k[EllipticSections::kA2] * st[3];
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = y;
            if (s == N - 1)
                output[i] = doubleToSample(G * y);
            else
                carried[s + 1] = y;
        };
        // The last section runs N - 1 samples behind the first, so it needs that many extra steps:
        // 5 samples through 3 sections take 7.
        const long steps = static_cast<long>(count) + N - 1;
        // Used at both ends of the signal, where some sections have no sample yet or have run out;
        // the middle loop can leave out this test.
        const auto edge = [&](long t) {
            for (int s = N - 1; s >= 0; --s)
                if (t - s >= 0 && t - s < count) section(s, t - s);
        };
        long t = 0;
        for (; t < std::min<long>(N - 1, steps); ++t)
            edge(t);
        for (; t < count; ++t) {
#pragma GCC unroll 10
            for (int s = N - 1; s >= 0; --s)
                section(s, t - s);
        }
        for (; t < steps; ++t)
            edge(t);
    }
}

} // namespace

namespace {
// Built for AVX2 as well (without fused multiply-adds: every value is
// rounded as in the baseline build), chosen when the program starts: the
// sample conversions and the sections' input sums run four to a register.
__attribute__((target_clones("avx2", "default"))) void
ellipticChunks(const EllipticSections& sections, const int16_t* input, int stride, int count,
               double G, int16_t* output) {
    const int N = std::clamp(sections.count, 0, int{EllipticSections::kMaxSections});
    constexpr int kChunk = 1024;
    // The last two inputs and outputs of each section, carried from chunk to chunk so that chunk
    // borders leave no trace in the result.
    double x1[EllipticSections::kMaxSections] = {}, x2[EllipticSections::kMaxSections] = {};
    double y1[EllipticSections::kMaxSections] = {}, y2[EllipticSections::kMaxSections] = {};
    double u[kChunk];
    double v[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        for (int i = 0; i < n; ++i)
            u[i] = input[static_cast<long>(start + i) * stride] / 32767.0;
        // Takes the whole chunk through one section before the next; u holds the section's input
        // and afterwards its output.
        for (int s = 0; s < N; ++s) {
            const float* k = sections.coefficients[s];
            const double b1 = k[EllipticSections::kB1], b2 = k[EllipticSections::kB2];
            if (n >= 2) {
                // The first two sums reach back into the previous chunk and so use the saved
                // inputs.
                v[0] = u[0] + b1 * x1[s] + b2 * x2[s];
                v[1] = u[1] + b1 * u[0] + b2 * x1[s];
                for (int i = 2; i < n; ++i)
                    v[i] = u[i] + b1 * u[i - 1] + b2 * u[i - 2];
                // The inputs must be saved before recurseBlocked overwrites u with the outputs.
                x2[s] = u[n - 2];
                x1[s] = u[n - 1];
            } else {
                // A chunk of one sample, such as the last of 1025, has no u[n - 2], so the older
                // input moves down from x1.
                v[0] = u[0] + b1 * x1[s] + b2 * x2[s];
                x2[s] = x1[s];
                x1[s] = u[0];
            }
            recurseBlocked(v, u, n, k[EllipticSections::kA1], k[EllipticSections::kA2], y1[s],
                           y2[s]);
        }
        // The chunk's inputs are all read: in-place runs stay safe.
        for (int i = 0; i < n; ++i)
            output[start + i] = doubleToSample(G * u[i]);
    }
}
} // namespace

void ellipticRunBlocked(const EllipticSections& sections, const int16_t* input, int stride,
                        int count, double G, int16_t* output) {
    ellipticChunks(sections, input, stride, count, G, output);
}

void EllipticalFilter::Run() {
    RequireRate();
    // The design comes before the check for samples, so unusable edges throw even when there is
    // nothing to filter.
    const EllipticSections sections = EllipticDesign(static_cast<float>(rate), lowEdge, highEdge,
                                                     stopEdge, rippleDb, attenuationDb);
    const float designGain = sections.gain * outputGain;
    const double G = designGain * 0.93;
    if (count <= 0 || input == nullptr || output == nullptr) return;
    // Reads the first channel of interleaved input, while the output is written without gaps.
    const int stride = channels > 0 ? channels : 1;
#ifdef PLAIN_BUILD
    ellipticRunPlain(sections, input, stride, count, G, output);
#else
    ellipticRunBlocked(sections, input, stride, count, G, output);
#endif
}

void ellipticRunPlain(const EllipticSections& sections, const int16_t* input, int stride, int count,
                      double G, int16_t* output) {
    // N has to be a compile-time constant for the states to stay in registers, so the run-time
    // count selects one of the instantiated loops.
    switch (sections.count) {
    case 0:
        runSections<0>(sections, input, stride, count, G, output);
        break;
    case 1:
        runSections<1>(sections, input, stride, count, G, output);
        break;
    case 2:
        runSections<2>(sections, input, stride, count, G, output);
        break;
    case 3:
        runSections<3>(sections, input, stride, count, G, output);
        break;
    case 4:
        runSections<4>(sections, input, stride, count, G, output);
        break;
    case 5:
        runSections<5>(sections, input, stride, count, G, output);
        break;
    case 6:
        runSections<6>(sections, input, stride, count, G, output);
        break;
    case 7:
        runSections<7>(sections, input, stride, count, G, output);
        break;
    case 8:
        runSections<8>(sections, input, stride, count, G, output);
        break;
    case 9:
        runSections<9>(sections, input, stride, count, G, output);
        break;
    default:
        runSections<10>(sections, input, stride, count, G, output);
        break;
    }
}
