// The bridge to the model-parameter module: one request record per query, handed to the module with the
// caller's output record. False when the module is absent, lacks the function or declines; the caller
// then takes its built-in tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/sibling_modules.h"

namespace xel::host {

struct ModelParamRequest {
  uint32_t level;         // the pyramid level of the query
  uint32_t setSelector;   // 1 when the caller's selector is 1, else 0
  uint32_t gains[4];      // white-balance gains R, G1, G2, B; 1024 = 1.0
  double lumaIsoIndex;    // the ISO step of a luminance query, else 0
  double chromaIsoIndex;  // the ISO step of the chroma query, else 0
  uint32_t value;         // the caller's value, passed on
  uint8_t reserved[1028];
};
static_assert(offsetof(ModelParamRequest, gains) == 8 && offsetof(ModelParamRequest, lumaIsoIndex) == 24 &&
              offsetof(ModelParamRequest, chromaIsoIndex) == 32 && offsetof(ModelParamRequest, value) == 40 &&
              offsetof(ModelParamRequest, reserved) == 44 && sizeof(ModelParamRequest) == 1072);

// Asks the module for one parameter record (CNR, YNR1, YNR2 or YNR3 by function).
bool GetParamsFromPlugin(ModelParamFunction function, void* record, uint32_t level, double isoIndex, uint32_t value,
                         const uint32_t gains[4], uint32_t setSelector);

}  // namespace xel::host
