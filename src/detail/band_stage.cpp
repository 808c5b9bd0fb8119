#include "detail/band_stage.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "detail/plane_filters.h"

namespace xel::detail {
namespace {

using Blur3 = Divide<4>;
using Blur5 = Divide<16>;
using Blur7 = Divide<8>;

// One smoothing of a plane in a ladder (5 or 7 taps), which a non-zero skip word switches off.
struct Smoothing {
  Axis axis;
  int taps;
  int32_t skip;
};

// f(kernel, norm) with the smoothing kernel of `taps` taps.
template <class F>
void WithSmoothing(int taps, F f) {
  if (taps == 7)
    f(Smooth7{}, Blur7{});
  else
    f(Smooth5{}, Blur5{});
}

// The smoothings that are on, in order, over `from` into `plane` (`from` may be the plane's own samples or
// the host's; `scratch` is a plane of the same size); answers how many ran, each of which the host sees a
// report for. A smoothing along the columns and one along the rows that follows it run as one pass.
template <class S>
int Smooth(PlaneView<S> from, IntPlane& plane, IntPlane& scratch, std::initializer_list<Smoothing> steps) {
  std::array<Smoothing, 4> on{};
  size_t count = 0;
  for (const Smoothing& step : steps)
    if (step.skip == 0) on[count++] = step;
  bool inPlane = static_cast<const void*>(from.data()) == plane.view().data();
  // The steps from k on a source: the first reads `from`, the others the plane's own samples.
  const auto run = [&](auto source, size_t k) {
    const bool pair = on[k].axis == Axis::kColumns && k + 1 < count && on[k + 1].axis == Axis::kRows;
    if (on[k].axis == Axis::kRows) {  // along the rows a plane may be filtered in place
      WithSmoothing(on[k].taps, [&](auto kernel, auto norm) {
        FilterRows<decltype(kernel), decltype(norm)>(source, plane.view());
      });
    } else {
      const IntView target = inPlane ? scratch.view() : plane.view();
      WithSmoothing(on[k].taps, [&](auto columnKernel, auto columnNorm) {
        using ColumnK = decltype(columnKernel);
        using ColumnNorm = decltype(columnNorm);
        if (!pair) return FilterColumns<ColumnK, ColumnNorm>(source, target);
        WithSmoothing(on[k + 1].taps, [&](auto rowKernel, auto rowNorm) {
          FilterColumnsThenRows<ColumnK, ColumnNorm, decltype(rowKernel), decltype(rowNorm)>(source, target);
        });
      });
      if (inPlane) std::swap(plane, scratch);
    }
    inPlane = true;
    return k + (pair ? 2 : 1);
  };
  size_t k = count > 0 ? run(from, 0) : 0;
  while (k < count) k = run(ConstIntView(plane.view()), k);
  if (!inPlane) CopySamples(from, plane.view());
  return static_cast<int>(count);
}

Status ReportSteps(int count, CountingProgress& progress) {
  for (int k = 0; k < count; ++k) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

// The layers a ladder leaves are cored where they are made: the difference of two smoothings, cored against
// the coring plane, in one pass.
struct LayerCoring {
  ConstIntView coring;
  const CoringBlock* upper;   // the layer upper - middle
  const CoringBlock* middle;  // the layer middle - lowest
};

// out = the coring of (a - b); a is a work plane or the host's main plane.
template <class A>
void CoreDifference(PlaneView<A> a, ConstIntView b, ConstIntView coring, const CoringBlock& block, IntView out) {
  MapSamples(
      out, [block](int32_t x, int32_t y, int32_t c) { return CoreSample(WrapSub(x, y), c, block); }, a, b, coring);
}

// A ladder of three smoothings of the start plane `from`: `upper` by two skippable steps, `middle` by two
// fixed and two skippable ones, the lowest level from `middle` by four skippable steps. On return `upper`
// holds upper - middle and `middle` holds middle - lowest, both cored. `from` may be the host's plane or
// `upper`'s own samples: `middle` is smoothed first, so that it needs no copy of the start. `beforeUpper`
// is called once `upper` is smoothed and reported (the fine ladder takes its first layer there); the host
// sees the reports in the order of the steps.
template <class S, class BeforeUpper>
Status RunLadder(const int32_t* skip, const LayerCoring& coring, PlaneView<S> from, IntPlane& upper, IntPlane& middle,
                 IntPlane& scratch, PlaneStock& planes, CountingProgress& progress, BeforeUpper beforeUpper) {
  constexpr Axis kColumns = Axis::kColumns, kRows = Axis::kRows;
  const int middleSteps =
      Smooth(from, middle, scratch, {{kColumns, 5, 0}, {kColumns, 5, skip[2]}, {kRows, 5, 0}, {kRows, 5, skip[3]}});
  DETAIL_TRY(ReportSteps(Smooth(from, upper, scratch, {{kColumns, 5, skip[0]}, {kRows, 5, skip[1]}}), progress));
  DETAIL_TRY(beforeUpper());
  DETAIL_TRY(ReportSteps(middleSteps, progress));
  CoreDifference(upper.view(), middle.view(), coring.coring, *coring.upper, upper.view());
  DETAIL_TRY(progress.Step());

  IntPlane lowest = planes.Take();
  const int lowestSteps =
      Smooth(middle.view(), lowest, scratch,
             {{kColumns, 7, skip[4]}, {kColumns, 5, skip[5]}, {kRows, 7, skip[6]}, {kRows, 5, skip[7]}});
  DETAIL_TRY(ReportSteps(lowestSteps, progress));
  CoreDifference(middle.view(), lowest.view(), coring.coring, *coring.middle, middle.view());
  planes.Give(lowest);
  return progress.Step();
}

// Entry i (0..7) of a table of eight, by masks rather than a load at a computed place or a chain of selects
// (which the compiler turns into a jump): neither widens.
int32_t Pick(const std::array<int32_t, 8>& table, int i) {
  int32_t v = 0;
  for (int k = 0; k < 8; ++k) v |= table[k] & -int32_t{i == k};
  return v;
}

}  // namespace

namespace {

struct GainRowWords {
  int32_t exposureGain;  // 2^ev in 512ths
  int32_t outputScale;   // applied when below 256
  int32_t outputShift;
};

enum class CurveGain { kNone, kUnity, kPlane };

// One row of the gain of a detail sum, in three loops: the curves' indices from the level, the curve values
// (table reads, one sample at a time), and the gain applied to the detail. The optional inputs are chosen at
// compile time, so that the first and the last loop have no branch and widen. `first` and `second` are
// scratch rows of the row's width.
template <bool kLevelGain, bool kLevelMap, CurveGain kCurveGain>
void GainCurveRow(const GainCurves& curves, const GainRowWords w, const int32_t* levelMap, const int32_t* detail,
                  const int32_t* brightness, const uint16_t* levelGain, const int32_t* curveGain,
                  int32_t* __restrict first, int32_t* __restrict second, int32_t* __restrict out, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    int32_t level = WrapMul(w.exposureGain, brightness[x]) / 512;
    level = WrapMul(level, kLevelGain ? levelGain[x] : 16384) / 16384;
    if constexpr (kLevelMap)
      level = levelMap[Clamp(WrapMul(level, 2), 0, static_cast<int32_t>(kLevelMapEntries) - 1)] >> 1;
    first[x] = MainGainIndex(curves, level);
    second[x] = BandGainIndex(curves, level);
  }
  LookUpGainRow(curves, detail, first, second, width);
  for (size_t x = 0; x < width; ++x) {
    int32_t v = std::min(first[x], 1023);
    v = w.outputScale < 256 ? WrapMul(v, w.outputScale) >> 8 : v;
    if constexpr (kCurveGain != CurveGain::kNone)
      v = WrapMul(v, kCurveGain == CurveGain::kPlane ? curveGain[x] : 256) >> 8;
    v = std::min(v, 1023);
    out[x] = ShiftRight(WrapMul(v, detail[x]), w.outputShift);
  }
}

template <bool kLevelGain, bool kLevelMap, CurveGain kCurveGain>
void ApplyGainCurveRows(const GainCurves& curves, const GainRowWords& words, const GainCurveInputs& in, IntView out) {
  const size_t width = out.width();
  ForEachRowRangeVectorised(out.height(), [&](int begin, int end) {
    Buffer<int32_t> scratch = AllocateBuffer<int32_t>(2 * width);
    for (int yi = begin; yi < end; ++yi) {
      const size_t y = static_cast<size_t>(yi);
      GainCurveRow<kLevelGain, kLevelMap, kCurveGain>(
          curves, words, in.levelMap, in.detail.row(y), in.brightness.row(y),
          kLevelGain ? in.levelGain.row(y) : nullptr, kCurveGain == CurveGain::kPlane ? in.curveGain.row(y) : nullptr,
          scratch.get(), scratch.get() + width, out.row(y), width);
    }
  });
}

template <bool kLevelGain, bool kLevelMap>
void ApplyGainCurveRows(const GainCurves& curves, const GainRowWords& words, const GainCurveInputs& in, IntView out) {
  if (!in.curveGain.empty())
    ApplyGainCurveRows<kLevelGain, kLevelMap, CurveGain::kPlane>(curves, words, in, out);
  else if (in.unityCurveGain)
    ApplyGainCurveRows<kLevelGain, kLevelMap, CurveGain::kUnity>(curves, words, in, out);
  else
    ApplyGainCurveRows<kLevelGain, kLevelMap, CurveGain::kNone>(curves, words, in, out);
}

}  // namespace

void ApplyDetailGainCurves(const GainCurveBlock& block, const GainCurveInputs& in, IntView out) {
  GainCurves curves;
  BuildGainCurves(block, curves);
  const GainRowWords words{TruncateToInt32(std::exp2(in.exposureValue) * 512.0), block.outputScale,
                           WrapAdd(block.outputShift, 3)};
  const bool levelGain = !in.levelGain.empty(), levelMap = in.levelMap != nullptr;
  if (levelGain && levelMap)
    ApplyGainCurveRows<true, true>(curves, words, in, out);
  else if (levelGain)
    ApplyGainCurveRows<true, false>(curves, words, in, out);
  else if (levelMap)
    ApplyGainCurveRows<false, true>(curves, words, in, out);
  else
    ApplyGainCurveRows<false, false>(curves, words, in, out);
}

Status BuildColourExcessAttenuation(const MultiBandSection& s, HostView colour1, HostView colour2, IntView attenuation,
                                    PlaneStock& planes, CountingProgress& progress) {
  IntPlane level = planes.Take();
  IntPlane excess = planes.Take();
  DETAIL_TRY(progress.Step());  // the copy of colour 1, which the column filter below takes
  FilterColumnsThenRows<Smooth3, Blur3, Smooth3, Blur3>(colour1, level.view());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());

