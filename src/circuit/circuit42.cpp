// Circuit 42: the combined development. The source's mosaic (plane 1) is copied into a padded area,
// optionally pre-filtered, clipped at its highlights, tone-mapped for some models, and demosaiced into
// three colour planes at a preview scale. Those are copied into a second padded area on the same block
// grid, optionally pre-filtered per colour, corrected for lateral colour aberration and noise-reduced;
// the four-channel result goes to the destination's planes 6 to 9. The driver reports its first two
// steps to the host itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "circuit/circuits.h"
#include "circuit/develop_branches.h"
#include "circuit/pre_pass.h"
#include "circuit/preview_area.h"
#include "circuit/raw_nr_step.h"
#include "circuit/setup_level.h"
#include "core/camera_model.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/plane_bands.h"
#include "core/rgb_image.h"
#include "core/rows.h"
#include "core/stop.h"
#include "host/image.h"
#include "host/properties.h"
#include "rawdev/preview_demosaic.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

bool Cancelled(const CircuitCall& call) { return call.cancel.Value() == 1; }

// One numbered step told to the host: 5 when it sets its word, else its answer.
Status ReportStep(const CircuitCall& call, int32_t position) {
  if (call.progress == nullptr) return Status::kOk;
  uint32_t cancel = 0;
  const uint32_t answer = call.progress(position, call.progressContext, &cancel);
  return cancel == 1 ? Status::kCancelled : HostStatus(answer);
}

// Where the preview's sides lie in the area, with the part of it the area holds.
struct PreviewPlacement {
  int64_t fromX, toX, fromY, toY;  // the first preview column and row copied, and where they go
  int64_t copyWidth, copyHeight;   // positive when any preview sample falls in the area
};
PreviewPlacement PlaceIn(int64_t w3, int64_t h3, const SecondArea& a) {
  const int64_t ox = a.previewX, oy = a.previewY;
  const int64_t rightPad = a.width - w3 - ox, bottomPad = a.height - h3 - oy;
  return {std::max<int64_t>(-ox, 0),
          std::max<int64_t>(ox, 0),
          std::max<int64_t>(-oy, 0),
          std::max<int64_t>(oy, 0),
          w3 + std::min<int64_t>(ox, 0) + std::min<int64_t>(rightPad, 0),
          h3 + std::min<int64_t>(oy, 0) + std::min<int64_t>(bottomPad, 0)};
}

// Every row of the area from the preview: rows above and below the preview repeat its first and last row,
// columns left of it its first column and columns right of it its last one; a preview that reaches past
// the area is cut. The preview may already lie in its place in the area (a crop of it), whose rows then
// only get their sides.
void SpreadPreview(PlaneView<const int16_t> preview, const PreviewPlacement& at, PlaneView<int16_t> area) {
  const int64_t width = int64_t(area.width());
  ForEachRowByPages(area, [&](size_t y) {
    int16_t* out = area.row(y);
    const int64_t row = std::clamp<int64_t>(int64_t(y) - at.toY, 0, at.copyHeight - 1) + at.fromY;
    const int16_t* in = preview.row(size_t(row)) + at.fromX;
    if (in != out + at.toX) std::copy(in, in + at.copyWidth, out + at.toX);
    std::fill(out, out + at.toX, out[at.toX]);
    std::fill(out + at.toX + at.copyWidth, out + width, out[at.toX + at.copyWidth - 1]);
  });
}

// The preview plane into a plane of the area, which is cleared only where no preview sample falls in it.
Plane<int16_t> PlacePreview(PlaneView<const int16_t> preview, const SecondArea& a) {
  const PreviewPlacement at = PlaceIn(int64_t(preview.width()), int64_t(preview.height()), a);
  if (at.copyWidth <= 0 || at.copyHeight <= 0) return Plane<int16_t>::Zeroed(size_t(a.width), size_t(a.height));
  Plane<int16_t> placed = Plane<int16_t>::Create(size_t(a.width), size_t(a.height));
  SpreadPreview(preview, at, placed.view());
  return placed;
}

