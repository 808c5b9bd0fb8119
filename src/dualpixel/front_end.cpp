// The two entries. Analysis works on the processing rectangle: it removes the black level, corrects the
// shading of A, derives B, measures the contrast map and the displacement map, restores the black level
// and hands back A, B and the maps. Rendering works on the whole frame and makes the final image, then
// fills the frame around the rectangle from the full sum and smooths the seams. A stop the host asked for
// ends either at the next stage with 5; rendering still fills the frame around the rectangle first. A stop
// at the final report, once everything is written, ends neither.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/camera_model.h"
#include "core/fixed_point.h"
#include "core/plane_bands.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

struct BlackOffsets {
  int32_t remove[4], restore[4];
};
BlackOffsets OffsetsOf(const DualPixelShotInfo& shot) {
  BlackOffsets o{};
  for (int c = 0; c < 4; ++c) {
    o.remove[c] = -int32_t{shot.blackLevel[c]};
    o.restore[c] = shot.blackLevel[c];
  }
  return o;
}

PlaneView<const int16_t> AsSigned(PlaneView<const uint16_t> v) {
  return {reinterpret_cast<const int16_t*>(v.data()), v.width(), v.height(), v.stride()};
}
PlaneView<int16_t> AsSigned(PlaneView<uint16_t> v) {
  return {reinterpret_cast<int16_t*>(v.data()), v.width(), v.height(), v.stride()};
}

PlaneView<const uint16_t> AsUnsigned(PlaneView<const int16_t> v) {
  return {reinterpret_cast<const uint16_t*>(v.data()), v.width(), v.height(), v.stride()};
}

// Row y of out: `inside` within the rectangle and `around` (0 where empty) elsewhere. Where `inside` already
// is the rectangle of out, only the samples around it are written.
template <class T>
void PasteRow(PlaneView<const T> inside, const Rect& rect, PlaneView<const T> around, PlaneView<T> out, int row) {
  const auto y = static_cast<size_t>(row);
  const auto x0 = static_cast<size_t>(rect.x), w = static_cast<size_t>(rect.width);
  const size_t right = x0 + w, width = out.width();
  T* to = out.row(y);
  auto fill = [&](size_t first, size_t end) {
    if (around.empty())
      std::fill(to + first, to + end, T{0});
    else
      std::copy(around.row(y) + first, around.row(y) + end, to + first);
  };
  if (row < rect.y || row >= rect.y + rect.height) {
    fill(0, width);
    return;
  }
  fill(0, x0);
  const T* from = inside.row(y - static_cast<size_t>(rect.y));
  if (from != to + x0) std::memcpy(to + x0, from, w * sizeof(T));
  fill(right, width);
}

// The rectangle of a host's frame plane as signed samples, or an empty view when there is no such plane.
PlaneView<int16_t> RectangleOf(PlaneView<uint16_t> plane, const Rect& rect) {
  if (plane.empty()) return {};
  return AsSigned(plane.crop(static_cast<size_t>(rect.x), static_cast<size_t>(rect.y), static_cast<size_t>(rect.width),
                             static_cast<size_t>(rect.height)));
}

// Where a map of the rectangle is made: in the host's output image when there is one, else in own.
PlaneView<uint8_t> MapRectangle(PlaneView<uint8_t> output, const Rect& rect, Plane<uint8_t>& own) {
  if (!output.empty())
    return output.crop(static_cast<size_t>(rect.x), static_cast<size_t>(rect.y), static_cast<size_t>(rect.width),
                       static_cast<size_t>(rect.height));
  own = Plane<uint8_t>::Create(static_cast<size_t>(rect.width), static_cast<size_t>(rect.height));
  return own.view();
}

// A plane of the rectangle: in the host's output image when there is one, else of its own.
DualPixelPlane RectanglePlane(PlaneView<uint16_t> output, const Rect& rect, int px, int py) {
  const PlaneView<int16_t> view = RectangleOf(output, rect);
  return view.empty() ? MakeOwnPlane(rect.width, rect.height, px, py) : MakePlane(view, px, py);
}

void SummarizeDualPixelResult(DualPixelResult* result, const DualPixelStage& stage, const DualPixelShotInfo& shot,
                              uint32_t shadingValid) {
  result->shadingValid = shadingValid;
  const double s = stage.refocusParams.shift;
  result->refocusShift1000 = TruncateToInt32(s * 1000);
  result->refocusAlpha1000 = TruncateToInt32(stage.refocusParams.alpha * 1000);
  result->zeroCross1000 = TruncateToInt32(stage.mapParams.displacementZerocross * 1000);
  result->halfShift = 0;
  if (shot.refocusRequested != 0 && shot.weightingRequested == 0) {
    const int32_t c = TruncateToInt32(s / 2);
    result->halfShift = Saturate<int32_t>(int64_t{c} + TruncateToInt32(s - 2.0 * c));
  }
}

