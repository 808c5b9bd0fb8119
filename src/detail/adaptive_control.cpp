#include "detail/adaptive_control.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "detail/detail_curves.h"
#include "detail/plane_filters.h"

namespace xel::detail {

namespace {

// The largest of three samples of each of three rows; the columns at the row's ends repeat.
void Max3x3Row(const int32_t* above, const int32_t* row, const int32_t* below, int32_t* __restrict out, size_t width) {
  const auto max = [](int32_t a, int32_t b) { return a > b ? a : b; };
  const auto column = [&](size_t x) { return max(max(above[x], row[x]), below[x]); };
  if (width == 1) {
    out[0] = column(0);
    return;
  }
  out[0] = max(column(0), column(1));
  for (size_t x = 1; x + 1 < width; ++x) {
    const int32_t left = max(max(above[x - 1], row[x - 1]), below[x - 1]);
    const int32_t centre = max(max(above[x], row[x]), below[x]);
    const int32_t right = max(max(above[x + 1], row[x + 1]), below[x + 1]);
    out[x] = max(max(left, centre), right);
  }
  out[width - 1] = max(column(width - 2), column(width - 1));
}

}  // namespace

namespace {

// Shift codes outside the defined span are held at its ends.
int32_t CodeShift(int32_t top, int32_t code) { return top - Clamp(code, 0, 3); }

// One normalisation of a row of a raw gradient, in place: input scale, octave gain by level / 2, output
// shift. The scale is a copy, which the row's stores cannot reach.
template <class InputScale>
void NormaliseGradientRow(int32_t* raw, const int32_t* level, const InputScale inputScale, int32_t base,
                          int32_t outputShift, size_t width) {
  for (size_t x = 0; x < width; ++x)
    raw[x] = Clamp(OctaveGain(inputScale(raw[x]), level[x] >> 1, base, OctaveForm::kGradient) >> outputShift, 0, 511);
}

// The folded magnitudes of a row's gradients: their sum, and the one along the direction in which the main
// plane varies least (the horizontal one where they tie, and wherever the test's window leaves the plane).
// `main` is null on rows whose window leaves the plane; otherwise its rows two above and below are read.
void CombineGradientsRow(const int32_t* vertical, const int32_t* horizontal, const uint16_t* main, ptrdiff_t stride,
                         int32_t* __restrict sum, int32_t* __restrict directional, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t a = FoldMagnitude11(vertical[x]), b = FoldMagnitude11(horizontal[x]);
    sum[x] = a + b;
    directional[x] = b;
  }
  if (main == nullptr) return;
  const uint16_t *up2 = main - 2 * stride, *up1 = main - stride, *down1 = main + stride, *down2 = main + 2 * stride;
  for (size_t x = 2; x + 2 < width; ++x) {
    const int32_t c = main[x];
    const int32_t a2 = 2 * c - main[x - 2] - main[x + 2];
    const int32_t a1 = main[x - 1] - main[x + 1];
    const int32_t b2 = 2 * c - up2[x] - down2[x];
    const int32_t b1 = up1[x] - down1[x];
    const bool alongColumns = std::abs(b2) + std::abs(b1) < std::abs(a2) + std::abs(a1);
    directional[x] = alongColumns ? FoldMagnitude11(vertical[x]) : directional[x];
  }
}

// Row y of the row filters of both gradients over the reference's samples at the positions whose column and
// row add up to an odd number (the others read as 0); `masked` is a scratch row of the row's width.
template <class VerticalK, class HorizontalK>
void MaskedRowFiltersRow(HostView reference, size_t y, int32_t* __restrict masked, int32_t* __restrict vertical,
                         int32_t* __restrict horizontal) {
  const size_t width = reference.width();
  const uint16_t* in = reference.row(y);
  const size_t odd = y & 1;  // a column x is kept where x + y is odd
  for (size_t x = 0; x < width; ++x) masked[x] = ((x ^ odd) & 1) != 0 ? in[x] : 0;
  FilterRowAlong<VerticalK, Divide<1>>(masked, vertical, width, AsRead{}, AsRead{});
  FilterRowAlong<HorizontalK, Divide<1>>(masked, horizontal, width, AsRead{}, AsRead{});
}

// The level's shift and both normalisations' input codes and output shifts.
struct GradientRowWords {
  int32_t levelShift;  // left, or right where negative
  int32_t dirInputCode, dirOutputShift, sumInputCode, sumOutputShift;
};

// The kernels of one form of the gradients: along the rows the vertical gradient smooths and the horizontal
// one takes the slope, along the columns the other way round.
template <class VerticalAlongK, class HorizontalAlongK, class VerticalAcrossK, class HorizontalAcrossK>
struct GradientKernels {
  using VerticalAlong = VerticalAlongK;
  using HorizontalAlong = HorizontalAlongK;
  using VerticalAcross = VerticalAcrossK;
  using HorizontalAcross = HorizontalAcrossK;
};
using FiveTapGradients = GradientKernels<Smooth5, Slope5, Slope5, Smooth5>;
using ThreeTapGradients = GradientKernels<Smooth3Wide, Slope3, Slope3Double, Smooth3Wide>;

// Both gradients a row at a time: the row filters into rings of the rows the column filters reach, made as
// the column filters first need them; the column filters, each shifted down by 8, into two scratch rows of
// the band; the direction test and the folded magnitudes; the level; both normalisations by it; and the
// 3 x 3 maxima of both normalised gradients, which read them from rings of three rows, so that neither the
// row filters' planes nor the normalised gradients are ever made whole; the level waits for its row's maxima
// in a ring of its own. A run makes the rows next to it as well, so that its rows do not depend on which
// worker made the others. Each row's level and both maxima go to sink(y, level, directional, sum, rows),
// with Sink::kScratchRows scratch rows of the thread's own.
template <class Kernels, class Sink>
void GradientRows(const GradientRowWords& w, HostView main, HostView reference, const Sink& sink) {
  using VerticalAcross = typename Kernels::VerticalAcross;
  using HorizontalAcross = typename Kernels::HorizontalAcross;
  const size_t width = reference.width(), height = reference.height();
  const auto down8 = [](int32_t v) { return v >> 8; };
  const auto dirInput = [in = w.dirInputCode](int32_t v) {
    return Clamp(in == 1 ? v : in == 2 ? 2 * v : in == 3 ? 4 * v : v >> 1, 0, 511);
  };
  const auto sumInput = [in = w.sumInputCode](int32_t v) { return in == 1 ? v : v >> 1; };
  // The rows of the row filters that a column filter reads either way of its own.
  constexpr size_t kReach = static_cast<size_t>(std::max(VerticalAcross::radius, HorizontalAcross::radius));
  constexpr size_t kFilteredSlots = 2 * kReach + 1;
  // Two column rows, the rings of three rows of the level and of both gradients, both maxima, the sink's, the
  // masked row and the two rings of the row filters.
  constexpr size_t kScratchRows = 2 + 3 * 3 + 2 + Sink::kScratchRows + 1 + 2 * kFilteredSlots;
  ForEachRunVectorised(
      PlaneRuns(height), ScratchRows(width, kScratchRows), [&](Buffer<int32_t>& scratch, int first, int end) {
        const size_t begin = static_cast<size_t>(first), last = static_cast<size_t>(end);
        int32_t* const verticalRow = scratch.get();
        int32_t* const horizontalRow = verticalRow + width;
        int32_t* const rings = horizontalRow + width;  // rows y - 1 to y + 1 of each
        const RowRing<int32_t> levelRing(rings, width, height, 3);
        const RowRing<int32_t> sumRing(rings + 3 * width, width, height, 3);
        const RowRing<int32_t> directionalRing(rings + 6 * width, width, height, 3);
        int32_t* const directionalMax = rings + 9 * width;
        int32_t* const sumMax = directionalMax + width;
        int32_t* const sinkRows = sumMax + width;
        int32_t* const masked = sinkRows + Sink::kScratchRows * width;
        const RowRing<int32_t> verticalRing(masked + width, width, height, kFilteredSlots);
        const RowRing<int32_t> horizontalRing(masked + (1 + kFilteredSlots) * width, width, height, kFilteredSlots);
        size_t next = begin == 0 ? 0 : begin - 1;                 // the next row to make
        size_t nextFiltered = next > kReach ? next - kReach : 0;  // the next row of the row filters to make
        const auto makeRow = [&](size_t y) __attribute__((always_inline)) {
          for (const size_t lastFiltered = std::min(y + kReach, height - 1); nextFiltered <= lastFiltered;
               ++nextFiltered)
            MaskedRowFiltersRow<typename Kernels::VerticalAlong, typename Kernels::HorizontalAlong>(
                reference, nextFiltered, masked, verticalRing.row(nextFiltered), horizontalRing.row(nextFiltered));
          FilterRowAcross<VerticalAcross, Divide<1>>(verticalRing, y, verticalRow, AsRead{}, down8);
          FilterRowAcross<HorizontalAcross, Divide<1>>(horizontalRing, y, horizontalRow, AsRead{}, down8);
          int32_t* const sumRow = sumRing.row(y);
          int32_t* const directionalRow = directionalRing.row(y);
          const bool testedRow = y >= 2 && y + 2 < height;
          CombineGradientsRow(verticalRow, horizontalRow, testedRow ? main.row(y) : nullptr, main.stride(), sumRow,
                              directionalRow, width);
          const uint16_t* in = reference.row(y);
          int32_t* const levelRow = levelRing.row(y);
          for (size_t x = 0; x < width; ++x) levelRow[x] = ShiftBy(in[x], w.levelShift);
          NormaliseGradientRow(directionalRow, levelRow, dirInput, 5, w.dirOutputShift, width);
          NormaliseGradientRow(sumRow, levelRow, sumInput, 3, w.sumOutputShift, width);
        };
        for (size_t y = begin; y < last; ++y) {
          const size_t above = y == 0 ? 0 : y - 1, below = y + 1 < height ? y + 1 : y;
          for (; next <= below; ++next) makeRow(next);
          Max3x3Row(directionalRing.row(above), directionalRing.row(y), directionalRing.row(below), directionalMax,
                    width);
          Max3x3Row(sumRing.row(above), sumRing.row(y), sumRing.row(below), sumMax, width);
          sink(y, levelRing.row(y), directionalMax, sumMax, sinkRows);
        }
      });
}

// The gradient planes as the analysis's steps over planes read them.
struct GradientPlaneSink {
  static constexpr size_t kScratchRows = 0;
  IntView level, directional, sum;
  [[gnu::always_inline]] void operator()(size_t y, const int32_t* levelRow, const int32_t* directionalRow,
                                         const int32_t* sumRow, int32_t*) const {
    std::copy(levelRow, levelRow + level.width(), level.row(y));
    std::copy(directionalRow, directionalRow + level.width(), directional.row(y));
    std::copy(sumRow, sumRow + level.width(), sum.row(y));
  }
};

// The gradients' pass with its rows to `sink`. The directional gradient follows the direction in which the
// main plane varies least (the horizontal one where they tie).
template <class Sink>
void RunGradientPasses(const MultiBandSection& s, HostView main, HostView reference, const Sink& sink) {
  const int32_t code = s.levelShiftCode;
  const GradientRowWords words{code >= 0 && code <= 4 ? code - 4 : 1, s.dirGainInputCode,
                               CodeShift(3, s.dirGainOutputCode), s.sumGainInputCode,
                               CodeShift(3, s.sumGainOutputCode)};
  if (s.gradientKernelMode == 0)
    GradientRows<FiveTapGradients>(words, main, reference, sink);
  else
    GradientRows<ThreeTapGradients>(words, main, reference, sink);
}

// The vertical and horizontal gradients' copies and both row filters.
constexpr int kGradientRowSteps = 4;
// The column filters and their shifts, the direction test, the measurement as a whole, the level, both
// normalisations and both maxima.
constexpr int kGradientColumnSteps = 11;

}  // namespace

