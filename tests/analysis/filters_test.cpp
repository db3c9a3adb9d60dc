/*
 * Checks the Butterworth and elliptic filters at three levels: the designed coefficients through
 * their frequency response, whole filter runs through the gain they give a sine, and the fast
 * blocked loops against plain one-sample versions. A filter is first given its buffers, length and
 * rate by Init or SetSignal, and the pass that follows both designs the coefficients and filters
 * the samples. The same filter object is often used for several runs, so the tests also depend on
 * no state being carried from one to the next.
 */
#include "analysis/signal/butter_filter.h"
#include "analysis/signal/elliptical_filter.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

// There is no clamp here, so the amplitude must stay within 32767.
std::vector<int16_t> sine(double frequency, int rate, int count, double amplitude) {
    std::vector<int16_t> s(count);
    for (int i = 0; i < count; ++i)
        s[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * frequency * i / rate)));
    return s;
}

// The top 16 bits are used because the low bits of such a generator repeat after short periods.
// Subtracting 32768 maps 0..65535 onto the full 16-bit range.
std::vector<int16_t> noise(int count, uint32_t seed) {
    std::vector<int16_t> s(count);
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
    }
    return s;
}

// Covers `from` up to but not including `to`, which must be larger or the division fails. Summing
// in double avoids the overflow an int would soon reach.
double rms(const std::vector<int16_t>& s, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / (to - from));
}

// Magnitude of a designed cascade (with its gain) at a frequency.
double designMagnitude(const EllipticSections& d, double frequency, double rate) {
    // This is one sample of delay at the given frequency. Each section is a ratio of two
    // quadratics in it whose leading coefficients are an implied 1, so at 0 Hz a section reduces
    // to (1 + b1 + b2) / (1 + a1 + a2). The overall gain is applied once, after the product.
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * frequency / rate);
    std::complex<double> h = 1.0;
    for (int s = 0; s < d.count; ++s) {
        const float* c = d.coefficients[s];
        h *= (1.0 + double(c[EllipticSections::kB1]) * z1 +
              double(c[EllipticSections::kB2]) * z1 * z1) /
             (1.0 + double(c[EllipticSections::kA1]) * z1 +
              double(c[EllipticSections::kA2]) * z1 * z1);
    }
    return std::abs(h) * d.gain;
}

using Operation = std::function<void(Filter&)>;

// Runs one operation over a copy of `in` and returns the output.
std::vector<int16_t> run(Filter& f, const std::vector<int16_t>& in, int rate, const Operation& op) {
    // The input is copied because Init takes a writable pointer, and the caller's samples must
    // stay intact for later comparisons.
    std::vector<int16_t> buffer = in;
    std::vector<int16_t> out(in.size(), 0);
    f.Init(buffer.data(), out.data(), static_cast<int>(in.size()), rate);
    op(f);
    return out;
}

} // namespace

