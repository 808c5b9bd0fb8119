/*
 * Builds the chroma noise-reduction record for one pyramid level. GetCnrParams asks the module
 * first, and an answer ends the call there, so no later step touches that record. Otherwise
 * ChromaRecordFromTables expands the camera's table at one or two whole ISO steps and blends them,
 * and GetCnrParams lays the setup level, white balance and pre-smoothing over the result. The
 * white clip lookup is independent of that path.
 */
#include "nrparams/chroma_params.h"

#include <array>

#include "nrparams/chroma_tables.h"
#include "nrparams/iso_blend.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {

namespace {

#define XEL_GAIN(value, shift) BlendWord::Gain(offsetof(CnrRecord, value), offsetof(CnrRecord, shift))
// The words blended between two ISO steps: the sigma filter's strengths and the detail thresholds at
// every level, then the detail gains, which the coarsest level does not blend.
constexpr std::array kCnrBlend{
    XEL_GAIN(horizontalStrength[0], horizontalShift[0]),
    XEL_GAIN(horizontalStrength[1], horizontalShift[1]),
    XEL_GAIN(horizontalStrength[2], horizontalShift[2]),
    XEL_GAIN(verticalStrength[0], verticalShift[0]),
    XEL_GAIN(verticalStrength[1], verticalShift[1]),
    XEL_GAIN(verticalStrength[2], verticalShift[2]),
    XEL_GAIN(detailThreshold[0].value, detailThresholdShift[0]),
    XEL_GAIN(detailThreshold[1].value, detailThresholdShift[1]),
    XEL_GAIN(detailThreshold[2].value, detailThresholdShift[2]),
    XEL_GAIN(detailThreshold[3].value, detailThresholdShift[3]),
    XEL_GAIN(rgDetailGain[0], rgDetailShift[0]),
    XEL_GAIN(rgDetailGain[1], rgDetailShift[1]),
    XEL_GAIN(bgDetailGain[0], bgDetailShift[0]),
    XEL_GAIN(bgDetailGain[1], bgDetailShift[1]),
};
#undef XEL_GAIN
// Counts three horizontal strengths, three vertical strengths and four thresholds. The count cuts
// a prefix of kCnrBlend, so the detail gains must stay last in it.
constexpr size_t kCoarsestBlendCount = 10;

constexpr uint32_t kFullLevel = 1;
constexpr uint32_t kCoarsestLevel = 16;

}  // namespace

CnrRecord ChromaRecordFromTables(uint32_t level, const ChromaRequest& request) {
  const ChromaTable& table = ChromaTableOf(resolve(request.modelIndex, request.groupSelector, request.setSelector));
  const IsoSteps steps = StepsAround(ClampIsoIndex(request.isoIndex));
  CnrRecord record = expand(table, level, steps.lower);
  // At a fractional index such as 4.5 the record starts as step 4's row and step 5's is blended
  // in; words outside kCnrBlend keep step 4's value.
  if (!steps.whole() && IsChromaLevel(level)) {
    const CnrRecord upper = expand(table, level, steps.upper);
    const size_t count = level == kCoarsestLevel ? kCoarsestBlendCount : kCnrBlend.size();
    BlendRows(&record, &upper, steps, std::span(kCnrBlend.data(), count),
              AlignmentOf(TableTraitsOf(request.modelIndex)));
  }
  return record;
}

void GetCnrParams(CnrRecord& record, uint32_t level, const ChromaRequest& request, int32_t setupLevel,
                  const WbGains& gains, ModuleQuery module) {
  const uint32_t gainWords[4] = {uint32_t(gains.r), uint32_t(gains.g1), uint32_t(gains.g2), uint32_t(gains.b)};
  if (module(host::ModelParamFunction::kCnr, &record, level, request.isoIndex, uint32_t(setupLevel), gainWords,
             request.setSelector))
    return;
  // This assignment replaces the whole record, so the overlays below have to come after it.
  record = ChromaRecordFromTables(level, request);
  record.guideCurveOffset = record.colourCurveOffset = record.detailCurveOffset = setupLevel;
  ApplyWhiteBalance(&record, kCnrWbLayout, gains);
  // Some cameras pre-smooth the Bayer planes at full resolution whatever their table holds.
  if (level == kFullLevel && TableTraitsOf(request.modelIndex).preSmoothedFullLevel) record.preSmoothOn = 1;
  record.extSetEFlag = 0;
}

int32_t GetModelWhiteClipLevel(int32_t isoSpeed, const ParameterTableTraits& camera, int32_t flag) {
  if (flag != 0 || !camera.ownWhiteClip) return -1;
  // The middle band clips higher; the highest speeds return to the lower level.
  constexpr int32_t kLowerClip = 13120, kMiddleClip = 13760;
  // Tested first because 8000 also passes the test for 1000: 7999 gives 13760, 8000 gives 13120,
  // and 999 gives 13120.
  if (isoSpeed >= 8000) return kLowerClip;
  return isoSpeed >= 1000 ? kMiddleClip : kLowerClip;
}

}  // namespace xel::nrparams
