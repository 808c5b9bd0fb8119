// The blend of two built-in table rows at a fractional ISO step, shared by every parameter family. A
// family lists the words it blends: plain words, and gains (a mantissa with its shift word), whose upper
// mantissa is first brought to the lower row's shift. The lower row's shift words stay.
//
// Each blended word is upper * (x - lower step) + lower * (upper step - x), both products and their sum
// in double precision and truncated toward zero. A word that is equal in both rows, after alignment,
// stays as it is: the products can sum to just below a whole number, and truncating that would lower an
// index shift (doubling a curve's index) between two rows that agree.
#pragma once

#include <cstdint>
#include <span>

#include "core/camera_traits.h"
#include "nrparams/records.h"

namespace xel::nrparams {

// How the upper row's mantissa is brought to the lower row's shift. For most cameras a larger shift is
// a larger gain and the alignment keeps the gain; the listed models align the other way (a larger
// shift counts as a smaller gain), which their tuning was made with and is kept.
enum class ShiftAlignment { kLargerShiftIsLarger, kLargerShiftIsSmaller };
constexpr ShiftAlignment AlignmentOf(const ParameterTableTraits& tables) {
  return tables.rightShiftGainBlend ? ShiftAlignment::kLargerShiftIsSmaller : ShiftAlignment::kLargerShiftIsLarger;
}

// A blended word: its byte offset and, for a gain, the byte offset of its shift word.
struct BlendWord {
  uint16_t value;
  int16_t shift;  // -1 for a plain word
  static constexpr BlendWord Plain(size_t value) { return {static_cast<uint16_t>(value), -1}; }
  static constexpr BlendWord Gain(size_t value, size_t shift) {
    return {static_cast<uint16_t>(value), static_cast<int16_t>(shift)};
  }
};

// The two whole steps around an ISO index and the weights of their rows.
struct IsoSteps {
  int32_t lower;
  int32_t upper;
  double lowerWeight;  // upper - x
  double upperWeight;  // x - lower
  bool whole() const { return lower == upper; }
};
IsoSteps StepsAround(double isoIndex);

// Blends `words` of `lower` (the lower row, in place) with `upper`.
void BlendRows(void* lower, const void* upper, const IsoSteps& steps, std::span<const BlendWord> words,
               ShiftAlignment alignment);

// The ISO index of every built-in path: within 0..20, NaN as 0.
double ClampIsoIndex(double isoIndex);

}  // namespace xel::nrparams
