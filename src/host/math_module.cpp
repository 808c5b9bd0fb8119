#include "host/math_module.h"

#include <cstdint>
#include <new>

#include "xelmath.h"

namespace xel::host {
namespace {

// The designs hand the module valid planes only, so a transform it could not run is one that found no
// memory for its rows; going on would use planes left half transformed.
void Ran(uint32_t status) {
  if (status != 0) throw std::bad_alloc();
}

}  // namespace

void ForwardDft(double* re, double* im, int width, int height, int planes) {
  Ran(XelMathForwardDftD(re, im, re, im, width, height, planes));
}

void InverseDft(double* re, double* im, int width, int height, int planes) {
  Ran(XelMathInverseDftD(re, im, re, im, width, height, planes));
}

}  // namespace xel::host
