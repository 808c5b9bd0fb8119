// The recovery filter of one restoration: designed from the lens data (or, in developer mode, read from
// filter files) and reshaped into the form the recovery applies. Also the preparation of the lens data of
// one shooting condition for the host to keep.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "lens/recovery_design.h"
#include "xel/lens.h"

namespace xel::lens {

struct LensDebugSettings;

// What the designs need of a restoration.
struct FilterCreationInput {
  ShootingCondition condition;
  int32_t amount = 0;  // 1..100, 50 = a gain of 2
  uint32_t isoSpeed = 0;
  RestorationPedestalRule pedestalRule = RestorationPedestalRule::kFixed;  // with the speed, the gain's limit
  double focusReference = 0;
  XelHandle settings = nullptr;
  LensOtfData* otf = nullptr;
  RecoveryLensData* lensData = nullptr;
  std::u16string imageFileName;  // developer mode: names a filter file
  double fNumber = 0;            // as the request gives it, for the filter files
  int32_t subjectDistance = 0;
  const LensDebugSettings* developer = nullptr;  // developer mode: where the filter files lie
};

enum class CreateFilterMode : int32_t {
  kDesign = 0,      // from the lens data
  kFile = 1,        // developer mode: from a filter file, reshaped like a design
  kFileAsItIs = 2,  // developer mode: from a filter file, on its own grid
};

// Fills an empty filter. 2 when the design, the file or the reshaping fails (a kernel without a usable sum
// among them) or the mode is unknown. Nothing cancels a design. Throws std::bad_alloc.
Status CreateRecoveryFilter(const FilterCreationInput& input, CreateFilterMode mode, XelRecoveryFilter& filter);

// Interpolates the condition's coefficients into input.lensData. 2 when that fails.
Status PrepareRecoveryLensData(const FilterCreationInput& input);

// The design gain of a restoration amount: 1 at 1, 2 at 50, maxGain at 100, linear in between.
double AmountToGain(int16_t amount, double maxGain);

}  // namespace xel::lens