TEST(EllipticDesignTest, LowPass150HasOrderSixAndUnitGainAtTheEdge) {
    for (float rate : {11025.0f, 22050.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        const EllipticSections d = EllipticDesign(rate, 150, 225, 0, 1.0f, 60.0f);
        // Three sections of second order make the order of six.
        ASSERT_EQ(d.count, 3);
        EXPECT_NEAR(designMagnitude(d, 150, rate), 1.0, 1e-3);

        double lo = 1e9, hi = 0;
        for (double f = 0; f <= 150; f += 1) {
            double m = designMagnitude(d, f, rate);
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
        // Only the ratio of the highest to the lowest gain is bounded, since the gain is fixed to
        // 1 at the edge and may rise above it inside the band: 1 dB is a factor of about 1.12.
        EXPECT_LE(20 * std::log10(hi / lo), 1.0 + 0.01); // pass-band ripple
        // Sixty decibels down is a factor of 0.001 against the unit gain at the edge; the tenth of
        // a decibel leaves room for float coefficients.
        for (double f = 225; f < rate / 2; f += 5)
            ASSERT_LT(20 * std::log10(designMagnitude(d, f, rate)), -60.0 + 0.1) << f;
    }
}

TEST(EllipticDesignTest, HighPassAndBandPassDesigns) {
    struct Case {
        std::string name;
        float low, high, stop;
        double pass, rejected;
    };
    const float rate = 22050;
    // The order of the edges picks the kind of filter: a second edge below the first gives a high
    // pass, and a third edge above zero a band pass. The last two numbers are frequencies to
    // probe, one to be passed and one to be rejected.
    for (const Case& c : {Case{"high pass", 1000, 800, 0, 3000, 500},
                          Case{"high pass, equal-edge order", 1000, 900, 0, 5000, 700},
                          Case{"band pass", 1700, 2300, 3450, 2000, 500}}) {
        SCOPED_TRACE(c.name);
        const EllipticSections d = EllipticDesign(rate, c.low, c.high, c.stop, 1.0f, 60.0f);
        ASSERT_GT(d.count, 0);
        EXPECT_NEAR(designMagnitude(d, c.low, rate), 1.0, 1e-3);
        EXPECT_GT(designMagnitude(d, c.pass, rate), 0.85);
        EXPECT_LT(designMagnitude(d, c.rejected, rate), 0.01);
    }
}

TEST(EllipticDesignTest, DegenerateInputsAreRefused) {
    struct Case {
        float rate, low, high;
    };
    // In turn: no transition band at all, no sample rate, edges above half the rate of 22050
    // (11025), and a transition too narrow to design for.
    for (Case c : {Case{22050, 150, 150}, Case{0, 150, 225}, Case{22050, 12000, 18000},
                   Case{22050, 150, 150.01f}}) {
        // Caught by hand rather than with EXPECT_THROW because the error code is checked as well;
        // getting past the call counts as a failure.
        try {
            EllipticDesign(c.rate, c.low, c.high, 0, 1.0f, 60.0f);
            ADD_FAILURE() << c.rate << " " << c.low << " " << c.high;
        } catch (const KivexError& e) {
            EXPECT_EQ(e.code(), -1);
        }
    }
}

TEST(EllipticalFilterTest, BandRejectAlwaysThrows) {
    EllipticalFilter f;
    std::vector<int16_t> in(100, 1000), out(100, 7);
    f.Init(in.data(), out.data(), 100, 22050);
    for (double centre : {0.0, 2000.0, -5.0}) {
        try {
            f.BandReject(centre, 600, 0.5);
            ADD_FAILURE();
        } catch (const KivexError& e) {
            EXPECT_EQ(std::string(e.what()), "BandReject not implmented yet by EllipticalFilter");
            EXPECT_EQ(e.code(), -1);
        }
    }
    // The output still holds its initial 7s, so the refusal comes before anything is written.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 7; }));
}

TEST(FilterTest, SineGainInPassAndStopBand) {
    struct Case {
        std::string name;
        std::function<Filter*()> make;
        Operation op;
        double frequency;
        double gain; // expected output/input amplitude
        double tolerance;
    };
    const int rate = 22050;
    ButterFilter butter;
    EllipticalFilter elliptic;
    // The last argument is an output gain of 2, which is why this filter is expected to give 1.86
    // where the plain one gives 0.93.
    EllipticalFilter louder(0, 0, 0, 1.0f, 60.0f, 2.0f);
    auto B = [&] { return static_cast<Filter*>(&butter); };
    auto E = [&] { return static_cast<Filter*>(&elliptic); };
    auto L = [&] { return static_cast<Filter*>(&louder); };
    auto lowPass = [](Filter& f) { f.LowPass(150, 0.5); };
    auto butterLow = [](Filter& f) { f.LowPass(150, 0); };
    auto butterHigh = [](Filter& f) { f.HighPass(1000, 0); };
    auto bandPass = [](Filter& f) { f.BandPass(2000, 600, 0); };
    auto bandReject = [](Filter& f) { f.BandReject(2000, 600, 0); };
    auto ellipticHigh = [](Filter& f) { f.HighPass(1000, 0.2); };
    // A negative transition places the stop edge below the pass edge, the order that the design
    // takes as a high pass, so this LowPass call must reject 300 Hz and pass 4000 Hz.
    auto negativeTransition = [](Filter& f) { f.LowPass(1000, -0.2); };
    // A Butterworth section has a gain of sqrt(0.5) at its cutoff and then falls with the square
    // of the frequency ratio: a 1000 Hz high pass gives about (100 / 1000)^2 = 0.01 at 100 Hz. The
    // elliptic filters give 0.93 at the edge, and the wide tolerance of 0.12 inside the band makes
    // room for 1 dB of ripple, up to 0.93 * 1.12 = 1.04.
    const std::vector<Case> cases = {
        {"elliptic low pass, edge", E, lowPass, 150, 0.93, 0.01},
        {"elliptic low pass, pass band", E, lowPass, 60, 0.93, 0.12},
        {"elliptic low pass, stop band", E, lowPass, 1000, 0, 0.001},
        {"elliptic low pass, output gain", L, lowPass, 150, 1.86, 0.02},
        {"elliptic high pass, pass band", E, ellipticHigh, 4000, 0.93, 0.12},
        {"elliptic high pass, stop band", E, ellipticHigh, 300, 0, 0.001},
        {"negative transition designs a high pass", E, negativeTransition, 300, 0, 0.001},
        {"negative transition, pass band", E, negativeTransition, 4000, 0.93, 0.12},
        {"butter low pass, cutoff", B, butterLow, 150, std::sqrt(0.5), 0.01},
        {"butter low pass, pass band", B, butterLow, 20, 1.0, 0.01},
        {"butter low pass, stop band", B, butterLow, 3000, 0.0022, 0.0005},
        {"butter high pass, cutoff", B, butterHigh, 1000, std::sqrt(0.5), 0.01},
        {"butter high pass, stop band", B, butterHigh, 100, 0.01, 0.001},
        {"butter band pass, centre", B, bandPass, 2000, 1.0, 0.01},
        {"butter band pass, stop band", B, bandPass, 200, 0.03, 0.005},
        {"butter band reject, centre", B, bandReject, 2000, 0, 0.001},
        {"butter band reject, pass band", B, bandReject, 200, 1.0, 0.02},
    };
    const int n = rate; // one second
    const double amplitude = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> in = sine(c.frequency, rate, n, amplitude);
        const std::vector<int16_t> out = run(*c.make(), in, rate, c.op);
        // Skip the settling start and the low pass's zeroed tail.
        const double gain = rms(out, n / 4, n - 100) / rms(in, n / 4, n - 100);
        EXPECT_NEAR(gain, c.gain, c.tolerance);
    }
}

TEST(FilterTest, CountZeroWritesNothing) {
    ButterFilter butter;
    EllipticalFilter elliptic;
    for (Filter* f : {static_cast<Filter*>(&butter), static_cast<Filter*>(&elliptic)}) {
        int16_t in[4] = {1000, 2000, 3000, 4000};
        // The 7s reveal any write, including the low pass's zeroing of its tail, which must not
        // happen for an empty signal.
        int16_t out[4] = {7, 7, 7, 7};
        f->Init(in, out, 0, 22050);
        f->LowPass(150, 0.5);
        f->HighPass(1000, 0.2);
        f->BandPass(2000, 600, 0.5);
        for (int16_t v : out)
            EXPECT_EQ(v, 7);
    }
}

TEST(FilterTest, InPlaceMatchesSeparateBuffer) {
    const int rate = 22050;
    const std::vector<int16_t> in = noise(5000, 42);
    ButterFilter butter;
    EllipticalFilter elliptic;
    const std::vector<std::pair<Filter*, Operation>> cases = {
        {&butter, [](Filter& f) { f.LowPass(150, 0); }},
        {&butter, [](Filter& f) { f.HighPass(1000, 0); }},
        {&butter, [](Filter& f) { f.BandPass(2000, 600, 0); }},
        {&butter, [](Filter& f) { f.BandReject(2000, 600, 0); }},
        {&elliptic, [](Filter& f) { f.LowPass(150, 0.5); }},
        {&elliptic, [](Filter& f) { f.HighPass(1000, 0.2); }},
    };
    // In place, each sample must be read before its slot is overwritten. As the second run uses
    // the same filter object, this also shows that no state is left over from the first.
    for (const auto& c : cases) {
        const std::vector<int16_t> separate = run(*c.first, in, rate, c.second);
        std::vector<int16_t> buffer = in;
        c.first->Init(buffer.data(), buffer.data(), static_cast<int>(buffer.size()), rate);
        c.second(*c.first);
        EXPECT_EQ(buffer, separate);
    }
}

TEST(ButterFilterTest, LowPassDelayCompensation) {
    const int rate = 22050;
    const std::vector<int16_t> in = sine(300, rate, 25, 20000);
    ButterFilter f;
    // With a count of zero no sample is read or written, so the null output and the const_cast do
    // no harm.
    f.Init(const_cast<int16_t*>(in.data()), nullptr, 0, rate);
    f.LowPass(1000, 0); // coefficients only

    // The section as it runs, unmoved.
    std::vector<int16_t> plain(in.size());
    // s1 and s2 are the two delayed values of the section. s2 has to take the old s1 before s1
    // takes w, or both would hold the same value. Dividing by 32767 matches the scaling that
    // doubleToSample undoes.
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        double x = in[i] / 32767.0;
        double w = x - f.b1 * s1 - f.b2 * s2;
        double y = f.a0 * w + f.a1 * s1 + f.a2 * s2;
        s2 = s1;
        s1 = w;
        plain[i] = doubleToSample(y);
    }

    struct Case {
        int count;
        std::vector<int16_t> expected;
    };
    // At this cutoff and rate the low pass moves its output 20 samples earlier and zeroes the end.
    // Of 25 samples, plain[20..24] land at 0..4 and 20 zeros follow; with exactly 20 nothing but
    // zeros remains; with 19, fewer than the shift, the output stays unmoved.
    std::vector<int16_t> moved25(25, 0);
    std::copy(plain.begin() + 20, plain.begin() + 25, moved25.begin());
    for (const Case& c : {Case{25, moved25}, Case{20, std::vector<int16_t>(20, 0)},
                          Case{19, std::vector<int16_t>(plain.begin(), plain.begin() + 19)}}) {
        std::vector<int16_t> input(in.begin(), in.begin() + c.count);
        const std::vector<int16_t> out = run(f, input, rate, [](Filter& g) { g.LowPass(1000, 0); });
        EXPECT_EQ(out, c.expected) << c.count;
    }
}

