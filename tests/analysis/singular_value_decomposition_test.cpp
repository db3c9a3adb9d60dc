/*
 * Checks a singular value decomposition in two ways: bit by bit against the JAMA library, and by
 * the properties its factors must have. makeMatrix builds repeatable row-major matrices whose
 * fills aim at different numeric trouble, and kShapes pairs them with sizes. Each pair runs
 * through both implementations in float and double. The last test covers input that must be
 * refused with a KivexError instead of giving meaningless factors.
 */
#include "analysis/signal/singular_value_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <jama/jama_svd.h>

#include "analysis/signal/kivex_error.h"

namespace {

enum class Fill { Spectral, Signed, RankDeficient, Zero, Tiny, Huge, Diagonal };

// Builds an m x n matrix row by row. The same seed gives the same draws, and one number is drawn
// per element even by fills that ignore it, so a failing shape can be repeated alone with its
// seed.
template <typename Real> std::vector<Real> makeMatrix(int m, int n, Fill fill, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Real> a(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            const double x = unit(rng);
            double v = 0;
            switch (fill) {
            case Fill::Spectral:
                v = x * x * x;
                break; // band maxima: non-negative, skewed
            case Fill::Signed:
                v = 2 * x - 1;
                break;
            case Fill::RankDeficient:
                // Columns 2, 5, 8 and so on repeat the column two to their left, which this row
                // has already filled. With 40 columns 13 are copies, so the rank is at most 27 and
                // the remaining singular values are zero up to rounding.
                v = j % 3 == 2 ? a[i * n + j - 2] : x;
                break;
            case Fill::Zero:
                v = 0;
                break;
            case Fill::Tiny:
                // Squares near 1e-60 vanish in float, so a length computed by plain squaring would
                // come out as zero. The Huge fill does the opposite: 1e60 overflows to infinity.
                v = x * 1e-30;
                break;
            case Fill::Huge:
                v = x * 1e30;
                break;
            case Fill::Diagonal:
                // Already diagonal with distinct values in falling order, 12 down to 1, so there
                // is nothing to eliminate.
                v = i == j ? n - j : 0;
                break;
            }
            a[static_cast<size_t>(i) * n + j] = static_cast<Real>(v);
        }
    }
    return a;
}

