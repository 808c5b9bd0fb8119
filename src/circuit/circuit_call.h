// One circuit call as the host made it: the arguments of the two circuit exports, gathered once.
#pragma once

#include <cstdint>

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
  uint32_t* cancel;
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