TEST(FilterTest, OvershootClampsNotWraps) {
    const int rate = 22050;
    // The level flips every 441 samples, or 20 ms, which gives the filter time to settle between
    // edges. The swing uses the full 16-bit range, so any overshoot must be clamped: wrapped,
    // 33000 would come out as -32536.
    std::vector<int16_t> square(4410);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 441) % 2 == 0 ? 32767 : -32768;
    ButterFilter butter;
    EllipticalFilter elliptic;
    for (auto* f : {static_cast<Filter*>(&butter), static_cast<Filter*>(&elliptic)}) {
        const std::vector<int16_t> out =
            run(*f, square, rate, [](Filter& g) { g.LowPass(2000, 0.5); });
        // Reaching both limits proves that the overshoot really occurred, so the sign check below
        // is a real test of the clamp.
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
        // A wrapped overshoot would flip sign right after an edge.
        for (size_t i = 450; i + 100 < out.size(); i += 441)
            for (size_t j = i; j < i + 100; ++j)
                ASSERT_EQ(out[j] > 0, square[j] > 0) << j;
    }
}

TEST(FilterTest, OutputRoundsHalfAwayAndClamps) {
    struct Case {
        double scaled;
        int16_t expected;
    };
    // Halves round away from zero, so 0.5 gives 1 and -2.5 gives -3. Values beyond the range,
    // infinities included, stop at the limits, and NaN becomes 0.
    for (Case c : {Case{0.5, 1}, Case{-0.5, -1}, Case{0.49, 0}, Case{1.5, 2}, Case{-2.5, -3},
                   Case{32767.4, 32767}, Case{40000, 32767}, Case{-40000, -32768}, Case{NAN, 0},
                   Case{-32768.5, -32768}, Case{-32767.5, -32768}, Case{32766.5, 32767},
                   Case{0.0, 0}, Case{-0.0, 0}, Case{-0.49, 0}, Case{1e300, 32767},
                   Case{-INFINITY, -32768}, Case{INFINITY, 32767}}) {
        // Dividing by 32767 undoes the function's own scaling, so the table can be written in
        // sample units.
        EXPECT_EQ(doubleToSample(c.scaled / 32767.0), c.expected) << c.scaled;
    }
    // Without a branch on the sign it still rounds as the checked conversion.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.2, 1.2);
    for (int i = 0; i < 200000; ++i) {
        // The even turns use multiples of 1/65534, which scale to whole or half units: 3/65534
        // becomes 1.5. Ties, which random values would hardly ever hit, are thus tested often. The
        // range of 1.2 goes beyond full scale, so clamping is covered as well.
        const double v = i % 2 ? value(random) : std::round(value(random) * 65534) / 65534;
        ASSERT_EQ(doubleToSample(v), roundToInt16(v * 32767.0)) << v;
    }
}

