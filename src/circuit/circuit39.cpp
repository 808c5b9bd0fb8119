// Circuit 39: circuit 38 with the plain level processors, which differ only for cameras with the extra
// parameter sets.
#include "circuit/circuits.h"
#include "circuit/raw_nr_step.h"

namespace xel::circuit {

Status RunCircuit39(const CircuitCall& call, const CircuitSettings& settings) {
  return RunRawNrCircuitStep(call, settings, /*circuit39=*/true);
}

}  // namespace xel::circuit
