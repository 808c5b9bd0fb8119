// One stand-in plug-in, compiled once per letter.
#include "doubles.h"

namespace {
// Internal linkage gives each letter's build its own record, so calls to one plug-in do not show
// in another's.
PluginCalls gCalls;

uint32_t Apply(void* request, void* block, char letter) {
  ++gCalls.applyCalls;
  gCalls.request = request;
  gCalls.block = block;
  // The call is counted and recorded first, so the record is already current while the hook runs.
  if (gCalls.onApply != nullptr) return gCalls.onApply(request, block, gCalls.onApplyContext);
  return kDoubleApplyAnswer + static_cast<uint32_t>(letter);
}

// Only the M and W builds call this; the attribute keeps the others free of an unused-function
// warning.
[[maybe_unused]] uint32_t Set(uint32_t id, uint32_t reserved, uint32_t size, const void* value) {
  ++gCalls.setterCalls;
  gCalls.id = id, gCalls.reserved = reserved, gCalls.size = size;
  // Reads four bytes whatever size says, so value must point to a readable 32-bit word.
  gCalls.value = *static_cast<const uint32_t*>(value);
  return 0;
}
}  // namespace

#if defined(PLUGIN_M)
DOUBLE_API PluginCalls* DoublePluginM() { return &gCalls; }
DOUBLE_API uint32_t XelCSM_RAW_applyMsNR(void* r, void* b) { return Apply(r, b, 'M'); }
DOUBLE_API uint32_t XelCSM_SetSystemPropertyData(uint32_t i, uint32_t r, uint32_t s, const void* v) {
  return Set(i, r, s, v);
}
// Only notes the pointer; the block is not released here.
DOUBLE_API void XelCSM_FreeMemory(void* block) {
  ++gCalls.freeCalls;
  gCalls.freed = block;
}
#elif defined(PLUGIN_W)
DOUBLE_API PluginCalls* DoublePluginW() { return &gCalls; }
DOUBLE_API uint32_t XelCSW_RAW_applyWpNR(void* r, void* b) { return Apply(r, b, 'W'); }
DOUBLE_API uint32_t XelCSW_SetSystemPropertyData(uint32_t i, uint32_t r, uint32_t s, const void* v) {
  return Set(i, r, s, v);
}
#elif defined(PLUGIN_D)
DOUBLE_API PluginCalls* DoublePluginD() { return &gCalls; }
DOUBLE_API uint32_t XelCSD_RAW_applyDvNR(void* r, void* b) { return Apply(r, b, 'D'); }
// Plug-in D has no property setter here: the library must still answer 0 for a handled property.
#elif defined(PLUGIN_Q)
DOUBLE_API PluginCalls* DoublePluginQ() { return &gCalls; }
DOUBLE_API uint32_t XelCSQ_RAW_applyQuickNR(void* r, void* b) { return Apply(r, b, 'Q'); }
// Shares its record with the entry above; the lower-case letter makes the answer 1113 instead of
// 1081.
DOUBLE_API uint32_t XelCSQ_RAW_applyQuickNR_sRAW(void* r, void* b) { return Apply(r, b, 'q'); }
#endif
