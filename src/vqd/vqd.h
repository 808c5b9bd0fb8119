// The hardware-model noise reducer of a Bayer mosaic. Only colour noise is reduced: the chroma half turns
// the first chroma-path input into two colour-difference planes through a six-level pyramid; the
// luminance half blends the luminance-path input toward it, mixes a little of the second chroma-path input
// back in and makes a gain window, a signed grain image, for the host.
//
// Mosaic phases: (y & 1) * 2 + (x & 1); samples are signed 16-bit.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"

namespace xel::vqd {

struct ToneTable {
  const uint32_t* values = nullptr;  // values[0..maxIndex]
  int32_t maxIndex = 0;
  int32_t indexBits = 16;  // precision of the index
  int32_t valueBits = 16;  // precision of the values
};

struct VqdInput {
  PlaneView<const int16_t> luma;       // raw mosaic with black level; the luminance path
  PlaneView<const int16_t> mosaic;     // raw mosaic with black level; the chroma path
  PlaneView<const int16_t> through;    // black-subtracted, white-balanced mosaic, signed
  std::array<uint32_t, 4> wbGain;      // per phase, 1024 = 1.0; none may be 0
  std::array<int32_t, 4> inputOffset;  // per phase, taken off before the gain
  ToneTable tone;
  double nrLevel = 0.0;  // -4..+4
  bool blot = false;     // take red and blue blots off both halves
  uint32_t iso = 1600;
  bool halveIso = false;
  bool gainRatioOn = false;
  double gainRatio = 1.0;       // largest radial gain of the shot, at least 1.0
  int32_t highIsoClip = 32767;  // clip from ISO 204800 on
  // Stepped by one after every row of every stage, from any worker; a refusal stops the call with it.
  CXel4PartProgress* progress = nullptr;
};

// The host plane that receives the gain image; its sample (i, r) takes gain sample (x0 - 1 + i, y0 + r).
struct GainWindow {
  PlaneView<uint16_t> dest;
  int x0 = 0, y0 = 0;
};

// Three planes, one after the other in one block of width x 3 height: the noise-reduced mosaic, R - G and
// B - G. The rows lie back to back when the width is a multiple of 32.
struct VqdResult {
  Plane<int16_t> block;
  PlaneView<int16_t> mosaic() { return Third(0); }
  PlaneView<int16_t> redMinusGreen() { return Third(1); }
  PlaneView<int16_t> blueMinusGreen() { return Third(2); }

 private:
  PlaneView<int16_t> Third(size_t i) {
    const size_t h = block.height() / 3;
    return block.view().crop(0, i * h, block.width(), h);
  }
};

// kInvalidArgument for planes of unequal size, a zero gain, a missing tone table or reporter;
// kOutOfMemory for planes under 32 samples a side (the coarsest level would be empty); else the reporter's
// refusal. Memory running out throws std::bad_alloc. The gain window is written only on
// success; the input planes are only read.
Status RunVqd(const VqdInput& input, const GainWindow& window, VqdResult& result);

// ---- The work planes around the noise reduction ----
// Sweeps over signed 16-bit work planes: the one-sample shifts that bring red onto even columns and back,
// offsets, white-balance rescaling, colour differences and the bilinear demosaics. Phase of a sample:
// (y & 1) x 2 + (x & 1), 0 red and 3 blue. The planes' rows run on the worker pool, which the caller holds.

using SignedPlane = PlaneView<int16_t>;
using ConstSignedPlane = PlaneView<const int16_t>;

// The same memory seen as unsigned samples, for the stages that take them.
inline PlaneView<uint16_t> AsUnsigned(SignedPlane plane) {
  return {reinterpret_cast<uint16_t*>(plane.data()), plane.width(), plane.height(), plane.stride()};
}

struct SampleRange {
  int32_t lo, hi;
};
inline constexpr SampleRange kPositiveSamples{0, 32767};     // colour planes after the white balance
inline constexpr SampleRange kSignedSamples{-32768, 32767};  // the 16-bit range

// In place: sample x takes sample x + 1 (plus the offset, held in the range); the last column then
// repeats column width - 3, of the same phase. Rows of fewer than 3 samples only shift.
void ShiftPlaneLeft(SignedPlane plane, int32_t offset, SampleRange range);
// In place: sample x takes sample x - 1; column 0 then repeats column 2. The inverse of the left shift
// but for the edge column.
void ShiftPlaneRight(SignedPlane plane, int32_t offset, SampleRange range);

// sample + offset held in 0..32767, and sample - offset held in the 16-bit range.
void AddPlaneOffset(SignedPlane plane, int32_t offset);
void SubtractPlaneOffset(SignedPlane plane, int32_t offset);

// The colour differences R - G and B - G, held in the 16-bit range.
void ComputeColorDifferences(ConstSignedPlane first, ConstSignedPlane green, ConstSignedPlane third,
                             SignedPlane redMinusGreen, SignedPlane blueMinusGreen);

// Each sample by the gain and clip of its phase: trunc(sample x gain) held in 0..clip, and stored saturated
// to the 16-bit range (a clip above 32767 holds the samples at 32767).
void ApplyBayerPhaseGains(SignedPlane plane, const std::array<double, 4>& gains, const std::array<int32_t, 4>& clips);

// Bilinear demosaic from arithmetic-shifted 32-bit sums of the sample, its row neighbours, its column
// neighbours and its diagonals; neighbours beyond the plane repeat its edge row or column. Red, green and
// blue are stored unlimited.
void DemosaicBilinearRgb(ConstSignedPlane mosaic, SignedPlane red, SignedPlane green, SignedPlane blue);

// The circuit's three planes from the reduced mosaic and its two colour differences, in one pass of rows,
// each row finished while it is in cache: the second the bilinear demosaic's green held in 0..32767, the
// first and third that green plus R - G and plus B - G, each held in 0..32767; then plane k takes
// trunc(sample x gain k) held in 0..clip k, stored saturated to the 16-bit range (a clip above 32767 holds
// the samples at 32767). All of one size.
struct ScaledRebuild {
  ConstSignedPlane mosaic, redMinusGreen, blueMinusGreen;
  std::array<double, 3> gains;
  std::array<int32_t, 3> clips;
};
void RebuildScaledPlanes(const ScaledRebuild& in, const std::array<SignedPlane, 3>& planes);

}  // namespace xel::vqd