TEST(FilterTest, StereoSignals) {
    const int rate = 22050;
    const int frames = 3000;
    const std::vector<int16_t> left = sine(100, rate, frames, 12000);
    const std::vector<int16_t> right = noise(frames, 7);
    SignalObj stereo;
    // The buffer size counts single values, so two channels need twice the frames.
    stereo.CreateBuffer(2 * frames, rate, true);
    for (int i = 0; i < frames; ++i) {
        stereo.data[2 * i] = left[i];
        stereo.data[2 * i + 1] = right[i];
    }
    const std::vector<int16_t> interleaved(stereo.data, stereo.data + 2 * frames);

    // The elliptic filter reads the first channel.
    EllipticalFilter elliptic;
    // One output value per frame is enough, because both filters write a mono result.
    std::vector<int16_t> out(frames);
    elliptic.SetSignal(&stereo, out.data());
    elliptic.LowPass(150, 0.5);
    EXPECT_EQ(out, run(elliptic, left, rate, [](Filter& f) { f.LowPass(150, 0.5); }));

    // The Butterworth filter reads the first frames values as they lie.
    ButterFilter butter;
    butter.SetSignal(&stereo, out.data());
    butter.HighPass(1000, 0);
    // These values are left and right in turn and cover just the first 1500 frames; the expected
    // result is built from the same half of the buffer.
    const std::vector<int16_t> firstValues(interleaved.begin(), interleaved.begin() + frames);
    EXPECT_EQ(out, run(butter, firstValues, rate, [](Filter& f) { f.HighPass(1000, 0); }));
}

