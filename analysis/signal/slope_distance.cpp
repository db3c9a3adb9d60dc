#include "analysis/signal/slope_distance.h"

#include <cmath>

#if defined(__x86_64__) && !defined(PLAIN_BUILD)
#include <immintrin.h>
#define SLOPES_IN_VECTORS 1
#endif

namespace {

// The weighted difference of bin i (i > 0): the signs of both slopes are
// compared without a branch, as they agree about as often as not.
inline double slopeTerm(const float* a, const float* b, int i, double mismatchWeight) {
    const float p = a[i] - a[i - 1];
    const float q = b[i] - b[i - 1];
    const float d = std::fabs(b[i] - a[i]);
    const bool agree = ((p >= 0) & (q >= 0)) | ((p < 0) & (q < 0));
    return static_cast<double>(d) * (agree ? 1.0 : mismatchWeight);
}

#ifndef PLAIN_BUILD
// Adds `groups` groups of four bins from bin i to the two running sums:
// sums[0] += t0 + t2, sums[1] += t1 + t3 for each group in turn.
void addGroups(const float* a, const float* b, int i, int groups, double w, double* sums) {
    for (int g = 0; g < groups; ++g, i += 4) {
        const double t0 = slopeTerm(a, b, i, w);
        const double t1 = slopeTerm(a, b, i + 1, w);
        const double t2 = slopeTerm(a, b, i + 2, w);
        const double t3 = slopeTerm(a, b, i + 3, w);
        sums[0] += t0 + t2;
        sums[1] += t1 + t3;
    }
}

using AddGroups = void (*)(const float*, const float*, int, int, double, double*);

#ifdef SLOPES_IN_VECTORS
// The same four bins at a time in vector registers; every lane rounds as
// the scalar operation does.
__attribute__((target("avx2"))) void addGroupsAvx2(const float* a, const float* b, int i,
                                                   int groups, double w, double* sums) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d mismatch = _mm256_set1_pd(w);
    __m128d sum = _mm_loadu_pd(sums);
    for (int g = 0; g < groups; ++g, i += 4) {
        const __m128 ai = _mm_loadu_ps(a + i);
        const __m128 bi = _mm_loadu_ps(b + i);
        const __m128 p = _mm_sub_ps(ai, _mm_loadu_ps(a + i - 1));
        const __m128 q = _mm_sub_ps(bi, _mm_loadu_ps(b + i - 1));
        const __m128 d = _mm_and_ps(_mm_sub_ps(bi, ai), magnitude);
        const __m128 rising =
            _mm_and_ps(_mm_cmp_ps(p, zero, _CMP_GE_OQ), _mm_cmp_ps(q, zero, _CMP_GE_OQ));
        const __m128 falling =
            _mm_and_ps(_mm_cmp_ps(p, zero, _CMP_LT_OQ), _mm_cmp_ps(q, zero, _CMP_LT_OQ));
        const __m256d agree = _mm256_castsi256_pd(
            _mm256_cvtepi32_epi64(_mm_castps_si128(_mm_or_ps(rising, falling))));
        const __m256d t = _mm256_mul_pd(_mm256_cvtps_pd(d), _mm256_blendv_pd(mismatch, one, agree));
        sum = _mm_add_pd(sum, _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1)));
    }
    _mm_storeu_pd(sums, sum);
}

AddGroups chosenAddGroups() {
    static const AddGroups chosen = __builtin_cpu_supports("avx2") ? &addGroupsAvx2 : &addGroups;
    return chosen;
}
#else
AddGroups chosenAddGroups() {
    return &addGroups;
}
#endif
#endif

// A partial sum is checked once every this many bins: often enough to stop
// a clearly different row early, rarely enough to cost nothing.
constexpr int kCheckEvery = 32;

// The distance summed in the order stated in the header; with `stop` set,
// an early partial sum failing it ends the sum (the result is then that
// partial sum).
template <typename Stop>
double sumTerms(const float* a, const float* b, int low, int high, double mismatchWeight,
                Stop stop) {
    double total = 0;
    int i = low;
    if (i == 0 && i <= high) {
        total = std::fabs(b[0] - a[0]);
        ++i;
    }
#ifndef PLAIN_BUILD
    if (high - i + 1 >= 4) {
        const AddGroups add = chosenAddGroups();
        double sums[2] = {0, 0};
        int groups = (high - i + 1) / 4;
        while (groups > 0) {
            const int now = groups < kCheckEvery / 4 ? groups : kCheckEvery / 4;
            add(a, b, i, now, mismatchWeight, sums);
            i += 4 * now;
            groups -= now;
            const double partial = total + (sums[0] + sums[1]);
            if (groups > 0 && stop(partial)) return partial;
        }
        total += sums[0] + sums[1];
    }
#endif
    for (int sinceCheck = 0; i <= high; ++i) {
        total += slopeTerm(a, b, i, mismatchWeight);
        if (++sinceCheck >= kCheckEvery) {
            sinceCheck = 0;
            if (stop(total)) return total;
        }
    }
    return total;
}

} // namespace

double slopeDistance(const float* a, const float* b, int low, int high, double mismatchWeight) {
    return sumTerms(a, b, low, high, mismatchWeight, [](double) { return false; });
}

bool slopeDistanceBelow(const float* a, const float* b, int low, int high, double mismatchWeight,
                        double threshold, double count) {
    // A negative (or not a number) weight would let the sum fall.
    const bool monotone = mismatchWeight >= 0;
    const double total = sumTerms(a, b, low, high, mismatchWeight, [&](double partial) {
        return monotone && !(threshold > partial / count);
    });
    return threshold > total / count;
}
