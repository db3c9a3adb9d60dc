#include "analysis/signal/lpc_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/real_fft.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

typedef double Wide __attribute__((vector_size(32)));

#define LPC_INLINE inline __attribute__((always_inline))

// --- Lag products -------------------------------------------------------------

// The tails of a block: the products of each lag past the common range, in
// order after the block's own sums.
LPC_INLINE void finishLags(const float* x, int n, int k, int lags, int common, const double* sums,
                           double* R) {
    for (int lane = 0; lane < lags; ++lane) {
        double sum = sums[lane];
        for (int j = common; j + k + lane < n; ++j)
            sum += x[j] * x[j + k + lane];
        R[k + lane] = sum;
    }
}

// Sums of the lags k..k+kLags-1 (kLags a multiple of 4): j ascending, one
// float product widened and added at a time, each lag in its own lane. Two
// lanes to a register: every processor of the family has these.
template <int kLags> LPC_INLINE void lagBlock(const float* x, int n, int k, double* R) {
    constexpr int kPairs = kLags / 2;
    Pair sums[kPairs];
#pragma GCC unroll 16
    for (int q = 0; q < kPairs; ++q)
        sums[q] = Pair{0.0, 0.0};
    const int common = n - k - (kLags - 1); // every lag of the block has x[j + lag]
    const float* y = x + k;
    for (int j = 0; j < common; ++j) {
        const float xj = x[j];
#pragma GCC unroll 16
        for (int q = 0; q < kLags / 4; ++q) {
            Quad ys;
            std::memcpy(&ys, y + j + 4 * q, sizeof ys);
            const Quad products = xj * ys;
            sums[2 * q] += Pair{products[0], products[1]};
            sums[2 * q + 1] += Pair{products[2], products[3]};
        }
    }
    double lanes[kLags];
    for (int lane = 0; lane < kLags; ++lane)
        lanes[lane] = sums[lane / 2][lane % 2];
    finishLags(x, n, k, kLags, common, lanes, R);
}

template <typename WideBlock>
LPC_INLINE void autocorrelate(const float* x, int n, double* R, int p, WideBlock wideBlock) {
    int k = 0;
    for (; k + 31 <= p && k + 31 < n; k += 32)
        wideBlock(x, n, k, R);
    for (; k + 15 <= p && k + 15 < n; k += 16)
        lagBlock<16>(x, n, k, R);
    for (; k + 3 <= p && k + 3 < n; k += 4)
        lagBlock<4>(x, n, k, R);
    for (; k <= p; ++k) {
        double sum = 0.0;
        for (int j = 0; j + k < n; ++j)
            sum += x[j] * x[j + k];
        R[k] = sum;
    }
}

// --- Envelope -----------------------------------------------------------------

// The table offset of (i x j) mod the period, in bytes, stepped by adding i
// once per j: a mask when the period is a power of two, else one conditional
// subtraction (i < period). Byte offsets spare the index scaling.
struct MaskWrap {
    long mask;
    long operator()(long offset) const { return offset & mask; }
};
struct SubtractWrap {
    long size;
    long operator()(long offset) const { return offset >= size ? offset - size : offset; }
};

LPC_INLINE Pair tableAt(const Pair* table, long offset) {
    Pair value;
    std::memcpy(&value, reinterpret_cast<const char*>(table) + offset, sizeof value);
    return value;
}

LPC_INLINE float envelopeValue(double cosSum, double sinSum) {
    const double re = 1 - cosSum;
    const double im = sinSum;
    return static_cast<float>(1 / std::sqrt(re * re + im * im));
}

// (cos, sin) sums of kBins bins at once, two bins to a wide value; each bin
// adds its terms for j = 1..p in order.
// The bins from i on, one at a time.
template <typename Wrap>
LPC_INLINE void envelopeTail(const float* a, int p, const Pair* table, float* out, int i, int m,
                             Wrap wrap) {
    constexpr long kEntry = sizeof(Pair);
    for (; i < m; ++i) {
        Pair sum{0.0, 0.0};
        long offset = 0;
        for (int j = 1; j <= p; ++j) {
            offset = wrap(offset + i * kEntry);
            const double aj = a[j - 1];
            sum += Pair{aj, aj} * tableAt(table, offset);
        }
        out[i] = envelopeValue(sum[0], sum[1]);
    }
}

// One (cos, sin) pair per bin, kBins bins at once; for the SSE registers.
template <int kBins, typename Wrap>
LPC_INLINE void envelopePairBins(const float* a, int p, const Pair* table, float* out, int m,
                                 Wrap wrap) {
    constexpr long kEntry = sizeof(Pair);
    int i = 0;
    for (; i + kBins <= m; i += kBins) {
        Pair sums[kBins];
        long offset[kBins];
#pragma GCC unroll 16
        for (int lane = 0; lane < kBins; ++lane) {
            sums[lane] = Pair{0.0, 0.0};
            offset[lane] = 0;
        }
        const long first = i * kEntry;
        for (int j = 1; j <= p; ++j) {
            const double aj = a[j - 1];
#pragma GCC unroll 16
            for (int lane = 0; lane < kBins; ++lane) {
                offset[lane] = wrap(offset[lane] + first + lane * kEntry);
                sums[lane] += Pair{aj, aj} * tableAt(table, offset[lane]);
            }
        }
        for (int lane = 0; lane < kBins; ++lane)
            out[i + lane] = envelopeValue(sums[lane][0], sums[lane][1]);
    }
    envelopeTail(a, p, table, out, i, m, wrap);
}

