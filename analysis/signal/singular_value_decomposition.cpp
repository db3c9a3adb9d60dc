/*
 * Factors a square or tall matrix into singular values and vectors, all within one constructor.
 * The input is checked, copied and reduced by reflections to a diagonal s and a super-diagonal e,
 * while the reflectors are parked in U and V. These are then multiplied out into real vectors, and
 * a loop drives e to zero with plane rotations. Each rotation of s and e is also applied to U or
 * V, so their product keeps matching the input up to rounding. The stages share these arrays and
 * overwrite each other's contents, so their order is fixed.
 */
#include "analysis/signal/singular_value_decomposition.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/signal/kivex_error.h"

// The statements below keep the operand types of the routine they reproduce:
// products of two Real entries are formed in Real, accumulators, rotations
// and shifts are double, and every store rounds back to Real. Changing a type
// or the order of an operation changes the low bits of stored fingerprints.

namespace {

// Zero-filled storage in one contiguous block, indexed as matrix[row][column] without bounds
// checks. The reduction relies on the zeros: entries of U and V that it does not write must
// already be 0.
template <typename Real> class Matrix {
public:
    Matrix(int rows, int columns)
        : columns_(columns), values_(static_cast<size_t>(rows) * columns, Real(0)) {}
    Real* operator[](int row) { return values_.data() + static_cast<size_t>(row) * columns_; }
    // Handed out by reference so that the constructor can move the finished storage into its
    // members without a copy.
    std::vector<Real>& values() { return values_; }

private:
    int columns_;
    std::vector<Real> values_;
};

} // namespace