TEST(FilterTest, NoRateIsRefused) {
    ButterFilter butter;
    EllipticalFilter elliptic;
    int16_t samples[8] = {};
    for (auto* f : {static_cast<Filter*>(&butter), static_cast<Filter*>(&elliptic)}) {
        // A rate of zero must be refused before the cutoff is divided by it.
        f->Init(samples, samples, 8, 0);
        EXPECT_THROW(f->LowPass(150, 0.5), KivexError);
        EXPECT_THROW(f->HighPass(150, 0.5), KivexError);
    }
}

// The blocked section against the one-sample-at-a-time form, on noise and a
// loud low tone, for counts around the step and the chunk, in place and
// from a running state: every output within one unit, the state within a
// small relative bound.
TEST(ButterFilterTest, BlockedSectionFollowsThePlainOne) {
    const int rate = 22050;
    ButterFilter designs[3];
    // One sample is enough to run each design call, as only the coefficients are used afterwards.
    std::vector<int16_t> probe(1);
    for (ButterFilter& f : designs)
        f.Init(probe.data(), probe.data(), 1, rate);
    designs[0].LowPass(150, 0);
    designs[1].BandPass(2000, 600, 0);
    designs[2].HighPass(40, 0);
    std::vector<int16_t> loud = sine(60, rate, 5000, 32000);
    const std::vector<int16_t> hiss = noise(5000, 11);
    // Halving both parts first keeps the sum in range: at most 16000 + 16384 = 32384.
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<int16_t>(loud[i] / 2 + hiss[i] / 2);
    for (const ButterFilter& f : designs) {
        const ButterSection c{f.a0, f.a1, f.a2, f.b1, f.b2};
        for (const std::vector<int16_t>* input :
             {&hiss, static_cast<const std::vector<int16_t>*>(&loud)}) {
            // 7 to 9 surround a step of 8 and 1023 to 1025 a chunk of 1024, while 1031 leaves a
            // short remainder of 7 after a full chunk.
            for (int count : {0, 1, 7, 8, 9, 1023, 1024, 1025, 1031, 5000}) {
                std::vector<int16_t> plain(count), blocked(input->begin(), input->begin() + count);
                // Starting from a state other than zero shows that the blocked form takes over a
                // running filter correctly; both forms start from the same values.
                double p1 = 0.25, p2 = -0.125, b1 = p1, b2 = p2;
                butterRunPlain(c, input->data(), plain.data(), count, p1, p2);
                butterRunBlocked(c, blocked.data(), blocked.data(), count, b1, b2);
                // One unit of difference is allowed because a tiny rounding error can push a value
                // near a half to the other side.
                for (int i = 0; i < count; ++i)
                    ASSERT_LE(std::abs(plain[i] - blocked[i]), 1) << count << " at " << i;
                // The added 1 keeps the bound usable when the state itself is close to zero.
                EXPECT_NEAR(b1, p1, 1e-9 * (1 + std::fabs(p1))) << count;
                EXPECT_NEAR(b2, p2, 1e-9 * (1 + std::fabs(p2))) << count;
            }
        }
    }
}

