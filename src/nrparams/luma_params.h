// The luminance parameters of every pyramid level for one image: the model-parameter module is asked
// first and its record taken as it stands; otherwise the camera's group table is expanded at the two
// whole ISO steps around the ISO index and blended. Built-in records get the caller's setup level and
// the white-balance adjustment; the full-resolution record is prepared and white-balanced whatever its
// source.
#pragma once

#include <cstdint>

#include "host/model_param_bridge.h"
#include "nrparams/records.h"
#include "nrparams/white_balance.h"

namespace xel::nrparams {

// What the module is asked through; tests put a stand-in here.
using ModuleQuery = bool (*)(host::ModelParamFunction function, void* record, uint32_t level, double isoIndex,
                             uint32_t value, const uint32_t gains[4], uint32_t setSelector);
inline constexpr ModuleQuery kModelParamModule = host::GetParamsFromPlugin;

// The image a request is for.
struct LumaRequest {
  int32_t modelIndex = 0;      // CameraModelIndex; 0 and unknown indices take the default group
  double isoIndex = 0.0;       // the luminance ISO step, 0..20 (clamped on the built-in path, NaN as 0)
  int32_t isoSpeed = 0;        // ISO speed, read by one group
  uint32_t groupSelector = 0;  // chooses between the two members of group 28
  uint32_t setSelector = 0;    // non-zero reads a group's alternate table set
};

// The full-resolution record before preparation (level 1).
void GetYnr1Params(Ynr1Record& record, uint32_t level, const LumaRequest& request,
                   ModuleQuery module = kModelParamModule);

// The full-resolution record with the setup level written, the weight offset moved with it, the gains
// white-balanced and the extra set F off.
void PrepareYnr1Params(Ynr1Record& record, uint32_t level, const LumaRequest& request, int32_t setupLevel,
                       const WbGains& gains, ModuleQuery module = kModelParamModule);

// The record of a middle level (8, 4, 2), or for level 1 the level block of the prepared full-resolution
// record (words from the extra set F on keep their content).
void GetYnr2Params(Ynr2Record& record, uint32_t level, const LumaRequest& request, int32_t setupLevel,
                   const WbGains& gains, ModuleQuery module = kModelParamModule);

// The record of the coarsest level (16); reserved94 and reserved95 keep their content.
void GetYnr3Params(Ynr3Record& record, uint32_t level, const LumaRequest& request, int32_t setupLevel,
                   const WbGains& gains, ModuleQuery module = kModelParamModule);

// The built-in records as a group's table gives them, before the setup level and the white balance:
// the row of the lower whole step, blended with the upper one at a fractional ISO index.
Ynr1Record FullRecordFromTables(uint32_t level, const LumaRequest& request);
Ynr2Record MidRecordFromTables(uint32_t level, const LumaRequest& request);  // levels 8, 4 and 2
Ynr3Record CoarseRecordFromTables(uint32_t level, const LumaRequest& request);

// The level block that the full-resolution stage reads, laid out as the first 118 words of a
// middle-level record: R, G1 and B passes, edge analysis, blend, gains and mix.
void WriteLevelBlock(const Ynr1Record& full, Ynr2Record& block);

}  // namespace xel::nrparams
