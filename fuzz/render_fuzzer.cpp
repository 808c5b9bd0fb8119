// Both row renderers under a mutated rendering context: the whole parameter record and every field of the
// context that is not a pointer, a stride or the picture size come from the input.
#include <cstddef>
#include <cstring>

#include "fuzz_input.h"
#include "neutral_render.h"
#include "xel/xelcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kWidth = 24, kHeight = 7;
  static xel::reference::NeutralRender render(xel::reference::ColourPicture(kWidth, kHeight));
  static const XelRenderContext neutral = render.ctx;
  static const XelRenderParams neutralParams = render.params;
  xel::fuzz::Input in(data, size);
  const uint8_t road = in.Take<uint8_t>();

  XelRenderParams params = neutralParams;
  in.TakeBytes(&params, sizeof params);
  XelRenderContext ctx = neutral;
  // Fields up to the first pointer, then the scalar stretches between the pointers the host provides.
  struct Stretch {
    size_t from, to;
  };
  constexpr Stretch kScalars[] = {
      {offsetof(XelRenderContext, darkChromaMode), offsetof(XelRenderContext, satTableMark)},
      {offsetof(XelRenderContext, channelScaleEnable), offsetof(XelRenderContext, satTableBySat)},
      {offsetof(XelRenderContext, lumaReduceThr1), offsetof(XelRenderContext, falloffGainTable)},
      {offsetof(XelRenderContext, fixedPointKernel), offsetof(XelRenderContext, fixedPointKernel) + 4},
  };
  for (const Stretch& s : kScalars) in.TakeBytes(reinterpret_cast<uint8_t*>(&ctx) + s.from, s.to - s.from);
  ctx.params = &params;
  ctx.falloffMix = neutral.falloffMix;  // the host gives no falloff table here

  XelFunctionList table;
  if (XelCSGetFunctionList(&table) != 0) return 0;
  const uint8_t rect[16] = {};
  const uint64_t extent = render.size();
  (void)(road % 2 ? table.renderYcc : table.renderRgb)(&ctx, extent, rect, 0, 0, 0, 0);
  return 0;
}