// Stricter than ==: it tells 0.0 from -0.0 and accepts a NaN that matches bit for bit. A plain
// comparison would hide a changed sign of zero.
template <typename Real> bool sameBits(Real a, Real b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Shape {
    int m;
    int n;
    Fill fill;
};

// Each shape has m >= n, which the decomposition requires. Square, nearly square and tall sizes
// are mixed, as is the smallest case of 1 x 1.
const Shape kShapes[] = {
    {1, 1, Fill::Spectral}, {3, 3, Fill::Signed},          {40, 40, Fill::Spectral},
    {41, 40, Fill::Signed}, {100, 40, Fill::Spectral},     {645, 40, Fill::Spectral},
    {60, 7, Fill::Signed},  {80, 40, Fill::RankDeficient}, {50, 40, Fill::Zero},
    {50, 10, Fill::Tiny},   {50, 10, Fill::Huge},          {12, 12, Fill::Diagonal},
};

// The routine must reproduce the reference decomposition exactly: stored
// fingerprints depend on its low bits and on the signs of its vectors.
template <typename Real> void expectSameAsReference() {
    unsigned seed = 7;
    for (const Shape& shape : kShapes) {
        const int m = shape.m, n = shape.n;
        // The seed moves on with each shape, from 7 to 18, and restarts for the other number type.
        const std::vector<Real> a = makeMatrix<Real>(m, n, shape.fill, seed++);
        TNT::Array2D<Real> A(m, n);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                A[i][j] = a[static_cast<size_t>(i) * n + j];
        JAMA::SVD<Real> reference(A);
        TNT::Array2D<Real> U, V;
        TNT::Array1D<Real> s;
        reference.getU(U);
        reference.getV(V);
        reference.getSingularValues(s);

        const SingularValueDecomposition<Real> svd(a.data(), m, n);
        int differences = 0;
        for (int i = 0; i < n; ++i) {
            differences += !sameBits(svd.singularValues()[i], s[i]);
            for (int j = 0; j < n; ++j)
                differences += !sameBits(svd.v(i, j), V[i][j]);
        }
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                differences += !sameBits(svd.u(i, j), U[i][j]);
        // Leaving U out changes nothing of V or the values.
        const SingularValueDecomposition<Real> rightOnly(
            a.data(), m, n, SingularValueDecomposition<Real>::kPassesPerValue, false);
        for (int i = 0; i < n; ++i) {
            differences += !sameBits(rightOnly.singularValues()[i], s[i]);
            for (int j = 0; j < n; ++j)
                differences += !sameBits(rightOnly.v(i, j), V[i][j]);
        }
        EXPECT_EQ(differences, 0) << m << " x " << n << " fill " << static_cast<int>(shape.fill);
    }
}

TEST(SingularValueDecomposition, ReproducesReferenceBitForBit) {
    expectSameAsReference<float>();
    expectSameAsReference<double>();
}

// Independent of the reference: the product U * S * V^T must give the matrix back, the values must
// fall and not be negative, and the columns of V must be orthonormal. It would still judge the
// result if the bit comparison were dropped.
TEST(SingularValueDecomposition, FactorsTheMatrix) {
    const int m = 200, n = 40;
    const std::vector<float> a = makeMatrix<float>(m, n, Fill::Spectral, 99);
    const SingularValueDecomposition<float> svd(a.data(), m, n);
    const std::vector<float>& s = svd.singularValues();
    ASSERT_EQ(static_cast<int>(s.size()), n);
    for (int k = 0; k + 1 < n; ++k)
        EXPECT_GE(s[k], s[k + 1]);
    EXPECT_GE(s[n - 1], 0.0f);
    double worst = 0;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (int k = 0; k < n; ++k)
                sum += double(svd.u(i, k)) * s[k] * svd.v(j, k);
            worst = std::max(worst, std::fabs(sum - a[i * n + j]));
        }
    }
    EXPECT_LT(worst, 1e-4);
    for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) {
            double dot = 0;
            for (int i = 0; i < n; ++i)
                dot += double(svd.v(i, p)) * svd.v(i, q);
            EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, 1e-5) << p << "," << q;
        }
    }
}

// Shape errors name the size in the message, and zero columns are refused with the same text
// although 1 >= 0 holds. NaN and infinity are rejected up front, because iteration on them could
// not settle.
TEST(SingularValueDecomposition, RejectsWhatItCannotDecompose) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> values;
        int m, n;
        const char* message;
        // Cases that omit this use the normal cap; the convergence case lowers it to 1 to force
        // the error with an ordinary matrix.
        int passes = SingularValueDecomposition<float>::kPassesPerValue;
    };
    const Case cases[] = {
        {std::vector<float>(6, 1.0f), 2, 3, "SVD needs at least as many rows as columns (2 x 3)"},
        {std::vector<float>(1, 1.0f), 1, 0, "SVD needs at least as many rows as columns (1 x 0)"},
        {{1, 2, nan, 4, 5, 6}, 3, 2, "SVD of a matrix with a value that is not finite"},
        {{1, 2, 3, inf, 5, 6}, 3, 2, "SVD of a matrix with a value that is not finite"},
        // A general matrix needs more than one pass per value: the cap stops it.
        {{1, 2, 3, 4, 5, 6}, 3, 2, "SVD did not converge", 1},
    };
    for (const Case& c : cases) {
        try {
            SingularValueDecomposition<float> svd(c.values.data(), c.m, c.n, c.passes);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const KivexError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), -1);
        }
    }
}

} // namespace