bool Stopped(const CXel4PartProgress& progress) { return !IsOk(progress.status()); }

}  // namespace

Status RunDualPixelA(const DualPixelCall& call, const AnalysisPlanes& planes, DualPixelResult* result) {
  const Frame& frame = call.frame;
  const Rect& rect = frame.rect;
  CXel4PartProgress& progress = *call.progress;
  progress.SetParts({{100, frame.height}, {1000, frame.height}, {500, frame.height}, {100, frame.height}});
  static_cast<void>(progress.Begin());
  if (Stopped(progress)) return Status::kCancelled;

  const auto w = static_cast<size_t>(rect.width), h = static_cast<size_t>(rect.height);
  const auto x0 = static_cast<size_t>(rect.x), y0 = static_cast<size_t>(rect.y);
  const int px = rect.x & 1, py = rect.y & 1;
  DualPixelStage stage;
  stage.width = rect.width;
  stage.height = rect.height;
  stage.borderMode = call.shot.borderMode;
  stage.planeFull = MakeOwnPlane(rect.width, rect.height, px, py);
  // A and B are worked on in place in the rectangles of the images they are handed back in.
  stage.planeA = RectanglePlane(planes.outA, rect, px, py);

  // The parameters follow from the shot alone, so the shading's levels are known before the samples are.
  DualPixelPlaneParams bParams{};
  ComputeDualPixelParams({&stage.planeFull.params, &stage.planeA.params, &bParams, &stage}, call.shot, rect, {});

  // The rectangle of the host's planes comes in with the black level removed, and the threshold masks of
  // the full sum and of A that the shading counts are made from its rows as they are written.
  const BlackOffsets black = OffsetsOf(call.shot);
  const PlaneView<uint8_t> fullMask = MakeMaskPlane(stage.planeFull), aMask = MakeMaskPlane(stage.planeA);
  if (!IsOk(ApplyBayerOffset(
          &progress,
          {{AsSigned(planes.full.crop(x0, y0, w, h)), stage.planeFull.data, fullMask,
            ShadingThreshold(stage.planeFull)},
           {AsSigned(planes.a.crop(x0, y0, w, h)), stage.planeA.data, aMask, ShadingThreshold(stage.planeA)}},
          px, py, black.remove, false)))
    return Status::kCancelled;
  progress.NextPart();
  if (!call.debugFolder.empty())
    WriteParameterScripts(call.debugFolder, stage, stage.planeA.params, bParams, stage.planeFull.params, call.shot);

  result->shadingGain1000 = 1000;
  uint32_t shadingValid = 1;
  EstimateShading(stage, stage.planeA, &shadingValid, true);
  // B's shading profiles are measured as B is made.
  ShadingProfiles bProfiles;
  stage.planeB =
      CorrectAAndSubtract(stage, call.shot.fullScaleClip, bParams, RectangleOf(planes.outB, rect), result, &bProfiles);
  EstimateShading(stage, stage.planeB, &shadingValid, false, &bProfiles);
  NormalizeShading(stage.planeB, result);
  if (Stopped(progress)) return Status::kCancelled;

  if (!planes.contrastIn.empty()) {
    stage.contrastMap = planes.contrastIn.crop(x0, y0, w, h);
  } else {
    const PlaneView<uint8_t> map = MapRectangle(planes.contrastOut, rect, stage.ownContrast);  // every row is written
    BuildContrastMap(stage, &progress, map);
    stage.contrastMap = map;
  }
  progress.NextPart();
  for (DualPixelPlane* p : {&stage.planeFull, &stage.planeA, &stage.planeB}) {
    p->mask = {};
    p->ownMask = {};
  }
  if (Stopped(progress)) return Status::kCancelled;

  if (!planes.displacementIn.empty()) {
    stage.displacementMap = planes.displacementIn.crop(x0, y0, w, h);
  } else {
    const PlaneView<uint8_t> map = MapRectangle(planes.displacementOut, rect, stage.ownDisplacement);
    BuildDisplacementMap(stage, map);
    stage.displacementMap = map;
    progress.NextPart();
  }
  if (Stopped(progress)) return Status::kCancelled;

  // A and B keep samples below the black level: rendering reads them back as signed.
  if (!IsOk(ApplyBayerOffset(&progress,
                             {{stage.planeB.data, stage.planeB.data}, {stage.planeA.data, stage.planeA.data}}, px, py,
                             black.restore, false)))
    return Status::kCancelled;
  progress.NextPart();

  // A and B are the host's A outside the rectangle; the maps are 0 there. The four planes go in one pass
  // over the rows: where the rectangle is the frame, their rows already are in place and the pass does
  // nothing, so it costs one wake of the pool rather than four.
  const std::pair<PlaneView<uint8_t>, PlaneView<const uint8_t>> maps[2] = {
      {planes.contrastOut, stage.contrastMap}, {planes.displacementOut, stage.displacementMap}};
  ForEachRow(frame.height, [&](int row) {
    PasteRow(AsUnsigned(stage.planeA.data), rect, planes.a, planes.outA, row);
    PasteRow(AsUnsigned(stage.planeB.data), rect, planes.a, planes.outB, row);
    for (const auto& [out, map] : maps)
      if (!out.empty()) PasteRow(map, rect, {}, out, row);
  });

  SummarizeDualPixelResult(result, stage, call.shot, shadingValid);
  // The work is done and its planes written: the host's answer to the final report changes nothing.
  static_cast<void>(progress.End());
  return Status::kOk;
}