  IntView difference = attenuation;  // free until the last step
  MapSamples(
      difference, [](int32_t a, int32_t b) { return Clamp(WrapSub(a, b), 0, 16383); }, colour1, colour2);
  DETAIL_TRY(progress.Step());
  FilterColumnsThenRows<Smooth3, Blur3, Smooth3, Blur3>(difference, excess.view());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());

  // The excess relative to its level, by octaves of the level; shifted, limited, and turned into the
  // attenuation, all in one pass (the host sees a report for each of the four).
  const auto relativeExcess = [slope = std::to_array(s.excessSlope), base = std::to_array(s.excessBase),
                               shiftBy = std::to_array(s.excessShiftBy)](int32_t x, int32_t y) {
    // The segment is the octave of the level: 0 below 256 (and below 128 without the offset), 6 from 8192.
    const int32_t octave = int32_t{x > 255} + int32_t{x > 511} + int32_t{x > 1023} + int32_t{x > 2047} +
                           int32_t{x > 4095} + int32_t{x > 8191};
    const int segment = x < 128 ? 0 : octave + 1;
    const int32_t offset = segment == 0 ? 0 : 128;
    const int32_t q =
        WrapAdd(WrapMul(WrapSub(x >> octave, offset), Pick(slope, segment)), WrapMul(Pick(base, segment), 32)) >> 2;
    return Clamp(ShiftRight(WrapMul(Clamp(q, 0, 2047), y), WrapAdd(Pick(shiftBy, segment), 5)), 0, 16383);
  };
  const auto attenuationOf = [levelOffset = s.excessLevelOffset, gain = s.excessGain, gainShift = s.excessGainShift,
                              baseLevel = s.excessBaseLevel, cap = s.excessCap, enable = s.excessEnable](int32_t w) {
    const int32_t d = Clamp(WrapSub(w, levelOffset), 0, 8191);
    const int32_t v = std::min(cap, WrapAdd(baseLevel, Clamp(ShiftRight(WrapMul(d, gain), gainShift), 0, 511)));
    return enable != 0 && v < 257 ? v : 256;
  };
  MapSamples(
      attenuation,
      [relativeExcess, attenuationOf, shift = WrapSub(0, s.excessShift)](int32_t x, int32_t y) {
        return attenuationOf(Clamp(ShiftBy(relativeExcess(x, y), shift), 0, 8191));
      },
      ConstIntView(level.view()), ConstIntView(excess.view()));
  planes.Give(level);
  planes.Give(excess);
  for (int step = 0; step < 4; ++step) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

