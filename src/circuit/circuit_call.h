// One circuit call as the host made it: the arguments of the two circuit exports, gathered once.
#pragma once

#include <cstdint>

#include "core/stop.h"
#include "xel/xelcore.h"

namespace xel::circuit {

struct CircuitCall {
  uint32_t circuit;
  XelHandle settings;
  XelHandle source;
  XelHandle second;
  XelHandle third;
  XelHandle destination;
  const int32_t* region;  // {x, y, width, height}
  XelProgressFn progress;
  void* progressContext;
  // The host's cancel word as it came: handed on to the plug-ins, and written by the noise reduction's
  // progress when the host cancels through its progress function. The call's own stages read `cancel`.
  uint32_t* hostCancel;
  // The same word through the call's latch, which ProcessCircuit holds for the whole call.
  CancelWord cancel{};
};

struct CircuitExCall {
  uint32_t circuit;
  uint32_t mode;
  XelHandle settings;
  XelHandle inputs;   // an image list
  XelHandle outputs;  // an image list
  XelProgressFn progress;
  uint32_t progressMode;
  void* progressContext;
};

}  // namespace xel::circuit
