// Dispatch on the circuit id. Each circuit's driver lives in a file of its own.
#include "circuit/entry.h"

#include "circuit/detail_circuits.h"
#include "host/callbacks.h"

namespace xel::circuit {

Status ProcessCircuit(const CircuitCall& call) {
  if (!host::Callbacks().HasCircuitCallbacks()) return Status::kCallbacksMissing;
  switch (call.circuit) {
    case 44:
      return RunCircuit44(call);
    case 45:
      return RunCircuit45(call);
    default:
      return Status::kNotSupported;
  }
}

}  // namespace xel::circuit
