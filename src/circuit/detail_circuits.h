// The detail enhancement circuits: 44 computes a signed detail plane, 45 adds it to a luminance and
// converts to three planes.
#pragma once

#include "circuit/circuit_call.h"
#include "core/status.h"

namespace xel::circuit {

Status RunCircuit44(const CircuitCall& call);
Status RunCircuit45(const CircuitCall& call);

}  // namespace xel::circuit
