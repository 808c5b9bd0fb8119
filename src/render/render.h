// The two row renderers of the function list. Both check the context once, before any band, for what
// the chosen kernel, its modes and its test point will read, and answer 96 when something is missing;
// then they run their kernel over every row and column in runs of rows shared out over threads.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "xel/render.h"

namespace xel::render {

// Entry 1: output planes from the input RGB and the intermediate planes. 5 when a tone table is missing.
Status RenderRowsRgb(const XelRenderContext* ctx, uint64_t packedSize);
// Entry 2: the intermediate planes from the input RGB and the luminance plane. Nothing at all without a
// parameter record.
Status RenderRowsYcc(const XelRenderContext* ctx, uint64_t packedSize);

}  // namespace xel::render