// The area's three planes, for a preview developed in its place there; false, with none kept, when memory
// runs out for one of them.
bool TryMakeAreaPlanes(const SecondArea& a, std::array<Plane<int16_t>, 3>* planes) {
  try {
    for (auto& plane : *planes) plane = Plane<int16_t>::Create(size_t(a.width), size_t(a.height));
    return true;
  } catch (const std::bad_alloc&) {
    *planes = {};
    return false;
  }
}

PlaneView<uint16_t> AsUnsigned(PlaneView<int16_t> plane) {
  return {reinterpret_cast<uint16_t*>(plane.data()), plane.width(), plane.height(), plane.stride()};
}

// Adds the setup level to the planes, corrects the colour aberration of red and blue against green and
// reduces the noise of all three into `out`. 2 when the correction or the noise reduction fails, 96 for a
// chroma record that the noise reduction cannot take, 5 when the host stopped either.
Status RunRawNrWithColorAberrationStep(const CircuitCall& call, const CircuitSettings& settings, const SecondArea& a,
                                       const std::array<PlaneView<int16_t>, 3>& planes, RgbImageBuffer* out) {
  DevelopRequestFrame frame;
  const DevelopMosaic mosaic{nullptr,
                             uint32_t(a.width),
                             uint32_t(a.height),
                             static_cast<uint16_t>(a.frame[0]),
                             static_cast<uint16_t>(a.frame[1]),
                             static_cast<uint16_t>(a.frame[2]),
                             static_cast<uint16_t>(a.frame[3]),
                             a.sensorX,
                             a.sensorY};
  BuildRawDevelopRequest(call, settings, mosaic, &frame);
  RawDevelopRequest& request = frame.request;
  SetRequestProgress(call, &request);
  SetRequestHost(call.settings, &request);

  // The noise reduction takes green twice; the correction only reads it, so the second copy is written in
  // the same pass that adds the setup level.
  const PlaneView<int16_t> red = planes[0], green = planes[1], blue = planes[2];
  Plane<int16_t> secondGreen = Plane<int16_t>::Create(green.width(), green.height());
  const PlaneView<int16_t> greenCopy = secondGreen.view();
  const int32_t setup = SetupLevelOf(settings, true);
  auto withSetup = [setup](int16_t v) { return AddSetupLevel(v, setup); };
  ForEachRowVectorised(static_cast<int>(red.height()), [&](int y) {
    for (PlaneView<int16_t> plane : {red, blue}) {
      int16_t* row = plane.row(size_t(y));
      for (size_t x = 0; x < plane.width(); ++x) row[x] = withSetup(row[x]);
    }
    int16_t* row = green.row(size_t(y));
    int16_t* __restrict copy = greenCopy.row(size_t(y));
    for (size_t x = 0; x < green.width(); ++x) copy[x] = row[x] = withSetup(row[x]);
  });

  ColorAberrationRecords lensRecords;
  const lens::ColorAberrationRequest ca = ColorAberrationRequestOf(request, &lensRecords);
  if (const Status corrected =
          lens::CorrectColorAberration(ca, {AsUnsigned(red), AsUnsigned(blue), AsUnsigned(green)}, call.cancel);
      !IsOk(corrected))
    return corrected;

  const host::Settings host(call.settings);
  return RunRawMultiScaleNrStep(
      {
          .host = &host,
          .settings = &settings,
          .groupSelector = 1,
          .gains = settings.whiteBalance,
          .planes = {red, green, secondGreen.view(), blue},
          .extended = true,
          .radialGainBlock = request.nrGainTable,
          .radialCentreX = request.opticalCentreX,
          .radialCentreY = request.opticalCentreY,
          .radialOffsetX = TruncateToInt32(request.sensorX),
          .radialOffsetY = TruncateToInt32(request.sensorY),
          .progress = call.progress,
          .progressContext = call.progressContext,
          .hostCancel = call.hostCancel,
          .cancel = call.cancel,
          .chromaParams = kChromaParamTables,
      },
      out);
}

