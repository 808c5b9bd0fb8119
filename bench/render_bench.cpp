// The two row renderers through the function list, on the scene with the neutral context: entry 2, then
// entry 1 on the linear road and on the high-dynamic-range road; the same rows on one worker thread, over
// the same picture and second source, for the speed-up of the eight; and entry 1 called once for each block
// of 64 rows, as a host that renders rows as they arrive calls it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "call_table.h"
#include "harness.h"
#include "neutral_render.h"
#include "xel/render.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

reference::NeutralRender& Render() {
  static const auto render = [] {
    const auto& s = Scene();
    reference::Picture picture{int(kWidth), int(kHeight)};
    picture.r = s.red, picture.g = s.green, picture.b = s.blue;
    return std::make_unique<reference::NeutralRender>(std::move(picture));
  }();
  return *render;
}

XelFunctionList Entries() {
  XelFunctionList table;
  XelCSGetFunctionList(&table);
  return table;
}

uint32_t RenderYcc(reference::NeutralRender& n) {
  const uint8_t rect[16] = {};
  return Entries().renderYcc(&n.ctx, n.size(), rect, 0, 0, 0, 0);
}

// The context with every plane starting at row y0, for a call over the rows from there.
XelRenderContext FromRow(const XelRenderContext& ctx, uint32_t y0) {
  XelRenderContext block = ctx;
  auto moved = [y0](auto* plane, int32_t stride) {
    using Plane = decltype(plane);
    if (plane == nullptr) return plane;
    auto* bytes = reinterpret_cast<const uint8_t*>(plane) + ptrdiff_t{stride} * y0;
    return reinterpret_cast<Plane>(const_cast<uint8_t*>(bytes));
  };
  block.inR = moved(ctx.inR, ctx.inStride), block.inG = moved(ctx.inG, ctx.inStride);
  block.inB = moved(ctx.inB, ctx.inStride), block.inLuma = moved(ctx.inLuma, ctx.lumaStride);
  block.gainPlane = moved(ctx.gainPlane, ctx.gainStride);
  block.lumaAddPlane = moved(ctx.lumaAddPlane, ctx.lumaAddStride);
  for (uint16_t* XelRenderContext::*plane : {&XelRenderContext::out0, &XelRenderContext::out1, &XelRenderContext::out2,
                                             &XelRenderContext::mid0, &XelRenderContext::mid1, &XelRenderContext::mid2})
    block.*plane = moved(ctx.*plane, ctx.outStride);
  block.diffPlane = moved(ctx.diffPlane, ctx.outStride);
  return block;
}

enum class Calls { kWhole, kBlocks };

void RenderRgb(benchmark::State& state, bool hdr, uint32_t threads = kThreads, Calls calls = Calls::kWhole) {
  auto& n = Render();
  static const reference::PqTables tables;
  if (RenderYcc(n) != 0) state.SkipWithError("entry 2 failed");
  XelRenderParams params = n.params;
  if (hdr) tables.UseIn(n.ctx, params);
  n.ctx.params = &params;
  const uint8_t rect[16] = {};
  const XelFunctionList entries = Entries();
  const auto run = [&] {
    if (calls == Calls::kWhole) return entries.renderRgb(&n.ctx, n.size(), rect, 0, 0, 0, 0);
    constexpr uint32_t kBlockRows = 64;
    for (uint32_t y0 = 0; y0 < kHeight; y0 += kBlockRows) {
      const XelRenderContext block = FromRow(n.ctx, y0);
      const uint64_t size = uint64_t{std::min(kBlockRows, kHeight - y0)} << 32 | kWidth;
      if (const uint32_t status = entries.renderRgb(&block, size, rect, 0, 0, 0, 0); status != 0) return status;
    }
    return 0u;
  };
  // The thread count is set before each timed call, once the harness has set its own.
  Measure(state, run, uint64_t{kWidth} * kHeight, [threads] { calls::UseWorkerThreads(threads); });
  calls::UseWorkerThreads(kThreads);
  n.ctx.params = &n.params;
}

void render_ycc(benchmark::State& state) {
  auto& n = Render();  // the scene is built before the first timed call
  Measure(state, [&] { return RenderYcc(n); });
}
void render_rgb(benchmark::State& state) { RenderRgb(state, false); }
void render_rgb_hdr(benchmark::State& state) { RenderRgb(state, true); }
void render_rgb_same_1_thread(benchmark::State& state) { RenderRgb(state, false, 1); }
void render_rgb_hdr_1_thread(benchmark::State& state) { RenderRgb(state, true, 1); }
void render_rgb_blocks(benchmark::State& state) { RenderRgb(state, false, kThreads, Calls::kBlocks); }
void render_rgb_hdr_blocks(benchmark::State& state) { RenderRgb(state, true, kThreads, Calls::kBlocks); }

XEL_BENCHMARK(render_rgb);
XEL_BENCHMARK(render_rgb_hdr);
XEL_BENCHMARK(render_ycc);
XEL_BENCHMARK(render_rgb_same_1_thread);
XEL_BENCHMARK(render_rgb_hdr_1_thread);
XEL_BENCHMARK(render_rgb_blocks);
XEL_BENCHMARK(render_rgb_hdr_blocks);

}  // namespace
}  // namespace xel::bench
