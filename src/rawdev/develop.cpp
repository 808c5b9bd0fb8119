// The sequence of the built-in development.
#include "rawdev/develop.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "core/memory.h"
#include "core/plane_bands.h"
#include "nrparams/chroma_params.h"
#include "nrparams/iso_blend.h"
#include "nrparams/luma_params.h"
#include "nrparams/setup_level.h"
#include "rawdev/bayer_planes.h"
#include "rawdev/detail_boost.h"
#include "stages/fringe_filter.h"

namespace xel::rawdev {
namespace {

constexpr int32_t kFixedSetupLevel = 2048;
// The split and the interpolation leave the outer two rows and columns of their planes to the frame
// fill: they would otherwise hold values below black, which the pyramid spreads far into the picture.
constexpr size_t kFrame = kSplitFrame;

PlaneView<int16_t> Signed(PlaneView<uint16_t> plane) {
  return {reinterpret_cast<int16_t*>(plane.data()), plane.width(), plane.height(), plane.stride()};
}
PlaneView<uint16_t> Unsigned(PlaneView<int16_t> plane) {
  return {reinterpret_cast<uint16_t*>(plane.data()), plane.width(), plane.height(), plane.stride()};
}

rawnr::BayerPlanes ForNoiseReduction(const BayerPlaneSet& set) { return {set.r, set.g1, set.g2, set.b}; }

// Adds to the mosaic the detail that a same-colour smoothing removes, weighted by a gain that follows
// the luma. The mosaic is left as it was when the run is cancelled.
void BoostDetail(const nrparams::Ynr1Record& record, PlaneView<uint16_t> mosaic, CancelWord cancel) {
  const PlaneView<const int16_t> samples = Signed(mosaic);
  // Started as copies, so that what the stages leave unwritten keeps the mosaic's samples.
  const auto copy = [&] { return ClonePlaneInBands<int16_t>(samples); };
  Plane<int16_t> luma = copy(), smoothed = copy(), boosted = copy();
  ComputeMosaicLuma(samples, luma.view(), LumaWeights{}, cancel);
  SmoothMosaic(samples, smoothed.view(), cancel);
  const nrparams::CurveBlock& curve = record.develop;
  const std::vector<int32_t> gains = BuildDetailGainTable({
      .slopes = {curve.slope[0], curve.slope[1], curve.slope[2], curve.slope[3], curve.slope[4]},
      .offsets = {curve.knot[0], curve.knot[1], curve.knot[2], curve.knot[3], curve.knot[4]},
      .gain = record.developGain,
      .shift = curve.gainShift,
  });
  BoostMosaicDetail({.base = samples,
                     .centre = samples,
                     .smoothed = smoothed.view(),
                     .luma = luma.view(),
                     .lumaBlack = curve.offset,
                     .lumaShift = curve.indexShift,
                     .gains = &gains},
                    boosted.view(), cancel);
  if (!cancel.IsSet()) CopyPlaneInBands<int16_t>(boosted.view(), Signed(mosaic));
}

// The working and reference planes as headerless files of 16-bit little-endian samples, row after row.
// A file that cannot be written is skipped.
void DumpPlanes(const std::filesystem::path& folder, const BayerPlaneSet& working, const BayerPlaneSet& reference) {
  const size_t width = working.r.width(), height = working.r.height();
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const struct {
    const char* suffix;
    PlaneView<const int16_t> plane;
  } files[] = {{"_r.raw", working.r},
               {"_g1.raw", working.g1},
               {"_g2.raw", working.g2},
               {"_b.raw", working.b},
               {"_r_colorabe.raw", reference.r},
               {"_g1_colorabe.raw", reference.g1},
               {"_g2_colorabe.raw", reference.g2},
               {"_b_colorabe.raw", reference.b}};
  for (const auto& f : files) {
    std::ofstream out(folder / (size + f.suffix), std::ios::binary | std::ios::trunc);
    for (size_t y = 0; out && y < height; ++y)
      out.write(reinterpret_cast<const char*>(f.plane.row(y)), static_cast<std::streamsize>(width * sizeof(int16_t)));
  }
}

// The band filter over the picture less 21 pixels on the left and top and 1 on the right and bottom; a
// failed filter leaves the picture as it was.
void RunBandFilter(const DevelopParams& p, RgbImageBuffer* image) {
  RgbImageBuffer* copy = CloneRgbImageBuffer(image);
  if (copy == nullptr) return;
  constexpr int kChannels = 4;
  const auto view = [&](RgbImageBuffer* b) {
    return PlaneView<uint16_t>(reinterpret_cast<uint16_t*>(b->pixels), size_t{b->width} * kChannels, b->height,
                               b->stride / sizeof(uint16_t));
  };
  constexpr int32_t kInset = 21;
  stages::BandFilterRequest request;
  request.destination = {view(image), kChannels};
  request.source = stages::InterleavedView<const uint16_t>{view(copy), kChannels};
  request.region = {kInset, kInset, static_cast<int32_t>(image->width) - kInset - 1,
                    static_cast<int32_t>(image->height) - kInset - 1};
  request.gain = p.camera->bandFilter.doubleGainWithSecondSets && p.secondSets ? 8 : 4;
  request.params = stages::SelectBandFilterParams(false, p.camera->bandFilter.tuning, p.bandLevel, p.bandSensitivity);
  if (!IsOk(stages::RunRgbBandFilter(request))) (void)PasteRgbImageBuffer(image, copy, 0, 0);
  FreeRgbImageBuffer(&copy);
}

}  // namespace

Status DevelopRawImage(const DevelopParams& p, PlaneView<uint16_t> mosaic, RgbImageBuffer* out,
                       rawnr::NestedProgress* progress, CancelWord cancel) {
  const size_t width = mosaic.width(), height = mosaic.height();
  // The split needs whole cells inside its two-sample frame.
  if (width < 6 || height < 6) return Status::kInvalidArgument;
  if (cancel.IsSet()) return Status::kCancelled;
  // The planes the development drops serve the ones it makes after them, the noise reduction's included.
  const BlockReuseScope reuse;
  rawnr::NestedProgress silent(nullptr, nullptr, nullptr);
  rawnr::NestedProgress& top = progress != nullptr ? *progress : silent;
  const auto step = [&](double amount) { return IsOk(top.Step(amount)); };
  // A stage that did not finish failed, unless the cancel word or the progress stopped it.
  const auto unfinished = [&] {
    return cancel.IsSet() || top.status() != 0 ? Status::kCancelled : Status::kStageFailed;
  };

  const double lumaStep = nrparams::ClampIsoIndex(p.lumaIsoIndex),
               chromaStep = nrparams::ClampIsoIndex(p.chromaIsoIndex);
  const uint32_t setSelector = p.secondSets ? 1 : 0;
  const bool fixedSetup = p.camera->setupLevel == SetupLevelRule::kFixed;
  // The planes take the level held to its bound; the clipping levels, formed in 64 bits, take it unheld.
  const int32_t tableSetup = fixedSetup ? kFixedSetupLevel
                                        : nrparams::GetNrSetupThreshold({.isoIndex = p.setupIsoIndex,
                                                                         .altIsoIndex = lumaStep,
                                                                         .isoSpeed = static_cast<int32_t>(p.isoSpeed),
                                                                         .modelIndex = p.modelIndex,
                                                                         .lowestStep = false,
                                                                         .setSelector = setSelector});
  const int32_t setup = nrparams::BoundSetupLevel(tableSetup);
  const nrparams::WbGains gains{p.gains[0], p.gains[1], p.gains[2], p.gains[3]};
  nrparams::Ynr1Record ynr1{};
  nrparams::PrepareYnr1Params(ynr1, 1, {p.modelIndex, lumaStep, static_cast<int32_t>(p.isoSpeed), 0, setSelector},
                              setup, gains);

  // The clipping levels. With a demosaic mode the mosaic is clipped first; without one, the interpolated
  // working set together with the reference set.
  const bool clipMosaicFirst = p.clipRecord.demosaicMode != 0;
  const int64_t green = GreenMean(p.gains[1], p.gains[2]);
  const auto levels = ComputeChannelLevels({
      .whiteLevel = p.whiteLevel,
      .blackLevel = tableSetup,
      .gains = {p.gains[0], green, green, p.gains[3]},
      .fullScaleFallback = p.camera->twelveBitLevelFallback,
      .clipLevel12 = p.clipLevel12,
  });
  ClipStageParams clip;
  if (levels) {
    clip.levels = *levels;
    clip.whiteLevel12 = WhiteLevelOn12Bits(p.sensorLevels.bitDepth, p.sensorLevels.whiteLevel);
    clip.headroomExponent = p.headroomExponent;
    clip.strength = p.clipStrength;
    ApplyClipRecord(p.clipRecord, &clip);
  }
  if (clipMosaicFirst && levels && !IsOk(ClipMosaic(clip, p.clipRecord.demosaicMode, mosaic, cancel)))
    return Status::kCancelled;
  const bool clipAfterInterpolation = !clipMosaicFirst && levels.has_value();
  if (ynr1.developGain != 0) BoostDetail(ynr1, mosaic, cancel);
  if (cancel.IsSet()) return Status::kCancelled;

  // The working set, split from the mosaic with the setup level added. The reference set is the same
  // split with red and blue as the colour-aberration correction leaves them: the working set's own, which
  // the interpolation replaces. Where a white limit holds the working set, the reference greens are split
  // again once the interpolation has released its planes, so that fewer planes are held at once.
  const SplitOptions split{.offset = setup, .clampReads = p.camera->clampSplitReads, .fillFrameColumns = true};
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(width, height);
  SplitBayerBilinear(mosaic, working.view(), split);
  for (const PlaneView<int16_t>& plane : {working.r.view(), working.g1.view(), working.g2.view(), working.b.view()})
    FillPlaneFrameRows(plane, kFrame);
  if (cancel.IsSet()) return Status::kCancelled;

  const int32_t limit =
      nrparams::GetModelWhiteClipLevel(static_cast<int32_t>(p.isoSpeed), p.camera->parameterTables, p.modelLimitFlag);
  if (limit > 0) ClampPlanesToLimit(working.view(), limit, cancel);
  OwnedBayerPlanes reference;
  {
    Plane<int16_t> greenAverage;
    if (fixedSetup) {
      greenAverage = Plane<int16_t>::Create(width, height);
      AverageGreenPlanes(working.g1, working.g2, greenAverage.view(), cancel);
    }
    const lens::ColorAberrationPlanes planes{
        Unsigned(working.r), Unsigned(working.b),
        greenAverage.empty() ? PlaneView<const uint16_t>() : PlaneView<const uint16_t>(Unsigned(greenAverage.view()))};
    if (const Status corrected = lens::CorrectColorAberration(p.colourAberration, planes, cancel); !IsOk(corrected))
      return corrected;
    if (cancel.IsSet()) return Status::kCancelled;
  }
  if (!step(5.0)) return Status::kCancelled;

  {
    const nrparams::ColourInterpolation& ci = ynr1.ci;
    // The parameter tables name the smoothing's gain (in eighths) "strength" and the strength of its
    // direction value (in sixteenths) "gain".
    const GreenSmoothing smoothing{.gain = ci.strength,
                                   .strength = ci.gain,
                                   .lowThreshold = ci.core,
                                   .slope = ci.slope,
                                   .offset = ci.slopeOffset,
                                   .highThreshold = ci.clip};
    rawnr::NestedProgress roughness(&top, 15.0);
    const InterpolationProgress interpolationProgress{&top, &roughness};
    // Unless the white limit held the working greens, the reference set is the working set as the
    // interpolation reads it: both sets are clipped in its strips while their rows are in the cache.
    std::optional<LevelClipper> clipper;
    if (clipAfterInterpolation && limit <= 0) {
      clip.blackLevel = setup;
      clipper.emplace(clip);
    }
    OwnedBayerPlanes interpolated;
    if (!InterpolateColours(working.view(), ReadInterpRecord(p.interpolation, smoothing, p.vectorRoundings),
                            interpolationProgress, cancel, &interpolated, clipper ? &*clipper : nullptr))
      return unfinished();
    // The interpolation wrote the working set only where it clipped it: its red and blue are those the
    // correction left, and its greens those the split left unless the limit held them.
    reference = std::move(working);
    working = std::move(interpolated);
  }

  // Unless the limit held them, the reference greens are the split's, framed, and clipped with the
  // interpolated set where there are levels: only the interpolation's clipping has written them since.
  if (limit > 0) {
    SplitBayerGreens(mosaic, reference.g1.view(), reference.g2.view(), split);
    FillPlaneFrameRows(reference.g1.view(), kFrame);
    FillPlaneFrameRows(reference.g2.view(), kFrame);
  }
  // The mosaic is read no more: its owner may free it before the noise reduction makes its levels.
  if (p.releaseMosaic) p.releaseMosaic();
  if (clipAfterInterpolation) {
    if (limit > 0) {
      clip.blackLevel = setup;
      if (const Status clipped = RunClipLevelStage(clip, working.view(), reference.view(), cancel); !IsOk(clipped))
        return clipped;
    }
    if (p.dumpFolder) DumpPlanes(*p.dumpFolder, working.view(), reference.view());
  }
  if (!step(10.0)) return Status::kCancelled;

  {
    rawnr::NestedProgress pyramidProgress(&top, 45.0);
    rawnr::NoiseReductionParams nr;
    nr.lumaIsoIndex = lumaStep;
    nr.chromaIsoIndex = chromaStep;
    nr.setupLevel = setup;
    nr.gains = gains;
    nr.isoSpeed = p.isoSpeed;
    nr.modelIndex = p.modelIndex;
    nr.camera = p.camera;
    nr.setSelector = setSelector;
    nr.radial = p.radial;
    nr.extended = true;  // the reference set steers the colour differences
    nr.smoothedOutput = p.smoothedOutput;
    nr.chromaParams = p.chromaParams;
    nr.releaseReference = [&reference] { reference = {}; };
    if (const Status reduced = rawnr::ReduceRawNoise(
            nr, ForNoiseReduction(working.view()), ForNoiseReduction(reference.view()), out, &pyramidProgress, cancel);
        !IsOk(reduced))
      return reduced;
  }
  working = {}, reference = {};
  if (cancel.IsSet()) return Status::kCancelled;

  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  if (out->format != kRgbFormatPixel8) out->format = kRgbFormatBgr16;
  if (p.camera->bandFilter.finishing) RunBandFilter(p, out);
  return step(100.0) && !cancel.IsSet() ? Status::kOk : Status::kCancelled;
}

}  // namespace xel::rawdev
