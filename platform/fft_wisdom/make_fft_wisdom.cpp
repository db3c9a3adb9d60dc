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

bool planDouble(int n) {
    double* in = fftw_alloc_real(static_cast<size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n) / 2 + 1);
    fftw_plan plan = nullptr;
    if (in != nullptr && out != nullptr)
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftw_free(in);
    fftw_free(out);
    if (plan == nullptr) return false;
    fftw_destroy_plan(plan);
    return true;
}

bool planFloat(int n) {
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n) / 2 + 1);
    fftwf_plan plan = nullptr;
    if (in != nullptr && out != nullptr)
        plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftwf_free(in);
    fftwf_free(out);
    if (plan == nullptr) return false;
    fftwf_destroy_plan(plan);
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
        if (!planDouble(n)) return 1;
    for (int n : kFloatSizes)
        if (!planFloat(n)) return 1;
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
