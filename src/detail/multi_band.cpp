// The multi-band pipeline: host samples in, one of two ways to the coring levels, the band stage, and the
// detail back out as 16-bit two's complement. The host's planes are read where they lie.
#include "detail/multi_band.h"

#include "detail/adaptive_control.h"
#include "detail/detail.h"
#include "detail/plane_filters.h"

namespace xel::detail {

// The colour planes' weighted mix, smoothed along the columns, then along the rows and shifted by 4, in one
// pass that never makes the mix whole. The mix of three samples of 0..65535 lies in 0..65535 (its weights add
// up to 64 sixty-fourths), each smoothing keeps that range, and the shift takes it to 0..4095. The host sees a
// report for each of the four steps.
Status BuildBrightnessPlane(HostView c1, HostView c2, HostView c3, PlaneView<uint16_t> brightness,
                            CountingProgress& progress) {
  const size_t width = brightness.width(), height = brightness.height();
  const auto mix = [&](size_t v, int32_t* row) {
    const uint16_t *a = c1.row(v), *b = c2.row(v), *c = c3.row(v);
    for (size_t x = 0; x < width; ++x) row[x] = ((a[x] + 2 * b[x]) * 19 + 7 * c[x]) >> 6;
  };
  using Smoothed = MadeRowsSmooth3x3<decltype(mix)>;
  const auto makeRing = [&] { return Smoothed(width, height, mix); };
  ForEachRunVectorised(PlaneRuns(height), makeRing, [&](Smoothed& smoothed, int first, int end) {
    smoothed.Start(size_t(first));
    for (size_t y = static_cast<size_t>(first); y < static_cast<size_t>(end); ++y) {
      const int32_t* row = smoothed.Row(y);
      uint16_t* out = brightness.row(y);
      for (size_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(row[x] >> 4);
    }
  });
  for (int step = 0; step < 4; ++step) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

void BuildCoringPlanesFromTables(const MultiBandSection& s, HostView colour2, BrightnessView brightness, IntView fine,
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

Status RunLevelTableVariant(const MultiBandSection& s, const InputPlanes& in, BandStageParts& output,
                            const MultiBandRequest& r, PlaneStock& planes, CountingProgress& progress) {
  BrightnessPlane brightness = BrightnessPlane::Create(r.main.width(), r.main.height());
  DETAIL_TRY(BuildBrightnessPlane(in.colour[0], in.colour[1], in.colour[2], brightness.view(), progress));
  DETAIL_TRY(progress.Step());
  IntPlane fine = planes.Take(), coarse = planes.Take();
  BuildCoringPlanesFromTables(s, in.colour[1], brightness.view(), fine.view(), coarse.view());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(RunDetailBandStage(s,
                                {in.main,
                                 in.colour[0],
                                 in.colour[1],
                                 brightness.view(),
                                 &fine,
                                 &coarse,
                                 {},
                                 {},
                                 in.levelGain,
                                 r.levelMap,
                                 r.exposureValue,
                                 false},
                                output, progress));
  return progress.Step();
}

Status RunAdaptiveVariant(const MultiBandSection& s, const InputPlanes& in, BandStageParts& output,
                          const MultiBandRequest& r, PlaneStock& planes, CountingProgress& progress) {
  BrightnessPlane brightness = BrightnessPlane::Create(r.main.width(), r.main.height());
  DETAIL_TRY(BuildBrightnessPlane(in.colour[0], in.colour[1], in.colour[2], brightness.view(), progress));
  DETAIL_TRY(progress.Step());
  ControlPlanes control;
  DETAIL_TRY(BuildAdaptiveControlPlanes(s, {in.main, in.colour[0], in.colour[1], in.colour[2], brightness.view()},
                                        control, planes, progress));
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(RunDetailBandStage(
      s,
      {in.main, in.colour[0], in.colour[1], brightness.view(), &control.fineCoring, &control.coarseCoring,
       control.fineCurveGain.view(), control.coarseCurveGain.view(), in.levelGain, r.levelMap, r.exposureValue, true},
      output, progress));
  return progress.Step();
}

}  // namespace

Status RunMultiBandDetail(const MultiBandSection& s, const MultiBandRequest& r, CountingProgress& progress) {
  const size_t width = r.main.width(), height = r.main.height();
  const InputPlanes in{r.main, {r.colour[0], r.colour[1], r.colour[2]}, r.levelGain};
  BandStageParts parts;
  if (width >= 7 && height >= 7) {
    PlaneStock planes(width, height);
    const auto run = r.variant == MultiBandVariant::kLevelTables ? RunLevelTableVariant : RunAdaptiveVariant;
    DETAIL_TRY(run(s, in, parts, r, planes, progress));
  }
  // The host's plane is written once every step has succeeded: the detail as 16-bit two's complement.
  ForEachRowVectorised(PlaneRuns(height), [&](size_t y) {
    uint16_t* out = r.detail.row(y);
    if (parts.detail.empty()) {  // too small to enhance
      std::fill(out, out + width, uint16_t{0});
      return;
    }
    const int32_t* detail = parts.detail.row(y);
    for (size_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(detail[x]);
  });
  return Status::kOk;
}

}  // namespace xel::detail
