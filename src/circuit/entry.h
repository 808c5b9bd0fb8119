// The circuit entry points behind the two processing exports.
#pragma once

#include "circuit/circuit_call.h"
#include "core/status.h"

namespace xel::circuit {

Status ProcessCircuit(const CircuitCall& call);
Status ProcessCircuitEx(const CircuitExCall& call);

// The rows between a dual-pixel shot's defect-line numbers and its sensor frame's top: 4, or for the
// models that list their lines from another origin that origin's offset when the shot's line-offset flag
// is set and 0 when it is not.
uint16_t DualPixelDefectRowOffset(uint32_t modelId, uint32_t lineOffsetFlag);

}  // namespace xel::circuit
