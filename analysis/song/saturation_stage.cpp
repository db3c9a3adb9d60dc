#include <algorithm>
#include <memory>

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/spectral_measures.h"
#include "analysis/song/region.h"
#include "analysis/song/song_obj.h"

void SongObj::AnalyzeSaturation() {
    const double start = FirstLoudTime(5);
    const double end = LastLoudTime(50);

    FFTObj bandSpectra;
    bandSpectra.SetSignal(this);
    bandSpectra.SetFFTSize(scaleToRate(rate, 512), 0);
    bandSpectra.windowType = 0;
    bandSpectra.Compute(0);

    densityAccumulatorSum = 0;
    densityAccumulatorCount = 0;

    // Passages alternate: thin up to the first dense window, dense up to the
    // first thin one, and so on. Two searches in a row start at the same
    // frame at worst and look in opposite directions, so the scan advances.
    double p = start;
    bool upward = true;
    double len = 0;
    double peak = 0;
    double denseTime = 0;
    RegionList regions;
    for (;;) {
        double v = 0;
        const double b =
            bandSpectra.FindDensityChange(v, p, 1000, 2100, 2600, 0.0135, 0.5, upward, false);
        if (b > p)
            len = b - p;
        else if (b == -1)
            len = end - p;
        auto region = std::make_unique<GGRegion>();
        region->start = p;
        region->length = len;
        region->value = v;
        regions.Append(std::move(region));
        peak = std::max(peak, v);
        if (v > 0.5) denseTime += len;
        if (b == -1) break;
        p = b;
        upward = !upward;
    }
    passageLabels = LabelSections(regions);

    densePassageDensity =
        densityAccumulatorCount != 0 ? densityAccumulatorSum / densityAccumulatorCount : 0;
    densePassagePeak = peak;
    // A song without a sounding range has no share to measure.
    denseTimeShare = end - start != 0 ? denseTime / (end - start) : 0;

    bandSpectra.FindDensityChange(upperBandDensity, start, end - start, 2100, 2600, 0.0135, 0,
                                  false, false);
    bandSpectra.FindDensityChange(broadbandDensity, start, end - start, 30, 5000, 0.006, 0, false,
                                  false);
    SaturationDone = true;
}
