#include "platform/real_fft.h"

#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#ifndef PLAIN_BUILD
// kFFTWisdom and kFFTFloatWisdom, made at build time.
#include "platform/fft_wisdom.inc"
#endif

namespace {

// FFTW's two precisions under one set of names.
template <class Real> struct Fftw;

template <> struct Fftw<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static double* allocReal(std::size_t n) { return fftw_alloc_real(n); }
    static Complex* allocComplex(std::size_t n) { return fftw_alloc_complex(n); }
    static void free(void* p) { fftw_free(p); }
#ifndef PLAIN_BUILD
    static void importWisdom() {
        fftw_import_wisdom_from_string(kFFTWisdom);
    }
#endif
};

template <> struct Fftw<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static float* allocReal(std::size_t n) { return fftwf_alloc_real(n); }
    static Complex* allocComplex(std::size_t n) { return fftwf_alloc_complex(n); }
    static void free(void* p) { fftwf_free(p); }
#ifndef PLAIN_BUILD
    static void importWisdom() {
        fftwf_import_wisdom_from_string(kFFTFloatWisdom);
    }
#endif
};

template <class Real> struct Setup {
    int n = 0;
    typename Fftw<Real>::Plan plan = nullptr;
};

} // namespace

struct RealFFTSetup : Setup<double> {};
struct RealFFTFloatSetup : Setup<float> {};

namespace {

std::mutex& setupMutex() {
    static std::mutex mutex;
    return mutex;
}

// Plans live for the process: they are shared by every user of a size, and
// destroying them at exit would race with threads still transforming.
template <class S> std::map<int, S*>& setupCache() {
    static auto* cache = new std::map<int, S*>();
    return *cache;
}

// An r2c plan runs on aligned arrays, which lets FFTW use its vector code.
// Callers' arrays may have any alignment, so each thread transforms in
// buffers of its own, aligned as the planning arrays were.
template <class Real> struct Scratch {
    using F = Fftw<Real>;
    Real* in = nullptr;
    typename F::Complex* out = nullptr;
    std::size_t size = 0;

    ~Scratch() { release(); }

    void release() {
        F::free(in);
        F::free(out);
        in = nullptr;
        out = nullptr;
        size = 0;
    }

    bool reserve(int n) {
        const std::size_t want = static_cast<std::size_t>(n);
        if (want <= size) return true;
        release();
        in = F::allocReal(want);
        out = F::allocComplex(want / 2 + 1);
        if (in != nullptr && out != nullptr)
            size = want;
        else
            release();
        return size != 0;
    }
};

thread_local Scratch<double> scratch;
thread_local Scratch<float> floatScratch;

// The setup of n points from the cache, planned on first request by `plan`
// (on arrays allocated as the scratch arrays are). Estimate mode leaves the
// arrays alone and picks the same plan on every run: a plan measured at run
// time could round differently next time.
template <class S, class Real, class Planner> const S* cachedSetup(int n, Planner plan) {
    using F = Fftw<Real>;
    if (n < 1) return nullptr;
    // The planner is not thread-safe; executing a finished plan is.
    std::lock_guard<std::mutex> lock(setupMutex());
    auto& cache = setupCache<S>();
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;
#ifndef PLAIN_BUILD
    // The build's wisdom, before the first plan: the sizes it holds are
    // found instead of searched for. Wisdom of another FFTW is refused,
    // and its sizes are searched for as before.
    static const bool imported = (F::importWisdom(), true);
    (void)imported;
#endif

    const std::size_t size = static_cast<std::size_t>(n);
    Real* in = F::allocReal(size);
    typename F::Complex* out = F::allocComplex(size / 2 + 1);
    typename F::Plan made = nullptr;
    if (in != nullptr && out != nullptr) made = plan(in, out);
    F::free(in);
    F::free(out);
    if (made == nullptr) return nullptr;
    auto setup = std::make_unique<S>();
    setup->n = n;
    setup->plan = made;
    S* result = setup.release();
    cache.emplace(n, result);
    return result;
}

template <class Real, class S> Real* inputOf(const S* setup, Scratch<Real>& buffers) {
    if (setup == nullptr || !buffers.reserve(setup->n)) return nullptr;
    return buffers.in;
}

} // namespace

const RealFFTSetup* realFFTSetup(int n) {
    return cachedSetup<RealFFTSetup, double>(n, [n](double* in, fftw_complex* out) {
#ifdef PLAIN_BUILD
        // The reference form: a half-complex plan on arrays of any alignment.
        return fftw_plan_r2r_1d(n, in, reinterpret_cast<double*>(out), FFTW_R2HC,
                                FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
#else
        return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
#endif
    });
}

int realFFTSize(const RealFFTSetup* setup) {
    return setup == nullptr ? 0 : setup->n;
}

void realFFTForward(const RealFFTSetup* setup, const double* input, double* output) {
    if (setup == nullptr) return;
#ifdef PLAIN_BUILD
    // The plan preserves its input, so casting away const is safe.
    fftw_execute_r2r(setup->plan, const_cast<double*>(input), output);
#else
    const int n = setup->n;
    if (!scratch.reserve(n)) {
        for (int k = 0; k < n; ++k)
            output[k] = 0.0;
        return;
    }
    double* in = scratch.in;
    fftw_complex* x = scratch.out;
    std::memcpy(in, input, sizeof(double) * static_cast<std::size_t>(n));
    fftw_execute_dft_r2c(setup->plan, in, x);
    output[0] = x[0][0];
    for (int k = 1; 2 * k < n; ++k) {
        output[k] = x[k][0];
        output[n - k] = x[k][1];
    }
    if (n % 2 == 0) output[n / 2] = x[n / 2][0];
#endif
}

double* realFFTInput(const RealFFTSetup* setup) {
    return inputOf(setup, scratch);
}

const double* realFFTForwardInput(const RealFFTSetup* setup) {
    if (setup == nullptr || !scratch.reserve(setup->n)) return nullptr;
    fftw_complex* x = scratch.out;
#ifdef PLAIN_BUILD
    // The half-complex result, repacked.
    const int n = setup->n;
    thread_local std::vector<double> half;
    half.resize(static_cast<std::size_t>(n));
    fftw_execute_r2r(setup->plan, scratch.in, half.data());
    x[0][0] = half[0];
    x[0][1] = 0.0;
    for (int k = 1; 2 * k < n; ++k) {
        x[k][0] = half[k];
        x[k][1] = half[n - k];
    }
    if (n % 2 == 0) {
        x[n / 2][0] = half[n / 2];
        x[n / 2][1] = 0.0;
    }
#else
    fftw_execute_dft_r2c(setup->plan, scratch.in, x);
#endif
    return &x[0][0];
}

const RealFFTFloatSetup* realFFTFloatSetup(int n) {
    return cachedSetup<RealFFTFloatSetup, float>(n, [n](float* in, fftwf_complex* out) {
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    });
}

float* realFFTFloatInput(const RealFFTFloatSetup* setup) {
    return inputOf(setup, floatScratch);
}

const float* realFFTFloatForwardInput(const RealFFTFloatSetup* setup) {
    if (setup == nullptr || !floatScratch.reserve(setup->n)) return nullptr;
    fftwf_execute_dft_r2c(setup->plan, floatScratch.in, floatScratch.out);
    return &floatScratch.out[0][0];
}
