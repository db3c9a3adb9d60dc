#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/number_conversion.h"

// Sample and rate conversions of the analysis classes, over the project's
// checked number conversions.

// A 16-bit sample as a double in about -1..1 (value / 32767.0).
inline double sampleToDouble(int16_t sample) {
    return sample / 32767.0;
}

// A double in about -1..1 back to a 16-bit sample (x 32767.0, rounded half
// away from zero, clamped; NaN gives 0): roundToInt16(value x 32767.0).
// Inline: the filters call it for every sample. Truncating v + 0.5 with
// v's sign, clamped first, rounds the same way without a branch on the
// sign, which audio would mispredict half the time.
inline int16_t doubleToSample(double value) {
    const double v = value * 32767.0;
    if (std::isnan(v)) return 0;
    const double r = std::min(std::max(v + std::copysign(0.5, v), -32768.0), 32767.0);
    return static_cast<int16_t>(static_cast<int32_t>(r));
}

// A length given in samples at 22050 Hz, scaled to another rate:
// trunc(rate / 22050 x samples + 0.5) with the product in single precision.
int32_t scaleToRate(int32_t rate, double samplesAt22050);

// Asks the kernel to map a fresh large block's pages at once, before they
// are written: one call instead of a fault per page. A hint only: nothing
// changes where it is refused.
void prefault(void* block, std::size_t bytes);
