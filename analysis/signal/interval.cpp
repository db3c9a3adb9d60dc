#include "analysis/signal/interval.h"

#include "analysis/signal/numeric.h"

#include <cmath>

int Interval::LoInt() const {
    return toInt32(lo_);
}

int Interval::HiInt() const {
    return toInt32(hi_);
}

double Interval::Width() const {
    return std::fabs(hi_ - lo_);
}

int Interval::Count() const {
    const int32_t n = toInt32(Width());
    // A span too wide for an int has no count; keep the sentinel rather than
    // overflowing on the +1.
    return n == kInvalidInt32 || n == INT32_MAX ? kInvalidInt32 : n + 1;
}

int Interval::CenterInt() const {
    return toInt32(Center());
}
