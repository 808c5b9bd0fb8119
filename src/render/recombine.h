// Entry 2's kernels: the colour of the input RGB, as BT.601 colour differences, put back on a separately
// processed luminance plane, written to the intermediate planes that entry 1 reads.
#pragma once

#include <cstdint>

#include "render/rgb_kernel.h"

namespace xel::render {

// The recombined RGB on the full 16-bit scale (from half-scale samples), each at most 65535.
void Recombine(int32_t r, int32_t g, int32_t b, int32_t luma, int32_t out[3]);

// With the working scale and falloff caps, and the difference plane, over every row of the band.
void RecombineRows(const RenderBand& band);
// Recombination and output scaling only, over every row of the band.
void RecombineFixedRows(const RenderBand& band);

}  // namespace xel::render
