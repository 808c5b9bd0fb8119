// The multi-band pipeline: host samples in, one of two ways to the coring levels, the band stage, and the
// detail back out as 16-bit two's complement. The host's planes are read where they lie.
#include "detail/multi_band.h"

#include "detail/adaptive_control.h"
#include "detail/detail.h"
#include "detail/plane_filters.h"

namespace xel::detail {

Status BuildBrightnessPlane(HostView c1, HostView c2, HostView c3, IntView brightness, PlaneStock& planes,
                            CountingProgress& progress) {
  IntPlane mix = planes.Take();
  MapSamples(
      mix.view(), [](int32_t a, int32_t b, int32_t c) { return ((a + 2 * b) * 19 + 7 * c) >> 6; }, c1, c2, c3);
  DETAIL_TRY(progress.Step());
  // The smoothing along the columns, the one along the rows and the shift by 4 in one pass; the host sees a
  // report for each.
  FilterColumnsThenRows<Smooth3, Divide<4>, Smooth3, Divide<4>>(mix.view(), brightness, AsRead{},
                                                                [](int32_t v) { return v >> 4; });
  planes.Give(mix);
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());
  return progress.Step();
}

void BuildCoringPlanesFromTables(const MultiBandSection& s, HostView colour2, ConstIntView brightness, IntView fine,
                                 IntView coarse) {
  LevelTable fineTable, coarseTable;
  BuildLevelTable256(s.fineLevelTable, fineTable);
  BuildLevelTable256(s.coarseLevelTable, coarseTable);
  const int32_t code = s.levelShiftCode;
  const int32_t shift = code >= 0 && code <= 5 ? 7 - code : 2;
  MapSamples(
      fine, [&](int32_t c) { return Clamp(LevelAt(fineTable, s.fineLevelTable, c >> shift), 0, 255); }, colour2);
  MapSamples(
      coarse, [&](int32_t b) { return Clamp(LevelAt(coarseTable, s.coarseLevelTable, b >> 2), 0, 255); }, brightness);
}

namespace {

struct InputPlanes {
  HostView main, colour[3], levelGain;
};

Status RunLevelTableVariant(const MultiBandSection& s, const InputPlanes& in, IntPlane& output,
                            const MultiBandRequest& r, PlaneStock& planes, CountingProgress& progress) {
  IntPlane brightness = planes.Take();
  DETAIL_TRY(BuildBrightnessPlane(in.colour[0], in.colour[1], in.colour[2], brightness.view(), planes, progress));
  DETAIL_TRY(progress.Step());
  IntPlane fine = planes.Take(), coarse = planes.Take();
  BuildCoringPlanesFromTables(s, in.colour[1], brightness.view(), fine.view(), coarse.view());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(RunDetailBandStage(s,
                                {in.main,
                                 in.colour[0],
                                 in.colour[1],
                                 brightness.view(),
                                 fine.view(),
                                 coarse.view(),
                                 {},
                                 {},
                                 in.levelGain,
                                 r.levelMap,
                                 r.exposureValue,
                                 false},
                                output, planes, progress));
  return progress.Step();
}

Status RunAdaptiveVariant(const MultiBandSection& s, const InputPlanes& in, IntPlane& output, const MultiBandRequest& r,
                          PlaneStock& planes, CountingProgress& progress) {
  IntPlane brightness = planes.Take();
  DETAIL_TRY(BuildBrightnessPlane(in.colour[0], in.colour[1], in.colour[2], brightness.view(), planes, progress));
  DETAIL_TRY(progress.Step());
  ControlPlanes control;
  DETAIL_TRY(BuildAdaptiveControlPlanes(s, {in.main, in.colour[0], in.colour[1], in.colour[2], brightness.view()},
                                        control, planes, progress));
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(RunDetailBandStage(
      s,
      {in.main, in.colour[0], in.colour[1], brightness.view(), control.fineCoring.view(), control.coarseCoring.view(),
       control.fineCurveGain.view(), control.coarseCurveGain.view(), in.levelGain, r.levelMap, r.exposureValue, true},
      output, planes, progress));
  return progress.Step();
}

}  // namespace

Status RunMultiBandDetail(const MultiBandSection& s, const MultiBandRequest& r, CountingProgress& progress) {
  const size_t width = r.main.width(), height = r.main.height();
  const InputPlanes in{r.main, {r.colour[0], r.colour[1], r.colour[2]}, r.levelGain};
  IntPlane output;
  if (width >= 7 && height >= 7) {
    PlaneStock planes(width, height);
    const auto run = r.variant == MultiBandVariant::kLevelTables ? RunLevelTableVariant : RunAdaptiveVariant;
    DETAIL_TRY(run(s, in, output, r, planes, progress));
  }
  ForEachRowVectorised(height, [&](size_t y) {
    uint16_t* out = r.detail.row(y);
    if (output.empty()) {  // too small to enhance
      std::fill(out, out + width, uint16_t{0});
      return;
    }
    const int32_t* detail = output.row(y);
    for (size_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(detail[x]);
  });
  return Status::kOk;
}

}  // namespace xel::detail
