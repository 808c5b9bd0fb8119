/*
 * Produces one record per call, with no state kept between calls. The getters offer the record to
 * the module callback first and turn to the tables when it returns false. The table path expands
 * the row at the lower ISO step, expands the upper row at a fractional index, and blends it into
 * the first through one of the word lists below. Setup level and white balance follow the blend,
 * so the tables stay independent of the image. The middle-level getter treats level 1 apart: it
 * runs the full-resolution path on a temporary record and repacks the result.
 */
#include "nrparams/luma_params.h"

#include <array>
#include <cstring>

#include "core/fixed_point.h"
#include "nrparams/iso_blend.h"
#include "nrparams/luma_tables_coarse.h"
#include "nrparams/luma_tables_full.h"
#include "nrparams/luma_tables_mid.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {

namespace {

// The words each family blends between two ISO steps.
constexpr std::array kYnr1Blend{
    BlendWord::Plain(offsetof(Ynr1Record, planeR.indexShift)),
    BlendWord::Plain(offsetof(Ynr1Record, planeG1.indexShift)),
    BlendWord::Plain(offsetof(Ynr1Record, planeG2.indexShift)),
    BlendWord::Plain(offsetof(Ynr1Record, planeB.indexShift)),
    BlendWord::Plain(offsetof(Ynr1Record, blend[1].indexShift)),
    BlendWord::Gain(offsetof(Ynr1Record, gainR), offsetof(Ynr1Record, planeR.gainShift)),
    BlendWord::Gain(offsetof(Ynr1Record, gainG1), offsetof(Ynr1Record, planeG1.gainShift)),
    BlendWord::Gain(offsetof(Ynr1Record, gainG2), offsetof(Ynr1Record, planeG2.gainShift)),
    BlendWord::Gain(offsetof(Ynr1Record, gainB), offsetof(Ynr1Record, planeB.gainShift)),
    BlendWord::Gain(offsetof(Ynr1Record, edgeGain), offsetof(Ynr1Record, edge.gainShift)),
    BlendWord::Gain(offsetof(Ynr1Record, blendGain[1]), offsetof(Ynr1Record, blend[1].gainShift)),
    BlendWord::Plain(offsetof(Ynr1Record, weight.indexShift)),
    BlendWord::Gain(offsetof(Ynr1Record, weightGain), offsetof(Ynr1Record, weight.gainShift)),
    BlendWord::Plain(offsetof(Ynr1Record, ci.p2)),
};
// Some cameras also blend the weight offset.
constexpr BlendWord kYnr1WeightOffset = BlendWord::Plain(offsetof(Ynr1Record, weight.offset));

// Words not listed keep the lower step's value. Shift words appear only as the second argument of
// a gain, never as a blended value, so the lower row's shifts hold still while the gains are
// aligned to them.
constexpr std::array kYnr2Blend{
    BlendWord::Gain(offsetof(Ynr2Record, gainR), offsetof(Ynr2Record, curveR.gainShift)),
    BlendWord::Gain(offsetof(Ynr2Record, gainG), offsetof(Ynr2Record, curveG.gainShift)),
    BlendWord::Gain(offsetof(Ynr2Record, gainB), offsetof(Ynr2Record, curveB.gainShift)),
    BlendWord::Plain(offsetof(Ynr2Record, curveR.indexShift)),
    BlendWord::Plain(offsetof(Ynr2Record, curveG.indexShift)),
    BlendWord::Plain(offsetof(Ynr2Record, curveB.indexShift)),
    BlendWord::Gain(offsetof(Ynr2Record, directionGain), offsetof(Ynr2Record, direction.gainShift)),
    BlendWord::Gain(offsetof(Ynr2Record, blendGain), offsetof(Ynr2Record, blend.gainShift)),
    BlendWord::Plain(offsetof(Ynr2Record, blend.indexShift)),
};

// The pass offsets are left out: GetYnr3Params overwrites them with the setup level after the
// blend.
constexpr std::array kYnr3Blend{
    BlendWord::Gain(offsetof(Ynr3Record, gainVR), offsetof(Ynr3Record, vr.gainShift)),
    BlendWord::Gain(offsetof(Ynr3Record, gainVG), offsetof(Ynr3Record, vg.gainShift)),
    BlendWord::Gain(offsetof(Ynr3Record, gainVB), offsetof(Ynr3Record, vb.gainShift)),
    BlendWord::Gain(offsetof(Ynr3Record, gainHR), offsetof(Ynr3Record, hr.gainShift)),
    BlendWord::Gain(offsetof(Ynr3Record, gainHG), offsetof(Ynr3Record, hg.gainShift)),
    BlendWord::Gain(offsetof(Ynr3Record, gainHB), offsetof(Ynr3Record, hb.gainShift)),
    BlendWord::Plain(offsetof(Ynr3Record, vr.indexShift)),
    BlendWord::Plain(offsetof(Ynr3Record, vg.indexShift)),
    BlendWord::Plain(offsetof(Ynr3Record, vb.indexShift)),
    BlendWord::Plain(offsetof(Ynr3Record, hr.indexShift)),
    BlendWord::Plain(offsetof(Ynr3Record, hg.indexShift)),
    BlendWord::Plain(offsetof(Ynr3Record, hb.indexShift)),
};

constexpr uint32_t kFullLevel = 1;
constexpr uint32_t kCoarsestLevel = 16;

bool IsMidLevel(uint32_t level) { return level == 8 || level == 4 || level == 2; }

void CopyFilled(void* to, const void* from, size_t bytes) { std::memcpy(to, from, bytes); }

std::array<uint32_t, 4> GainWords(const WbGains& g) {
  return {uint32_t(g.r), uint32_t(g.g1), uint32_t(g.g2), uint32_t(g.b)};
}

}  // namespace

