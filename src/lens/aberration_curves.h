// The lens's lateral colour aberration as two curves of displacement over image height: red, then blue,
// 14000 samples each. Sample i stands for the height i x 21.635 / 4095 mm; a value is how far that
// colour's image lies from the green one there, in millimetres, positive outward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "xel/lens.h"

namespace xel::lens {

inline constexpr size_t kCurveSamples = 14000;
inline constexpr double kCurveHeightMm = 21.635;  // at sample 4095
inline constexpr double kSamplesPerHeight = 4095;

// Red then blue, kCurveSamples each.
struct AberrationCurves {
  double samples[2 * kCurveSamples];
  std::span<double> red() { return {samples, kCurveSamples}; }
  std::span<double> blue() { return {samples + kCurveSamples, kCurveSamples}; }
  std::span<const double> colour(int c) const { return {samples + c * kCurveSamples, kCurveSamples}; }
};
static_assert(sizeof(AberrationCurves) == 224000);

// A polynomial added to the record's curves: red c0 h + c1 h^2 + c2 h^3, blue c3 h + c4 h^2 + c5 h^3,
// h in millimetres.
struct ManufacturingCoefficients {
  double red[3];
  double blue[3];
};

struct LensDebugSettings;

// Fills both curves from the record, then adds the polynomial when one is given and not all zero. Every
// sample is written. A spline record whose knot positions do not strictly increase gives a zero curve.
//
// With developer settings (read here when not given): their polynomial replaces the given one; two curve
// files, when both are named, replace both curves (each colour's pass reads them, so red ends with its
// file alone and blue with its file plus blue's polynomial); and a manufacturing log of each colour's
// curve, polynomial and sum may be written.
void BuildAberrationCurves(const XelLensColorAberrationRecord& record, const ManufacturingCoefficients* coefficients,
                           AberrationCurves& curves);
void BuildAberrationCurves(const XelLensColorAberrationRecord& record, const ManufacturingCoefficients* coefficients,
                           const LensDebugSettings* developer, AberrationCurves& curves);

// Fills the red curve from the first file and the blue one from the second, one number a line; lines that
// do not hold a number give 0, samples past the last line keep their value, a file that does not open is
// skipped.
void ReadCurvePairFiles(const std::filesystem::path& red, const std::filesystem::path& blue, AberrationCurves& curves);

// A knot value of the record in millimetres.
double DecodeKnot(uint16_t value);

}  // namespace xel::lens