// The chunked cascade against the one-sample-a-step form: low, high and
// band passes, mono and every other sample of a stereo buffer, counts
// around the chunk, in place: every output within one unit.
TEST(EllipticalFilterTest, BlockedCascadeFollowsThePlainOne) {
    const int rate = 22050;
    const EllipticSections designs[] = {EllipticDesign(rate, 150, 225, 0, 1, 60),
                                        EllipticDesign(rate, 300, 270, 0, 1, 60),
                                        EllipticDesign(rate, 1700, 2300, 2600, 1, 60)};
    std::vector<int16_t> loud = sine(60, rate, 6000, 32000);
    const std::vector<int16_t> hiss = noise(6000, 5);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<int16_t>(loud[i] / 2 + hiss[i] / 2);
    for (const EllipticSections& sections : designs) {
        // A cascade without sections would make the comparison below meaningless.
        ASSERT_GT(sections.count, 0);
        for (const std::vector<int16_t>* input :
             {&hiss, static_cast<const std::vector<int16_t>*>(&loud)}) {
            for (int stride : {1, 2}) {
                // With a stride of 2 the largest count reads up to index 2 * 2998 = 5996, just
                // inside the 6000 samples.
                for (int count : {0, 1, 2, 1023, 1024, 1025, 2999}) {
                    // The blocked run gets a copy of the whole input, since with a stride of 2 it
                    // reads beyond `count`. Its output is packed into the front of that same
                    // buffer, so writes must never overtake the samples still to be read.
                    std::vector<int16_t> plain(count), blocked(*input);
                    ellipticRunPlain(sections, input->data(), stride, count, 0.93, plain.data());
                    ellipticRunBlocked(sections, blocked.data(), stride, count, 0.93,
                                       blocked.data());
                    for (int i = 0; i < count; ++i)
                        ASSERT_LE(std::abs(plain[i] - blocked[i]), 1)
                            << count << " stride " << stride << " at " << i;
                }
            }
        }
    }
}