Ynr1Record FullRecordFromTables(uint32_t level, const LumaRequest& request) {
  const TableId tableId = resolve(request.modelIndex, request.groupSelector, request.setSelector);
  const FullTable table = FullTableOf(tableId);
  const IsoSteps steps = StepsAround(ClampIsoIndex(request.isoIndex));
  Ynr1Record record = expand(table, steps.lower);
  // One camera's tuning lowers the blend gain shifts at the lowest ISO speeds.
  const bool lowSpeedBlend = tableId.group == ModelGroup::k6 && request.isoSpeed <= 160;
  // Must come before the blend. Only the lower row is changed, so at a fractional step the upper
  // row's blend gain is aligned from its own shift to 4. An ISO speed left at 0 also meets this
  // condition.
  if (lowSpeedBlend)
    for (CurveBlock& b : record.blend) b.gainShift = 4;
  // Levels other than 1 get the lower step's row without a blend.
  if (steps.whole() || level != kFullLevel) return record;
  const Ynr1Record upper = expand(table, steps.upper);
  const ParameterTableTraits& traits = TableTraitsOf(request.modelIndex);
  const ShiftAlignment alignment = AlignmentOf(traits);
  BlendRows(&record, &upper, steps, kYnr1Blend, alignment);
  // Cameras with this trait get an interpolated weight offset, which PrepareFetched then leaves
  // alone; for the others it stays at the lower step's value here and is moved with the setup
  // level there.
  if (traits.keepsWeightOffset) BlendRows(&record, &upper, steps, std::span(&kYnr1WeightOffset, 1), alignment);
  return record;
}

// The level also picks the row within the table, so pass 8, 4 or 2; GetYnr2Params checks this
// before calling.
Ynr2Record MidRecordFromTables(uint32_t level, const LumaRequest& request) {
  const MidTable& table = MidTableOf(resolve(request.modelIndex, request.groupSelector, request.setSelector));
  const IsoSteps steps = StepsAround(ClampIsoIndex(request.isoIndex));
  Ynr2Record record = expand(table, level, steps.lower);
  if (!steps.whole()) {
    const Ynr2Record upper = expand(table, level, steps.upper);
    BlendRows(&record, &upper, steps, kYnr2Blend, AlignmentOf(TableTraitsOf(request.modelIndex)));
  }
  return record;
}

