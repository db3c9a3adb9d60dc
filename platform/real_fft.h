#pragma once

// Real forward FFT, the stand-in for the desktop platform's vector DSP real
// transform. A setup is made once per size (on first request, under a lock)
// and reused for the life of the process; transforms with one setup may run
// on several threads at once.

struct RealFFTSetup;

// The shared setup for n-point transforms, n >= 1 (the analysis uses powers
// of two). Null for n < 1 or when no plan can be made. Owned by the cache:
// callers never free it.
const RealFFTSetup* realFFTSetup(int n);

// Number of points of a setup.
int realFFTSize(const RealFFTSetup* setup);

// The unscaled real DFT X[k] = sum x[j] e^(-2 pi i k j / n) of input[0..n-1]
// into output[0..n-1] in half-complex order: output[0] = X[0],
// output[k] = Re X[k] and output[n - k] = Im X[k] for 0 < k < n/2, and for
// even n output[n/2] = X[n/2]. No factor is applied. input and output must
// not overlap; input is left unchanged. Any alignment is accepted. The plan
// is chosen without timing, so one machine gives the same bits every run.
void realFFTForward(const RealFFTSetup* setup, const double* input, double* output);

// The calling thread's input array for transforms with `setup`: n values,
// aligned as the plan wants, so a caller can write its samples straight in
// instead of handing over a copy. Null without a setup or memory. Valid until
// the thread's next request for a larger size; realFFTForward on the same
// thread overwrites it.
double* realFFTInput(const RealFFTSetup* setup);

// The unscaled DFT of the calling thread's input array (realFFTInput) as
// n/2 + 1 complex values X[0..n/2], interleaved real and imaginary parts,
// valid until the thread's next transform. The input array's contents are
// lost. Null without a setup or memory.
const double* realFFTForwardInput(const RealFFTSetup* setup);

// The same transform in single precision, for spectra that are stored as
// floats anyway: half the work per point, results within float rounding of
// the double transform's. Setups are made, shared and kept as above.
struct RealFFTFloatSetup;

// The shared single-precision setup for n-point transforms, n >= 1; null
// for n < 1 or when no plan can be made.
const RealFFTFloatSetup* realFFTFloatSetup(int n);

// The calling thread's aligned input array of n floats for `setup`, as
// realFFTInput; null without a setup or memory.
float* realFFTFloatInput(const RealFFTFloatSetup* setup);

// The unscaled DFT of the calling thread's float input array as n/2 + 1
// interleaved complex values, as realFFTForwardInput.
const float* realFFTFloatForwardInput(const RealFFTFloatSetup* setup);
