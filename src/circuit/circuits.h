// One driver per circuit, each in a file of its own. The entry reads the settings once and hands the
// call and the settings to the driver of the circuit id; a driver returns the circuit's status.
#pragma once

#include "circuit/circuit_call.h"
#include "circuit/settings.h"
#include "core/status.h"

namespace xel::circuit {

Status RunCircuit38(const CircuitCall& call, const CircuitSettings& settings);  // multi-scale noise reduction
Status RunCircuit39(const CircuitCall& call, const CircuitSettings& settings);  // the same, plain levels
Status RunCircuit43(const CircuitCall& call, const CircuitSettings& settings);  // window statistic

}  // namespace xel::circuit
