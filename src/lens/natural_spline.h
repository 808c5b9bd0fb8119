// A natural cubic spline (second derivative 0 at both ends) through points of strictly increasing
// abscissa. Outside the first and last points the cubic of the end interval continues.
#pragma once

#include <span>
#include <vector>

namespace xel::lens {

class NaturalSpline {
 public:
  // An invalid spline (Valid() false) when there are fewer than two points or the abscissas do not
  // strictly increase.
  NaturalSpline(std::span<const double> x, std::span<const double> y);

  bool Valid() const { return !x_.empty(); }
  double operator()(double at) const;

 private:
  std::vector<double> x_, y_, secondDerivative_;
};

}  // namespace xel::lens
