#include "foundation/number_conversion.h"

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

namespace {

int16_t clampedInt16(double whole) {
    if (std::isnan(whole)) return 0;
    if (whole >= 32767.0) return 32767;
    if (whole <= -32768.0) return -32768;
    return static_cast<int16_t>(whole);
}

} // namespace

int16_t roundToInt16(double value) {
    return clampedInt16(roundHalfAway(value));
}

int16_t truncToInt16(double value) {
    return clampedInt16(std::trunc(value));
}

int16_t wrapToInt16(int32_t value) {
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xffffu);
    return static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}
