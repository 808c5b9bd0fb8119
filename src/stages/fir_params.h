// The Bayer same-colour filter: a designed correction of a 16-bit RAW plane (a Bayer mosaic, or one colour
// plane) in three passes. Pass 1 filters the plane with four separable FIR terms per colour site, or with
// one n x n kernel; pass 2 holds the result within per-site ranges of the source value and smooths the
// correction near highlights; pass 3 keeps the residual over a local estimate between 0 and the source's
// own residual. This header holds the parameter record, its defaults, the host block's parser and the
// per-model values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/camera_traits.h"
#include "core/status.h"

namespace xel::stages {

// A three-segment piecewise-linear curve of the source value: breaks k1 and k2, values b0 at 0, b1 at k1
// and b2 at k2, slopes s0, s1, s2 in 1/128.
struct RangeSegments {
  int32_t k1, k2, b0, b1, b2, s0, s1, s2;
};

// The taps of one site: n half-taps (1..17) of each of the eight half-kernels V0, H0, V1, H1, V2, H2, V3,
// H3, in Q14; entry 0 is the outermost tap and entry n - 1 the centre.
struct FirKernelBlock {
  int32_t halfTaps;
  int32_t halfKernels[8][17];
};

// Sites: 0 = odd column of an even row, 1 = column + row even, 2 = even column of an odd row. The 2 x 2
// positions of the mask thresholds: 0 = (odd, even), 1 = (even, even), 2 = (odd, odd), 3 = (even, odd)
// as (column, row).
struct BayerFirParams {
  int32_t blendEnable;
  std::array<int32_t, 3> blendWeight;  // 128 keeps the pass-1 result
  int32_t maskEnable;
  std::array<int32_t, 4> maskThreshold;
  std::array<int32_t, 3> maskRadius;
  int32_t maskAllColours;
  struct SiteRanges {
    RangeSegments rangeLow, rangeHigh;
  };
  std::array<SiteRanges, 3> ranges;
  int32_t guideEnable;
  int32_t guideDirect;
  int32_t guideGain;
  int32_t guideThreshold;
  int32_t edgeThreshold;
  int32_t edgeShift;                                    // 5 = unity
  std::array<std::array<int32_t, 4>, 3> firTermWeight;  // Q14, per site
  std::array<FirKernelBlock, 3> firKernels;
  int32_t kernel2dEnable;
  int32_t kernel2dSize;
  double kernel2d[65][65];  // the n x n kernel in rows and columns 0..n - 1
};

// Every default except the two-dimensional kernel's fields, which keep what they hold.
void SetBayerFirDefaults(BayerFirParams* params);

// Parses the host's block of little-endian 16-bit words into the record: the defaults first, then the
// sections the block holds. Sections are read up to the smaller of the block's size word and its real
// length. With no block the record is left untouched: 0 when the fallback block was read, else 96.
// Alternate layouts shorter than 348 bytes give 96 after the defaults. offset is the pre-pass black level.
struct FirBlockBytes {
  const uint8_t* data;  // null when there is no block
  size_t size;
};
Status ParseBayerFirBlock(bool fallbackRead, FirBlockBytes block, BayerFirParams* params, BayerFirLevels levels,
                          int32_t offset);

// The inputs of the per-model values besides the model itself.
struct FirModelInputs {
  int32_t offset;      // the pre-pass black level
  uint16_t levelCode;  // low 16 bits of the host's level word
  bool selectorFlag;   // the development flag is 2
  int16_t blendValue;  // signed, from the falloff settings
};

// Overrides the blend, mask, range and guide groups for the models that have their own values; the kernel
// fields are left alone. True when it did.
bool DeriveBayerFirModelParams(BayerFirParams* params, const BayerFirTraits& camera, const FirModelInputs& inputs);

}  // namespace xel::stages