Status RunDualPixelB(const DualPixelCall& call, const RenderPlanes& planes, DualPixelResult* result) {
  const Frame& frame = call.frame;
  CXel4PartProgress& progress = *call.progress;
  progress.SetParts({{100, frame.height}, {500, frame.height}, {500, frame.height}, {100, frame.height}});
  static_cast<void>(progress.Begin());
  if (Stopped(progress)) return Status::kCancelled;

  DualPixelStage stage;
  stage.width = frame.width;
  stage.height = frame.height;
  stage.borderMode = call.shot.borderMode;
  stage.contrastMap = planes.contrast;
  stage.displacementMap = planes.displacement;
  const BlackOffsets black = OffsetsOf(call.shot);
  // The refocus takes the black level off the halves and puts it back on their sum in its own rows; the
  // other roads work on planes without it.
  const bool refocus = call.shot.refocusRequested != 0;
  if (refocus) {
    // Its part still steps once a row, so that the host sees the same progress whichever road it asked for.
    if (!IsOk(StepRepeatedly(&progress, frame.height))) return Status::kCancelled;
  } else {
    stage.planeFull = MakeOwnPlane(frame.width, frame.height, 0, 0);
    stage.planeA = MakeOwnPlane(frame.width, frame.height, 0, 0);
    stage.planeB = MakeOwnPlane(frame.width, frame.height, 0, 0);
    if (!IsOk(ApplyBayerOffset(&progress,
                               {{AsSigned(planes.full), stage.planeFull.data},
                                {AsSigned(planes.a), stage.planeA.data},
                                {AsSigned(planes.b), stage.planeB.data}},
                               0, 0, black.remove, false)))
      return Status::kCancelled;
  }
  progress.NextPart();

  ComputeDualPixelParams({&stage.planeFull.params, &stage.planeA.params, &stage.planeB.params, &stage}, call.shot,
                         frame.rect, call.debugFolder);
  DualPixelPlane out = MakePlane(AsSigned(planes.out), 0, 0);

  // A stop inside the stages ends them: the black level is not restored, but the frame is still put
  // together around the rectangle before the call answers 5.
  const DualPixelShotInfo& shot = call.shot;
  Status status = Status::kOk;
  if (refocus) {
    // The focus weight and the refocus run together, a row of each at a time, through both parts; the
    // final image's rows leave it with the black level back.
    const RefocusHalves halves{AsSigned(planes.a), AsSigned(planes.b), black.restore};
    status = RefocusPlanes(stage, halves, &progress, out.data);
    progress.NextPart();
    progress.NextPart();
  } else {
    // Only the refocus reads the focus weight, so it is not built; its part still steps once a row, so
    // that the host sees the same progress whichever adjustment it asked for.
    status = StepRepeatedly(&progress, frame.height);
    if (IsOk(status)) {
      progress.NextPart();
      if (shot.weightingRequested != 0 && result->shadingValid != 0) {
        BlendLeftRight(stage, &progress, *result, out.data);
        ClipToWhite(out);
        progress.NextPart();
      } else if (shot.reductionRequested != 0 && result->shadingValid != 0) {
        ReduceHalfDifference(shot, stage.planeFull.data, stage.planeA.data, stage.planeB.data, out.data);
      } else {
        CopyPlaneInBands(PlaneView<const int16_t>(stage.planeFull.data), out.data);
      }
    }
  }
  SummarizeDualPixelResult(result, stage, shot, result->shadingValid);
  if (IsOk(status) && Stopped(progress)) status = Status::kCancelled;

  // Refocus and difference reduction can reach below the black level: the final image stops at 0.
  if (IsOk(status))
    status = refocus ? StepRepeatedly(&progress, frame.height)
                     : ApplyBayerOffset(&progress, {{out.data, out.data}}, 0, 0, black.restore, true);
  CopyOutsideRect(planes.out, planes.full, frame.rect);
  SmoothRectSeams(planes.out, frame.rect);
  progress.NextPart();
  // The call answers what the black level's return answered; the final report's answer changes nothing.
  static_cast<void>(progress.End());
  return IsOk(status) ? Status::kOk : Status::kCancelled;
}

}  // namespace xel::dualpixel
