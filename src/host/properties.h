// Every property the library reads, named once with its type and default. Logic names a property by
// these constants, never by its number.
#pragma once

#include "host/settings.h"
#include "xel/properties.h"

namespace xel::host::property {

inline constexpr Property<uint32_t> kCameraModelId{XEL_PROP_CAMERA_MODEL_ID, 0};
inline constexpr Property<uint32_t> kIsoSpeed{XEL_PROP_ISO_SPEED, 0};

}  // namespace xel::host::property