Ynr3Record CoarseRecordFromTables(uint32_t level, const LumaRequest& request) {
  const CoarseTable table = CoarseTableOf(resolve(request.modelIndex, request.groupSelector, request.setSelector));
  const IsoSteps steps = StepsAround(ClampIsoIndex(request.isoIndex));
  Ynr3Record record = expand(table, steps.lower);
  // Other levels get the lower row as it is. For group 29 at index 9.25 the vertical green gains
  // are 9 and 11 at equal shifts: 11 * 0.25 + 9 * 0.75 = 9.5, stored as 9.
  if (!steps.whole() && level == kCoarsestLevel) {
    const Ynr3Record upper = expand(table, steps.upper);
    BlendRows(&record, &upper, steps, kYnr3Blend, AlignmentOf(TableTraitsOf(request.modelIndex)));
  }
  return record;
}

namespace {

// Writes the setup level into the seven offset words and moves the weight offset by as much.
void PrepareFetched(Ynr1Record& record, const ParameterTableTraits& traits, int32_t setupLevel, const WbGains& gains) {
  // Read before the loop, which overwrites this word. The red plane's old offset stands for the
  // level the record was tuned at.
  const int32_t old = record.planeR.offset;
  for (int32_t* w : {&record.planeR.offset, &record.planeG1.offset, &record.planeG2.offset, &record.planeB.offset,
                     &record.lutOffset, &record.aux1.offset, &record.aux2.offset})
    *w = setupLevel;
  if (!traits.keepsWeightOffset) {
    // The weight offset keeps its distance from the setup level but does not go below zero. With
    // an old level of 512 and a weight offset of 100, setup level 2048 gives 1636, and setup level
    // 0 gives -412, stored as 0.
    const int32_t moved = WrapAdd(record.weight.offset, WrapSub(setupLevel, old));
    record.weight.offset = moved < 0 ? 0 : moved;
  }
  ApplyWhiteBalance(&record, kYnr1WbLayout, gains);
}

}  // namespace

void GetYnr1Params(Ynr1Record& record, uint32_t level, const LumaRequest& request, ModuleQuery module) {
  // The module gets zero gains and a zero value word here, because PrepareFetched applies the
  // setup level and the white balance afterwards to module and table records alike.
  const uint32_t noGains[4] = {0, 0, 0, 0};
  // When the module answers, its record also skips the interpolation changes below.
  if (module(host::ModelParamFunction::kYnr1, &record, level, request.isoIndex, 0, noGains, request.setSelector))
    return;
  const Ynr1Record built = FullRecordFromTables(level, request);
  // Only the leading filled bytes are copied, so the words behind them keep the caller's content.
  CopyFilled(&record, &built, kYnr1FilledBytes);
  ColourInterpolation& ci = record.ci;
  const ParameterTableTraits& traits = TableTraitsOf(request.modelIndex);
  if (traits.mildInterpolation) {
    // The order of these steps matters: select1 is tested before it is cleared, and a non-zero
    // group selector further down clears both selects again.
    if (ci.select1 != 0) ci.select0 = 1, ci.select1 = 0;
    if (ci.strength > 5) ci.strength = 5;
    ci.gain = 8, ci.core = 31, ci.slope = 1, ci.slopeOffset = 31, ci.clip = 159;
  }
  if (request.groupSelector != 0) {
    ci.select0 = ci.select1 = 0;
    if (traits.clearsWeightOffsetWithSelector) record.weight.offset = 0;
  }
  // Comes last on purpose of order: select1 is still non-zero here only with a zero group selector
  // and without the mild trait.
  if (traits.reversesCorrectionWithSelector && ci.select1 != 0) ci.strength = -1;
}

void PrepareYnr1Params(Ynr1Record& record, uint32_t level, const LumaRequest& request, int32_t setupLevel,
                       const WbGains& gains, ModuleQuery module) {
  GetYnr1Params(record, level, request, module);
  PrepareFetched(record, TableTraitsOf(request.modelIndex), setupLevel, gains);
  // Lowered after the fetch, whatever the source wrote. A caller that wants the extra set must
  // raise the word after this call.
  record.extEnable = 0;
}

