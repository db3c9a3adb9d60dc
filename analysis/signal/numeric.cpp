#include "analysis/signal/numeric.h"

#include <cmath>

int32_t scaleToRate(int32_t rate, double samplesAt22050) {
    const float ratio = static_cast<float>(rate / 22050.0);
    const float product = static_cast<float>(samplesAt22050) * ratio;
    return toInt32(static_cast<double>(product) + 0.5);
}
