// Camera models. The host reports a camera's maker code (CameraModelId); the library maps it to its own
// model number 1..104 (CameraModelIndex, 0 for an id it does not know) and makes every per-camera choice
// by that number or by the predicates below. Look the index up once per call, never inside a loop.
#pragma once

#include <cstdint>

namespace xel {

using CameraModelId = uint32_t;
using CameraModelIndex = uint32_t;

inline constexpr CameraModelIndex kHighestModelIndex = 104;

CameraModelIndex GetCameraModelIndex(CameraModelId id);
CameraModelId GetCameraModelId(CameraModelIndex index);

// Predicates over an id. Ids outside the table are false unless the comment says otherwise.
bool IsModelFamilyA(CameraModelId id);  // unknown ids: when the top bit is set
bool IsFamilyBListedModel(CameraModelId id);
bool IsModelFamilyAOrListed(CameraModelId id);  // unknown ids: when the top bit is set
bool IsFamilyBModelBelow76(CameraModelId id);   // unknown ids: when the top bit is clear
bool IsModelIndex1To13(CameraModelId id);
bool IsModelIndex78_80_86(CameraModelId id);
bool IsDvNrModel(CameraModelId id);   // noise reduction by plug-in D
bool IsWpNrModel(CameraModelId id);   // by plug-in W
bool IsMsNrModel(CameraModelId id);   // by plug-in M
bool IsModelIdSet(CameraModelId id);  // any non-zero id
bool IsSliderFloorModel(CameraModelId id);
bool IsModelInList21(CameraModelId id);
bool IsModelInList30(CameraModelId id);
bool IsModelInList31(CameraModelId id);
bool IsModelInList60(CameraModelId id);

// Lowers the white level for the models that need headroom below their clipping point; the four channel
// levels and the ISO speed choose how much. Models 65 and 76 onward keep their level.
void AdjustWhiteLevelForModel(uint32_t* level, const int32_t channelLevels[4], int32_t iso, int32_t modelIndex);

// Development sliders that some models map onto a range above a floor (the record's fourth word).
void EnableSliderWithFloor(CameraModelId id, const uint32_t* record, uint32_t* enable, double* value,
                           double settingsVersion);
bool MapSliderAboveFloor(CameraModelId id, double value, uint32_t floor, double* out, double settingsVersion);

}  // namespace xel
