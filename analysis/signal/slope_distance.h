#pragma once
// The distance of two spectrum rows over the bins low..high (inclusive,
// inside both rows): the sum of |b[i] - a[i]|, a bin whose slope from the
// bin below has different signs in the two rows weighing mismatchWeight
// times (bin 0 has no slope: it always weighs 1). Each term is the float
// difference times its weight in double; the terms are summed in a fixed
// order, written out: in the plain build one after the other; in the fast
// build the first bin, then groups of four bins (bins 0 and 2 of a group
// into one running sum, 1 and 3 into another), then the two sums, then the
// bins past the last whole group one by one. The fast build's order is the
// one its vectorised loop had, so that its values stay those it gave.
double slopeDistance(const float* a, const float* b, int low, int high, double mismatchWeight);

// threshold > slopeDistance(a, b, low, high, mismatchWeight) / count, for a
// weight of at least 0. Every term is at least 0, so a partial sum never
// exceeds the whole one: the sum stops as soon as a partial sum already
// fails the test. The same answer as the whole sum gives.
bool slopeDistanceBelow(const float* a, const float* b, int low, int high, double mismatchWeight,
                        double threshold, double count);
