// Every property the library reads, named once with its type and default. Logic names a property by
// these constants, never by its number.
#pragma once

#include <array>

#include "host/settings.h"
#include "xel/properties.h"

namespace xel::host::property {

inline constexpr Property<uint32_t> kCameraModelId{XEL_PROP_CAMERA_MODEL_ID, 0};
inline constexpr Property<uint32_t> kIsoSpeed{XEL_PROP_ISO_SPEED, 0};

// Detail enhancement (circuits 44 and 45). The parameter block, the level map and the matrix record are
// read whole with ReadBytes.
inline constexpr Property<double> kExposureValue{XEL_PROP_EXPOSURE_VALUE, 0.0};
inline constexpr Property<std::array<double, 2>> kSensorPosition{XEL_PROP_SENSOR_POSITION, {0.0, 0.0}};
inline constexpr Property<std::array<double, 2>> kOpticalCentre{XEL_PROP_OPTICAL_CENTRE, {0.0, 0.0}};
inline constexpr Property<uint32_t> kDetailMode{XEL_PROP_DETAIL_MODE, 0};
inline constexpr Property<uint32_t> kDetailTableCoring{XEL_PROP_DETAIL_TABLE_CORING, 0};
inline constexpr Property<uint32_t> kDetailTableCoring2{XEL_PROP_DETAIL_TABLE_CORING_2, 0};
inline constexpr Property<uint32_t> kDetailOff{XEL_PROP_DETAIL_OFF, 0};
inline constexpr Property<uint32_t> kDetailOn{XEL_PROP_DETAIL_ON, 0};
inline constexpr Property<uint32_t> kYccMatrixChoice{XEL_PROP_YCC_MATRIX_CHOICE, 0};
inline constexpr Property<uint32_t> kRaisedLuma{XEL_PROP_RAISED_LUMA, 0};
inline constexpr Property<uint32_t> kRaisedLuma2{XEL_PROP_RAISED_LUMA_2, 0};

}  // namespace xel::host::property
