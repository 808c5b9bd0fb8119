// The chroma noise-reduction parameters of one pyramid level: the model-parameter module is asked first
// and its record taken as it stands; otherwise the camera's group table is expanded at the two whole ISO
// steps around the ISO index and blended, the setup level written into the three curve offsets and the
// strengths white-balanced. Also the white clip level that the built-in development applies to two
// cameras.
#pragma once

#include <cstdint>

#include "nrparams/luma_params.h"
#include "nrparams/model_group.h"
#include "nrparams/records.h"
#include "nrparams/white_balance.h"

namespace xel::nrparams {

// The image a request is for; the same for every level of one image.
struct ChromaRequest {
  int32_t modelIndex = 0;      // CameraModelIndex; 0 and unknown indices take the default group
  double isoIndex = 0.0;       // the chroma ISO step, 0..20 (clamped on the built-in path, NaN as 0)
  uint32_t groupSelector = 0;  // chooses between the two members of group 28
  uint32_t setSelector = 0;    // non-zero reads a group's alternate table set
};

// The record of level 16, 8, 4, 2 or 1. A built-in record carries the setup level in the guide, colour
// and detail curve offsets, white-balanced strengths, pre-smoothing on at full resolution for the
// cameras that need it and a clear extra-set flag. Another level gives a zero record with the setup
// level and a clear flag.
void GetCnrParams(CnrRecord& record, uint32_t level, const ChromaRequest& request, int32_t setupLevel,
                  const WbGains& gains, ModuleQuery module = kModelParamModule);

// The built-in record as the group's table gives it, before the setup level and the white balance: the
// row of the lower whole step, blended with the upper one at a fractional ISO index.
CnrRecord ChromaRecordFromTables(uint32_t level, const ChromaRequest& request);

// The white clip level of the built-in development by ISO speed for the cameras with a clip of their own,
// or -1 for none; a non-zero flag gives -1.
int32_t GetModelWhiteClipLevel(int32_t isoSpeed, const ParameterTableTraits& camera, int32_t flag);

}  // namespace xel::nrparams
