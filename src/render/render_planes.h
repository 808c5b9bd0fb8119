// The host's planes of a rendering call as views: its byte strides turned into sample strides once, at
// the edge, so that the kernels read rows and never form a pointer from a stride themselves. A plane the
// host leaves out is an empty view.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "render/render_records.h"

namespace xel::render {

struct RenderPlanes {
  PlaneView<const uint16_t> inR, inG, inB, inLuma;
  PlaneView<const uint16_t> gain;        // 16384 = 1.0
  PlaneView<const int16_t> lumaAdd;      // added to the luminance of the full RGB kernel
  PlaneView<uint16_t> mid0, mid1, mid2;  // written by entry 2, read by entry 1
  PlaneView<int16_t> diff;               // likewise
  PlaneView<uint16_t> out0, out1, out2;
};

// False when the stride of a plane that the entry reads or writes is not a whole number of samples; planes
// that only the other entry uses are not looked at.
bool RgbSampleStrides(const RenderContext& ctx);
bool YccSampleStrides(const RenderContext& ctx);

// Views of width x height over every plane the context gives.
RenderPlanes PlanesOf(const RenderContext& ctx, int width, int height);

}  // namespace xel::render
