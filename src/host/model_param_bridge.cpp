/*
 * Packs the arguments of a parameter query into one fixed-layout request and counts only a module
 * answer of 0 as success.
 */
#include "host/model_param_bridge.h"

#include <cstring>

namespace xel::host {

bool GetParamsFromPlugin(ModelParamFunction function, void* record, uint32_t level, double isoIndex, uint32_t value,
                         const uint32_t gains[4], uint32_t setSelector) {
  const ModelParamEntry entry = FindModelParamFunction(function);
  if (entry == nullptr) return false;
  ModelParamRequest request;
  // Clears the reserved bytes and the ISO index that this query does not set.
  std::memset(&request, 0, sizeof(request));
  request.level = level;
  request.setSelector = setSelector == 1 ? 1 : 0;
  std::memcpy(request.gains, gains, sizeof(request.gains));
  if (function == ModelParamFunction::kCnr)
    request.chromaIsoIndex = isoIndex;
  else
    request.lumaIsoIndex = isoIndex;
  request.value = value;
  return entry(&request, record) == 0;
}

}  // namespace xel::host
