#pragma once

#include <cstdint>

// The spectral measures are operations of FFTObj (analysis/fft_obj.h); this
// file holds the state they share.

// Process-wide density accumulators: every FFTObj::FindDensityChange with a
// non-zero stop level whose mean density reaches the stop level adds the sum
// of the window densities that made that mean and their number. The
// Saturation stage clears and reads them. One density search at a time.
extern double densityAccumulatorSum;
extern int32_t densityAccumulatorCount;
