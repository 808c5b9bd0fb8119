// The two row renderers through the function list, on the scene with the neutral context: entry 2, then
// entry 1 on the linear road and on the high-dynamic-range road.
#include <memory>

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

void RenderRgb(benchmark::State& state, bool hdr) {
  auto& n = Render();
  static const reference::PqTables tables;
  if (RenderYcc(n) != 0) state.SkipWithError("entry 2 failed");
  XelRenderParams params = n.params;
  if (hdr) tables.UseIn(n.ctx, params);
  n.ctx.params = &params;
  const uint8_t rect[16] = {};
  Measure(state, [&] { return Entries().renderRgb(&n.ctx, n.size(), rect, 0, 0, 0, 0); });
  n.ctx.params = &n.params;
}

void render_ycc(benchmark::State& state) {
  auto& n = Render();  // the scene is built before the first timed call
  Measure(state, [&] { return RenderYcc(n); });
}
void render_rgb(benchmark::State& state) { RenderRgb(state, false); }
void render_rgb_hdr(benchmark::State& state) { RenderRgb(state, true); }

XEL_BENCHMARK(render_rgb);
XEL_BENCHMARK(render_rgb_hdr);
XEL_BENCHMARK(render_ycc);

}  // namespace
}  // namespace xel::bench
