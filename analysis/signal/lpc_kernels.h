#pragma once
// The inner loops of the linear prediction. The direct loops form every sum
// exactly as the plain one-value-at-a-time loop forms it (same operations,
// same order); they only advance several independent sums side by side, on
// AVX2 registers where the processor has them. Outside the plain build the
// envelope, and the lag products of high orders, go through the FFT
// instead: the same values up to rounding.

// Two doubles and four floats handled as one value: element-wise arithmetic,
// each lane rounded exactly as the scalar operation would be.
typedef double Pair __attribute__((vector_size(16)));
typedef float Quad __attribute__((vector_size(16)));

// R[k] = sum over j of x[j] x[j + k] (float products, double sums, j
// ascending) for k = 0..p.
void lpcAutocorrelate(const float* x, int n, double* R, int p);

// out[i] = 1 / |1 - sum a[j-1] e^(-i i j pi / m)| for i < m, from table[k] =
// (cos, sin) of k pi / m for k < 2m: cos and sin sums over j = 1..p in order.
void lpcEnvelope(const float* a, int p, const Pair* table, float* out, int m);
