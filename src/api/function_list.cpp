// The two row renderers the host may call itself.
#include <cstddef>
#include <cstring>

#include "api/guard.h"
#include "xel/xelcore.h"

using namespace xel;

namespace {

uint32_t FunctionListRenderRgb(const void*, uint64_t, const void*, uint64_t, uint32_t, uint32_t, uint32_t) {
  return StatusCode(Status::kNotSupported);
}

uint32_t FunctionListRenderYcc(const void*, uint64_t, const void*, uint64_t, uint32_t, uint32_t, uint32_t) {
  return StatusCode(Status::kNotSupported);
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
