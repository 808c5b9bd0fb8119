// Resampling of three-plane images: luma centre-aligned, chroma corner-aligned, both through the
// six-by-six kernel away from the borders and by nearest sample near them; a downscale by one half or one
// third is prefiltered first. And the weighted blend of two sets.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "facerelighting/face_set.h"

namespace xel::facerelighting {

template <class T>
Plane<T> ResamplePlane(PlaneView<const T> source, int width, int height);

// Prefilters at the half and third ratios (in both directions, else not at all), then resamples.
template <class T>
Plane<T> DownscalePlane(PlaneView<const T> source, int width, int height);

FaceSet DownscaleFaceSet(const FaceSet& source, int width, int height);
// The same from a set made a row at a time, each of its rows made about once.
FaceSet DownscaleFaceSet(const SetRows& source, int width, int height);
// The same without the prefilter, at any ratio. No stage asks for it.
FaceSet ResampleFaceSet(const FaceSet& source, int width, int height);

// Resamples to factor x the source size and keeps the top-left width x height (edge samples repeat
// where that asks for more).
FaceSet ResampleByFactor(const FaceSet& source, int factor, int width, int height);

// Unsigned planes of one size, each resampled as ResampleByFactor resamples a set's planes, made a row at a
// time for a pass that reads each row once: each of the pass's workers has a maker of its own, its source
// rows along x made with it. The planes must outlive the makers.
class RowsByFactor {
 public:
  RowsByFactor(std::span<const PlaneView<const uint16_t>> planes, int factor, int width, int height);
  ~RowsByFactor();
  std::unique_ptr<RowMaker> NewMaker() const;

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// The weight of B in 1/16384: offset + ((m << 6) x gain << shift >> 7), limited to [lower, upper].
struct BlendWeight {
  int32_t shift = 0, gain = 129, offset = 0, upper = 16384, lower = 0;
};

// A weighted by 16384 - w and B by w per sample, w from the weight plane; planes 1 and 2 round halves
// away from zero. B must have chroma when A has it.
FaceSet BlendFaceSets(PlaneView<const uint16_t> weight, const FaceSet& a, const FaceSet& b, const BlendWeight& p);

// A set to resample by a factor as ResampleByFactor resamples it, and where `blendWith` is given, to blend
// then as BlendFaceSets(weight, resampled, *blendWith, blend) blends (blendWith and weight of the kept size,
// blendWith with chroma where the source has it).
struct FactorStep {
  const FaceSet* source = nullptr;
  int factor = 2, width = 0, height = 0;
  const FaceSet* blendWith = nullptr;
  PlaneView<const uint16_t> weight;
  BlendWeight blend;
};
// Each step's result, the rows of all in runs of one loop over the pool: a worker resamples a run's rows
// straight into the result and blends them there, so the resampled set is never held on its own. Every
// result is made before the loop starts.
void ResampleByFactorTogether(std::span<const FactorStep> steps, std::span<FaceSet> results);
template <size_t N>
std::array<FaceSet, N> ResampleByFactorTogether(const std::array<FactorStep, N>& steps) {
  std::array<FaceSet, N> results;
  ResampleByFactorTogether(steps, results);
  return results;
}

// Bilinear resizes of one plane on the calling thread, centre-aligned as the luma resample (positions
// limited into the source), each value plus a half, truncated; the mapping and the rounding are our
// choice, as no stage asks for them. A source without samples gives a zero plane.
Plane<uint16_t> ResizePlane16(PlaneView<const uint16_t> source, int width, int height);
Plane<uint8_t> ResizePlane8(PlaneView<const uint8_t> source, int width, int height);

}  // namespace xel::facerelighting
