/* The rendering records compile as C99 and have the host's sizes. */
#include <stddef.h>

#include "xel/render.h"

typedef char ContextIs1160Bytes[sizeof(XelRenderContext) == 1160 ? 1 : -1];
typedef char ParamsAre1576Bytes[sizeof(XelRenderParams) == 1576 ? 1 : -1];
typedef char ParamsAt1032[offsetof(XelRenderContext, params) == 1032 ? 1 : -1];
typedef char PeakAt1536[offsetof(XelRenderParams, peakLuminance) == 1536 ? 1 : -1];

int main(void) {
  static XelRenderContext ctx;
  static XelRenderParams params;
  ctx.params = &params;
  return ctx.params->testPoint;
}
