// Sweeps over the signed 16-bit work planes of the hardware-model noise reduction: the one-sample shifts
// that bring red onto even columns and back, offsets, white-balance rescaling, colour differences and the
// bilinear demosaics. Phase of a sample: (y & 1) x 2 + (x & 1), 0 red and 3 blue. The planes' rows run on
// the worker pool, which the caller holds.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"

namespace xel::circuit {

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

// first = green + (R - G), third = green + (B - G), each held in 0..32767.
void RebuildPlanesFromDifferences(ConstSignedPlane green, ConstSignedPlane redMinusGreen,
                                  ConstSignedPlane blueMinusGreen, SignedPlane first, SignedPlane third);
// The colour differences again, held in the 16-bit range.
void ComputeColorDifferences(ConstSignedPlane first, ConstSignedPlane green, ConstSignedPlane third,
                             SignedPlane redMinusGreen, SignedPlane blueMinusGreen);

// Plane k: trunc(sample x gain k) held in 0..clip k.
void ApplyPlaneGains3(const std::array<SignedPlane, 3>& planes, const std::array<double, 3>& gains,
                      const std::array<int32_t, 3>& clips);
// Each sample by the gain and clip of its phase.
void ApplyBayerPhaseGains(SignedPlane plane, const std::array<double, 4>& gains, const std::array<int32_t, 4>& clips);

// Bilinear demosaic from arithmetic-shifted 32-bit sums of the sample, its row neighbours, its column
// neighbours and its diagonals; neighbours beyond the plane repeat its edge row or column. The full form
// stores red, green and blue unlimited; the green form only green, held in 0..32767.
void DemosaicBilinearRgb(ConstSignedPlane mosaic, SignedPlane red, SignedPlane green, SignedPlane blue);
void DemosaicBilinearGreen(ConstSignedPlane mosaic, SignedPlane green);

}  // namespace xel::circuit
