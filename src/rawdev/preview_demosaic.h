// The combined development's preview: the clipped mosaic is demosaiced with an edge-directed green and
// reduced by area averaging into three colour planes on the black-subtracted scale. From model index 91
// on, luminance and two colour differences are carried through the reduction instead of the colours, and
// turned back into colours after it. Rows are worked in bands, each demosaicing only the rows it reduces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/camera_traits.h"
#include "core/plane.h"

namespace xel::rawdev {

inline constexpr int32_t kFullPreviewScale = 256;

// The weight, 0 to 32, by which the colour differences follow the nearer of the two green candidates
// rather than their mean; it falls with the ISO speed and is 0 from ISO 1600 on.
int32_t GetChromaEdgeWeight(PreviewChroma chroma, uint32_t isoSpeed);

// The demosaic of a mosaic whose sample (0, 0) is green, red to its right and blue below it. Every output
// is the colour plus the black level, held to 0..32767. With the candidate planes given (the form of the
// later models) red and blue sites take a base green from the two directions' means, and the candidates
// receive the two greens the colour differences choose between.
struct DemosaicPlanes {
  PlaneView<uint16_t> red, green, blue;
  PlaneView<uint16_t> candidate1, candidate2;  // both or neither
};
// Rows firstRow .. firstRow + out.red.height() - 1 of the mosaic into rows 0.. of the outputs. Neighbours
// outside the mosaic mirror across its edge; width and height at least 4.
void DemosaicAdaptiveGrbg(PlaneView<const int16_t> mosaic, size_t firstRow, int32_t blackLevel,
                          const DemosaicPlanes& out);
// The same one site at a time, for comparing: the samples are the same.
void DemosaicAdaptiveGrbgPlain(PlaneView<const int16_t> mosaic, size_t firstRow, int32_t blackLevel,
                               const DemosaicPlanes& out);

// Reduces a plane by scale / 256 in both directions: each output sample is the mean of the input samples
// under its cell, weighted by their overlap in 1/256 of the cell, in fixed point. The destination's size
// is the reduced one, (size x scale) / 256; the signed form reads samples of 32768 and above by their low
// 15 bits and holds its output to 32767, the unsigned form to 65535.
enum class AreaSamples { kSigned, kUnsigned };
void DownscaleArea(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination, int32_t scale,
                   AreaSamples samples);

struct PreviewPlanes {
  Plane<int16_t> red, green, blue;  // the colours less the black level
};
struct PreviewRequest {
  PlaneView<const int16_t> mosaic;  // even width and height, at least 4 each
  int32_t scale;                    // 1..256
  PreviewChroma chroma;
  int32_t blackLevel;  // any: past 2^20 either way it changes no sample
  uint32_t isoSpeed;
};
// A preview side: (side x scale) / 256.
inline size_t PreviewSide(size_t side, int32_t scale) { return side * size_t(scale) / 256; }
// Planes of PreviewSide(width) by PreviewSide(height) samples, each at most 32767. Rows run on the worker
// pool.
PreviewPlanes DevelopPreviewPlanes(const PreviewRequest& request);
// The same into red, green and blue of that size, which may be crops of larger planes.
void DevelopPreviewPlanesInto(const PreviewRequest& request, const std::array<PlaneView<int16_t>, 3>& out);

}  // namespace xel::rawdev
