// The processing exports: the two circuit entry points.
#include "api/guard.h"
#include "circuit/entry.h"
#include "xel/xelcore.h"

using namespace xel;

extern "C" {

// Packs the arguments into one request for circuit::ProcessCircuit, by position, so their order
// must follow that structure's fields. The unnamed pointer before progressContext is dropped.
// Handles, region and cancel are passed on unchecked.
XEL_API uint32_t XelCSProcessImageProcessingCircuit(uint32_t circuit, XelHandle settings, XelHandle source,
                                                    XelHandle second, XelHandle third, XelHandle destination,
                                                    const int32_t* region, XelProgressFn progress, void*,
                                                    void* progressContext, uint32_t* cancel) {
  return api::Guarded([&] {
    return circuit::ProcessCircuit(
        {circuit, settings, source, second, third, destination, region, progress, progressContext, cancel});
  });
}

// The extended form takes one handle for the inputs and one for the outputs and adds a mode and a
// progress mode, but has no region and no cancel word. Both unnamed pointers are ignored.
XEL_API uint32_t XelCSProcessImageProcessingCircuitEx(uint32_t circuit, void*, uint32_t mode, XelHandle settings,
                                                      XelHandle inputs, XelHandle outputs, void*,
                                                      XelProgressFn progress, uint32_t progressMode,
                                                      void* progressContext) {
  return api::Guarded([&] {
    return circuit::ProcessCircuitEx(
        {circuit, mode, settings, inputs, outputs, progress, progressMode, progressContext});
  });
}

}  // extern "C"
