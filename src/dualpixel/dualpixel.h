// Dual-pixel RAW processing. Every photosite is split into two halves that see the scene through the two
// halves of the lens pupil. Analysis takes the full sum and the A half, removes the black level, fits and
// divides out the drift of A's share across the frame, derives B = full - A and measures a contrast map
// and a map of the horizontal A/B displacement. Rendering takes those planes and maps back and makes the
// final image: refocused, re-weighted between the halves, with the A/B difference reduced in a window,
// or the plain full sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"

namespace xel::dualpixel {

// {x, y, width, height}
struct Rect {
  int32_t x, y, width, height;
};

// What the shot and the host's request say; filled by the circuit from the settings.
struct DualPixelShotInfo {
  uint32_t refocusRequested;
  double refocusAmount;    // -5 .. +5
  double refocusStrength;  // 0 .. 10; 5 is the middle
  uint32_t weightingRequested;
  double weightingAmount;  // -5 (left, A) .. +5 (right, B)
  Rect weightingWindow;    // frame coordinates
  uint32_t reductionRequested;
  Rect reductionWindow;       // frame coordinates
  uint16_t defectLines[256];  // sensor rows, ending at the first 0
  uint32_t iso;
  uint32_t rawMode2;
  uint32_t fNumber10;        // aperture x 10
  uint16_t blackLevel[4];    // by Bayer phase
  uint32_t whiteLevel12;     // phases 1 and 2, 14-bit scale
  uint32_t whiteLevel03;     // phases 0 and 3
  uint32_t borderMode;       // 1 marks the frame border of the displacement map
  uint16_t defectRowOffset;  // the frame's top lies this many sensor rows below the first defect line's origin
  // The camera clips the full plane at its level before subtracting the half, and its white levels lie
  // the black level below the 14-bit full scale.
  bool fullScaleClip;
};

// Handed to the host after analysis and back to rendering; the layout crosses the interface.
struct DualPixelResult {
  uint32_t shadingGain1000;  // 1000 x the largest shading gain applied
  uint32_t shadingValid;     // 1 when the shading of both halves could be estimated
  int32_t refocusShift1000;
  int32_t refocusAlpha1000;
  int32_t zeroCross1000;
  int32_t halfShift;
  uint8_t reserved[104];
};
static_assert(offsetof(DualPixelResult, halfShift) == 20 && sizeof(DualPixelResult) == 128);

// The frame and its processing rectangle, which lies inside it.
struct Frame {
  int width, height;
  Rect rect;
};

struct DualPixelCall {
  DualPixelShotInfo shot;
  // The host's reporter, fresh for the call: the entry lays out its parts and steps it. Never null.
  CXel4PartProgress* progress = nullptr;
  Frame frame;
  std::string debugFolder;  // empty: no parameter scripts
};

// Frame-sized planes, packed. Maps the host supplies are empty views when absent; so are map outputs
// that are not wanted.
struct AnalysisPlanes {
  PlaneView<const uint16_t> full, a;
  PlaneView<const uint8_t> contrastIn, displacementIn;
  PlaneView<uint16_t> outA, outB;
  PlaneView<uint8_t> contrastOut, displacementOut;
};

struct RenderPlanes {
  PlaneView<const uint16_t> full, a, b;
  PlaneView<const uint8_t> contrast, displacement;
  PlaneView<uint16_t> out;
};

// 0, or 5 when the host stopped the call before its final report (or the reporter holds the host's
// refusal). Memory that runs out throws std::bad_alloc.
Status RunDualPixelA(const DualPixelCall& call, const AnalysisPlanes& planes, DualPixelResult* result);
Status RunDualPixelB(const DualPixelCall& call, const RenderPlanes& planes, DualPixelResult* result);

}  // namespace xel::dualpixel
