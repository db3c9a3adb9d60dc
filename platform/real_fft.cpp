#include "platform/real_fft.h"

#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

struct RealFFTSetup {
    int n = 0;
    fftw_plan plan = nullptr;
};

namespace {

std::mutex& setupMutex() {
    static std::mutex mutex;
    return mutex;
}

// Plans live for the process: they are shared by every user of a size, and
// destroying them at exit would race with threads still transforming.
std::map<int, RealFFTSetup*>& setupCache() {
    static auto* cache = new std::map<int, RealFFTSetup*>();
    return *cache;
}

// The r2c plan runs on aligned arrays, which lets FFTW use its vector code.
// Callers' arrays may have any alignment, so each thread transforms in
// buffers of its own, aligned as the planning arrays were. The plain build's
// half-complex plan writes into `half` first.
struct Scratch {
    double* in = nullptr;
    fftw_complex* out = nullptr;
    double* half = nullptr;
    std::size_t size = 0;

    ~Scratch() { release(); }

    void release() {
        fftw_free(in);
        fftw_free(out);
        fftw_free(half);
        in = half = nullptr;
        out = nullptr;
        size = 0;
    }

    bool reserve(int n) {
        const std::size_t want = static_cast<std::size_t>(n);
        if (want <= size) return true;
        release();
        in = fftw_alloc_real(want);
        out = fftw_alloc_complex(want / 2 + 1);
#ifdef PLAIN_BUILD
        half = fftw_alloc_real(want);
        const bool made = half != nullptr;
#else
        const bool made = true;
#endif
        if (in != nullptr && out != nullptr && made)
            size = want;
        else
            release();
        return size != 0;
    }
};

thread_local Scratch scratch;

} // namespace

const RealFFTSetup* realFFTSetup(int n) {
    if (n < 1) return nullptr;
    // The planner is not thread-safe; executing a finished plan is.
    std::lock_guard<std::mutex> lock(setupMutex());
    auto& cache = setupCache();
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;

    const std::size_t size = static_cast<std::size_t>(n);
    double* in = fftw_alloc_real(size);
    fftw_complex* out = fftw_alloc_complex(size / 2 + 1);
    if (in == nullptr || out == nullptr) {
        fftw_free(in);
        fftw_free(out);
        return nullptr;
    }
    // Estimate mode leaves the arrays alone and picks the same plan on every
    // run: a plan measured at run time could round differently next time.
#ifdef PLAIN_BUILD
    // The reference form: a half-complex plan on arrays of any alignment.
    fftw_plan plan = fftw_plan_r2r_1d(n, in, reinterpret_cast<double*>(out), FFTW_R2HC,
                                      FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
#else
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
#endif
    fftw_free(in);
    fftw_free(out);
    if (plan == nullptr) return nullptr;
    auto setup = std::make_unique<RealFFTSetup>();
    setup->n = n;
    setup->plan = plan;
    RealFFTSetup* result = setup.release();
    cache.emplace(n, result);
    return result;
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
    if (setup == nullptr || !scratch.reserve(setup->n)) return nullptr;
    return scratch.in;
}

const double* realFFTForwardInput(const RealFFTSetup* setup) {
    if (setup == nullptr || !scratch.reserve(setup->n)) return nullptr;
    fftw_complex* x = scratch.out;
#ifdef PLAIN_BUILD
    const int n = setup->n;
    double* half = scratch.half;
    fftw_execute_r2r(setup->plan, scratch.in, half);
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

struct RealFFTFloatSetup {
    int n = 0;
    fftwf_plan plan = nullptr;
};

namespace {

std::map<int, RealFFTFloatSetup*>& floatSetupCache() {
    static auto* cache = new std::map<int, RealFFTFloatSetup*>();
    return *cache;
}

struct FloatScratch {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    std::size_t size = 0;

    ~FloatScratch() { release(); }

    void release() {
        fftwf_free(in);
        fftwf_free(out);
        in = nullptr;
        out = nullptr;
        size = 0;
    }

    bool reserve(int n) {
        const std::size_t want = static_cast<std::size_t>(n);
        if (want <= size) return true;
        release();
        in = fftwf_alloc_real(want);
        out = fftwf_alloc_complex(want / 2 + 1);
        if (in != nullptr && out != nullptr)
            size = want;
        else
            release();
        return size != 0;
    }
};

thread_local FloatScratch floatScratch;

} // namespace

const RealFFTFloatSetup* realFFTFloatSetup(int n) {
    if (n < 1) return nullptr;
    std::lock_guard<std::mutex> lock(setupMutex());
    auto& cache = floatSetupCache();
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;

    const std::size_t size = static_cast<std::size_t>(n);
    float* in = fftwf_alloc_real(size);
    fftwf_complex* out = fftwf_alloc_complex(size / 2 + 1);
    fftwf_plan plan = nullptr;
    // Estimate mode, for the same plan on every run.
    if (in != nullptr && out != nullptr)
        plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftwf_free(in);
    fftwf_free(out);
    if (plan == nullptr) return nullptr;
    auto setup = std::make_unique<RealFFTFloatSetup>();
    setup->n = n;
    setup->plan = plan;
    RealFFTFloatSetup* result = setup.release();
    cache.emplace(n, result);
    return result;
}

float* realFFTFloatInput(const RealFFTFloatSetup* setup) {
    if (setup == nullptr || !floatScratch.reserve(setup->n)) return nullptr;
    return floatScratch.in;
}

const float* realFFTFloatForwardInput(const RealFFTFloatSetup* setup) {
    if (setup == nullptr || !floatScratch.reserve(setup->n)) return nullptr;
    fftwf_execute_dft_r2c(setup->plan, floatScratch.in, floatScratch.out);
    return &floatScratch.out[0][0];
}
