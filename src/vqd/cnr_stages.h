// The stages of the chroma half, over plane sets: five planes R, G1, G2, B and Gm (the mean green) of one
// pyramid level, where R, G1, G2 and B are the four mosaic phases interpolated to every sample.
#pragma once

#include <array>

#include "vqd/stages.h"

namespace xel::vqd {

using PlaneSet = std::array<Image, 5>;
using SetView = std::array<ConstView, 5>;
enum SetPlane { kR = 0, kG1 = 1, kG2 = 2, kB = 3, kGm = 4 };

// Not cleared: every stage that fills a plane set writes each sample of its five planes.
PlaneSet NewPlaneSet(int width, int height);
SetView ViewOf(const PlaneSet& set);

struct ChromaPair {
  Image u, v;  // R - green, B - green
};
// A zeroed pair, and one for a stage that writes every sample of both (see NewUnclearedImage).
ChromaPair NewPair(int width, int height);
ChromaPair NewUnclearedPair(int width, int height);
// Frees every plane now.
void ReleaseImages(PlaneSet& set);
void ReleaseImages(ChromaPair& pair);

// What the demosaic does beside its means: the mosaic's rows white-balanced as they are read (the reporter
// then sees the balance's rows as a sweep of their own before the demosaic's), or each plane j lifted by
// pedestal[j] and held in 0..32767. Not both.
struct DemosaicOptions {
  const WhiteBalanceRegister* whiteBalance = nullptr;
  const std::array<int32_t, 5>* pedestal = nullptr;
};
Status RunDemosaic(const StageContext& context, ConstView mosaic, PlaneSet& out, const DemosaicOptions& options = {});
// Levels 1 to 5 of the set and levels 1 to 4 of the blend map, by a 3 x 3 binomial and 2:1 decimation.
Status RunMakeLayers(const StageContext& context, std::array<PlaneSet, kLevels>& levels,
                     std::array<Image, kLevels - 1>& blendMaps);
// The mean green of a level-0 set for the smoothing beside the set's own four colour planes.
Status RunPrefilter(const StageContext& context, const SetView& in, View meanGreen);
Status RunMatrixSwitch(const StageContext& context, const SetView& in, int32_t threshold, View dest);
Status RunSmoothing(const StageContext& context, const SmoothingRegisters& reg, const SetView& in, PlaneSet& out);

struct UvNoiseOutputs {
  View u, v;
  View luma;  // written when not empty
};
Status RunUvNoiseLevel0(const StageContext& context, const UvNoiseRegisters& reg, const SetView& in,
                        ConstView directionMap, const UvNoiseOutputs& out);
Status RunUvNoiseLevel(const StageContext& context, const UvNoiseLevelRegisters& reg, const SetView& in, View u,
                       View v);
// The through input's demosaic, each plane lifted by its pedestal, and its level-0 differences and luminance
// (every output written) in one pass of rows: the demosaicked rows live only in each run's scratch rows. The
// bytes and the reporter's steps are those of RunDemosaic with the pedestal and RunUvNoiseLevel0 run in turn.
Status RunThroughDifferences(const StageContext& context, const UvNoiseRegisters& reg, ConstView mosaic,
                             const std::array<int32_t, 5>& pedestal, ConstView directionMap, const UvNoiseOutputs& out);
Status RunDischarge(const StageContext& context, const DischargeRegisters& reg, const SetView& smoothed,
                    const ChromaPair& in, ChromaPair& out);

// The smoothing of a level, its colour differences and their discharge in one pass of rows: each row's
// smoothed samples go to scratch rows of the run, from which the row's differences and discharge are made at
// once, so that neither the smoothed set nor the differences are stored whole. The bytes and the reporter's
// steps are those of RunSmoothing, RunUvNoiseLevel0 (uv0 set, with the direction map) or RunUvNoiseLevel (uv
// set) and RunDischarge run in turn, each stage's rows stepped as its row is made.
struct LevelDifferences {
  const SmoothingRegisters* smoothing;
  const UvNoiseRegisters* uv0;      // level 0
  const UvNoiseLevelRegisters* uv;  // the coarser levels, where uv0 is null
  const DischargeRegisters* discharge;
  ConstView directionMap;  // level 0
};
Status RunSmoothedDischarge(const StageContext& context, const LevelDifferences& reg, const SetView& in,
                            ChromaPair& out);

// Blend map A (colour, texture, green imbalance) and map B (edges, colour, isolated dots), full size.
Status RunBlendMap(const StageContext& context, const BlendMapRegisters& reg, const SetView& in, View mapA, View mapB);
Status RunFlatMap(const StageContext& context, const LevelRegisters& reg, const SetView& in, View dest);
Status RunOgDetection(const StageContext& context, const OgRegisters& reg, const SetView& in, int level, View dest);

// The blend of a level with its coarser level's carries, each enlarged to twice its size a row at a time as
// the blend reaches it (means rounded half away from zero; an odd last column or row repeats its neighbour).
struct BlendCoreInputs {
  const ChromaPair* discharged;
  const ChromaPair* carryA;  // from the coarser level
  const ChromaPair* carryB;  // null: the same as carryA
  ConstView flat, og, blendMap;
};
Status RunBlendCore(const StageContext& context, const LevelRegisters& reg, const BlendCoreInputs& in, ChromaPair& outA,
                    ChromaPair& outB);

struct NoiseBlendInputs {
  const ChromaPair* a;
  const ChromaPair* b;
  const ChromaPair* through;
  ConstView mapB, luma;
};
Status RunNoiseBlend(const StageContext& context, const NoiseBlendRegisters& reg, const NoiseBlendInputs& in,
                     ChromaPair& out);
// The noise blend and the final sequence in one pass of rows, each blended row held in scratch of the run and
// written through the final sequence into `first` and `second`: the bytes and the reporter's steps of
// RunNoiseBlend and RunFinalSequence run in turn.
Status RunNoiseBlendIntoResult(const StageContext& context, const NoiseBlendRegisters& reg, const NoiseBlendInputs& in,
                               int32_t halve, View first, View second);

// The blot path.
Status RunUpDownCorrection(const StageContext& context, const UpDownRegisters& reg, const SetView& in, int level,
                           const ChromaPair& carried, ChromaPair& out);
struct BlotCorrectionInputs {
  ConstView zone, r, b, gm;
  const ChromaPair* codes;
};
Status RunBlotCorrection(const StageContext& context, const BlotCorrectionRegisters& reg,
                         const BlotCorrectionInputs& in, ChromaPair& correction, View blotA, View blotB);
Status RunBlotSubtraction(const StageContext& context, const BlotSubtractionRegisters& reg, const ChromaPair& in,
                          ConstView gm, const ChromaPair& correction, ChromaPair& out);
Status RunFinalSequence(const StageContext& context, int32_t halve, const ChromaPair& in, View first, View second);
// A row of the final sequence: each sample halved (toward zero) where `halve` is set, held in -16384..16383.
inline void FinalSequenceRow(int32_t halve, const int16_t* in, int16_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const int32_t v = halve != 0 ? in[x] / 2 : in[x];
    out[x] = static_cast<int16_t>(Clamp(v, -16384, 16383));
  }
}

}  // namespace xel::vqd