Status RunDetailBandStage(const MultiBandSection& s, const BandStageInputs& in, IntPlane& output, PlaneStock& planes,
                          CountingProgress& progress) {
  const auto noLayer = [] { return Status::kOk; };
  // The passes that each layer's coring and each sum took of their own are done where the layer or the sum is
  // made; the host still sees one report for each.
  const auto fused = [&progress] { return progress.Step(); };

  // Fine layers: main - K3 smoothing (after steps 1, 2), then two ladder differences.
  IntPlane scratch = planes.Take();
  IntPlane upper = planes.Take();
  FilterColumnsThenRows<Smooth3, Blur3, Smooth3, Blur3>(in.main, upper.view());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());
  IntPlane middle = planes.Take();
  IntPlane first = planes.Take();
  const LayerCoring fineCoring{in.fineCoring, &s.fineCoring[1], &s.fineCoring[2]};
  DETAIL_TRY(RunLadder(s.blurStepSkip, fineCoring, upper.view(), upper, middle, scratch, planes, progress, [&] {
    CoreDifference(in.main, upper.view(), in.fineCoring, s.fineCoring[0], first.view());
    return progress.Step();
  }));
  DETAIL_TRY(fused());  // the three corings
  DETAIL_TRY(fused());
  DETAIL_TRY(fused());
  MapSamples(
      middle.view(), [](int32_t c3, int32_t c2, int32_t c1) { return ClampDetail(WrapAdd(WrapAdd(c3, c2), c1)); },
      ConstIntView(middle.view()), ConstIntView(upper.view()), ConstIntView(first.view()));
  DETAIL_TRY(fused());  // the sum of layers 3 and 2
  DETAIL_TRY(progress.Step());
  IntPlane fineGain = std::move(upper);
  ApplyDetailGainCurves(
      s.fineGainCurve,
      {middle.view(), in.brightness, in.fineCurveGain, in.levelGain, in.levelMap, in.exposureValue, in.unityCurveGains},
      fineGain.view());
  DETAIL_TRY(progress.Step());

  // Coarse layers: the colour plane through a ladder of its own.
  IntPlane coarseUpper = std::move(first);
  IntPlane coarseMiddle = std::move(middle);
  const LayerCoring coarseCoring{in.coarseCoring, &s.coarseCoring[0], &s.coarseCoring[1]};
  DETAIL_TRY(RunLadder(s.blurStepSkip + 8, coarseCoring, in.colour1, coarseUpper, coarseMiddle, scratch, planes,
                       progress, noLayer));
  DETAIL_TRY(fused());  // the two corings
  DETAIL_TRY(fused());
  MapSamples(
      coarseUpper.view(), [](int32_t c1, int32_t c2) { return ClampDetail(WrapAdd(c1, c2)); },
      ConstIntView(coarseUpper.view()), ConstIntView(coarseMiddle.view()));
  DETAIL_TRY(fused());  // the sum
  DETAIL_TRY(progress.Step());
  IntPlane coarseGain = std::move(coarseMiddle);
  ApplyDetailGainCurves(s.coarseGainCurve,
                        {coarseUpper.view(), in.brightness, in.coarseCurveGain, in.levelGain, in.levelMap,
                         in.exposureValue, in.unityCurveGains},
                        coarseGain.view());
  DETAIL_TRY(progress.Step());
  planes.Give(coarseUpper);
  planes.Give(scratch);

  // Combination: the coarse part attenuated where colour 1 exceeds colour 2, added to the fine part.
  IntPlane attenuation = planes.Take();
  DETAIL_TRY(BuildColourExcessAttenuation(s, in.colour1, in.colour2, attenuation.view(), planes, progress));
  DETAIL_TRY(progress.Step());
  MapSamples(
      fineGain.view(),
      [](int32_t fine, int32_t coarse, int32_t r) {
        return ClampDetail(WrapAdd(fine, r < 256 ? WrapMul(coarse, r) >> 8 : coarse));
      },
      ConstIntView(fineGain.view()), ConstIntView(coarseGain.view()), ConstIntView(attenuation.view()));
  output = std::move(fineGain);
  DETAIL_TRY(fused());          // the attenuation
  DETAIL_TRY(progress.Step());  // the fine part as the output
  return progress.Step();       // and the coarse part added
}

}  // namespace xel::detail
