/*
 * Turns one level and ISO step of a compact chroma table into a full record. expand() starts from
 * a zeroed record, reads the table's series at the step, looks up knee curves by preset id and
 * adds constants that depend on the level alone. Twin words are first filled from one shared
 * series. A table's own vertical percentages then replace the shared ones, and its splits are
 * applied last, so the order of these stages decides which value stands.
 */
#include "nrparams/chroma_frame.h"

namespace xel::nrparams {

namespace {

constexpr int32_t kCurveIndexShift = 3;

// The green-split curve, its count and level limits, and the gradient curve of the levels below the
// coarsest: the same in every table.
constexpr int32_t kGreenSplitKnee[5] = {40, 168, 240, 256, 288};
constexpr int32_t kGreenSplitSlope[5] = {8, 9, 1, 1, 1};
constexpr int32_t kGreenSplitCountLimit = 4;
constexpr int32_t kGreenSplitLevelLimit = 768;
constexpr int32_t kGradientKnee[5] = {400, 412, 424, 448, 488};
constexpr int32_t kGradientSlope[5] = {3, 6, 6, 5, 8};

// The gradient curve's gain in 1/256 at the middle levels; the finest level has no gradient curve.
int32_t GradientCurveGain(uint32_t level) { return level == 8 ? 38 : level == 4 ? 225 : level == 2 ? 110 : 0; }

void PutKnees(KneeCurve& to, const CurvePreset& c) {
  for (int k = 0; k < 5; ++k) {
    to.knee[k] = c.knot[k];
    to.slope[k] = c.slope[k];
  }
}

void PutKnees(KneeCurve& to, const int32_t (&knee)[5], const int32_t (&slope)[5]) {
  for (int k = 0; k < 5; ++k) {
    to.knee[k] = knee[k];
    to.slope[k] = slope[k];
  }
}

// Maps a split's word to the field it overrides, as a reference the caller assigns through. Only
// the vertical and B - G side of a twin is reachable, so the horizontal and R - G values keep the
// series value. The last case leaves the switch so that every path returns a field.
int32_t& TwinOf(CnrRecord& r, TwinWord w) {
  switch (w) {
    case TwinWord::kVerticalRed:
      return r.verticalStrength[0];
    case TwinWord::kVerticalBlue:
      return r.verticalStrength[2];
    case TwinWord::kBgGradGain:
      return r.bgDetailGain[0];
    case TwinWord::kBgLapGain:
      return r.bgDetailGain[1];
    case TwinWord::kBgGradShift:
      return r.bgDetailShift[0];
    case TwinWord::kBgLapShift:
      break;
  }
  return r.bgDetailShift[1];
}

}  // namespace

CnrRecord expand(const ChromaTable& table, uint32_t level, int step) {
  CnrRecord r{};
  // A level outside the five or a step outside 0..kTopStep yields the all-zero record, before any
  // series is indexed.
  if (!IsChromaLevel(level) || step < 0 || step > kTopStep) return r;
  const ChromaLevel& l = table.level(level);
  const auto at = [step](const Series& s) -> int32_t { return s[static_cast<size_t>(step)]; };
  const bool coarsest = level == 16;
  const int32_t percentShift = level <= 2 ? 5 : 2;

  r.preSmoothOn = at(l.preSmooth);
  r.guideCurveOffset = r.colourCurveOffset = at(table.storedOffset);
  r.guideCurveIndexShift = r.colourCurveIndexShift = kCurveIndexShift;
  const SigmaCurves& sigma = kSigmaCurves[at(l.sigmaCurves)];
  PutKnees(r.guideCurve, sigma.guide);
  PutKnees(r.colourCurve, sigma.colour);
  r.horizontalRadius = at(l.radiusH);
  r.verticalRadius = at(l.radiusV);

  r.horizontalStrength[0] = r.verticalStrength[0] = at(l.redPercent);
  r.horizontalStrength[1] = at(l.greenPercent);
  r.horizontalStrength[2] = r.verticalStrength[2] = at(l.bluePercent);
  // The middle vertical entry holds the base strength with its own shift, whereas the middle
  // horizontal entry holds the green percentage.
  r.verticalStrength[1] = at(l.strength);
  for (int32_t& s : r.horizontalShift) s = percentShift;
  r.verticalShift[0] = r.verticalShift[2] = percentShift;
  r.verticalShift[1] = at(l.strengthShift);
  r.horizontalReplaceRejected = r.verticalReplaceRejected = at(l.replaceRejected);
  r.horizontalRawCentre = r.verticalRawCentre = at(l.rawCentre);

  // The coarsest level keeps zeros in these fields. Level 1 gets the index shifts, but its
  // gradient curve and gain stay zero.
  if (!coarsest) {
    PutKnees(r.greenSplitCurve, kGreenSplitKnee, kGreenSplitSlope);
    r.greenSplitCountLimit = kGreenSplitCountLimit;
    r.greenSplitLevelLimit = kGreenSplitLevelLimit;
    r.gradientCurveIndexShift = r.detailCurveIndexShift = kCurveIndexShift;
    if (level != 1) PutKnees(r.gradientCurve, kGradientKnee, kGradientSlope);
    r.gradientCurveGain = GradientCurveGain(level);
    r.detailCurveOffset = at(table.storedOffset);
  }
  r.greenSplitCurveGain = at(l.splitGain);
  r.gradientWeightGain = at(l.greenGain);
  r.gradientWeightShift = at(l.greenShift);

  r.rgDetailGain[0] = r.bgDetailGain[0] = at(l.gradGain);
  r.rgDetailGain[1] = r.bgDetailGain[1] = at(l.lapGain);
  r.rgDetailShift[0] = r.bgDetailShift[0] = at(l.gradShift);
  r.rgDetailShift[1] = r.bgDetailShift[1] = at(l.lapShift);
  PutKnees(r.detailCurve, kDetailCurves[at(l.detailCurve)]);
  r.detailThresholdShift[0] = r.detailThresholdShift[2] = at(l.gradThresholdShift);
  r.detailThresholdShift[1] = r.detailThresholdShift[3] = at(l.lapThresholdShift);
  // Even entries take the gradient threshold and odd ones the Laplacian, matching the order of the
  // shifts above.
  for (int k = 0; k < 4; ++k) {
    DetailThreshold& t = r.detailThreshold[k];
    t.value = at(k % 2 == 0 ? l.gradThreshold : l.lapThreshold);
    t.spare[0] = t.spare[1] = at(l.spare);
  }

  // Rows run from coarsest to finest, so level 4 reads row 2.
  if (table.ownVertical) {
    const int row = level == 16 ? 0 : level == 8 ? 1 : level == 4 ? 2 : level == 2 ? 3 : 4;
    r.verticalStrength[0] = at(table.ownVertical->red[row]);
    r.verticalStrength[2] = at(table.ownVertical->blue[row]);
  }
  // Both ends of a split's range are included: first 3 and last 5 change steps 3, 4 and 5. Where
  // splits overlap on one word, the later entry wins.
  for (int i = 0; i < table.splitCount; ++i) {
    const TwinSplit& s = table.splits[static_cast<size_t>(i)];
    if (uint32_t(s.level) == level && step >= s.first && step <= s.last) TwinOf(r, s.word) = s.value;
  }
  return r;
}

}  // namespace xel::nrparams
