/*
 * Splits an ISO index into two neighbouring steps with weights, and folds the upper row into the
 * lower one word by word. Callers clamp the index first, since StepsAround does not limit it.
 */
#include "nrparams/iso_blend.h"

#include <cmath>

#include "core/fixed_point.h"
#include "nrparams/series.h"

namespace xel::nrparams {

IsoSteps StepsAround(double isoIndex) {
  IsoSteps s;
  s.lower = TruncateToInt32(std::floor(isoIndex));
  s.upper = TruncateToInt32(std::ceil(isoIndex));
  // Index 12.25 gives steps 12 and 13 with weights 0.75 and 0.25; a whole index gives two zero
  // weights.
  s.lowerWeight = static_cast<double>(s.upper) - isoIndex;
  s.upperWeight = isoIndex - static_cast<double>(s.lower);
  return s;
}

double ClampIsoIndex(double isoIndex) {
  // NaN fails both comparisons below and would otherwise pass through.
  if (std::isnan(isoIndex)) return 0.0;
  return isoIndex < 0.0 ? 0.0 : isoIndex > kTopStep ? double{kTopStep} : isoIndex;
}

namespace {

// The upper mantissa expressed at the lower row's shift; only the low five bits of a distance count.
int32_t Align(int32_t mantissa, int32_t lowerShift, int32_t upperShift, ShiftAlignment alignment) {
  const bool lowerIsLarger = lowerShift >= upperShift;
  const int32_t distance = static_cast<int32_t>(
      static_cast<uint32_t>(lowerIsLarger ? lowerShift - upperShift : upperShift - lowerShift) & 31u);
  // With lower shift 3, upper shift 5 and mantissa 100, the larger-is-larger rule shifts left by 2
  // to 400; the other rule shifts right to 25.
  const bool shiftLeft = (alignment == ShiftAlignment::kLargerShiftIsLarger) != lowerIsLarger;
  return shiftLeft ? WrapShiftLeft(mantissa, distance) : ShiftRight(mantissa, distance);
}

}  // namespace

void BlendRows(void* lower, const void* upper, const IsoSteps& steps, std::span<const BlendWord> words,
               ShiftAlignment alignment) {
  for (const BlendWord& w : words) {
    const int32_t low = WordAt(lower, w.value);
    int32_t high = WordAt(upper, w.value);
    if (w.shift >= 0) high = Align(high, WordAt(lower, size_t(w.shift)), WordAt(upper, size_t(w.shift)), alignment);
    if (high == low) continue;
    const double a = static_cast<double>(high) * steps.upperWeight;
    const double b = static_cast<double>(low) * steps.lowerWeight;
    SetWordAt(lower, w.value, TruncateToInt32(a + b));
  }
}

}  // namespace xel::nrparams
