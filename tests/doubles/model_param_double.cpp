// The stand-in model-parameter module: it records each request and fills the record with one byte.
#include <cstring>

#include "doubles.h"

namespace {
ModelParamCalls gCalls;

uint32_t Query(const void* request, void* record, size_t recordBytes) {
  ++gCalls.queries;
  // Copied before the answer is chosen, so a declined query is recorded too; the caller's request
  // must span 1072 readable bytes.
  gCalls.request.assign(static_cast<const uint8_t*>(request), static_cast<const uint8_t*>(request) + 1072);
  // A non-zero answer leaves the record untouched.
  if (gCalls.answer != 0) return gCalls.answer;
  std::memset(record, kDoubleRecordByte, recordBytes);
  return 0;
}
}  // namespace

DOUBLE_API ModelParamCalls* DoubleModelParam() { return &gCalls; }
DOUBLE_API void XelMPInitialize() { ++gCalls.initialised; }
DOUBLE_API void XelMPTerminate() { ++gCalls.terminated; }
DOUBLE_API uint32_t XelMPGetYNR1Param(const void* q, void* r) {
  const uint32_t answer = Query(q, r, 16);
  // The level lands at bytes 608 to 611, past the 16 that Query fills, so with the flag set the
  // caller's record must hold at least 612 bytes.
  if (answer == 0 && gCalls.writesSetupLevel)
    std::memcpy(static_cast<uint8_t*>(r) + 608, &gCalls.setupLevel, sizeof(gCalls.setupLevel));
  return answer;
}
DOUBLE_API uint32_t XelMPGetYNR2Param(const void* q, void* r) { return Query(q, r, 16); }
DOUBLE_API uint32_t XelMPGetYNR3Param(const void* q, void* r) { return Query(q, r, 16); }
DOUBLE_API uint32_t XelMPGetCNRParam(const void* q, void* r) { return Query(q, r, 16); }
