#include "detail/adaptive_control.h"

#include <cstdlib>
#include <utility>

#include "detail/detail_curves.h"
#include "detail/plane_filters.h"

namespace xel::detail {

int32_t OctaveGain(int32_t v, int32_t t, int32_t base, OctaveForm form) {
  const int32_t top = form == OctaveForm::kGradient ? 1023 : 1024;
  const int r = t <= 128 ? 0 : t <= 256 ? 1 : t <= 512 ? 2 : t <= top ? 3 : 4;
  const int32_t g = 64 + Clamp(WrapSub(128, t >> r), 0, 63);
  return ShiftRight(WrapMul(g, v), WrapAdd(base, r));
}

int32_t SlopeRamp(int32_t v, int32_t h, int32_t code) {
  const int32_t d = Clamp(WrapSub(v, h), 0, 127);
  const int e = std::min((code >> 1) & 7, 6);
  int32_t s = d << (e + 1);
  if (code & 1) s += s >> 1;
  return s >> 2;
}

int32_t FallingRamp(int32_t v, int32_t h, int32_t code) {
  const int32_t d = Clamp(WrapSub(v, h), 0, 511);
  const int e = (code >> 1) & 7;
  const int32_t s = e <= 5 ? d << (5 - e) : d >> (e - 5);
  const int32_t k = (code & 1) ? s >> 1 : (s + (s >> 1)) >> 1;
  return Clamp(127 - k, 0, 127);
}

void MaxFilter3x3(ConstIntView from, IntView to) {
  const int64_t width = static_cast<int64_t>(from.width()), height = static_cast<int64_t>(from.height());
  ForEachRowVectorised(from.height(), [&](size_t y) {
    const int64_t yi = static_cast<int64_t>(y);
    const int32_t* rows[3];
    for (int k = 0; k < 3; ++k) rows[k] = from.row(static_cast<size_t>(std::clamp<int64_t>(yi - 1 + k, 0, height - 1)));
    int32_t* out = to.row(y);
    for (int64_t x = 0; x < width; ++x) {
      const int64_t left = std::max<int64_t>(x - 1, 0), right = std::min<int64_t>(x + 1, width - 1);
      int32_t m = INT32_MIN;
      for (int k = 0; k < 3; ++k) m = std::max({m, rows[k][left], rows[k][x], rows[k][right]});
      out[x] = m;
    }
  });
}

namespace {

// Shift codes outside the defined span are held at its ends.
int32_t CodeShift(int32_t top, int32_t code) { return top - Clamp(code, 0, 3); }

// One normalisation of a raw gradient plane, in place: input scale, octave gain by level / 2, output shift.
template <class InputScale>
void NormaliseGradient(IntView raw, ConstIntView level, InputScale inputScale, int32_t base, int32_t outputCode) {
  const int32_t outputShift = CodeShift(3, outputCode);
  MapSamples(
      raw,
      [&](int32_t v, int32_t t) {
        return Clamp(OctaveGain(inputScale(v), t >> 1, base, OctaveForm::kGradient) >> outputShift, 0, 511);
      },
      ConstIntView(raw), level);
}

void ShiftInto(ConstIntView from, IntView to, int32_t by) {
  MapSamples(
      to, [by](int32_t v) { return ShiftBy(v, by); }, from);
}

}  // namespace

Status AnalyseGradients(const MultiBandSection& s, ConstIntView main, ConstIntView reference, GradientPlanes& out,
                        StepProgress& progress) {
  const size_t width = reference.width(), height = reference.height();
  // The reference's samples at the positions whose column and row add up to an odd number.
  IntPlane masked = ClonePlane(reference);
  ZeroByBayerMask(masked.view(), 0xFFFFFFF9u);
  DETAIL_TRY(progress.Step());  // the vertical gradient's copy
  DETAIL_TRY(progress.Step());  // and the horizontal one's
  const bool fiveTaps = s.gradientKernelMode == 0;
  IntPlane vertical = MakeIntPlaneLike(reference), horizontal = MakeIntPlaneLike(reference);
  if (fiveTaps)
    FilterRows<Smooth5, Divide<1>>(masked.view(), vertical.view());
  else
    FilterRows<Smooth3Wide, Divide<1>>(masked.view(), vertical.view());
  DETAIL_TRY(progress.Step());
  if (fiveTaps)
    FilterRows<Slope5, Divide<1>>(masked.view(), horizontal.view());
  else
    FilterRows<Slope3, Divide<1>>(masked.view(), horizontal.view());
  DETAIL_TRY(progress.Step());
  IntPlane& scratch = masked;
  if (fiveTaps)
    FilterColumns<Slope5, Divide<1>>(vertical.view(), scratch.view());
  else
    FilterColumns<Slope3Double, Divide<1>>(vertical.view(), scratch.view());
  DETAIL_TRY(progress.Step());
  ShiftInto(scratch.view(), vertical.view(), -8);
  DETAIL_TRY(progress.Step());
  if (fiveTaps)
    FilterColumns<Smooth5, Divide<1>>(horizontal.view(), scratch.view());
  else
    FilterColumns<Smooth3Wide, Divide<1>>(horizontal.view(), scratch.view());
  DETAIL_TRY(progress.Step());
  ShiftInto(scratch.view(), horizontal.view(), -8);
  DETAIL_TRY(progress.Step());

  // Direction test on the main plane and the folded magnitudes: the directional gradient follows the
  // direction in which the main plane varies least (the horizontal one where they tie).
  IntPlane rawSum = std::move(masked);
  IntPlane rawDirectional = MakeIntPlaneLike(reference);
  ForEachRowVectorised(height, [&](size_t y) {
    const int32_t* v = vertical.row(y);
    const int32_t* h = horizontal.row(y);
    int32_t* sum = rawSum.row(y);
    int32_t* dir = rawDirectional.row(y);
    const bool testedRow = y >= 2 && y + 2 < height;
    for (size_t x = 0; x < width; ++x) {
      const int32_t a = FoldMagnitude11(v[x]), b = FoldMagnitude11(h[x]);
      bool alongColumns = false;
      if (testedRow && x >= 2 && x + 2 < width) {
        const int32_t c = main.row(y)[x];
        const int32_t a2 = 2 * c - main.row(y)[x - 2] - main.row(y)[x + 2];
        const int32_t a1 = main.row(y)[x - 1] - main.row(y)[x + 1];
        const int32_t b2 = 2 * c - main.row(y - 2)[x] - main.row(y + 2)[x];
        const int32_t b1 = main.row(y - 1)[x] - main.row(y + 1)[x];
        alongColumns = std::abs(b2) + std::abs(b1) < std::abs(a2) + std::abs(a1);
      }
      sum[x] = a + b;
      dir[x] = alongColumns ? a : b;
    }
  });
  DETAIL_TRY(progress.Step());
  vertical = IntPlane();
  horizontal = IntPlane();
  DETAIL_TRY(progress.Step());  // the measurement as a whole

  out.level = MakeIntPlaneLike(reference);
  const int32_t code = s.levelShiftCode;
  ShiftInto(reference, out.level.view(), code >= 0 && code <= 4 ? code - 4 : 1);
  DETAIL_TRY(progress.Step());
  NormaliseGradient(
      rawDirectional.view(), out.level.view(),
      [in = s.dirGainInputCode](int32_t v) {
        return Clamp(in == 1 ? v : in == 2 ? 2 * v : in == 3 ? 4 * v : v >> 1, 0, 511);
      },
      5, s.dirGainOutputCode);
  DETAIL_TRY(progress.Step());
  NormaliseGradient(
      rawSum.view(), out.level.view(), [in = s.sumGainInputCode](int32_t v) { return in == 1 ? v : v >> 1; }, 3,
      s.sumGainOutputCode);
  DETAIL_TRY(progress.Step());
  out.directional = MakeIntPlaneLike(reference);
  MaxFilter3x3(rawDirectional.view(), out.directional.view());
  DETAIL_TRY(progress.Step());
  rawDirectional = IntPlane();
  out.sum = MakeIntPlaneLike(reference);
  MaxFilter3x3(rawSum.view(), out.sum.view());
  return progress.Step();
}

void BuildColourWeight(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView level, IntView weight,
                       IntView magnitude) {
  const int32_t inputShift = s.chromaInputCode == 1 ? 2 : s.chromaInputCode == 2 ? 1 : s.chromaInputCode == 3 ? 0 : 3;
  const int32_t weightShift = CodeShift(5, s.chromaWeightShiftCode);
  const int32_t magnitudeShift = CodeShift(3, s.chromaMagnitudeShiftCode);
  const size_t width = weight.width();
  ForEachRowVectorised(weight.height(), [&](size_t y) {
    const int32_t* a = in.colour1.row(y);
    const int32_t* c = in.reference.row(y);
    const int32_t* b = in.colour3.row(y);
    const int32_t* t = level.row(y);
    int32_t* w = weight.row(y);
    int32_t* m = magnitude.row(y);
    for (size_t x = 0; x < width; ++x) {
      const int32_t dA = Clamp(((a[x] - c[x]) >> 2) >> inputShift, -256, 255);
      const int32_t dB = Clamp(((b[x] - c[x]) >> 2) >> inputShift, -256, 255);
      const int32_t wA = OctaveGain(dA, t[x], 2, OctaveForm::kColour);
      const int32_t wB = OctaveGain(dB, t[x], 2, OctaveForm::kColour);
      const int32_t eA = Clamp(wA >> weightShift, -256, 255), eB = Clamp(wB >> weightShift, -256, 255);
      const int32_t fA = Clamp(wA >> magnitudeShift, -256, 255), fB = Clamp(wB >> magnitudeShift, -256, 255);
      const int32_t kA = SlopeRamp(eA, s.chromaAThreshold, s.chromaASlope);
      const int32_t kB = SlopeRamp(eB, s.chromaBThreshold, s.chromaBSlope);
      const auto magnitude255 = [](int32_t v) { return std::min(std::abs(v), 255); };
      m[x] = magnitude255(fA) + magnitude255(fB);
      const int32_t kS = SlopeRamp(magnitude255(eA) + magnitude255(eB), s.chromaSumThreshold, s.chromaSumSlope);
      const int32_t wa = Clamp(32 - kA, 0, 63), wb = Clamp(32 - kB, 0, 63), ws = Clamp(32 - kS, 0, 63);
      w[x] = Clamp((ws * Clamp((wb * wa) >> 5, 0, 63)) >> 5, 0, 63);
    }
  });
}

namespace {

struct SectorLine {
  int32_t m, s, n, t;
};
// Class 1: sectors between two lines through the origin on the side u < 0, v > 0.
constexpr SectorLine kSectorClass1[4] = {{186, 6, 176, 9}, {223, 6, 147, 9}, {139, 5, 236, 10}, {181, 5, 181, 10}};
// Class 2: sectors around the positive u axis.
constexpr SectorLine kSectorClass2[4] = {{229, 2, 213, 7}, {229, 4, 222, 7}, {259, 5, 170, 7}, {181, 5, 153, 7}};

int32_t SectorClass1(int32_t u, int32_t v) {
  for (int k = 0; k < 4; ++k) {
    const SectorLine& l = kSectorClass1[k];
    const int32_t lower = Clamp(~((l.m * v) >> l.s), -512, 511);
    const int32_t upper = ~((l.n * v) >> l.t);
    if (lower < u && u < upper) return 4 - k;
  }
  return 0;
}

int32_t SectorClass2(int32_t u, int32_t v) {
  for (int k = 0; k < 4; ++k) {
    const SectorLine& l = kSectorClass2[k];
    const int32_t q = Clamp((l.m * v) >> l.s, -512, 511);
    const int32_t n = Clamp(~((l.n * v) >> l.t), -512, 511);
    if (u > q && u > n) return 4 - k;
  }
  return 0;
}

// Quarter steps from 0 to 1.75 of w.
int32_t ScaleByCode(int32_t w, int32_t code) {
  return ((code & 2) ? w >> 1 : 0) + ((code & 1) ? w >> 2 : 0) + ((code & 4) ? w : 0);
}

}  // namespace

Status BuildRegionBoost(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView chromaMagnitude,
                        ConstIntView gradientSum, IntView boost, StepProgress& progress) {
  const size_t width = boost.width(), height = boost.height();
  // The sector terms of a row need only the same row, so one pass does every step; the host still sees one
  // report per step.
  ForEachRowRange(static_cast<int>(height), [&](int first, int end) {
    Buffer<int32_t> terms = AllocateBuffer<int32_t>(2 * width);
    int32_t* term1 = terms.get();
    int32_t* term2 = terms.get() + width;
    for (int yi = first; yi < end; ++yi) {
      const size_t y = static_cast<size_t>(yi);
      const int32_t* cm = chromaMagnitude.row(y);
      const int32_t* a = in.colour1.row(y);
      const int32_t* c = in.reference.row(y);
      const int32_t* b = in.colour3.row(y);
      for (size_t x = 0; x < width; ++x) {
        const int32_t ramp = std::min(SlopeRamp(cm[x], s.saturationRampThreshold, s.saturationRampSlope), 63);
        const int32_t band =
            std::max(0, std::min(SlopeRamp(cm[x], s.saturationBandLow, s.saturationBandSlope), 63) -
                            std::min(SlopeRamp(cm[x], s.saturationBandHigh, s.saturationBandSlope), 63));
        const int32_t dx = (a[x] - c[x]) >> 4, dy = (b[x] - c[x]) >> 4;
        const int32_t ky = dy < 0 ? s.chromaShear[0] : s.chromaShear[1];
        const int32_t kx = dx < 0 ? s.chromaShear[2] : s.chromaShear[3];
        const int32_t u = Clamp(WrapAdd(dx + 1, WrapMul(ky, dy) >> 7) >> 1, -512, 511);
        const int32_t v = Clamp(WrapAdd(dy + 1, WrapMul(kx, dx) >> 7) >> 1, -512, 511);
        term1[x] = Clamp((SectorClass1(u, v) * ramp) >> 2, 0, 63);
        term2[x] = Clamp((SectorClass2(u, v) * band) >> 2, 0, 63);
      }
      const bool innerRow = y >= 1 && y + 1 < height;
      const int32_t* g = gradientSum.row(y);
      int32_t* out = boost.row(y);
      for (size_t x = 0; x < width; ++x) {
        int32_t spread1 = 0, spread2 = 0;
        if (innerRow && x >= 1 && x + 1 < width) {
          spread1 = std::max({term1[x - 1], term1[x], term1[x + 1], 0});
          spread2 = std::max({term2[x - 1], term2[x], term2[x + 1], 0});
        }
        const int32_t flat1 = FallingRamp(g[x], s.flatnessThreshold[0], s.flatnessSlope[0]);
        const int32_t flat2 = FallingRamp(g[x], s.flatnessThreshold[1], s.flatnessSlope[1]);
        const int32_t flat3 = FallingRamp(g[x], s.flatnessThreshold[2], s.flatnessSlope[2]);
        const int32_t sector1 = Clamp((flat1 * spread1) >> 5, 0, 127);
        const int32_t sector2 = Clamp((flat2 * spread2) >> 5, 0, 127);
        out[x] = std::max({ScaleByCode(sector1, s.regionTermGain[0]), ScaleByCode(sector2, s.regionTermGain[1]),
                           ScaleByCode(flat3, s.regionTermGain[2])});
      }
    }
  });
  for (int step = 0; step < 7; ++step) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

Status BuildTexturePlane(ConstIntView reference, IntView texture, StepProgress& progress) {
  const size_t width = reference.width(), height = reference.height();
  ForEachRowVectorised(height, [&](size_t y) {
    const int32_t* p = reference.row(y);
    int32_t* t = texture.row(y);
    if (y < 2 || y + 2 >= height) {
      std::copy(p, p + width, t);
      return;
    }
    const int32_t* above = reference.row(y - 2);
    const int32_t* below = reference.row(y + 2);
    for (size_t x = 0; x < width; ++x) t[x] = (2 * p[x] - below[x] - above[x]) >> 1;
  });
  DETAIL_TRY(progress.Step());
  FilterRows<HighPass5, Divide<1>>(texture, texture);
  DETAIL_TRY(progress.Step());
  // Shift, fold the negative side onto the positive and limit; one pass, three steps.
  MapSamples(
      texture,
      [](int32_t v) {
        v >>= 7;
        return Clamp(v < 0 ? ~v : v, 0, 255);
      },
      ConstIntView(texture));
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());
  FilterRows<Trailing4, Divide<2>>(texture, texture);
  return progress.Step();
}

void BuildCoringLevels(const MultiBandSection& s, const CoringLevelInputs& in, IntView fine, IntView coarse) {
  LevelTable fineTable, coarseTable;
  BuildLevelTable256(s.fineLevelTable, fineTable);
  BuildLevelTable256(s.coarseLevelTable, coarseTable);
  const size_t width = fine.width();
  ForEachRowVectorised(fine.height(), [&](size_t y) {
    const int32_t* level = in.tableLevel.row(y);
    const int32_t* bright = in.brightness.row(y);
    const int32_t* texture = in.texture.row(y);
    const int32_t* weight = in.colourWeight.row(y);
    const int32_t* boost = in.regionBoost.row(y);
    const int32_t* gradient = in.directional.row(y);
    int32_t* outFine = fine.row(y);
    int32_t* outCoarse = coarse.row(y);
    for (size_t x = 0; x < width; ++x) {
      const int32_t i = level[x];
      int32_t gF = LevelAt(fineTable, s.fineLevelTable, i);
      int32_t gC = LevelAt(coarseTable, s.coarseLevelTable, bright[x] >> 2);
      // Dark textured areas, and gradients inside a band, lower the levels; the colour weight blends the two.
      const int32_t textureThreshold = s.darkTextureFactor < 8 ? WrapMul(s.darkTextureFactor, gF) >> 3 : gF;
      const int32_t dark =
          s.darkTextureRuleOn != 0 && i < s.darkLevelLimit && texture[x] > textureThreshold ? s.darkAttenuation : 8;
      const int32_t d = gradient[x];
      const int32_t edge =
          s.edgeBandRuleOn != 0 && (WrapMul(s.edgeBandLow, gF) >> 6) < d && d < (WrapMul(s.edgeBandHigh, gF) >> 6)
              ? s.edgeBandAttenuation
              : 8;
      const int32_t w = weight[x];
      const int32_t m = w < 32 ? WrapAdd(WrapMul(WrapSub(edge, dark), w) >> 5, dark) : edge;
      if (m < 8) {
        gF = WrapMul(gF, m) >> 3;
        gC = WrapMul(gC, m) >> 3;
      }
      const int32_t q = boost[x];
      outFine[x] = Clamp(WrapAdd(WrapMul(gF, q) >> 6, WrapMul(2, gF)) >> 1, 0, 255);
      outCoarse[x] = Clamp(WrapAdd(WrapMul(gC, q) >> 6, WrapMul(2, gC)) >> 1, 0, 255);
    }
  });
}

RadialGain RadialGainAt(const MultiBandSection& s, int32_t x, int32_t y) {
  const int32_t row = y & 32767;
  const int32_t dy =
      Clamp(WrapSub(ShiftRight(WrapMul(WrapAdd(row, s.radialYOffset), s.radialYScale), WrapAdd(s.radialYShift, 2)),
                    s.radialYCentre),
            -32768, 32767);
  const int32_t dx = Clamp(WrapSub(WrapAdd(x, s.radialXOffset), s.radialXCentre), -32768, 32767);
  const int32_t dx2 = std::min(dx * dx, 1073741823), dy2 = std::min(dy * dy, 1073741823);
  const int32_t r = std::min(ShiftRight(dx2 + dy2, WrapAdd(s.radialDistShift, 1)), 16383);
  const int32_t distance = Clamp(WrapAdd(ShiftRight(WrapMul(s.radialDistGain, r), 6), r >> 1), 0, 8191);
  const int i = distance >> 8;
  const int32_t f = distance & 255;
  const auto along = [i, f](const int32_t* knots) {
    return WrapAdd(knots[i], ShiftRight(WrapMul(WrapSub(knots[i + 1], knots[i]), f), 8));
  };
  return {along(s.radialCoringCurve), along(s.radialCurveGainCurve)};
}

Status BuildAdaptiveControlPlanes(const MultiBandSection& s, const AnalysisInputs& in, ControlPlanes& out,
                                  StepProgress& progress) {
  const size_t width = in.reference.width(), height = in.reference.height();
  GradientPlanes gradients;
  IntPlane colourWeight, regionBoost;
  {
    DETAIL_TRY(AnalyseGradients(s, in.main, in.reference, gradients, progress));
    DETAIL_TRY(progress.Step());
    colourWeight = MakeIntPlane(width, height);
    IntPlane chromaMagnitude = MakeIntPlane(width, height);
    BuildColourWeight(s, in, gradients.level.view(), colourWeight.view(), chromaMagnitude.view());
    DETAIL_TRY(progress.Step());
    MapSamples(
        gradients.level.view(), [](int32_t v) { return v >> 3; }, ConstIntView(gradients.level.view()));
    DETAIL_TRY(progress.Step());  // from here on the level indexes the fine coring table
    regionBoost = MakeIntPlane(width, height);
    DETAIL_TRY(BuildRegionBoost(s, in, chromaMagnitude.view(), gradients.sum.view(), regionBoost.view(), progress));
    DETAIL_TRY(progress.Step());
    gradients.sum = IntPlane();
  }
  DETAIL_TRY(progress.Step());  // the local analysis as a whole
  IntPlane texture = MakeIntPlane(width, height);
  DETAIL_TRY(BuildTexturePlane(in.reference, texture.view(), progress));
  DETAIL_TRY(progress.Step());

  // Each coring level sample reads its inputs at its own place only, so the levels take the places of the
  // table level and the texture.
  BuildCoringLevels(s,
                    {gradients.level.view(), in.brightness, texture.view(), colourWeight.view(), regionBoost.view(),
                     gradients.directional.view()},
                    gradients.level.view(), texture.view());
  out.fineCoring = std::move(gradients.level);
  out.coarseCoring = std::move(texture);
  DETAIL_TRY(progress.Step());
  gradients = GradientPlanes();
  colourWeight = IntPlane();
  regionBoost = IntPlane();

  if (s.radialGainEnable != 0) {
    // The position gain, applied where it is computed.
    out.fineCurveGain = MakeIntPlane(width, height);
    out.coarseCurveGain = MakeIntPlane(width, height);
    ForEachRowVectorised(height, [&](size_t y) {
      int32_t* fine = out.fineCoring.row(y);
      int32_t* coarse = out.coarseCoring.row(y);
      int32_t* fineGain = out.fineCurveGain.row(y);
      int32_t* coarseGain = out.coarseCurveGain.row(y);
      for (size_t x = 0; x < width; ++x) {
        const RadialGain g = RadialGainAt(s, static_cast<int32_t>(x), static_cast<int32_t>(y));
        fine[x] = WrapMul(fine[x], g.coringMultiplier) >> 6;
        coarse[x] = WrapMul(coarse[x], g.coringMultiplier) >> 6;
        fineGain[x] = coarseGain[x] = WrapMul(2, g.curveGain);
      }
    });
    DETAIL_TRY(progress.Step());
  }
  return progress.Step();  // the assembly
}

}  // namespace xel::detail
