// One driver per circuit, each in a file of its own. The entry reads the settings once and hands the
// call and the settings to the driver of the circuit id; a driver returns the circuit's status.
#pragma once

#include <array>

#include "circuit/circuit_call.h"
#include "circuit/settings.h"
#include "core/plane.h"
#include "core/status.h"

namespace xel::circuit {

Status RunCircuit34(const CircuitCall& call, const CircuitSettings& settings);  // colour-fringe filter
Status RunCircuit43(const CircuitCall& call, const CircuitSettings& settings);  // window statistic

// The fringe filter over four planes in the packed order (destination planes 8, 7, 6, 9), in place; 3 when
// the filter fails, and the planes are then unchanged.
Status RunRgbFilterCircuitStep(const std::array<PlaneView<uint16_t>, 4>& planes, const CircuitSettings& settings);

}  // namespace xel::circuit