// The result's region into the destination's frame, blue, green, red and luminance to planes 8, 7, 6
// and 9, clipped to both.
void WriteDestination(const host::ImageInfo& info, const std::array<PlaneView<uint16_t>, 4>& planes,
                      const SecondArea& a, const RgbImageBuffer& result) {
  const int64_t offsetX = int64_t{a.frame[0]} - info.frameX, offsetY = int64_t{a.frame[1]} - info.frameY;
  const int64_t width = std::clamp<int64_t>(int64_t{a.frame[0]} + std::max(info.frameWidth, 0), 0, result.width);
  const int64_t height = std::clamp<int64_t>(int64_t{a.frame[1]} + std::max(info.frameHeight, 0), 0, result.height);
  const InterleavedPixels pixels{reinterpret_cast<const uint16_t*>(result.pixels), result.stride, size_t(width),
                                 size_t(height)};
  ScatterFourChannels(pixels, a.frame[0], a.frame[1], offsetX, offsetY, {planes[2], planes[1], planes[0], planes[3]});
}

}  // namespace

Status RunCircuit42(const CircuitCall& call, const CircuitSettings& settings) {
  const host::Settings host(call.settings);
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  const uint32_t scale = host.Get(p::kPreviewScale);
  const p::DoublePair position = host.Get(p::kToneWindowShift);
  (void)host.Get(p::kToneSwitch);  // asked, as hosts expect, but not used here
  if (scale < 1 || scale > uint32_t(rawdev::kFullPreviewScale)) return Status::kInvalidArgument;

  host::ImageInfo source;
  PlaneView<uint16_t> mosaic;
  if (!IsOk(host::GetImageInfo(call.source, &source)) || !IsOk(host::GetPlaneView(call.source, source, 1, &mosaic)))
    return Cancelled(call) ? Status::kCancelled : Status::kOutOfMemory;
  if (call.region == nullptr || call.region[2] <= 0 || call.region[3] <= 0) return Status::kInvalidArgument;
  const Region region{call.region[0], call.region[1], call.region[2], call.region[3]};
  if (!RegionMeetsSource(region, source.width, source.height)) return Status::kInvalidArgument;
  // The destination (planes 6 to 9) enters before any work; a host that cannot give it answers 3.
  host::ImageInfo destinationInfo;
  std::array<PlaneView<uint16_t>, 4> destinationPlanes;
  if (const Status s =
          GetDevelopDestination(call.destination, &destinationInfo, &destinationPlanes, Status::kOutOfMemory);
      !IsOk(s))
    return s;

  // The first area, around the region on the sensor's block grid.
  const CombinedTraits& camera = settings.traits->combined;
  const uint32_t block = camera.block;
  const WorkAreaGeometry g = ComputeWorkAreaGeometry(source.width, source.height, region, position[0], position[1],
                                                     {block, kCombinedAreaMargin, 0});
  if (g.width > kLargestRequestSide || g.height > kLargestRequestSide) return Status::kOutOfMemory;
  PackedWorkArea packed = CopyIntoPackedWorkArea(mosaic, g);
  const DevelopArea area{packed.view, g};

  if (camera.prePass == CombinedPrePass::kMosaic)
    if (const Status s = RunBayerPrePass(call, settings, {area.mosaic, {}, nullptr}); !IsOk(s)) return s;

  DevelopRequestFrame clipFrame;
  BuildRawDevelopRequest(call, settings, DescribeMosaic(area), &clipFrame);
  Status status = RunClipLevelStageOnMosaic(call.settings, clipFrame.request);
  if (IsOk(status) && settings.traits->road == DevelopmentRoad::kPluginW) {
    host::ImageInfo second;
    GuidePlanes guides;
    status = host::GetImageInfo(call.second, &second);
    if (IsOk(status))
      status =
          GetAuxPlanes(call.settings, call.second, call.third, settings.modelIndex, settings.traits->tone, &guides);
    const stages::ToneRect absoluteFrame{g.frameX + source.frameX, g.frameY + source.frameY, source.frameWidth,
                                         source.frameHeight};
    if (IsOk(status)) status = RunMosaicTone(call, settings, area, guides, absoluteFrame);
  }
  if (const Status step = ReportStep(call, 1); !IsOk(step)) status = step;
  if (!IsOk(status)) return status;

  // The second area, for the preview planes: red, green, blue.
  SecondArea a = ComputeSecondArea(g, {scale, block, true});
  if (a.width > kLargestRequestSide || a.height > kLargestRequestSide)
    a = ComputeSecondArea(g, {scale, block, false});  // near the largest side: the area it always had
  const bool areaFits =
      a.width >= 1 && a.height >= 1 && a.width <= kLargestRequestSide && a.height <= kLargestRequestSide;
  const rawdev::PreviewRequest previewRequest{
      PlaneView<const int16_t>(reinterpret_cast<const int16_t*>(area.mosaic.data()), g.width, g.height,
                               ptrdiff_t(g.width)),
      int32_t(scale), settings.traits->previewChroma, settings.prePassBlackLevel, settings.isoSpeed};
  const int64_t w3 = int64_t(rawdev::PreviewSide(g.width, int32_t(scale)));
  const int64_t h3 = int64_t(rawdev::PreviewSide(g.height, int32_t(scale)));
  const PreviewPlacement at = PlaceIn(w3, h3, a);
  std::array<Plane<int16_t>, 3> planes;
  const bool wholeInArea = areaFits && at.copyWidth == w3 && at.copyHeight == h3 && w3 > 0 && h3 > 0;
  if (wholeInArea && TryMakeAreaPlanes(a, &planes)) {
    // The whole preview lies in the area: it is made in its place there, and each plane's border spread
    // around it, so no preview planes of their own are made and copied. Without the memory for the area
    // beside the mosaic, the preview takes planes of its own below, and the area's planes are made only
    // after the host has heard the second step, where a shortage gives 3.
    std::array<PlaneView<int16_t>, 3> inPlace;
    for (size_t c = 0; c < 3; ++c)
      inPlace[c] = planes[c].view().crop(size_t(at.toX), size_t(at.toY), size_t(w3), size_t(h3));
    rawdev::DevelopPreviewPlanesInto(previewRequest, inPlace);
    if (const Status step = ReportStep(call, 2); !IsOk(step)) return step;
    packed.samples.reset();
    for (size_t c = 0; c < 3; ++c) SpreadPreview(inPlace[c], at, planes[c].view());
  } else {
    rawdev::PreviewPlanes preview = rawdev::DevelopPreviewPlanes(previewRequest);
    if (const Status step = ReportStep(call, 2); !IsOk(step)) return step;
    if (!areaFits) return Status::kOutOfMemory;
    // The preview was the mosaic area's last reader: its block, pages already touched, serves the first
    // placed plane, and the preview's own blocks go back to the system once all three are placed.
    const BlockReuseScope reuse;
    packed.samples.reset();
    const Plane<int16_t>* previews[3] = {&preview.red, &preview.green, &preview.blue};
    for (size_t c = 0; c < 3; ++c) planes[c] = PlacePreview(previews[c]->view(), a);
    preview = {};
  }

  if (camera.prePass == CombinedPrePass::kColourPlanes) {
    // Nine parts: three passes for each of the three planes.
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(2 * a.height, std::numeric_limits<int32_t>::max()));
    CXel4PartProgress reporter(call.progress, 2, call.progressContext, 2);
    reporter.SetParts({{100, rows},
                       {80, rows},
                       {80, rows},
                       {100, rows},
                       {80, rows},
                       {80, rows},
                       {100, rows},
                       {80, rows},
                       {80, rows}});
    const PrePassPlanes colours{
        {}, {AsUnsigned(planes[0].view()), AsUnsigned(planes[1].view()), AsUnsigned(planes[2].view())}, &reporter};
    if (const Status s = RunBayerPrePass(call, settings, colours); !IsOk(s)) return s;
  }

  // Owned from before the step: a step that throws after making the block still frees it.
  RgbImageBuffer result{};
  const RgbPixelsOwner resultOwner(result);
  status = RunRawNrWithColorAberrationStep(call, settings, a, {planes[0].view(), planes[1].view(), planes[2].view()},
                                           &result);
  for (auto& plane : planes) plane = {};

  if (Cancelled(call))
    status = Status::kCancelled;
  else if (IsOk(status) && result.pixels == nullptr)
    status = Status::kOutOfMemory;
  if (IsOk(status)) WriteDestination(destinationInfo, destinationPlanes, a, result);
  return status;
}

}  // namespace xel::circuit
