// The sequence of the colour interpolation over the candidate planes.
#include "rawdev/colour_interpolation.h"

#include "core/plane_bands.h"

#include "rawdev/colour_modes.h"
#include "rawdev/detail_boost.h"

namespace xel::rawdev {

InterpolationParams ReadInterpRecord(const InterpRecord& r, const GreenSmoothing& smoothing, bool vectorRoundings) {
  const auto word = [](int32_t v) { return static_cast<int16_t>(v); };
  InterpolationParams p;
  p.greenWeightLimit = word(r.greenWeightLimit);
  p.mismatchThreshold = word(r.mismatchThreshold);
  if (word(r.consensus3x3) != 0)
    p.roughness = {Consensus::k3x3, word(r.consensus3x3Threshold), vectorRoundings};
  else if (word(r.consensus5x5) != 0)
    p.roughness = {Consensus::k5x5, word(r.consensus5x5Threshold), vectorRoundings};
  else
    p.roughness = {Consensus::kNone, 0, vectorRoundings};
  const auto limit = [&](int32_t v) { return static_cast<double>(word(v)); };
  p.selection = {r.diagonalRatio,      limit(r.mismatchChromaLow), limit(r.mismatchChromaHigh), limit(r.flatLimit),
                 limit(r.smoothLimit), limit(r.diagonalLow),       limit(r.diagonalHigh)};
  p.smoothing = smoothing;
  p.vectorRoundings = vectorRoundings;
  return p;
}

bool InterpolateColours(const BayerPlaneSet& working, Plane<int16_t> directions, const InterpolationParams& params,
                        const InterpolationProgress& progress, CancelWord cancel) {
  const size_t width = working.r.width(), height = working.r.height();
  const auto zeroed = [&] { return ZeroedPlaneInBands<int16_t>(width, height); };
  const auto step = [&](double amount) { return !progress.step || progress.step(amount); };

  // Greens, each started as the green average.
  Plane<int16_t> average = zeroed();
  AverageGreenPlanes(working.g1, working.g2, average.view(), cancel);
  const GreenModeInputs greenInputs{working, average.view(), directions.view(), params.greenWeightLimit,
                                    params.smoothing};
  const auto green = [&](GreenMode mode) {
    Plane<int16_t> plane = Plane<int16_t>::Create(width, height);
    CopyPlaneInBands<int16_t>(average.view(), plane.view());
    InterpolateGreenMode(greenInputs, mode, plane.view(), cancel);
    return plane;
  };
  Plane<int16_t> g5 = green(GreenMode::kWeightedHorizontal), g6 = green(GreenMode::kWeightedVertical);
  Plane<int16_t> g0 = green(GreenMode::kHorizontal), g1 = green(GreenMode::kVertical);
  Plane<int16_t> g2 = green(GreenMode::kIsotropic), g3 = green(GreenMode::kBlend);
  Plane<int16_t> g7 = green(GreenMode::kSteeredSmoothing);
  average = {}, directions = {};
  Plane<uint8_t> mask = ZeroedPlaneInBands<uint8_t>(width, height);
  BuildGreenMismatchMask(working.g1, working.g2, params.mismatchThreshold, mask.view(), cancel, params.vectorRoundings);
  if (!step(10.0) || cancel.IsSet()) return false;

  const auto colour = [&](PlaneView<int16_t> source, const Plane<int16_t>& guide, uint32_t mode) {
    Plane<int16_t> plane = zeroed();
    InterpolateBayerMode(source, guide.view(), mode, plane.view(), cancel, params.vectorRoundings);
    return plane;
  };
  // The candidates that only the selection reads are made after the roughness maps, whose inputs are
  // then released: the planes held at once stay fewer.
  Plane<int16_t> rRow = colour(working.r, g0, 0), rColumn = colour(working.r, g1, 0);
  Plane<int16_t> bRow = colour(working.b, g0, 1), bColumn = colour(working.b, g1, 1);
  Plane<int16_t> rIso = colour(working.r, g2, 2), bIso = colour(working.b, g2, 3);
  if (!step(5.0) || cancel.IsSet()) return false;

  Plane<int16_t> vertical = zeroed(), horizontal = zeroed(), mainDiagonal = zeroed(), antiDiagonal = zeroed();
  const RoughnessMaps maps{vertical.view(), horizontal.view(), mainDiagonal.view(), antiDiagonal.view()};
  // The row and column sets' red planes serve the consensus as scratch; nothing reads them afterwards.
  const RoughnessInputs roughnessInputs{{rRow.view(), g0.view(), bRow.view()},
                                        {rColumn.view(), g1.view(), bColumn.view()},
                                        {rIso.view(), g2.view(), bIso.view()},
                                        rRow.view(),
                                        rColumn.view()};
  if (!BuildDirectionRoughnessMaps(roughnessInputs, params.roughness, maps, progress.roughness, cancel)) return false;
  g0 = {}, g1 = {}, g2 = {}, rRow = {}, rColumn = {}, bRow = {}, bColumn = {}, rIso = {}, bIso = {};

  Plane<int16_t> r14 = colour(working.r, g5, 14), r16 = colour(working.r, g6, 16);
  Plane<int16_t> b15 = colour(working.b, g5, 15), b17 = colour(working.b, g6, 17);
  Plane<int16_t> r10 = colour(working.r, g3, 10), b11 = colour(working.b, g3, 11);
  Plane<int16_t> r12 = colour(working.r, g3, 12), b13 = colour(working.b, g3, 13);
  Plane<int16_t> r8 = colour(working.r, g7, 8), b9 = colour(working.b, g7, 9);
  const auto set = [](const Plane<int16_t>& r, const Plane<int16_t>& g, const Plane<int16_t>& b) {
    return CandidateSet{r.view(), g.view(), b.view()};
  };
  const Candidates candidates{set(r14, g5, b15), set(r16, g6, b17), set(r10, g3, b11), set(r12, g3, b13),
                              set(r8, g7, b9)};
  SelectInterpolationCandidates(candidates, maps, mask.view(), params.selection, working, cancel);
  // The frame would otherwise hold values below black that the pyramid spreads inward.
  FillPlaneFrames(working, 2);
  return step(10.0) && !cancel.IsSet();
}

}  // namespace xel::rawdev