// Two bins to a 256-bit register, kBins bins at once; for AVX.
template <int kBins, typename Wrap>
LPC_INLINE void envelopeWideBins(const float* a, int p, const Pair* table, float* out, int m,
                                 Wrap wrap) {
    constexpr int kWides = kBins / 2;
    constexpr long kEntry = sizeof(Pair);
    int i = 0;
    for (; i + kBins <= m; i += kBins) {
        Wide sums[kWides];
        long offset[kBins];
#pragma GCC unroll 16
        for (int q = 0; q < kWides; ++q)
            sums[q] = Wide{0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 16
        for (int lane = 0; lane < kBins; ++lane)
            offset[lane] = 0;
        const long first = i * kEntry;
        for (int j = 1; j <= p; ++j) {
            const double aj = a[j - 1];
            const Wide factor = {aj, aj, aj, aj};
#pragma GCC unroll 16
            for (int q = 0; q < kWides; ++q) {
                offset[2 * q] = wrap(offset[2 * q] + first + 2 * q * kEntry);
                offset[2 * q + 1] = wrap(offset[2 * q + 1] + first + (2 * q + 1) * kEntry);
                const Wide terms = __builtin_shufflevector(
                    tableAt(table, offset[2 * q]), tableAt(table, offset[2 * q + 1]), 0, 1, 2, 3);
                sums[q] += factor * terms;
            }
        }
        for (int q = 0; q < kWides; ++q) {
            out[i + 2 * q] = envelopeValue(sums[q][0], sums[q][1]);
            out[i + 2 * q + 1] = envelopeValue(sums[q][2], sums[q][3]);
        }
    }
    envelopeTail(a, p, table, out, i, m, wrap);
}

template <bool kWide, int kBins>
LPC_INLINE void envelope(const float* a, int p, const Pair* table, float* out, int m) {
    const long size = 2L * m * static_cast<long>(sizeof(Pair));
    if ((m & (m - 1)) == 0) {
        const MaskWrap wrap{size - 1};
        if constexpr (kWide)
            envelopeWideBins<kBins>(a, p, table, out, m, wrap);
        else
            envelopePairBins<kBins>(a, p, table, out, m, wrap);
    } else {
        const SubtractWrap wrap{size};
        if constexpr (kWide)
            envelopeWideBins<kBins>(a, p, table, out, m, wrap);
        else
            envelopePairBins<kBins>(a, p, table, out, m, wrap);
    }
}

// --- The two builds of each loop ------------------------------------------------

void autocorrelateBase(const float* x, int n, double* R, int p) {
    // Two blocks of 16: the sums of 32 lags would not fit the SSE registers.
    autocorrelate(x, n, R, p, [](const float* x, int n, int k, double* R) {
        lagBlock<16>(x, n, k, R);
        lagBlock<16>(x, n, k + 16, R);
    });
}
void envelopeBase(const float* a, int p, const Pair* table, float* out, int m) {
    envelope<false, 8>(a, p, table, out, m);
}

#if defined(__x86_64__) || defined(__i386__)
#define LPC_HAVE_AVX2_BUILD 1
// lagBlock<32> in AVX2 instructions: four float products at a time, each
// widened to double exactly and added to its own lag's sum.
__attribute__((target("avx2"))) void lagBlock32Avx2(const float* x, int n, int k, double* R) {
    constexpr int kLags = 32;
    __m256d sums[kLags / 4];
#pragma GCC unroll 8
    for (int q = 0; q < kLags / 4; ++q)
        sums[q] = _mm256_setzero_pd();
    const int common = n - k - (kLags - 1);
    const float* y = x + k;
    for (int j = 0; j < common; ++j) {
        const __m128 xj = _mm_set1_ps(x[j]);
#pragma GCC unroll 8
        for (int q = 0; q < kLags / 4; ++q) {
            const __m128 products = _mm_mul_ps(xj, _mm_loadu_ps(y + j + 4 * q));
            sums[q] = _mm256_add_pd(sums[q], _mm256_cvtps_pd(products));
        }
    }
    double lanes[kLags];
    for (int q = 0; q < kLags / 4; ++q)
        _mm256_storeu_pd(lanes + 4 * q, sums[q]);
    finishLags(x, n, k, kLags, common, lanes, R);
}

__attribute__((target("avx2"))) void autocorrelateAvx2(const float* x, int n, double* R, int p) {
    autocorrelate(x, n, R, p, lagBlock32Avx2);
}
__attribute__((target("avx2"))) void envelopeAvx2(const float* a, int p, const Pair* table,
                                                  float* out, int m) {
    envelope<true, 8>(a, p, table, out, m);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

#ifndef PLAIN_BUILD
// --- Through the FFT ----------------------------------------------------------

// The lag products as the inverse transform of the power spectrum of x
// padded past n + p, so that no lag wraps around. The power spectrum is real
// and even: its inverse is its forward transform over the size.
// The transform size: the smallest from `least` on that is a power of two
// times 1, 5 or 75, or times 9 or 3 up to the sizes given. Measured, FFTW's
// real transforms of these cost 2.0-2.6 ns a point here; an odd size (1125)
// costs five times as much a point, and the larger multiples of 9 and 3
// (4608, 6144) half as much again.
int transformSize(int least) {
    constexpr struct {
        int odd;
        long long largest;
    } kSizes[] = {{1, INT32_MAX}, {5, INT32_MAX}, {75, INT32_MAX}, {9, 2304}, {3, 1536}};
    long long best = 0;
    for (const auto& part : kSizes) {
        long long size = part.odd;
        while (size < least)
            size *= 2;
        if (size <= part.largest && (best == 0 || size < best)) best = size;
    }
    return best <= INT32_MAX ? static_cast<int>(best) : 0;
}

// From this order on the lag products go through the transforms. Measured,
// the transforms would cost less from about order 50 on, but below this
// order the products stay direct, as the plain build forms them: an
// order-100 model that fits a frame almost exactly (a decaying drum tone
// between silences) moves its envelope peaks with the last bits of its lag
// products, and the counts of tracked peaks move far past the tolerance.
constexpr int kTransformedOrder = 150;

// Both transformed forms are built for AVX2 as well (without fused
// multiply-adds: the same values), chosen when the program starts: their
// conversions, power spectrum and magnitudes run four to a register.
__attribute__((target_clones("avx2", "default"))) bool
autocorrelateTransformed(const float* x, int n, double* R, int p) {
    // Most calls repeat the last frame length and order.
    thread_local int lastLeast = 0;
    thread_local int lastSize = 0;
    const int least = n + p + 1;
    if (least != lastLeast) {
        lastSize = transformSize(least);
        lastLeast = least;
    }
    const int size = lastSize;
    if (size <= 0) return false;
    // The transforms read and write the platform's aligned arrays of this
    // thread directly: no copy in, no repacking out.
    const RealFFTSetup* setup = realFFTSetup(size);
    double* in = realFFTInput(setup);
    if (in == nullptr) return false;
    for (int j = 0; j < n; ++j)
        in[j] = x[j];
    std::fill(in + n, in + size, 0.0);
    const double* out = realFFTForwardInput(setup); // X[k] at 2k (real) and 2k + 1
    if (out == nullptr) return false;
    // The input array now takes the power spectrum.
    in[0] = out[0] * out[0];
    for (int k = 1; 2 * k < size; ++k) {
        const double power = out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1];
        in[k] = power;
        in[size - k] = power;
    }
    if (size % 2 == 0) in[size / 2] = out[size] * out[size];
    out = realFFTForwardInput(setup);
    if (out == nullptr) return false;
    const double scale = 1.0 / size;
    for (int k = 0; k <= p; ++k)
        R[k] = k < n ? out[2 * k] * scale : 0.0;
    return true;
}

// 1 / |B(k)| for the coefficients b = (1, -a) padded to 2m: B is the
// transform of b, and the bins below m are those of the envelope.
__attribute__((target_clones("avx2", "default"))) bool envelopeTransformed(const float* a, int p,
                                                                           float* out, int m) {
    const int size = 2 * m;
    if (p >= size) return false;
    const RealFFTSetup* setup = realFFTSetup(size);
    double* b = realFFTInput(setup);
    if (b == nullptr) return false;
    b[0] = 1;
    for (int j = 1; j <= p; ++j)
        b[j] = -static_cast<double>(a[j - 1]);
    std::fill(b + p + 1, b + size, 0.0);
    const double* spectrum = realFFTForwardInput(setup); // B(k) at 2k (real) and 2k + 1
    if (spectrum == nullptr) return false;
    out[0] = static_cast<float>(1 / std::fabs(spectrum[0]));
    for (int i = 1; i < m; ++i) {
        const double re = spectrum[2 * i];
        const double im = spectrum[2 * i + 1];
        out[i] = static_cast<float>(1 / std::sqrt(re * re + im * im));
    }
    return true;
}
#endif

} // namespace

void lpcAutocorrelate(const float* x, int n, double* R, int p) {
#ifndef PLAIN_BUILD
    if (p >= kTransformedOrder && n > 0 && autocorrelateTransformed(x, n, R, p)) return;
#endif
#ifdef LPC_HAVE_AVX2_BUILD
    if (haveAvx2()) return autocorrelateAvx2(x, n, R, p);
#endif
    autocorrelateBase(x, n, R, p);
}

void lpcEnvelope(const float* a, int p, const Pair* table, float* out, int m) {
#ifndef PLAIN_BUILD
    if (envelopeTransformed(a, p, out, m)) return;
#endif
#ifdef LPC_HAVE_AVX2_BUILD
    if (haveAvx2()) return envelopeAvx2(a, p, table, out, m);
#endif
    envelopeBase(a, p, table, out, m);
}
