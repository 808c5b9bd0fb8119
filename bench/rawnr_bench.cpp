// The noise reducer's hot kernels alone, on planes of the full-size level of the benchmark picture (a
// quarter of its samples each): the chroma median with either window, the chroma sigma filter, the edge
// classification with its label smoothing, the directional filter with eight neighbours along the
// smoothed labels, the green difference mask, the colour differences along the gradients, the chroma
// blend, the halving of a level and the output conversion.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "core/plane_bands.h"
#include "harness.h"
#include "rawnr/level_stages.h"

namespace xel::bench {
namespace {

constexpr size_t kLevelWidth = kWidth / 2, kLevelHeight = kHeight / 2;

// A colour difference with noise about a slow ramp, the median's usual input.
rawnr::Plane16 NoisyDifference() {
  rawnr::Plane16 plane = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 120.0);
  for (size_t y = 0; y < kLevelHeight; ++y)
    for (size_t x = 0; x < kLevelWidth; ++x)
      plane.row(y)[x] = static_cast<int16_t>(static_cast<double>(x + y) / 8.0 - 300.0 + noise(random));
  return plane;
}

// A luminance level: a ramp with noise, in the tone curve's range.
rawnr::Plane16 NoisyLevel() {
  rawnr::Plane16 plane = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  std::mt19937 random(13);
  std::normal_distribution<double> noise(0.0, 60.0);
  for (size_t y = 0; y < kLevelHeight; ++y)
    for (size_t x = 0; x < kLevelWidth; ++x)
      plane.row(y)[x] = static_cast<int16_t>(4000.0 + static_cast<double>(x) + noise(random));
  return plane;
}

void Median(benchmark::State& state, bool threeByThree) {
  const rawnr::Plane16 source = NoisyDifference();
  rawnr::Plane16 result = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  Measure(state, [&] { return rawnr::MedianFilterPlane(source, result, threeByThree, CancelWord()) ? 0u : 1u; });
}
void rawnr_median_5x5(benchmark::State& state) { Median(state, false); }
void rawnr_median_3x3(benchmark::State& state) { Median(state, true); }

// Both passes with the radii most parameter tables give (6 along the row, 2 along the column) and
// thresholds of about 200 in the guide and 100 in the differences.
void rawnr_chroma_sigma(benchmark::State& state) {
  const rawnr::Plane16 guide = NoisyLevel(), a = NoisyDifference(), b = NoisyDifference();
  rawnr::Plane16 workA = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  rawnr::Plane16 workB = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  rawnr::CnrRecord record{};
  std::fill_n(record.guideCurve.knee, 5, 2047);
  std::fill_n(record.colourCurve.knee, 5, 2047);
  record.horizontalRadius = 6;
  record.verticalRadius = 2;
  for (int32_t* strength : {record.horizontalStrength, record.verticalStrength})
    strength[0] = strength[2] = 200, strength[1] = 400;
  Measure(state, [&] {
    CopyPlaneInBands<int16_t>(a, workA);
    CopyPlaneInBands<int16_t>(b, workB);
    return rawnr::ReduceChromaNoise(record, {guide, workA, workB}, {}, CancelWord()) ? 0u : 1u;
  });
}

void rawnr_edge_directions(benchmark::State& state) {
  const rawnr::Plane16 tone = NoisyLevel();
  rawnr::Mask8 labels = rawnr::Mask8::Zeroed(kLevelWidth, kLevelHeight);
  rawnr::Mask8 smoothed = rawnr::Mask8::Zeroed(kLevelWidth, kLevelHeight);
  rawnr::Plane16 strength = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  nrparams::Ynr2Record record{};
  record.gainG = 1;
  Measure(state, [&] {
    rawnr::ClassifyEdgeDirections(record, tone, labels, strength, {5, {}}, CancelWord());
    rawnr::SmoothDirectionLabels(labels, smoothed, CancelWord());
    return 0u;
  });
}

// The classification with both smoothings after it in one pass, as the levels run it.
void rawnr_edge_directions_smoothed(benchmark::State& state) {
  const rawnr::Plane16 tone = NoisyLevel();
  rawnr::Mask8 smoothed = rawnr::Mask8::Create(kLevelWidth, kLevelHeight);
  rawnr::Plane16 strength = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  nrparams::Ynr2Record record{};
  record.gainG = 1;
  Measure(state, [&] {
    rawnr::ClassifyAndSmoothEdgeDirections(record, tone, smoothed, strength, {5, {}}, CancelWord());
    return 0u;
  });
}

void rawnr_directional_filter(benchmark::State& state) {
  const rawnr::Plane16 level = NoisyLevel();
  rawnr::Mask8 labels = rawnr::Mask8::Zeroed(kLevelWidth, kLevelHeight);
  rawnr::Plane16 strength = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  rawnr::Plane16 result = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  nrparams::Ynr2Record record{};
  record.gainR = record.gainG = 4096;
  record.curveR.window = 15;  // eight neighbours
  std::fill_n(record.curveR.knot, 5, 120);
  rawnr::Mask8 smoothed = rawnr::Mask8::Zeroed(kLevelWidth, kLevelHeight);
  rawnr::ClassifyEdgeDirections(record, level, labels, strength, {5, {}}, CancelWord());
  rawnr::SmoothDirectionLabels(labels, smoothed, CancelWord());
  Measure(state, [&] {
    rawnr::FilterAlongDirections(record, 0, level, result, smoothed, {}, CancelWord());
    return 0u;
  });
}

// The two greens of a level with independent noise, and a threshold that rises with their level.
void rawnr_green_mask(benchmark::State& state) {
  const rawnr::Plane16 g1 = NoisyLevel(), g2 = NoisyDifference();
  rawnr::Mask8 mask = rawnr::Mask8::Zeroed(kLevelWidth, kLevelHeight);
  rawnr::CnrRecord record{};
  std::fill_n(record.greenSplitCurve.knee, 5, 40);
  record.greenSplitCurve.slope[0] = 8;
  record.greenSplitCurveGain = 128;
  record.greenSplitCountLimit = 4;
  record.greenSplitLevelLimit = 768;
  Measure(state, [&] { return rawnr::BuildGreenDifferenceMask(record, g1, g2, mask, CancelWord()) ? 0u : 1u; });
}

// The full-size colour differences steered by their own planes, written over R and B.
void rawnr_colour_differences(benchmark::State& state) {
  const rawnr::Plane16 g1 = NoisyLevel(), g2 = NoisyLevel(), r = NoisyLevel(), b = NoisyLevel();
  rawnr::Plane16 outR = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  rawnr::Plane16 outB = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  const rawnr::ConstBayerPlanes planes{r, g1, g2, b};
  Measure(state, [&] { return rawnr::ColorDiffAlongGradients(planes, planes, {outR, outB}, CancelWord()) ? 0u : 1u; });
}

// The chroma blend of the full-size level with its coarser level: detail weights between 0 and 256, the
// green weighed where a mask of alternate columns allows it.
void rawnr_chroma_blend(benchmark::State& state) {
  const rawnr::Plane16 green = NoisyLevel(), a = NoisyDifference(), b = NoisyDifference();
  rawnr::Plane16 coarseA = rawnr::Plane16::Create(kLevelWidth / 2, kLevelHeight / 2);
  rawnr::Plane16 coarseB = rawnr::Plane16::Create(kLevelWidth / 2, kLevelHeight / 2);
  for (size_t y = 0; y < kLevelHeight / 2; ++y)
    for (size_t x = 0; x < kLevelWidth / 2; ++x)
      coarseA.row(y)[x] = a.row(2 * y)[2 * x], coarseB.row(y)[x] = b.row(2 * y)[2 * x];
  rawnr::Mask8 mask = rawnr::Mask8::Zeroed(kLevelWidth, kLevelHeight);
  for (size_t y = 0; y < kLevelHeight; ++y)
    for (size_t x = 0; x < kLevelWidth; x += 2) mask.row(y)[x] = 1;
  rawnr::Plane16 workA = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  rawnr::Plane16 workB = rawnr::Plane16::Create(kLevelWidth, kLevelHeight);
  rawnr::CnrRecord record{};
  std::fill_n(record.detailCurve.knee, 5, 100);
  std::fill_n(record.gradientCurve.knee, 5, 60);
  record.gradientCurveGain = 256;
  record.gradientWeightGain = 2, record.gradientWeightShift = 2;
  for (int i = 0; i < 2; ++i)
    record.rgDetailGain[i] = record.bgDetailGain[i] = 1, record.rgDetailShift[i] = record.bgDetailShift[i] = 2;
  for (auto& threshold : record.detailThreshold) threshold.value = 1024;
  Measure(state, [&] {
    CopyPlaneInBands<int16_t>(a, workA);
    CopyPlaneInBands<int16_t>(b, workB);
    return rawnr::BlendChromaWithCoarseLevel(record, {workA, workB, green, mask, coarseA, coarseB}, CancelWord()) ? 0u
                                                                                                                  : 1u;
  });
}

// The halving of one level into the next coarser.
void rawnr_halving(benchmark::State& state) {
  const rawnr::Plane16 level = NoisyLevel();
  rawnr::Plane16 half = rawnr::Plane16::Create(kLevelWidth / 2, kLevelHeight / 2);
  Measure(state, [&] {
    rawnr::DownscalePlane2x(level, half);
    return 0u;
  });
}

// The conversion of a level's luminance and differences to four-channel pixels, the luminance smoothed
// along the row.
void rawnr_output_conversion(benchmark::State& state) {
  const rawnr::Plane16 luma = NoisyLevel(), a = NoisyDifference(), b = NoisyDifference();
  RgbImageBuffer image{};
  Measure(state, [&] {
    rawnr::ConvertToBgryImage(luma, a, b, rawnr::OutputSmoothing::kLumaAlongRow, 256, &image, CancelWord());
    return image.pixels != nullptr ? 0u : 1u;
  });
  std::free(image.block);
}

XEL_BENCHMARK(rawnr_median_5x5);
XEL_BENCHMARK(rawnr_median_3x3);
XEL_BENCHMARK(rawnr_chroma_sigma);
XEL_BENCHMARK(rawnr_edge_directions);
XEL_BENCHMARK(rawnr_edge_directions_smoothed);
XEL_BENCHMARK(rawnr_directional_filter);
XEL_BENCHMARK(rawnr_green_mask);
XEL_BENCHMARK(rawnr_colour_differences);
XEL_BENCHMARK(rawnr_chroma_blend);
XEL_BENCHMARK(rawnr_halving);
XEL_BENCHMARK(rawnr_output_conversion);

}  // namespace
}  // namespace xel::bench
