// The vocabulary of the built-in tables: a Series holds one word over the 21 ISO steps (0 = lowest
// sensitivity), and a few constexpr helpers write a series the way a tuner thinks of it. Curves are
// stored once as named presets; a table names a curve per step by its preset id. The chroma tables use
// the same series and helpers.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "nrparams/records.h"

namespace xel::nrparams {

inline constexpr int kIsoSteps = 21;
inline constexpr int kTopStep = kIsoSteps - 1;
using Series = std::array<int16_t, kIsoSteps>;

// A value at a step: an anchor of ramp and like, or the start of a run.
struct StepValue {
  int step;
  int value;
};

namespace detail {
// floor(a / b) for b > 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
constexpr int16_t Narrow(int64_t v) { return static_cast<int16_t>(v); }
}  // namespace detail

// The same value at every step.
constexpr Series all(int v) {
  Series s{};
  for (auto& x : s) x = detail::Narrow(v);
  return s;
}

// Each value holds from its step up to the next run's step: runs({{0, 100}, {8, 125}}).
constexpr Series runs(std::initializer_list<StepValue> from) {
  Series s{};
  for (const StepValue& r : from)
    for (int i = r.step; i < kIsoSteps; ++i) s[i] = detail::Narrow(r.value);
  return s;
}

// Each value holds back to the step after the previous anchor; the first also holds before it.
constexpr Series upTo(std::initializer_list<StepValue> anchors) {
  Series s{};
  int start = 0;
  for (const StepValue& a : anchors) {
    for (int i = start; i <= a.step; ++i) s[i] = detail::Narrow(a.value);
    start = a.step + 1;
  }
  for (int i = start; i < kIsoSteps; ++i) s[i] = s[start - 1];
  return s;
}

// Linear between anchors, rounded down; the end anchors hold outward.
constexpr Series ramp(std::initializer_list<StepValue> anchors) {
  Series s{};
  bool first = true;
  StepValue prev{};
  for (const StepValue a : anchors) {
    if (first) {
      for (int i = 0; i <= a.step; ++i) s[i] = detail::Narrow(a.value);
    } else {
      for (int i = prev.step + 1; i <= a.step; ++i)
        s[i] = detail::Narrow(prev.value +
                              detail::FloorDiv(int64_t{a.value - prev.value} * (i - prev.step), a.step - prev.step));
    }
    first = false;
    prev = a;
  }
  for (int i = prev.step + 1; i < kIsoSteps; ++i) s[i] = detail::Narrow(prev.value);
  return s;
}

// Between two anchors, each step covers the same fraction of the way as the donor does (clamped to
// 0..1), linear where the donor is flat; rounded down. The end anchors hold outward.
constexpr Series like(const Series& donor, std::initializer_list<StepValue> anchors) {
  Series s = ramp(anchors);
  bool first = true;
  StepValue prev{};
  for (const StepValue a : anchors) {
    if (!first) {
      const int64_t from = donor[prev.step], to = donor[a.step];
      for (int i = prev.step + 1; i < a.step; ++i) {
        if (from == to) continue;  // the ramp stands
        int64_t num = donor[i] - from, den = to - from;
        if (den < 0) num = -num, den = -den;
        if (num < 0) num = 0;
        if (num > den) num = den;
        s[i] = detail::Narrow(prev.value + detail::FloorDiv(int64_t{a.value - prev.value} * num, den));
      }
    }
    first = false;
    prev = a;
  }
  return s;
}

// Step s of the result is step steps[s] of the source.
constexpr Series resample(const Series& source, const std::array<int8_t, kIsoSteps>& steps) {
  Series s{};
  for (int i = 0; i < kIsoSteps; ++i) s[i] = source[steps[i]];
  return s;
}

// Steps from..to of a series set to one value.
constexpr Series with(Series s, int from, int to, int v) {
  for (int i = from; i <= to; ++i) s[i] = detail::Narrow(v);
  return s;
}

// Steps from `from` on set to the listed values.
constexpr Series tail(Series s, int from, std::initializer_list<int> values) {
  for (int v : values) s[from++] = detail::Narrow(v);
  return s;
}

// Each step scaled by num / den, rounded down.
constexpr Series scaled(Series s, int num, int den) {
  for (auto& x : s) x = detail::Narrow(detail::FloorDiv(int64_t{x} * num, den));
  return s;
}

// A curve: five segment slopes and the five values where the segments start.
struct CurvePreset {
  int16_t slope[5];
  int16_t knot[5];
};

// Standard curves start their segments at entries 0, 64, 128, 256 and 512, so a joined curve has
// k1 = k0 + 4 s0, k2 = k1 + 2 s1, k3 = k2 + 4 s2 and k4 = max(0, k3 + 8 s3).
constexpr bool IsJoined(const CurvePreset& c) {
  const int k4 = c.knot[3] + 8 * c.slope[3];
  return c.knot[1] == c.knot[0] + 4 * c.slope[0] && c.knot[2] == c.knot[1] + 2 * c.slope[1] &&
         c.knot[3] == c.knot[2] + 4 * c.slope[2] && c.knot[4] == (k4 > 0 ? k4 : 0);
}

// Threshold curves of the plane smoothing passes (colour curves).
enum ColourCurve : int16_t {
  kColourStandard = 1,  // rises to the mid-tones and falls off in the highlights
  kColourFlatHigh,      // shallow and rising throughout
  kColourFlatLow,       // shallow, low and rising
  kColourSoft,          // the standard shape at about 60 %
  kColourSteep,         // steeper start, the standard highlights
  kColourCutBright,     // steep start, nothing above the upper mid-tones
  kColourRaisedFloor,   // high in the shadows, the standard highlights
  kColourGentle,        // low, rising and flattening in the highlights
  kColourHighFloor,     // higher still in the shadows than the raised floor (coarsest level only)
};
inline constexpr CurvePreset kColourCurves[] = {
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // no preset 0
    {{11, 60, 50, 22, -150}, {75, 119, 239, 439, 615}},
    {{14, 22, 18, 10, 12}, {100, 156, 200, 272, 352}},
    {{9, 14, 12, 7, 8}, {65, 101, 129, 177, 233}},
    {{6, 37, 30, 13, -90}, {45, 69, 143, 263, 367}},
    {{22, 64, 37, 22, -150}, {75, 163, 291, 439, 615}},
    {{22, 65, 33, -150, 0}, {75, 163, 293, 425, 0}},
    {{8, 21, 25, 22, -150}, {265, 297, 339, 439, 615}},
    {{8, 25, 21, 10, -16}, {58, 90, 140, 224, 304}},
    {{2, 9, 13, 22, -150}, {361, 369, 387, 439, 615}},
};

// Thresholds of the edge-direction analysis (edge curves: segments of 200 entries).
enum EdgeCurve : int16_t {
  kEdgeStandard = 1,  // high in the shadows, falling steadily
  kEdgeStepped,       // the standard shape, a little higher
  kEdgeCutBright,     // falls faster and reaches 0 in the highlights
  kEdgeLowShadow,     // low and shallow (stepped tables, finest level)
  kEdgeMidShadow,     // between the two above (stepped tables, finest level, high sensitivity)
  kEdgeHighIso,       // raised mid-tones for the full-resolution analysis at high sensitivity
  kEdgeSoftShadow,    // the standard curve, lower in the deep shadows (full resolution, low sensitivity)
};
inline constexpr CurvePreset kEdgeCurves[] = {
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {{-50, -42, -35, -26, -20}, {1000, 688, 426, 207, 45}},
    {{-46, -42, -33, -24, -40}, {1023, 736, 474, 268, 118}},
    {{-70, -45, -35, -26, 0}, {1000, 563, 282, 63, 0}},
    {{-12, -18, -16, -24, -40}, {555, 480, 368, 268, 118}},
    {{-20, -30, -22, -18, -40}, {717, 592, 405, 268, 156}},
    {{-40, -30, -25, -20, -10}, {1000, 750, 563, 407, 282}},
    {{-30, -42, -35, -26, -20}, {875, 688, 426, 207, 45}},
};

// Weight curves of the blend with the coarser level (1024 and above keeps the finer level).
enum BlendCurve : int16_t {
  kBlendRising = 1,  // from 0 up to full weight
  kBlendSteep,       // a quicker first rise
  kBlendFlat,        // half weight everywhere: no blend at the lowest sensitivity
};
inline constexpr CurvePreset kBlendCurves[] = {
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {{16, 32, 32, 32, 64}, {0, 64, 128, 256, 512}},
    {{4, 56, 32, 32, 64}, {0, 16, 128, 256, 512}},
    {{0, 0, 0, 0, 0}, {512, 512, 512, 512, 512}},
};

// Weight of the second plane of the full-resolution stage: falls in the highlights as the sensitivity
// rises. The shadow dip lies below the steep fall at every entry, most in the deep shadows.
enum WeightCurve : int16_t { kWeightFlatTop = 1, kWeightEasing, kWeightFalling, kWeightSteepFall, kWeightShadowDip };
inline constexpr CurvePreset kWeightCurves[] = {
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {{0, 16, 63, 0, 0}, {400, 400, 432, 684, 684}},
    {{0, 16, 28, 1, 4}, {400, 400, 432, 544, 552}},
    {{0, 16, -6, 2, 8}, {400, 400, 432, 408, 424}},
    {{0, 16, -41, 3, 12}, {400, 400, 432, 268, 292}},
    {{30, 10, -38, 3, 12}, {240, 360, 380, 228, 252}},
};

// Fixed curves of the full-resolution record.
inline constexpr CurvePreset kDetailCurve{{0, -12, -24, 3, 12}, {512, 512, 488, 392, 416}};
inline constexpr CurvePreset kAuxCurve{{22, 34, 28, 21, 36}, {150, 238, 306, 418, 586}};

// Writes a preset into a record's curve block.
inline void PutCurve(CurveBlock& block, const CurvePreset& c) {
  for (int k = 0; k < 5; ++k) {
    block.slope[k] = c.slope[k];
    block.knot[k] = c.knot[k];
  }
}

namespace detail {
template <size_t N>
constexpr bool AllJoined(const CurvePreset (&presets)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (!IsJoined(presets[i])) return false;
  return true;
}
}  // namespace detail
static_assert(detail::AllJoined(kColourCurves) && detail::AllJoined(kBlendCurves) && detail::AllJoined(kWeightCurves) &&
              IsJoined(kDetailCurve) && IsJoined(kAuxCurve));

}  // namespace xel::nrparams
