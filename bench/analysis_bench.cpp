// Timings of the analysis library's heaviest inner loops on 135 s of audio,
// the longest stretch a fingerprint decodes. Printed, never judged.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/signal/butter_filter.h"
#include "analysis/signal/elliptical_filter.h"
#include "analysis/signal/fft_obj.h"
#include "analysis/signal/lpc_obj.h"
#include "analysis/signal/signal_obj.h"

namespace {

constexpr int songSeconds = 135;

// A deterministic mix of two tones and noise at about half scale.
void fillSong(SignalObj& signal, int rate) {
    const int count = rate * songSeconds;
    signal.CreateBuffer(count, rate, false);
    uint32_t noise = 1;
    for (int i = 0; i < count; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double value = 9000.0 * std::sin(2 * M_PI * 110.0 * t) +
                             5000.0 * std::sin(2 * M_PI * 2500.0 * t) +
                             2000.0 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
        signal.data[i] = static_cast<int16_t>(std::lround(value));
    }
}

void resample(benchmark::State& state) {
    const int from = static_cast<int>(state.range(0));
    const int to = static_cast<int>(state.range(1));
    SignalObj song;
    fillSong(song, from);
    for (auto _ : state) {
        state.PauseTiming();
        SignalObj signal(song);
        state.ResumeTiming();
        signal.Resample(to);
        benchmark::DoNotOptimize(signal.data);
    }
    state.SetItemsProcessed(state.iterations() * song.totalValues);
}
BENCHMARK(resample)->Args({44100, 22050})->Args({48000, 44100})->Unit(benchmark::kMillisecond);

// The fingerprint's spectra: 8192-point Hamming frames, without overlap and
// with 80 per cent overlap.
void spectra(benchmark::State& state) {
    const double overlap = static_cast<double>(state.range(0)) / 10.0;
    SignalObj song;
    fillSong(song, 44100);
    for (auto _ : state) {
        FFTObj spectrum;
        spectrum.SetSignal(&song);
        spectrum.SetFFTSize(8192, 0);
        spectrum.windowType = 2;
        spectrum.Compute(overlap);
        benchmark::DoNotOptimize(spectrum.spectra());
    }
    state.SetItemsProcessed(state.iterations() * song.totalValues);
}
BENCHMARK(spectra)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

// The prediction envelopes of the analysis at 22050 Hz on 4096-sample
// frames: order 100 without overlap, 512 values a frame, and order 340 with
// 30 per cent overlap, 2048 values a frame.
void predictionEnvelopes(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    SignalObj song;
    fillSong(song, 22050);
    for (auto _ : state) {
        LPCObj lpc;
        lpc.SetSignal(&song);
        lpc.SetWindowLength(4096);
        lpc.order = order;
        if (order > 200) {
            lpc.SetValuesPerFrame(2048);
            lpc.Compute(0.3);
        } else {
            lpc.SetRange(0, song.frames);
            lpc.SetValuesPerFrame(512);
            lpc.Compute(0);
        }
        benchmark::DoNotOptimize(lpc.spectra());
    }
    state.SetItemsProcessed(state.iterations() * song.totalValues);
}
BENCHMARK(predictionEnvelopes)->Arg(100)->Arg(340)->Unit(benchmark::kMillisecond);

// The beat tracker's low band: an elliptic low pass at 150 Hz.
void ellipticLowPass(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    SignalObj song;
    fillSong(song, rate);
    std::vector<int16_t> output(static_cast<size_t>(song.totalValues));
    for (auto _ : state) {
        EllipticalFilter filter;
        filter.SetSignal(&song, output.data());
        filter.LowPass(150.0, 0.5);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * song.totalValues);
}
BENCHMARK(ellipticLowPass)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond);

// The bass level's and the high band's second-order sections.
void butterworth(benchmark::State& state) {
    SignalObj song;
    fillSong(song, 22050);
    std::vector<int16_t> output(static_cast<size_t>(song.totalValues));
    for (auto _ : state) {
        ButterFilter filter;
        filter.SetSignal(&song, output.data());
        if (state.range(0) == 0)
            filter.LowPass(150.0, 0);
        else
            filter.BandPass(2000.0, 600.0, 0);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * song.totalValues);
}
BENCHMARK(butterworth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ellipticDesign(benchmark::State& state) {
    for (auto _ : state) {
        EllipticSections sections = EllipticDesign(22050.0f, 150.0f, 225.0f, 0.0f, 1.0f, 60.0f);
        benchmark::DoNotOptimize(sections);
    }
}
BENCHMARK(ellipticDesign);

} // namespace
