#pragma once

#include <cstdint>

// A closed numeric range. The ends are kept as given: nothing orders them, so
// lo may exceed hi; only Width and Count take the absolute difference. Every
// comparison with a NaN end or argument is false.
class Interval {
public:
    constexpr Interval() = default;
    // Int and float ends convert exactly, so one pair of doubles serves them
    // all (and mixed argument types stay unambiguous).
    constexpr Interval(double lo, double hi) : lo_(lo), hi_(hi) {}
    constexpr explicit Interval(double v) : lo_(v), hi_(v) {}
    Interval(const Interval&) = default;
    Interval& operator=(const Interval&) = default;

    void Set(double lo, double hi) {
        lo_ = lo;
        hi_ = hi;
    }

    double Lo() const { return lo_; }
    double Hi() const { return hi_; }
    // Truncated toward zero; NaN or out of int range gives INT32_MIN.
    int LoInt() const;
    int HiInt() const;

    double Width() const;
    // Integer positions of an int range: |hi - lo| truncated, plus 1.
    int Count() const;
    double Center() const { return (lo_ + hi_) * 0.5; }
    int CenterInt() const;

    bool ContainsZero() const { return lo_ <= 0 && hi_ >= 0; }
    bool IsPositive() const { return lo_ >= 0 && hi_ > 0; }
    bool IsNegative() const { return lo_ < 0 && hi_ <= 0; }
    bool Contains(double x) const { return lo_ <= x && x <= hi_; }
    bool Contains(int x) const { return Contains(static_cast<double>(x)); }
    bool Contains(const Interval& o) const { return o.lo_ >= lo_ && o.hi_ <= hi_; }
    // True when an end of o lies inside this interval; an o that strictly
    // encloses this one does not overlap it.
    bool Overlaps(const Interval& o) const { return Contains(o.lo_) || Contains(o.hi_); }

    bool operator==(const Interval& o) const { return lo_ == o.lo_ && hi_ == o.hi_; }
    bool operator!=(const Interval& o) const { return !(*this == o); }

    // Widens the range to take x: lo moves down, or else hi moves up.
    void Include(double x) {
        if (lo_ > x)
            lo_ = x;
        else if (x > hi_)
            hi_ = x;
    }
    void Include(int x) { Include(static_cast<double>(x)); }

private:
    double lo_ = 0.0;
    double hi_ = 0.0;
};

inline constexpr Interval Int16Range(-32768, 32767);
inline constexpr Interval PositiveInt16Range(1, 32767);
inline constexpr Interval NonNegativeInt16Range(0, 32767);
inline constexpr Interval ZeroRange(0, 0);
