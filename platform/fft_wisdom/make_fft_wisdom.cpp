// Writes FFTW's wisdom for the transform sizes the programs use, planned
// exactly as platform/real_fft.cpp plans them (estimate mode, r2c, arrays
// from FFTW's allocator), as a header of two string constants. Run once at
// build time: the programs then find their plans instead of searching for
// them, and find the very plans the search would have found.
//
//   make_fft_wisdom OUTPUT-HEADER

#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The spectra and prediction envelopes of the analysis (single precision,
// then double), and the fingerprint's transform.
constexpr int kFloatSizes[] = {512, 1024, 2048, 4096, 8192};
constexpr int kDoubleSizes[] = {1024, 2048, 4096, 4500, 8192};

// One plan of n points, made as the library makes it and dropped: what is
// kept is the planner's wisdom.
template <class Real, class Complex, class Plan>
bool planOnce(int n, Real* (*allocReal)(size_t), Complex* (*allocComplex)(size_t),
              Plan (*plan)(int, Real*, Complex*, unsigned), void (*destroy)(Plan),
              void (*release)(void*)) {
    Real* in = allocReal(static_cast<size_t>(n));
    Complex* out = allocComplex(static_cast<size_t>(n) / 2 + 1);
    Plan made = nullptr;
    if (in != nullptr && out != nullptr)
        made = plan(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    release(in);
    release(out);
    if (made == nullptr) return false;
    destroy(made);
    return true;
}

std::string constant(const char* name, char* wisdom) {
    std::string text = std::string("constexpr char ") + name + "[] = R\"wisdom(";
    if (wisdom != nullptr) text += wisdom;
    text += ")wisdom\";\n";
    std::free(wisdom);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_fft_wisdom OUTPUT-HEADER\n", stderr);
        return 2;
    }
    for (int n : kDoubleSizes)
        if (!planOnce(n, fftw_alloc_real, fftw_alloc_complex, fftw_plan_dft_r2c_1d,
                      fftw_destroy_plan, fftw_free))
            return 1;
    for (int n : kFloatSizes)
        if (!planOnce(n, fftwf_alloc_real, fftwf_alloc_complex, fftwf_plan_dft_r2c_1d,
                      fftwf_destroy_plan, fftwf_free))
            return 1;
    const std::string text = "// Made by make_fft_wisdom at build time.\n" +
                             constant("kFFTWisdom", fftw_export_wisdom_to_string()) +
                             constant("kFFTFloatWisdom", fftwf_export_wisdom_to_string());
    fftw_cleanup();
    fftwf_cleanup();
    // Written aside and renamed, so that a failed run leaves no half header.
    const std::string aside = std::string(argv[1]) + ".part";
    std::FILE* file = std::fopen(aside.c_str(), "w");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written || std::rename(aside.c_str(), argv[1]) != 0) {
        std::remove(aside.c_str());
        return 1;
    }
    return 0;
}