void WriteLevelBlock(const Ynr1Record& f, Ynr2Record& b) {
  b.curveR = f.planeR;
  // The middle-level layout has one green curve, taken from the first green plane; the second
  // contributes through its gain and mix weight below.
  b.curveG = f.planeG1;
  b.curveB = f.planeB;
  b.direction = f.edge;
  b.reserved56 = f.reserved280;
  b.directionWeight = f.edgeScale;
  b.blend = f.blend[1];
  b.gainR = f.gainR;
  // The two green gains are averaged, with the half dropped toward zero: 101 and 104 give 102.
  b.gainG = WrapAdd(f.gainG1, f.gainG2) / 2;
  b.gainB = f.gainB;
  b.directionGain = f.edgeGain;
  b.blendIndexScale = f.blendFeatureGain[1];
  b.blendGain = f.blendGain[1];
  b.reserved78 = f.reserved564;
  b.blendPreShift = f.blendFeatureShift;
  b.blendIndexMode = f.blendMode;
  b.toneOffset = f.lutOffset;
  b.reserved82 = f.reserved532;
  b.lumaWeight[0] = f.mixR;
  // The mix weights are summed, not averaged, so the single green carries the share of both green
  // planes.
  b.lumaWeight[1] = WrapAdd(f.mixG1, f.mixG2);
  b.lumaWeight[2] = f.mixB;
  b.aux1 = f.aux1;
  b.aux2 = f.aux2;
  b.reserved114 = f.reserved844[1];
  b.reserved115 = f.reserved844[4];
  b.reserved116 = f.reserved868;
  b.extEnable = 0;
}

void GetYnr2Params(Ynr2Record& record, uint32_t level, const LumaRequest& request, int32_t setupLevel,
                   const WbGains& gains, ModuleQuery module) {
  if (level == kFullLevel) {
    // Zeroed first because GetYnr1Params may fill only the leading part, and WriteLevelBlock reads
    // from the whole record.
    Ynr1Record full{};
    LumaRequest fullRequest = request;
    // With the selector at 0 the table is resolved as for selector 0, and the selector branch of
    // GetYnr1Params does not run.
    fullRequest.groupSelector = 0;
    GetYnr1Params(full, kFullLevel, fullRequest, module);
    PrepareFetched(full, TableTraitsOf(request.modelIndex), setupLevel, gains);
    WriteLevelBlock(full, record);
    return;
  }
  const auto gainWords = GainWords(gains);
  // Unlike the full-resolution query, this one passes the setup level and the gains. A record the
  // module supplies is therefore returned untouched, without the offsets, white balance and enable
  // word written below.
  if (module(host::ModelParamFunction::kYnr2, &record, level, request.isoIndex, uint32_t(setupLevel), gainWords.data(),
             request.setSelector))
    return;
  // Replaces the whole record, including the words behind the enable word. For a level outside 8,
  // 4 and 2 the caller's content stays and the steps below work on that.
  if (IsMidLevel(level)) record = MidRecordFromTables(level, request);
  for (int32_t* w : {&record.curveR.offset, &record.curveG.offset, &record.curveB.offset, &record.toneOffset,
                     &record.aux1.offset, &record.aux2.offset})
    *w = setupLevel;
  ApplyWhiteBalance(&record, kYnr2WbLayout, gains);
  record.extEnable = 0;
}

void GetYnr3Params(Ynr3Record& record, uint32_t level, const LumaRequest& request, int32_t setupLevel,
                   const WbGains& gains, ModuleQuery module) {
  const auto gainWords = GainWords(gains);
  if (module(host::ModelParamFunction::kYnr3, &record, level, request.isoIndex, uint32_t(setupLevel), gainWords.data(),
             request.setSelector))
    return;
  const Ynr3Record built = CoarseRecordFromTables(level, request);
  // The partial copy is what keeps the caller's trailing words; assigning the whole record would
  // clear them.
  CopyFilled(&record, &built, kYnr3FilledBytes);
  // Replaces the offsets that came from the table, so all six passes start from the caller's setup
  // level.
  for (CurveBlock* pass : {&record.vr, &record.vg, &record.vb, &record.hr, &record.hg, &record.hb})
    pass->offset = setupLevel;
  ApplyWhiteBalance(&record, kYnr3WbLayout, gains);
}

}  // namespace xel::nrparams
