// Adjusts a parameter record to the white balance of the image. A table gives each per-colour gain of a
// stage as a reference (green) value and percentages: the ratio triple scales the R and B percentages
// of the reference by the R/G and B/G gains, and the gain triple (chroma and coarsest-level records)
// scales the G percentage of the reference and the R and B percentages of that G value by the raw
// gains. Every result is brought back to a mantissa of at most 4095 by raising its shift word. One
// routine serves every family; a family describes where its words lie with a WbLayout.
#pragma once

#include <cstdint>
#include <optional>

#include "nrparams/records.h"

namespace xel::nrparams {

// The image's white-balance gains, 1024 = 1.0.
struct WbGains {
  int32_t r, g1, g2, b;
};
inline constexpr WbGains kNeutralGains{1024, 1024, 1024, 1024};

struct WbLayout {
  ValueShift reference;                                          // green value, base of every result
  ValueShift ratioR, ratioB;                                     // percentages of the reference, scaled by R/G and B/G
  std::optional<ValueShift> gainR = {}, gainG = {}, gainB = {};  // the gain triple, where the family has one
  std::optional<ValueShift> referenceCopy = {};  // receives the reference, renormalised on its own shift
};

// A mantissa above 4095 is halved and its shift raised until it fits; at shift 7 (or a shift word out
// of range) it becomes 4095.
struct Pair {
  int32_t value;
  uint32_t shift;
};
Pair Renormalise(Pair p);

// trunc((factor(gain) * base) * scale), renormalised at `shift`; factor(k) = k * 0.55 / 1024 + 0.45.
Pair ScaleValueShiftPair(int32_t base, uint32_t shift, int32_t gain, double scale);

// Rewrites the words of `layout` in `record`, computed from the words as they were on entry.
void ApplyWhiteBalance(void* record, const WbLayout& layout, const WbGains& gains);

// The layouts of the three luminance families and of the chroma record.
extern const WbLayout kYnr1WbLayout;
extern const WbLayout kYnr2WbLayout;
extern const WbLayout kYnr3WbLayout;
extern const WbLayout kCnrWbLayout;

}  // namespace xel::nrparams
