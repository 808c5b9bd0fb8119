// The two row renderers the host may call itself.
#include <cstddef>
#include <cstring>

#include "api/guard.h"
#include "render/render.h"
#include "xel/render.h"
#include "xel/xelcore.h"

using namespace xel;

namespace {

// The rectangle and the four further arguments carry nothing the renderers read.
uint32_t FunctionListRenderRgb(const void* context, uint64_t size, const void*, uint64_t, uint32_t, uint32_t,
                               uint32_t) {
  return api::Guarded([&] { return render::RenderRowsRgb(static_cast<const XelRenderContext*>(context), size); });
}

uint32_t FunctionListRenderYcc(const void* context, uint64_t size, const void*, uint64_t, uint32_t, uint32_t,
                               uint32_t) {
  return api::Guarded([&] { return render::RenderRowsYcc(static_cast<const XelRenderContext*>(context), size); });
}

}  // namespace

static_assert(offsetof(XelFunctionList, renderRgb) == 8 && offsetof(XelFunctionList, renderYcc) == 16 &&
              sizeof(XelFunctionList) == 120);

extern "C" {

XEL_API uint32_t XelCSGetFunctionList(XelFunctionList* table) {
  if (table == nullptr) return StatusCode(Status::kInvalidArgument);
  std::memset(table, 0, sizeof(*table));
  table->size = sizeof(*table);
  table->renderRgb = &FunctionListRenderRgb;
  table->renderYcc = &FunctionListRenderYcc;
  return 0;
}

}  // extern "C"
