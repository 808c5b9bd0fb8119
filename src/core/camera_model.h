// Camera models. The host reports a camera's maker code (CameraModelId); the library maps it to its own
// model number 1..104 (CameraModelIndex, 0 for an id it does not know) and makes every per-camera choice
// by that number or by the predicates below. Look the index up once per call, never inside a loop.
#pragma once

#include <cstdint>

#include "core/model_lists.h"

namespace xel {

using CameraModelId = uint32_t;

CameraModelIndex GetCameraModelIndex(CameraModelId id);
CameraModelId GetCameraModelId(CameraModelIndex index);

// Predicates over an id. Ids outside the table are false unless the comment says otherwise. The choices
// that circuits and engines make by camera are read from the traits table (core/camera_traits.h), which
// is derived from the same lists.
bool IsModelFamilyA(CameraModelId id);  // unknown ids: when the top bit is set
bool IsFamilyBListedModel(CameraModelId id);
bool IsModelFamilyAOrListed(CameraModelId id);  // unknown ids: when the top bit is set
bool IsFamilyBModelBelow76(CameraModelId id);   // unknown ids: when the top bit is clear
bool IsModelIndex1To13(CameraModelId id);
bool IsCoarseToneFromSecondGuideModel(CameraModelId id);  // models 78, 80 and 86
bool IsDvNrModel(CameraModelId id);                       // noise reduction by plug-in D
bool IsWpNrModel(CameraModelId id);                       // by plug-in W
bool IsMsNrModel(CameraModelId id);                       // by plug-in M
bool IsModelIdSet(CameraModelId id);                      // any non-zero id
bool IsSliderFloorModel(CameraModelId id);
// The lists of core/model_lists.h; each holds the one before it.
bool IsRightShiftGainModel(CameraModelId id);          // the parameter tables' ISO blend shifts right
bool IsNarrowMarginModel(CameraModelId id);            // circuit 11's fine grid with a margin of 80
bool IsTwelveBitLevelFallbackModel(CameraModelId id);  // clipping levels on the 12-bit scale when none is given
bool IsSensorOffsetModel(CameraModelId id);            // the region placed by the sensor-offset property
// The parameter tables' name for IsRightShiftGainModel.
inline bool IsModelInList21(CameraModelId id) { return IsRightShiftGainModel(id); }

// How a camera's white level is capped below its clipping point before development (a column of the
// camera traits): not at all; by the usual caps, lowered by 512; by a lower cap, lowered by 2048; or by
// caps and a lowering that follow the ISO speed.
enum class WhiteLevelCap : uint8_t { kNone, kUsual, kLowered, kByIso };

// Lowers the white level as the camera's cap asks; the four channel levels and the ISO speed choose how
// much.
void AdjustWhiteLevelForModel(uint32_t* level, const int32_t channelLevels[4], int32_t iso, WhiteLevelCap cap);

// Development sliders that some models map onto a range above a floor (the record's fourth word).
void EnableSliderWithFloor(CameraModelId id, const uint32_t* record, uint32_t* enable, double* value,
                           double settingsVersion);
bool MapSliderAboveFloor(CameraModelId id, double value, uint32_t floor, double* out, double settingsVersion);

}  // namespace xel
