// Circuit 38: the multi-scale noise reduction of the destination's planes 6, 7 and 8 (black-subtracted
// R, G and B), written back as R, G, B and luminance into planes 6 to 9, with the extended level
// processors.
#include "circuit/circuits.h"
#include "circuit/raw_nr_step.h"

namespace xel::circuit {

Status RunCircuit38(const CircuitCall& call, const CircuitSettings& settings) {
  return RunRawNrCircuitStep(call, settings, /*circuit39=*/false);
}

}  // namespace xel::circuit
