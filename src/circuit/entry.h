// The circuit entry points behind the two processing exports.
#pragma once

#include "circuit/circuit_call.h"
#include "core/status.h"

namespace xel::circuit {

Status ProcessCircuit(const CircuitCall& call);
Status ProcessCircuitEx(const CircuitExCall& call);

}  // namespace xel::circuit
