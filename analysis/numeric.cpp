/*
 * Turns doubles into samples and scales lengths to another rate, leaving rounding and range limits
 * to shared helpers.
 */
#include "analysis/numeric.h"

#include <cmath>

int16_t doubleToSample(double value) {
    return roundToInt16(value * 32767.0);
}

int32_t scaleToRate(int32_t rate, double samplesAt22050) {
    const float ratio = static_cast<float>(rate / 22050.0);
    const float product = static_cast<float>(samplesAt22050) * ratio;
    return toInt32(static_cast<double>(product) + 0.5);
}
