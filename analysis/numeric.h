#pragma once

#include <cstdint>

// Number conversions shared by the analysis classes. Every floating-point to
// integer conversion goes through these, so NaN and out-of-range values have
// one defined result instead of an undefined cast.

// Sentinel for a value that has no int32 representation (NaN, out of range).
constexpr int32_t kInvalidInt32 = INT32_MIN;

// Truncation toward zero; NaN or a result outside int32 gives kInvalidInt32.
int32_t toInt32(double value);

// Round half away from zero, as a double (floor(x + 0.5) for x > 0, else
// ceil(x - 0.5)).
double roundHalfAway(double value);

// roundHalfAway, then toInt32.
int32_t roundToInt32(double value);

// Round half away from zero and clamp to -32768..32767; NaN gives 0.
int16_t roundToInt16(double value);

// Clamp an integer to -32768..32767.
int16_t clampToInt16(int64_t value);

// Keep the low 16 bits of an integer (two's complement wrap).
int16_t wrapToInt16(int32_t value);

// A 16-bit sample as a double in about -1..1 (value / 32767.0).
inline double sampleToDouble(int16_t sample) {
    return sample / 32767.0;
}

// A double in about -1..1 back to a 16-bit sample (x 32767.0, rounded half
// away from zero, clamped).
int16_t doubleToSample(double value);

// A length given in samples at 22050 Hz, scaled to another rate:
// trunc(rate / 22050 x samples + 0.5) with the product in single precision.
int32_t scaleToRate(int32_t rate, double samplesAt22050);