Status AnalyseGradients(const MultiBandSection& s, HostView main, HostView reference, GradientPlanes& out,
                        PlaneStock& planes, CountingProgress& progress) {
  out.level = planes.Take();
  out.directional = planes.Take();
  out.sum = planes.Take();
  RunGradientPasses(s, main, reference, GradientPlaneSink{out.level.view(), out.directional.view(), out.sum.view()});
  // The host sees a report for each step.
  for (int step = 0; step < kGradientRowSteps + kGradientColumnSteps; ++step) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

namespace {

struct ColourWeightWords {
  int32_t inputShift, weightShift, magnitudeShift;
  int32_t aThreshold, aSlope, bThreshold, bSlope, sumThreshold, sumSlope;
};

void ColourWeightRow(const ColourWeightWords w, const uint16_t* colour1, const uint16_t* reference,
                     const uint16_t* colour3, const int32_t* level, int32_t* __restrict weight,
                     int32_t* __restrict magnitude, size_t width) {
  const auto magnitude255 = [](int32_t v) { return std::min(std::abs(v), 255); };
  for (size_t x = 0; x < width; ++x) {
    const int32_t c = reference[x], t = level[x];
    const int32_t dA = Clamp(((colour1[x] - c) >> 2) >> w.inputShift, -256, 255);
    const int32_t dB = Clamp(((colour3[x] - c) >> 2) >> w.inputShift, -256, 255);
    const int32_t wA = OctaveGain(dA, t, 2, OctaveForm::kColour);
    const int32_t wB = OctaveGain(dB, t, 2, OctaveForm::kColour);
    const int32_t eA = Clamp(wA >> w.weightShift, -256, 255), eB = Clamp(wB >> w.weightShift, -256, 255);
    const int32_t fA = Clamp(wA >> w.magnitudeShift, -256, 255), fB = Clamp(wB >> w.magnitudeShift, -256, 255);
    const int32_t kA = SlopeRamp(eA, w.aThreshold, w.aSlope);
    const int32_t kB = SlopeRamp(eB, w.bThreshold, w.bSlope);
    magnitude[x] = magnitude255(fA) + magnitude255(fB);
    const int32_t kS = SlopeRamp(magnitude255(eA) + magnitude255(eB), w.sumThreshold, w.sumSlope);
    const int32_t wa = Clamp(32 - kA, 0, 63), wb = Clamp(32 - kB, 0, 63), ws = Clamp(32 - kS, 0, 63);
    weight[x] = Clamp((ws * Clamp((wb * wa) >> 5, 0, 63)) >> 5, 0, 63);
  }
}

}  // namespace

namespace {

ColourWeightWords ColourWeightWordsOf(const MultiBandSection& s) {
  const int32_t inputShift = s.chromaInputCode == 1 ? 2 : s.chromaInputCode == 2 ? 1 : s.chromaInputCode == 3 ? 0 : 3;
  return {inputShift,
          CodeShift(5, s.chromaWeightShiftCode),
          CodeShift(3, s.chromaMagnitudeShiftCode),
          s.chromaAThreshold,
          s.chromaASlope,
          s.chromaBThreshold,
          s.chromaBSlope,
          s.chromaSumThreshold,
          s.chromaSumSlope};
}

}  // namespace

void BuildColourWeight(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView level, IntView weight,
                       IntView magnitude) {
  const ColourWeightWords words = ColourWeightWordsOf(s);
  const size_t width = weight.width();
  ForEachRowVectorised(PlaneRuns(weight.height()), [&](size_t y) {
    ColourWeightRow(words, in.colour1.row(y), in.reference.row(y), in.colour3.row(y), level.row(y), weight.row(y),
                    magnitude.row(y), width);
  });
}

namespace {

// The two lines through the origin that bound a sector of the (u, v) plane: u against (slope x v) >> shift.
struct SectorLine {
  int32_t firstSlope, firstShift, secondSlope, secondShift;
};
// Class 1: sectors between two lines through the origin on the side u < 0, v > 0.
constexpr SectorLine kSectorClass1[4] = {{186, 6, 176, 9}, {223, 6, 147, 9}, {139, 5, 236, 10}, {181, 5, 181, 10}};
// Class 2: sectors around the positive u axis.
constexpr SectorLine kSectorClass2[4] = {{229, 2, 213, 7}, {229, 4, 222, 7}, {259, 5, 170, 7}, {181, 5, 153, 7}};

// The first class in the order 4, 3, 2, 1 whose sector holds (u, v), else 0: every sector is tested and the
// higher classes, tested last, win.
int32_t SectorClass1(int32_t u, int32_t v) {
  int32_t sector = 0;
  for (int k = 3; k >= 0; --k) {
    const SectorLine& l = kSectorClass1[k];
    const int32_t lower = Clamp(~((l.firstSlope * v) >> l.firstShift), -512, 511);
    const int32_t upper = ~((l.secondSlope * v) >> l.secondShift);
    sector = lower < u && u < upper ? 4 - k : sector;
  }
  return sector;
}

int32_t SectorClass2(int32_t u, int32_t v) {
  int32_t sector = 0;
  for (int k = 3; k >= 0; --k) {
    const SectorLine& l = kSectorClass2[k];
    const int32_t first = Clamp((l.firstSlope * v) >> l.firstShift, -512, 511);
    const int32_t second = Clamp(~((l.secondSlope * v) >> l.secondShift), -512, 511);
    sector = u > first && u > second ? 4 - k : sector;
  }
  return sector;
}

// Quarter steps from 0 to 1.75 of w.
int32_t ScaleByCode(int32_t w, int32_t code) {
  return ((code & 2) ? w >> 1 : 0) + ((code & 1) ? w >> 2 : 0) + ((code & 4) ? w : 0);
}

// The words of the region boost.
struct RegionBoostWords {
  int32_t rampThreshold, rampSlope, bandLow, bandHigh, bandSlope;
  std::array<int32_t, 4> shear;
  std::array<int32_t, 3> flatThreshold, flatSlope, termGain;

  explicit RegionBoostWords(const MultiBandSection& s)
      : rampThreshold(s.saturationRampThreshold),
        rampSlope(s.saturationRampSlope),
        bandLow(s.saturationBandLow),
        bandHigh(s.saturationBandHigh),
        bandSlope(s.saturationBandSlope),
        shear(std::to_array(s.chromaShear)),
        flatThreshold(std::to_array(s.flatnessThreshold)),
        flatSlope(std::to_array(s.flatnessSlope)),
        termGain(std::to_array(s.regionTermGain)) {}
};

// The two sector terms of a row: sector class times saturation ramp, and times saturation band.
void SectorTermsRow(const RegionBoostWords& w, const int32_t* chromaMagnitude, const uint16_t* colour1,
                    const uint16_t* reference, const uint16_t* colour3, int32_t* __restrict term1,
                    int32_t* __restrict term2, size_t width) {
  const RegionBoostWords local = w;  // which the stores cannot reach
  for (size_t x = 0; x < width; ++x) {
    const int32_t cm = chromaMagnitude[x];
    const int32_t ramp = std::min(SlopeRamp(cm, local.rampThreshold, local.rampSlope), 63);
    const int32_t band = std::max(0, std::min(SlopeRamp(cm, local.bandLow, local.bandSlope), 63) -
                                         std::min(SlopeRamp(cm, local.bandHigh, local.bandSlope), 63));
    // The sheared colour-difference coordinates.
    const int32_t dx = (colour1[x] - reference[x]) >> 4, dy = (colour3[x] - reference[x]) >> 4;
    const int32_t ky = dy < 0 ? local.shear[0] : local.shear[1];
    const int32_t kx = dx < 0 ? local.shear[2] : local.shear[3];
    const int32_t u = Clamp(WrapAdd(dx + 1, WrapMul(ky, dy) >> 7) >> 1, -512, 511);
    const int32_t v = Clamp(WrapAdd(dy + 1, WrapMul(kx, dx) >> 7) >> 1, -512, 511);
    term1[x] = Clamp((SectorClass1(u, v) * ramp) >> 2, 0, 63);
    term2[x] = Clamp((SectorClass2(u, v) * band) >> 2, 0, 63);
  }
}

// The largest of three neighbours along the row; 0 on the picture's edges.
void SpreadRow(const int32_t* term, int32_t* __restrict spread, size_t width, bool innerRow) {
  std::fill(spread, spread + width, 0);
  if (innerRow)
    for (size_t x = 1; x + 1 < width; ++x) spread[x] = std::max(std::max(term[x - 1], term[x]), term[x + 1]);
}

// The largest of the two flat sector terms and the flatness term, each scaled by its gain code.
void RegionBoostRow(const RegionBoostWords& w, const int32_t* gradientSum, const int32_t* spread1,
                    const int32_t* spread2, int32_t* __restrict boost, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t g = gradientSum[x];
    const int32_t flat1 = FallingRamp(g, w.flatThreshold[0], w.flatSlope[0]);
    const int32_t flat2 = FallingRamp(g, w.flatThreshold[1], w.flatSlope[1]);
    const int32_t flat3 = FallingRamp(g, w.flatThreshold[2], w.flatSlope[2]);
    const int32_t sector1 = Clamp((flat1 * spread1[x]) >> 5, 0, 127);
    const int32_t sector2 = Clamp((flat2 * spread2[x]) >> 5, 0, 127);
    boost[x] = std::max(std::max(ScaleByCode(sector1, w.termGain[0]), ScaleByCode(sector2, w.termGain[1])),
                        ScaleByCode(flat3, w.termGain[2]));
  }
}

// Row y of the region boost from the row's chroma magnitude and gradient sum, through four scratch rows
// (`scratch`, 4 x width): every step reads that row only. boost may be the magnitude's row.
void RegionBoostRows(const RegionBoostWords& words, const AnalysisInputs& in, size_t y, size_t height,
                     const int32_t* chromaMagnitude, const int32_t* gradientSum, int32_t* scratch, int32_t* boost,
                     size_t width) {
  int32_t* term1 = scratch;
  int32_t* term2 = term1 + width;
  int32_t* spread1 = term2 + width;
  int32_t* spread2 = spread1 + width;
  SectorTermsRow(words, chromaMagnitude, in.colour1.row(y), in.reference.row(y), in.colour3.row(y), term1, term2,
                 width);
  const bool innerRow = y >= 1 && y + 1 < height;
  SpreadRow(term1, spread1, width, innerRow);
  SpreadRow(term2, spread2, width, innerRow);
  RegionBoostRow(words, gradientSum, spread1, spread2, boost, width);
}
constexpr size_t kRegionBoostScratchRows = 4;

}  // namespace

