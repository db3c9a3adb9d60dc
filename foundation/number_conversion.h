#pragma once
// Every floating-point to integer conversion goes through these, so NaN and
// out-of-range values have one defined result instead of an undefined cast.
// They are inline: the analysis converts every sample through them.

#include <cmath>
#include <cstdint>

// Sentinel for a value that has no int32 representation (NaN, out of range).
constexpr int32_t kInvalidInt32 = INT32_MIN;

// Truncation toward zero; NaN or a result outside int32 gives kInvalidInt32.
inline int32_t toInt32(double value) {
    // Written so that NaN fails both comparisons.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return kInvalidInt32;
    return static_cast<int32_t>(value);
}

// Round half away from zero, as a double (floor(x + 0.5) for x > 0, else
// ceil(x - 0.5)).
inline double roundHalfAway(double value) {
    return value > 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
}

namespace number_conversion_detail {

// roundHalfAway as a whole number for |value| below 2^30, without a call to
// floor or ceil: floor equals truncation above 0 and ceil below it, so the
// same sum (value + 0.5 or value - 0.5) truncated gives the same number.
inline int32_t roundedSmall(double value) {
    return static_cast<int32_t>(value > 0 ? value + 0.5 : value - 0.5);
}

constexpr double kSmall = 1073741824.0; // 2^30

} // namespace number_conversion_detail

// roundHalfAway, then toInt32.
inline int32_t roundToInt32(double value) {
    if (value > -number_conversion_detail::kSmall && value < number_conversion_detail::kSmall)
        return number_conversion_detail::roundedSmall(value);
    return toInt32(roundHalfAway(value));
}

namespace number_conversion_detail {

// A whole number clamped to -32768..32767; NaN gives 0.
inline int16_t clampedInt16(double whole) {
    if (std::isnan(whole)) return 0;
    if (whole >= 32767.0) return 32767;
    if (whole <= -32768.0) return -32768;
    return static_cast<int16_t>(whole);
}

} // namespace number_conversion_detail

// Round half away from zero and clamp to -32768..32767; NaN gives 0.
inline int16_t roundToInt16(double value) {
    if (value > -65536.0 && value < 65536.0) {
        const int32_t whole = number_conversion_detail::roundedSmall(value);
        return static_cast<int16_t>(whole > 32767 ? 32767 : whole < -32768 ? -32768 : whole);
    }
    return number_conversion_detail::clampedInt16(roundHalfAway(value));
}

// Truncate toward zero and clamp to -32768..32767; NaN gives 0.
inline int16_t truncToInt16(double value) {
    return number_conversion_detail::clampedInt16(std::trunc(value));
}

// Clamp an integer to -32768..32767.
inline int16_t clampToInt16(int64_t value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<int16_t>(value);
}

// Clamp an integer to the int32 range.
inline int32_t clampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Keep the low 16 bits of an integer (two's complement wrap).
inline int16_t wrapToInt16(int32_t value) {
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xffffu);
    return static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}
