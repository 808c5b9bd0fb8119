// Every property the library reads, named once with its type and default. Logic names a property by
// these constants, never by its number.
#pragma once

#include "host/settings.h"
#include "xel/properties.h"

namespace xel::host::property {

inline constexpr Property<uint32_t> kCameraModelId{XEL_PROP_CAMERA_MODEL_ID, 0};
inline constexpr Property<uint32_t> kIsoSpeed{XEL_PROP_ISO_SPEED, 0};

// Noise-reduction parameters
inline constexpr Property<uint32_t> kNrAlternateGroup{XEL_PROP_NR_ALTERNATE_GROUP, 0};
inline constexpr Property<uint32_t> kNrTableSet{XEL_PROP_NR_TABLE_SET, 0};
inline constexpr Property<double> kLumaIsoIndex{XEL_PROP_LUMA_ISO_INDEX, 0.0};
inline constexpr Property<double> kLumaIsoIndexFallback{XEL_PROP_LUMA_ISO_INDEX_FALLBACK, 0.0};
inline constexpr Property<double> kSecondIsoIndex{XEL_PROP_SECOND_ISO_INDEX, 0.0};
inline constexpr uint32_t kNrTableSetAlternate = 2;  // the value of kNrTableSet that selects it

}  // namespace xel::host::property