Status BuildRegionBoost(const MultiBandSection& s, const AnalysisInputs& in, ConstIntView chromaMagnitude,
                        ConstIntView gradientSum, IntView boost, CountingProgress& progress) {
  const size_t width = boost.width(), height = boost.height();
  const RegionBoostWords words(s);
  // The terms of a row need only that row, so one pass does every step, through four scratch rows; the host
  // still sees one report per step.
  ForEachRunVectorised(PlaneRuns(height), ScratchRows(width, kRegionBoostScratchRows),
                       [&](Buffer<int32_t>& scratch, int first, int end) {
                         for (size_t y = static_cast<size_t>(first); y < static_cast<size_t>(end); ++y)
                           RegionBoostRows(words, in, y, height, chromaMagnitude.row(y), gradientSum.row(y),
                                           scratch.get(), boost.row(y), width);
                       });
  for (int step = 0; step < 7; ++step) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

namespace {

// Row y of the fine texture, through two scratch rows (`scratch`, 2 x width): the second difference along the
// columns (the two rows at the top and the bottom pass through), the one along the rows, shifted, folded onto
// the positive side and limited, and the trailing sum.
void TextureRow(HostView reference, size_t y, int32_t* scratch, int32_t* __restrict texture) {
  const size_t width = reference.width(), height = reference.height();
  int32_t* const across = scratch;
  int32_t* const along = across + width;
  const uint16_t* p = reference.row(y);
  if (y < 2 || y + 2 >= height) {
    std::copy(p, p + width, across);
  } else {
    const uint16_t* above = reference.row(y - 2);
    const uint16_t* below = reference.row(y + 2);
    for (size_t x = 0; x < width; ++x) across[x] = (2 * p[x] - below[x] - above[x]) >> 1;
  }
  FilterRowAlong<HighPass5, Divide<1>>(across, along, width, AsRead{}, [](int32_t v) {
    v >>= 7;
    return Clamp(v < 0 ? ~v : v, 0, 255);
  });
  FilterRowAlong<Trailing4, Divide<2>>(along, texture, width, AsRead{}, AsRead{});
}
constexpr size_t kTextureScratchRows = 2;

struct CoringRuleWords {
  int32_t fineMultiplier, coarseMultiplier;
  int32_t darkTextureRuleOn, darkLevelLimit, darkTextureFactor, darkAttenuation;
  int32_t edgeBandRuleOn, edgeBandLow, edgeBandHigh, edgeBandAttenuation;
};

// The table value scaled by the multiplier word when it is set (the index already clamped).
int32_t Scaled(int32_t v, int32_t multiplier) { return multiplier != 0 ? WrapMul(v, multiplier) >> 6 : v; }

// The coring levels of a row: the table values, then the rules over them, both in the scratch rows
// `fineValue` and `coarseValue`, which no input row can reach, so that the rules' loop widens without
// checks of where its rows lie; then the levels are copied out. fine and coarse may be the level and texture
// rows themselves. The table level is level >> levelShift.
void CoringLevelsRow(const CoringRuleWords w, const LevelTable& fineTable, const LevelTable& coarseTable,
                     const int32_t* level, int32_t levelShift, const uint16_t* brightness, const int32_t* texture,
                     const int32_t* colourWeight, const int32_t* regionBoost, const int32_t* directional,
                     int32_t* __restrict fineValue, int32_t* __restrict coarseValue, int32_t* fine, int32_t* coarse,
                     size_t width) {
  for (size_t x = 0; x < width; ++x) {
    fineValue[x] = fineTable[static_cast<size_t>(Clamp(level[x] >> levelShift, 0, 255))];
    coarseValue[x] = coarseTable[static_cast<size_t>(Clamp(brightness[x] >> 2, 0, 255))];
  }
  for (size_t x = 0; x < width; ++x) {
    const int32_t i = level[x] >> levelShift;
    int32_t gF = Scaled(fineValue[x], w.fineMultiplier);
    int32_t gC = Scaled(coarseValue[x], w.coarseMultiplier);
    // Dark textured areas, and gradients inside a band, lower the levels; the colour weight blends the two.
    const int32_t textureThreshold = w.darkTextureFactor < 8 ? WrapMul(w.darkTextureFactor, gF) >> 3 : gF;
    // Every sample is read before the tests, which then have no load to guard and widen as plain ones.
    const int32_t t = texture[x];
    const int32_t d = directional[x];
    const bool darkTexture = w.darkTextureRuleOn != 0 && i < w.darkLevelLimit && t > textureThreshold;
    const int32_t dark = darkTexture ? w.darkAttenuation : 8;
    const bool inEdgeBand =
        w.edgeBandRuleOn != 0 && (WrapMul(w.edgeBandLow, gF) >> 6) < d && d < (WrapMul(w.edgeBandHigh, gF) >> 6);
    const int32_t edge = inEdgeBand ? w.edgeBandAttenuation : 8;
    const int32_t cw = colourWeight[x];
    const int32_t m = cw < 32 ? WrapAdd(WrapMul(WrapSub(edge, dark), cw) >> 5, dark) : edge;
    gF = m < 8 ? WrapMul(gF, m) >> 3 : gF;
    gC = m < 8 ? WrapMul(gC, m) >> 3 : gC;
    const int32_t q = regionBoost[x];
    fineValue[x] = Clamp(WrapAdd(WrapMul(gF, q) >> 6, WrapMul(2, gF)) >> 1, 0, 255);
    coarseValue[x] = Clamp(WrapAdd(WrapMul(gC, q) >> 6, WrapMul(2, gC)) >> 1, 0, 255);
  }
  std::copy(fineValue, fineValue + width, fine);
  std::copy(coarseValue, coarseValue + width, coarse);
}

}  // namespace

// The gradient level at the analysis scale, shifted down by this, indexes the fine coring table.
constexpr int32_t kTableLevelShift = 3;

namespace {

// The coring levels' words and both level tables, made once a call.
struct CoringRules {
  CoringRuleWords words;
  LevelTable fineTable, coarseTable;

  explicit CoringRules(const MultiBandSection& s)
      : words{s.fineLevelTable.multiplier,
              s.coarseLevelTable.multiplier,
              s.darkTextureRuleOn,
              s.darkLevelLimit,
              s.darkTextureFactor,
              s.darkAttenuation,
              s.edgeBandRuleOn,
              s.edgeBandLow,
              s.edgeBandHigh,
              s.edgeBandAttenuation} {
    BuildLevelTable256(s.fineLevelTable, fineTable);
    BuildLevelTable256(s.coarseLevelTable, coarseTable);
  }
};

}  // namespace

void BuildCoringLevels(const MultiBandSection& s, const CoringLevelInputs& in, IntView fine, IntView coarse) {
  const CoringRules rules(s);
  const size_t width = fine.width();
  ForEachRunVectorised(
      PlaneRuns(fine.height()), ScratchRows(width, 2), [&](Buffer<int32_t>& tableValues, int first, int end) {
        for (int yi = first; yi < end; ++yi) {
          const size_t y = static_cast<size_t>(yi);
          CoringLevelsRow(rules.words, rules.fineTable, rules.coarseTable, in.tableLevel.row(y), in.tableLevelShift,
                          in.brightness.row(y), in.texture.row(y), in.colourWeight.row(y), in.regionBoost.row(y),
                          in.directional.row(y), tableValues.get(), tableValues.get() + width, fine.row(y),
                          coarse.row(y), width);
        }
      });
}

namespace {

// The analysis after the gradients, a row at a time: the colour weight and the chroma magnitude (which the
// region boost then replaces), the texture, and the coring levels into row y of fine and coarse. Every step
// reads the gradients' rows and the host's planes at its own row only (the texture reads the reference two
// rows above and below).
class CoringLevelSink {
 public:
  // The weight, the magnitude and the boost, the texture, the boost's and the texture's own scratch, and the
  // coring levels' two rows of table values.
  static constexpr size_t kScratchRows = 3 + std::max(kRegionBoostScratchRows, kTextureScratchRows) + 2;

  CoringLevelSink(const MultiBandSection& s, const AnalysisInputs& in, IntView fine, IntView coarse)
      : weightWords_(ColourWeightWordsOf(s)), boostWords_(s), rules_(s), in_(in), fine_(fine), coarse_(coarse) {}

  [[gnu::always_inline]] void operator()(size_t y, const int32_t* level, const int32_t* directional, const int32_t* sum,
                                         int32_t* rows) const {
    const size_t width = fine_.width();
    int32_t* const weight = rows;
    int32_t* const magnitudeThenBoost = weight + width;
    int32_t* const texture = magnitudeThenBoost + width;
    int32_t* const stepRows = texture + width;
    int32_t* const tableValues = stepRows + std::max(kRegionBoostScratchRows, kTextureScratchRows) * width;
    ColourWeightRow(weightWords_, in_.colour1.row(y), in_.reference.row(y), in_.colour3.row(y), level, weight,
                    magnitudeThenBoost, width);
    RegionBoostRows(boostWords_, in_, y, fine_.height(), magnitudeThenBoost, sum, stepRows, magnitudeThenBoost, width);
    TextureRow(in_.reference, y, stepRows, texture);
    CoringLevelsRow(rules_.words, rules_.fineTable, rules_.coarseTable, level, kTableLevelShift, in_.brightness.row(y),
                    texture, weight, magnitudeThenBoost, directional, tableValues, tableValues + width, fine_.row(y),
                    coarse_.row(y), width);
  }

 private:
  ColourWeightWords weightWords_;
  RegionBoostWords boostWords_;
  CoringRules rules_;
  AnalysisInputs in_;
  IntView fine_, coarse_;
};

// The colour weight, the region boost's seven steps, the local analysis as a whole, the texture's six steps
// and the coring levels, with the step between the gradients and the colour weight.
constexpr int kCoringLevelSteps = 20;

}  // namespace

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
                                  PlaneStock& planes, CountingProgress& progress) {
  const size_t width = in.reference.width(), height = in.reference.height();
  // Every step of the analysis after the gradients' maxima reads their rows and the host's planes at its own
  // row only, so the gradients' column pass makes the coring levels as it goes, and neither the gradient
  // planes nor any plane between them and the levels is made.
  out.fineCoring = planes.Take();
  out.coarseCoring = planes.Take();
  RunGradientPasses(s, in.main, in.reference, CoringLevelSink(s, in, out.fineCoring.view(), out.coarseCoring.view()));
  for (int step = 0; step < kGradientRowSteps + kGradientColumnSteps + kCoringLevelSteps; ++step)
    DETAIL_TRY(progress.Step());

  if (s.radialGainEnable != 0) {
    // The position gain, applied where it is computed.
    out.fineCurveGain = planes.Take();
    out.coarseCurveGain = planes.Take();
    ForEachRowVectorised(PlaneRuns(height), [&](size_t y) {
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
