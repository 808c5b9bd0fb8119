// A stand-in for plug-in D that takes the development request and does nothing, so that a circuit handing
// it its result runs, and is timed, on its own work.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t XelCSD_RAW_applyDvNR(void*, void*) { return 0; }
