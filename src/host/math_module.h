// The Fourier transforms of the math module beside the library, as the lens designs use them: planes of
// doubles, real and imaginary parts apart, transformed in place, origin at (0, 0).
#pragma once

namespace xel::host {

// Forward: the plain sum with exp(-2 pi i ...). Inverse: divided by width x height, so the pair returns
// its input. A transform the module cannot run for lack of memory throws std::bad_alloc.
void ForwardDft(double* re, double* im, int width, int height, int planes);
void InverseDft(double* re, double* im, int width, int height, int planes);

}  // namespace xel::host