// Works on locals and fills the result vectors last; a throw on the way leaves no object behind.
template <typename Real>
SingularValueDecomposition<Real>::SingularValueDecomposition(const Real* values, int rows,
                                                             int columns, int passesPerValue,
                                                             bool leftVectors)
    : m_(rows), n_(columns) {
    using std::abs;
    using std::hypot;
    const int m = rows;
    const int n = columns;
    if (n < 1 || m < n || values == nullptr) {
        throw KivexError("SVD needs at least as many rows as columns (" + std::to_string(m) +
                         " x " + std::to_string(n) + ")");
    }

    // NaN and infinity defeat every convergence test; some would even pass
    // them and hand out vectors of NaN.
    for (size_t index = 0; index < static_cast<size_t>(m) * n; ++index) {
        if (!std::isfinite(values[index]))
            throw KivexError("SVD of a matrix with a value that is not finite");
    }

    // With m >= n enforced above, nu equals n, so U is the thin m x n factor and not a full m x m
    // one.
    const int nu = std::min(m, n);
    std::vector<Real> s(std::min(m + 1, n), Real(0));
    // Without left vectors U has no rows at all, so every access to it has to stay behind wantu.
    Matrix<Real> U(leftVectors ? m : 0, nu);
    Matrix<Real> V(n, n);
    std::vector<Real> e(n, Real(0));
    std::vector<Real> work(m, Real(0));
    // Held by columns: every loop of the reduction runs down a column, so
    // it reads consecutive values instead of one per row.
    int i = 0, j = 0, k = 0;
    // The first index is the matrix column here, the reverse of U and V: A[j][i] is row i, column
    // j.
    Matrix<Real> A(n, m);
    for (i = 0; i < m; i++)
        for (j = 0; j < n; j++)
            A[j][i] = values[static_cast<size_t>(i) * n + j];
    const bool wantu = leftVectors;
    const bool wantv = true;

    // Reduce A to bidiagonal form: the diagonal in s, the super-diagonal in e.
    const int nct = std::min(m - 1, n);
    const int nrt = std::max(0, std::min(n - 2, m));
    for (k = 0; k < std::max(nct, nrt); k++) {
        if (k < nct) {
            // 2-norm of column k without under- or overflow.
            s[k] = 0;
            for (i = k; i < m; i++) {
                s[k] = hypot(s[k], A[k][i]);
            }
            // A column that is already zero gets no reflector; s[k] stays 0 and later steps test
            // for that instead of dividing by it.
            if (s[k] != 0.0) {
                // The norm takes the sign of the leading entry, so the scaled entry is not
                // negative and adding 1 cannot cancel. The column (3, 4) gives s = 5, the
                // reflector (1.6, 0.8) and a stored diagonal of -5.
                if (A[k][k] < 0.0) {
                    s[k] = -s[k];
                }
                for (i = k; i < m; i++) {
                    A[k][i] /= s[k];
                }
                A[k][k] += 1.0;
            }
            s[k] = -s[k];
        }
        for (j = k + 1; j < n; j++) {
            if ((k < nct) && (s[k] != 0.0)) {
                double t = 0;
                for (i = k; i < m; i++) {
                    t += A[k][i] * A[j][i];
                }
                // Applies the reflection to column j. For (3, 4) itself with the reflector (1.6,
                // 0.8), t = -(4.8 + 3.2) / 1.6 = -5, which yields (-5, 0).
                t = -t / A[k][k];
                for (i = k; i < m; i++) {
                    A[j][i] += t * A[k][i];
                }
            }
            // Collects row k for the row reflection below. It must be read after the update of
            // column j, which changes this entry.
            e[j] = A[j][k];
        }
        if (wantu & (k < nct)) {
            for (i = k; i < m; i++) {
                U[i][k] = A[k][i];
            }
        }
        if (k < nrt) {
            e[k] = 0;
            for (i = k + 1; i < n; i++) {
                e[k] = hypot(e[k], e[i]);
            }
            if (e[k] != 0.0) {
                if (e[k + 1] < 0.0) {
                    e[k] = -e[k];
                }
                for (i = k + 1; i < n; i++) {
                    e[i] /= e[k];
                }
                e[k + 1] += 1.0;
            }
            e[k] = -e[k];
            // Applies the row reflection to the remaining columns in two sweeps: work first
            // gathers their sum weighted by e, then each column has its share taken off. This
            // keeps both loops running down columns.
            if ((k + 1 < m) & (e[k] != 0.0)) {
                for (i = k + 1; i < m; i++) {
                    work[i] = 0.0;
                }
                for (j = k + 1; j < n; j++) {
                    for (i = k + 1; i < m; i++) {
                        work[i] += e[j] * A[j][i];
                    }
                }
                for (j = k + 1; j < n; j++) {
                    double t = -e[j] / e[k + 1];
                    for (i = k + 1; i < m; i++) {
                        A[j][i] += t * work[i];
                    }
                }
            }
            if (wantv) {
                for (i = k + 1; i < n; i++) {
                    V[i][k] = e[i];
                }
            }
        }
    }

    // The final bidiagonal matrix of order p.
    int p = std::min(n, m + 1);
    // Only a square matrix gets here: its last column had no reflection, so the remaining corner
    // entry is the last diagonal value as it stands.
    if (nct < n) {
        s[nct] = A[nct][nct];
    }
    if (m < p) {
        s[p - 1] = 0.0;
    }
    // The last super-diagonal entry had no row reflection either and is copied from the reduced
    // matrix. With one column there is none, and the test fails.
    if (nrt + 1 < p) {
        e[nrt] = A[p - 1][nrt];
    }
    e[p - 1] = 0.0;

    if (wantu) {
        for (j = nct; j < nu; j++) {
            for (i = 0; i < m; i++) {
                U[i][j] = 0.0;
            }
            U[j][j] = 1.0;
        }
        // Multiplies the reflectors out from last to first. Column k still holds its reflector
        // until the later columns have been updated with it, and only then becomes a vector.
        for (k = nct - 1; k >= 0; k--) {
            if (s[k] != 0.0) {
                for (j = k + 1; j < nu; j++) {
                    double t = 0;
                    for (i = k; i < m; i++) {
                        t += U[i][k] * U[i][j];
                    }
                    t = -t / U[k][k];
                    for (i = k; i < m; i++) {
                        U[i][j] += t * U[i][k];
                    }
                }
                for (i = k; i < m; i++) {
                    U[i][k] = -U[i][k];
                }
                // Together with the negation this forms column k of the reflection. The reflector
                // (1.6, 0.8) becomes (-0.6, -0.8), and times the diagonal -5 that gives back (3,
                // 4).
                U[k][k] = 1.0 + U[k][k];
                for (i = 0; i < k - 1; i++) {
                    U[i][k] = 0.0;
                }
            } else {
                for (i = 0; i < m; i++) {
                    U[i][k] = 0.0;
                }
                U[k][k] = 1.0;
            }
        }
    }

    if (wantv) {
        // Same backward scheme for V, but the reflector of step k starts at row k + 1, so column k
        // itself ends as a plain unit vector.
        for (k = n - 1; k >= 0; k--) {
            if ((k < nrt) & (e[k] != 0.0)) {
                for (j = k + 1; j < nu; j++) {
                    double t = 0;
                    for (i = k + 1; i < n; i++) {
                        t += V[i][k] * V[i][j];
                    }
                    t = -t / V[k + 1][k];
                    for (i = k + 1; i < n; i++) {
                        V[i][j] += t * V[i][k];
                    }
                }
            }
            for (i = 0; i < n; i++) {
                V[i][k] = 0.0;
            }
            V[k][k] = 1.0;
        }
    }

    // Main iteration for the singular values. The tolerance is the double
    // epsilon also for float matrices, as in the routine reproduced; the pass
    // cap keeps a stalled iteration from running forever.
    const int pp = p - 1;
    const double eps = std::pow(2.0, -52.0);
    // The budget covers the whole run: 12 columns at 75 passes allow 900 in total, so a slow value
    // may use what the others left over.
    const long passLimit = static_cast<long>(std::max(passesPerValue, 1)) * std::max(p, 1);
    long passes = 0;
    while (p > 0) {
        if (++passes > passLimit) throw KivexError("SVD did not converge");
        int kase = 0;

        // kase = 1: s(p) and e[k-1] are negligible and k < p
        // kase = 2: s(k) is negligible and k < p
        // kase = 3: e[k-1] is negligible, k < p, and s(k) ... s(p) are not (QR step)
        // kase = 4: e(p-1) is negligible (convergence)
        for (k = p - 2; k >= -1; k--) {
            if (k == -1) {
                break;
            }
            // An off-diagonal entry counts as zero relative to its two diagonal neighbours: beside
            // 3 and 1 the limit is 4 * 2^-52. If no entry qualifies, k ends at -1 and the block
            // starts at 0.
            if (abs(e[k]) <= eps * (abs(s[k]) + abs(s[k + 1]))) {
                e[k] = 0.0;
                break;
            }
        }
        // The entry just before the last value is zero, so that value stands alone. For p = 1 the
        // scan stops at once with k = -1, which also lands here.
        if (k == p - 2) {
            kase = 4;
        } else {
            int ks;
            // Looks for a negligible diagonal value between the last one and the cut at k.
            // Reaching k means there is none, and an ordinary QR step can run.
            for (ks = p - 1; ks >= k; ks--) {
                if (ks == k) {
                    break;
                }
                double t = (ks != p ? abs(e[ks]) : 0.) + (ks != k + 1 ? abs(e[ks - 1]) : 0.);
                if (abs(s[ks]) <= eps * t) {
                    s[ks] = 0.0;
                    break;
                }
            }
            if (ks == k) {
                kase = 3;
            } else if (ks == p - 1) {
                kase = 1;
            } else {
                kase = 2;
                k = ks;
            }
        }
        // From here k is the first index of the active block, or in case 4 the index of the
        // converged value.
        k++;

        switch (kase) {
        // With a zero at the end of the diagonal, e[p - 2] can be rotated away. Each rotation
        // moves the remainder f one column up until the block's start, and mixes columns j and p -
        // 1 of V.
        case 1: { // deflate negligible s(p)
            double f = e[p - 2];
            e[p - 2] = 0.0;
            for (j = p - 2; j >= k; j--) {
                double t = hypot(static_cast<double>(s[j]), f);
                double cs = s[j] / t;
                double sn = f / t;
                s[j] = t;
                if (j != k) {
                    f = -sn * e[j - 1];
                    e[j - 1] = cs * e[j - 1];
                }
                if (wantv) {
                    for (i = 0; i < n; i++) {
                        t = cs * V[i][j] + sn * V[i][p - 1];
                        V[i][p - 1] = -sn * V[i][j] + cs * V[i][p - 1];
                        V[i][j] = t;
                    }
                }
            }
        } break;

        // The zero sits at index k - 1, just before the block. Rotations of rows push its
        // off-diagonal entry out to the right, so here U changes and V does not.
        case 2: { // split at negligible s(k)
            double f = e[k - 1];
            e[k - 1] = 0.0;
            for (j = k; j < p; j++) {
                double t = hypot(static_cast<double>(s[j]), f);
                double cs = s[j] / t;
                double sn = f / t;
                s[j] = t;
                f = -sn * e[j];
                e[j] = cs * e[j];
                if (wantu) {
                    for (i = 0; i < m; i++) {
                        t = cs * U[i][j] + sn * U[i][k - 1];
                        U[i][k - 1] = -sn * U[i][j] + cs * U[i][k - 1];
                        U[i][j] = t;
                    }
                }
            }
        } break;

        case 3: { // one QR step
            // Scaling by the largest entry keeps the squares below in range. It cannot be 0, since
            // e[p - 2] failed the negligible test to get here.
            double scale =
                std::max(std::max(std::max(std::max(abs(s[p - 1]), abs(s[p - 2])), abs(e[p - 2])),
                                  abs(s[k])),
                         abs(e[k]));
            double sp = s[p - 1] / scale;
            double spm1 = s[p - 2] / scale;
            double epm1 = e[p - 2] / scale;
            double sk = s[k] / scale;
            double ek = e[k] / scale;
            double b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0;
            double c = (sp * epm1) * (sp * epm1);
            double shift = 0.0;
            if ((b != 0.0) || (c != 0.0)) {
                shift = std::sqrt(b * b + c);
                // Giving the root the sign of b avoids cancellation in b + shift. With sp = 0.5,
                // spm1 = 1 and epm1 = 0.5, b = 0.5, c = 0.0625 and shift is about 0.059; sp * sp -
                // shift, about 0.191, is the eigenvalue of the trailing 2 x 2 block nearest sp *
                // sp.
                if (b < 0.0) {
                    shift = -shift;
                }
                shift = c / (b + shift);
            }
            double f = (sk + sp) * (sk - sp) + shift;
            double g = sk * ek;

            // Chase zeros.
            for (j = k; j < p - 1; j++) {
                double t = hypot(f, g);
                double cs = f / t;
                double sn = g / t;
                if (j != k) {
                    e[j - 1] = t;
                }
                // The first rotation of each round acts on columns j and j + 1, hence on V, and
                // leaves an unwanted entry g below the diagonal.
                f = cs * s[j] + sn * e[j];
                e[j] = cs * e[j] - sn * s[j];
                g = sn * s[j + 1];
                s[j + 1] = cs * s[j + 1];
                if (wantv) {
                    for (i = 0; i < n; i++) {
                        t = cs * V[i][j] + sn * V[i][j + 1];
                        V[i][j + 1] = -sn * V[i][j] + cs * V[i][j + 1];
                        V[i][j] = t;
                    }
                }
                // The second rotation acts on rows, hence on U. It removes that entry but creates
                // a new g one place right of the super-diagonal, which the next round takes up.
                t = hypot(f, g);
                cs = f / t;
                sn = g / t;
                s[j] = t;
                f = cs * e[j] + sn * s[j + 1];
                s[j + 1] = -sn * e[j] + cs * s[j + 1];
                g = sn * e[j + 1];
                e[j + 1] = cs * e[j + 1];
                if (wantu && (j < m - 1)) {
                    for (i = 0; i < m; i++) {
                        t = cs * U[i][j] + sn * U[i][j + 1];
                        U[i][j + 1] = -sn * U[i][j] + cs * U[i][j + 1];
                        U[i][j] = t;
                    }
                }
            }
            // The last f is the new off-diagonal entry before s[p - 1]; repeated steps shrink it
            // until case 4 applies.
            e[p - 2] = f;
        } break;

        case 4: { // convergence
            // Make the singular value positive.
            if (s[k] <= 0.0) {
                // Flipping the sign of the value and of its V column together leaves the product
                // unchanged, so U needs no change.
                s[k] = (s[k] < 0.0 ? -s[k] : 0.0);
                if (wantv) {
                    for (i = 0; i <= pp; i++) {
                        V[i][k] = -V[i][k];
                    }
                }
            }
            // Order the singular values.
            while (k < pp) {
                if (s[k] >= s[k + 1]) {
                    break;
                }
                Real t = s[k];
                s[k] = s[k + 1];
                s[k + 1] = t;
                if (wantv && (k < n - 1)) {
                    for (i = 0; i < n; i++) {
                        t = V[i][k + 1];
                        V[i][k + 1] = V[i][k];
                        V[i][k] = t;
                    }
                }
                if (wantu && (k < m - 1)) {
                    for (i = 0; i < m; i++) {
                        t = U[i][k + 1];
                        U[i][k + 1] = U[i][k];
                        U[i][k] = t;
                    }
                }
                k++;
            }
            p--;
        } break;
        }
    }

    u_ = std::move(U.values());
    v_ = std::move(V.values());
    s_ = std::move(s);
}

// The template body is visible only here, so these two instantiations are what other sources link
// against; a further Real type needs its own line here.
template class SingularValueDecomposition<float>;
template class SingularValueDecomposition<double>;
