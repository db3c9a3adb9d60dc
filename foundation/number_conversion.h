#pragma once
// Every floating-point to integer conversion goes through these, so NaN and
// out-of-range values have one defined result instead of an undefined cast.

#include <cstdint>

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

// Truncate toward zero and clamp to -32768..32767; NaN gives 0.
int16_t truncToInt16(double value);

// Clamp an integer to -32768..32767.
int16_t clampToInt16(int64_t value);

// Keep the low 16 bits of an integer (two's complement wrap).
int16_t wrapToInt16(int32_t value);
