/*
 * Turns a host's camera id into a model number by searching a table, then answers per-camera
 * questions by testing that number against model lists or index ranges. Nothing is cached, so a
 * predicate built on others searches the table again for each of them. The white level is lowered
 * by a cap rule the caller has already chosen, while the slider mapping decides from the id
 * itself.
 */
#include "core/camera_model.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"
#include "core/integration_placeholders.h"

namespace xel {
namespace {

namespace list = model_list;

constexpr CameraModelId kTopBit = 0x80000000u;

bool IsKnown(CameraModelIndex index) { return index != 0; }

}  // namespace

CameraModelIndex GetCameraModelIndex(CameraModelId id) {
  for (const auto& entry : kModelIdIndexTable)
    if (entry.id == id) return entry.index;
  return 0;
}

CameraModelId GetCameraModelId(CameraModelIndex index) {
  if (index == 0) return 0;
  for (const auto& entry : kModelIdIndexTable)
    if (entry.index == index) return entry.id;
  return 0;
}

bool IsModelFamilyA(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  return IsKnown(index) ? list::kFamilyA.Has(index) : (id & kTopBit) != 0;
}

// Index 0 reaches the list unchecked, so an unknown id gives false only while the list does not
// hold 0.
bool IsFamilyBListedModel(CameraModelId id) { return list::kFamilyBListed.Has(GetCameraModelIndex(id)); }

bool IsModelFamilyAOrListed(CameraModelId id) { return IsModelFamilyA(id) || IsFamilyBListedModel(id); }

bool IsFamilyBModelBelow76(CameraModelId id) { return !IsModelFamilyA(id) && (GetCameraModelIndex(id) < 76); }

bool IsModelIndex1To13(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  return index >= 1 && index <= 13;
}

bool IsCoarseToneFromSecondGuideModel(CameraModelId id) {
  return list::kCoarseToneFromSecondGuide.Has(GetCameraModelIndex(id));
}

bool IsDvNrModel(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  return IsKnown(index) && IsModelFamilyA(id) && index >= 100 && index != 101 && index != 104;
}

bool IsWpNrModel(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  // Plug-in D is ruled out first, so the three noise reduction predicates never overlap. In family
  // A, 101 and 104 fail D's test and land here. RoadOf in camera_traits.cpp repeats these ranges
  // and must change with them.
  if (!IsKnown(index) || IsDvNrModel(id)) return false;
  return index >= (IsModelFamilyA(id) ? 91u : 90u);
}

bool IsMsNrModel(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  if (!IsKnown(index) || IsWpNrModel(id) || IsDvNrModel(id)) return false;
  // With W and D excluded, this leaves 81 to 87 and 90 in family A, and 76 to 89 outside it.
  return IsModelFamilyA(id) ? (index >= 81 && index <= 87) || index >= 90 : index >= 76;
}

bool IsModelIdSet(CameraModelId id) { return id != 0; }

bool IsSliderFloorModel(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  return IsKnown(index) && index >= 92 && !IsModelFamilyAOrListed(id);
}

bool IsRightShiftGainModel(CameraModelId id) { return list::kRightShiftGain.Has(GetCameraModelIndex(id)); }
bool IsNarrowMarginModel(CameraModelId id) { return list::kNarrowMargin.Has(GetCameraModelIndex(id)); }
bool IsTwelveBitLevelFallbackModel(CameraModelId id) {
  return list::kTwelveBitLevelFallback.Has(GetCameraModelIndex(id));
}
bool IsSensorOffsetModel(CameraModelId id) { return list::kSensorOffset.Has(GetCameraModelIndex(id)); }

void AdjustWhiteLevelForModel(uint32_t* level, const int32_t channelLevels[4], int32_t iso, WhiteLevelCap cap) {
  if (cap == WhiteLevelCap::kNone) return;
  const uint32_t original = *level;
  // The caps and offsets are written for a full scale of 16383 and shrink with the level: at 4095
  // an offset of 512 becomes 127.
  const double scale = original / 16383.0;
  const int32_t lowest = *std::min_element(channelLevels, channelLevels + 4);
  // The channel levels are host words: the cap is worked out in wrapping 32-bit arithmetic.
  const int64_t capA = std::clamp<int32_t>(WrapMul(WrapAdd(lowest, 384), 16), 13926, 16383);
  int64_t capB = 16383, offset = 512;
  if (cap == WhiteLevelCap::kByIso) {
    if (iso >= 8000) {
      capB = 13120, offset = 2048;
    } else if (iso >= 1000) {
      capB = 13760, offset = 2048;
    } else {
      capB = 13120, offset = 512;
    }
  } else if (cap == WhiteLevelCap::kLowered) {
    capB = 14950, offset = 2048;
  }
  // The lowest cap wins. For level 16383, lowest channel level 512 and kUsual, capA is (512 + 384)
  // * 16 = 14336, and the result is 14336 - 512 = 13824.
  const int64_t capped = std::min<int64_t>({int64_t{original}, static_cast<int64_t>(std::trunc(capA * scale)),
                                            static_cast<int64_t>(std::trunc(capB * scale))});
  *level = static_cast<uint32_t>(capped - static_cast<int64_t>(std::trunc(offset * scale)));
}

// Writes *out in every case; the result tells whether the value was mapped. With floor 20, a value
// of 100 gives 80 before settings version 6.1 and 100 from it on.
bool MapSliderAboveFloor(CameraModelId id, double value, uint32_t floor, double* out, double settingsVersion) {
  const bool mapped = IsSliderFloorModel(id);
  if (!mapped) {
    *out = value;
  } else if (settingsVersion < 6.1) {
    *out = (80.0 - floor) / 100.0 * value + floor;
  } else {
    *out = value > 100.0 ? value : (100.0 - floor) / 100.0 * value + floor;
  }
  return mapped;
}

// Maps *value in place, so call it once per value: with floor 20 and version 6.1, 0 becomes 20,
// and a second call would make it 36.
void EnableSliderWithFloor(CameraModelId id, const uint32_t* record, uint32_t* enable, double* value,
                           double settingsVersion) {
  if (!IsSliderFloorModel(id)) return;
  // A slider that is off counts as 0, which the mapping turns into the floor.
  if (*enable == 0) *value = 0.0;
  MapSliderAboveFloor(id, *value, record[3], value, settingsVersion);
  *enable = 1;
}

}  // namespace xel
