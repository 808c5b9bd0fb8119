// A stand-in for plug-in D that takes the development request and does nothing, so that a circuit handing
// it its result runs, and is timed, on its own work.
//
// Built with XEL_PLUGIN_D_DIGEST it leaves a trace of what it was handed instead: the 64-bit FNV-1a hash
// of the request's mosaic and of the two planes that follow it in the same block (the noise-reduced
// mosaic, red minus green and blue minus green), written as four little-endian words into the first row of
// destination plane 6. The output-hash test reads it there, so that the bytes of the hand-over are held
// too. The request is read by offset, as a plug-in reads it.
#include <cstdint>
#include <cstring>

#ifdef XEL_PLUGIN_D_DIGEST
namespace {

template <class T>
T Read(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

void WriteDigest(const void* request) {
  const void* mosaic = Read<const void*>(request, 0x08);
  uint16_t* plane6 = Read<uint16_t*>(request, 0xb70);
  const int32_t windowWidth = Read<int32_t>(request, 0xb68);
  if (mosaic == nullptr || plane6 == nullptr || windowWidth < 4) return;
  const size_t width = Read<uint16_t>(mosaic, 0), height = Read<uint16_t>(mosaic, 2);
  const auto* samples = Read<const uint8_t*>(mosaic, 0x18);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0, n = 3 * width * height * sizeof(uint16_t); i < n; ++i)
    hash = (hash ^ samples[i]) * 0x100000001b3ull;
  for (int k = 0; k < 4; ++k) plane6[k] = static_cast<uint16_t>(hash >> (16 * k));
}

}  // namespace
#endif

extern "C" __attribute__((visibility("default"))) uint32_t XelCSD_RAW_applyDvNR(void* request, void*) {
#ifdef XEL_PLUGIN_D_DIGEST
  if (request != nullptr) WriteDigest(request);
#else
  (void)request;
#endif
  return 0;
}
