#pragma once

#include <cstddef>
#include <vector>

// Singular value decomposition A = U S V^T of an m x n matrix with m >= n,
// by Householder bidiagonalisation and implicit-shift QR. The arithmetic,
// the mixed float/double intermediates, the order of the singular values
// (decreasing) and the signs of the vectors are those of the TNT/JAMA
// routine that stored fingerprints were made with; unlike it, the QR loop
// has an iteration cap and throws KivexError instead of running forever.
// Storage is owned and deep (no shared copies).
template <typename Real> class SingularValueDecomposition {
public:
    // Main-loop passes allowed per singular value before giving up. A sound
    // matrix needs a handful; a float matrix whose off-diagonal stalls above
    // the double-precision tolerance would loop forever.
    static constexpr int kPassesPerValue = 75;

    // `values` holds the matrix row-major (rows x columns); it is copied.
    // Throws KivexError when rows < columns, columns < 1, a value is not
    // finite, or the iteration needs more than passesPerValue main-loop
    // passes per singular value. Without `leftVectors`, U is not formed
    // (u() must not be called); V and the values are the same.
    SingularValueDecomposition(const Real* values, int rows, int columns,
                               int passesPerValue = kPassesPerValue, bool leftVectors = true);

    int rows() const { return m_; }
    int columns() const { return n_; }
    // Entry (i, j) of V (columns x columns): column j is the right singular
    // vector of the j-th largest singular value.
    Real v(int i, int j) const { return v_[static_cast<std::size_t>(i) * n_ + j]; }
    // Entry (i, j) of U (rows x columns), when it was formed.
    Real u(int i, int j) const { return u_[static_cast<std::size_t>(i) * n_ + j]; }
    // The n singular values, largest first.
    const std::vector<Real>& singularValues() const { return s_; }

private:
    int m_;
    int n_;
    std::vector<Real> u_;
    std::vector<Real> v_;
    std::vector<Real> s_;
};

extern template class SingularValueDecomposition<float>;
extern template class SingularValueDecomposition<double>;
