#include "analysis/numeric.h"

#include <cmath>

int32_t toInt32(double value) {
    // Written so that NaN fails both comparisons.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return kInvalidInt32;
    return static_cast<int32_t>(value);
}

double roundHalfAway(double value) {
    return value > 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
}

int32_t roundToInt32(double value) {
    return toInt32(roundHalfAway(value));
}

int16_t clampToInt16(int64_t value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<int16_t>(value);
}

int16_t roundToInt16(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = roundHalfAway(value);
    if (rounded >= 32767.0) return 32767;
    if (rounded <= -32768.0) return -32768;
    return static_cast<int16_t>(rounded);
}

int16_t wrapToInt16(int32_t value) {
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xffffu);
    return static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}

int16_t doubleToSample(double value) {
    return roundToInt16(value * 32767.0);
}

int32_t scaleToRate(int32_t rate, double samplesAt22050) {
    const float ratio = static_cast<float>(rate / 22050.0);
    const float product = static_cast<float>(samplesAt22050) * ratio;
    return toInt32(static_cast<double>(product) + 0.5);
}
