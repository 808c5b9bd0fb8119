// The chroma half: white-balance the mosaic, demosaic it, build a six-level pyramid and walk it from the
// coarsest level to full size (smoothing, colour differences, discharge, and a blend with the enlarged
// coarser result at each level), then blend the result with the colour differences of the through input
// and, on the blot path, take the red and blue blots off. Every image is released as soon as its last
// reader has run, so that its block serves the next.
#include "core/rows.h"
#include "vqd/cnr_stages.h"
#include "vqd/ynr.h"

namespace xel::vqd {

Status RunChroma(const ChromaInputs& in, VqdResult& result) {
  const StageContext& context = in.context;
  const Registers& regs = *context.registers;
  const int width = Width(in.mosaic), height = Height(in.mosaic);
  auto levelWidth = [&](int l) { return regs.levelWidth[l]; };
  auto levelHeight = [&](int l) { return regs.levelHeight[l]; };
  // Blend map A reaches the picture only through a level that gives it a share of the blend weight.
  bool mapAUsed = false;
  for (int l = 0; l < kLevels - 1; ++l) mapAUsed = mapAUsed || regs.level[l].flatShare != 1024;

  std::array<PlaneSet, kLevels> levels;
  std::array<Image, kLevels - 1> blendMaps;
  Image mapB = NewUnclearedImage(width, height);
  Status status;
  // The mosaic's rows are white-balanced as the demosaic's window first reads them.
  levels[0] = NewPlaneSet(width, height);
  status = RunDemosaic(context, in.mosaic, levels[0], {.whiteBalance = &regs.whiteBalance});
  if (mapAUsed) blendMaps[0] = NewUnclearedImage(width, height);
  if (IsOk(status)) status = RunBlendMap(context, regs.blendMap, ViewOf(levels[0]), blendMaps[0].view(), mapB.view());
  for (int l = 1; l < kLevels; ++l) {
    levels[l] = NewPlaneSet(levelWidth(l), levelHeight(l));
    if (mapAUsed && l < kLevels - 1) blendMaps[l] = NewUnclearedImage(levelWidth(l), levelHeight(l));
  }
  if (IsOk(status)) status = RunMakeLayers(context, levels, blendMaps);

  // Level 0's set as the smoothing reads it: its own four colour planes beside the prefilter's mean green.
  SetView prefiltered;
  Image prefilteredGreen;
  Image directionMap;
  ChromaPair upDown, blotCorrection, carryA, carryB;
  for (int l = kLevels - 1; l >= 0 && IsOk(status); --l) {
    const int w = levelWidth(l), h = levelHeight(l);
    if (l == 0) {
      prefilteredGreen = NewUnclearedImage(w, h);
      status = RunPrefilter(context, ViewOf(levels[0]), prefilteredGreen.view());
      prefiltered = ViewOf(levels[0]);
      prefiltered[kGm] = prefilteredGreen.view();
      directionMap = NewUnclearedImage(w, h);
      if (IsOk(status)) status = RunMatrixSwitch(context, prefiltered, regs.uv0.switchThreshold, directionMap.view());
      if (!IsOk(status)) break;
    }
    const SetView set = l == 0 ? prefiltered : ViewOf(levels[l]);

    if (in.blotOn) {
      if (l == kLevels - 1) upDown = NewPair(w, h);
      ChromaPair codes = NewPair(w, h);
      // The codes of a level reach the picture only through a finer level that reads its carried codes;
      // unread codes stay 0.
      const bool read = l == 0 || regs.upDown[l - 1].select[0] != 0 || regs.upDown[l - 1].select[1] != 0;
      if (read) status = RunUpDownCorrection(context, regs.upDown[l], set, l, upDown, codes);
      ReleaseImages(upDown);
      upDown = std::move(codes);
      if (IsOk(status) && l == 0) {
        Image zone = NewImage(w, h);
        status = RunRadialMap(context, regs.zoneRadial, RadialOutput::kZone, zone.view());
        blotCorrection = NewPair(w, h);
        if (IsOk(status))
          status = RunBlotCorrection(context, regs.blotCorrection, {zone.view(), set[kR], set[kB], set[kGm], &upDown},
                                     blotCorrection, in.blotA, in.blotB);
        zone = Image();
        ReleaseImages(upDown);
      }
      if (!IsOk(status)) break;
    }

    // The smoothed set and its differences live only in each run's scratch rows.
    ChromaPair discharged = NewUnclearedPair(w, h);
    status = RunSmoothedDischarge(context,
                                  {&regs.level[l].smoothing, l == 0 ? &regs.uv0 : nullptr,
                                   l == 0 ? nullptr : &regs.uv[l], &regs.discharge[l], directionMap.view()},
                                  set, discharged);
    if (l == 0 && !in.blotOn) prefilteredGreen = Image();
    if (!IsOk(status)) break;

    if (l == kLevels - 1) {
      carryA = std::move(discharged);  // the coarsest level's pair seeds both carries
      ReleaseImages(levels[l]);
      continue;
    }
    Image flat = NewUnclearedImage(w, h), og = NewUnclearedImage(w, h);
    const SetView own = ViewOf(levels[l]);
    status = RunFlatMap(context, regs.level[l], own, flat.view());
    if (IsOk(status)) status = RunOgDetection(context, regs.og[l], own, l, og.view());
    ReleaseImages(levels[l]);
    if (!IsOk(status)) break;
    ChromaPair nextA = NewUnclearedPair(w, h), nextB = NewUnclearedPair(w, h);
    status = RunBlendCore(
        context, regs.level[l],
        {&discharged, &carryA, l == kLevels - 2 ? nullptr : &carryB, flat.view(), og.view(), blendMaps[l].view()},
        nextA, nextB);
    blendMaps[l] = Image();
    ReleaseImages(discharged);
    flat = Image();
    og = Image();
    ReleaseImages(carryA);
    ReleaseImages(carryB);
    carryA = std::move(nextA);
    carryB = std::move(nextB);
  }
  if (!IsOk(status)) return status;

  // The through input at full size, its white-balance pedestal restored, as the reference chroma.
  ChromaPair through = NewUnclearedPair(width, height);
  Image throughLuma = NewUnclearedImage(width, height);
  {
    // The white-balance pedestal is added to the demosaic's planes as it makes them, held in 0..32767 (each
    // taken as a 16-bit word, as the planes hold it); the demosaicked set lives only in the pass's rows.
    const auto& add = regs.whiteBalance.add;
    const std::array<int32_t, 5> pedestal = {int16_t(add[0]), int16_t(add[1]), int16_t(add[2]), int16_t(add[3]),
                                             int16_t(add[1])};
    status = RunThroughDifferences(context, regs.uv0, in.through, pedestal, directionMap.view(),
                                   {through.u.view(), through.v.view(), throughLuma.view()});
  }
  directionMap = Image();
  if (!IsOk(status)) return status;
  const NoiseBlendInputs blendInputs{&carryA, &carryB, &through, mapB.view(), throughLuma.view()};
  // The result block is made once the planes before the blend have gone back to the call's kept blocks.
  const auto makeResult = [&] { result.block = Image::Create(width, 3 * size_t(height)); };
  if (!in.blotOn) {
    // The blend's rows go through the final sequence into the result as they are made.
    makeResult();
    return RunNoiseBlendIntoResult(context, regs.noiseBlend, blendInputs, regs.halveFinalPair, result.redMinusGreen(),
                                   result.blueMinusGreen());
  }
  ChromaPair blended = NewUnclearedPair(width, height);
  status = RunNoiseBlend(context, regs.noiseBlend, blendInputs, blended);
  ReleaseImages(carryA);
  ReleaseImages(carryB);
  ReleaseImages(through);
  mapB = Image();
  throughLuma = Image();
  if (IsOk(status)) {
    ChromaPair cleaned = NewPair(width, height);
    status =
        RunBlotSubtraction(context, regs.blotSubtraction, blended, prefilteredGreen.view(), blotCorrection, cleaned);
    ReleaseImages(blended);
    ReleaseImages(blotCorrection);
    blended = std::move(cleaned);
  }
  prefilteredGreen = Image();
  if (!IsOk(status)) return status;
  makeResult();
  status = RunFinalSequence(context, regs.halveFinalPair, blended, result.redMinusGreen(), result.blueMinusGreen());
  ReleaseImages(blended);
  return status;
}

}  // namespace xel::vqd
