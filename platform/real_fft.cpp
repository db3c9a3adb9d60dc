#include "platform/real_fft.h"

#include <fftw3.h>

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

} // namespace

const RealFFTSetup* realFFTSetup(int n) {
    if (n < 1) return nullptr;
    // The planner is not thread-safe; executing a finished plan is.
    std::lock_guard<std::mutex> lock(setupMutex());
    auto& cache = setupCache();
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;

    double* in = fftw_alloc_real(static_cast<size_t>(n));
    double* out = fftw_alloc_real(static_cast<size_t>(n));
    if (in == nullptr || out == nullptr) {
        fftw_free(in);
        fftw_free(out);
        return nullptr;
    }
    // Estimate mode leaves the arrays alone; unaligned lets callers pass
    // any arrays to the new-array execute.
    fftw_plan plan = fftw_plan_r2r_1d(n, in, out, FFTW_R2HC,
                                      FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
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
    // The plan preserves its input, so casting away const is safe.
    fftw_execute_r2r(setup->plan, const_cast<double*>(input), output);
}
