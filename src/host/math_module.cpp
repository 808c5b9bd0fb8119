#include "host/math_module.h"

#include "xelmath.h"

namespace xel::host {

void ForwardDft(double* re, double* im, int width, int height, int planes) {
  (void)XelMathForwardDftD(re, im, re, im, width, height, planes);
}

void InverseDft(double* re, double* im, int width, int height, int planes) {
  (void)XelMathInverseDftD(re, im, re, im, width, height, planes);
}

}  // namespace xel::host
