// One driver per circuit, each in a file of its own. The entry reads the settings once and hands the
// call and the settings to the driver of the circuit id; a driver returns the circuit's status.
#pragma once

#include <array>

#include "circuit/circuit_call.h"
#include "circuit/circuit_settings.h"
#include "core/plane.h"
#include "core/status.h"

namespace xel::circuit {

Status RunCircuit11(const CircuitCall& call, const CircuitSettings& settings);  // RAW development
Status RunCircuit34(const CircuitCall& call, const CircuitSettings& settings);  // colour-fringe filter
Status RunCircuit35(const CircuitCall& call, const CircuitSettings& settings);  // colour regions
Status RunCircuit36(const CircuitCall& call, const CircuitSettings& settings);  // window gains
Status RunCircuit37(const CircuitCall& call, const CircuitSettings& settings);  // gain map
Status RunCircuit38(const CircuitCall& call, const CircuitSettings& settings);  // multi-scale noise reduction
Status RunCircuit39(const CircuitCall& call, const CircuitSettings& settings);  // the same, plain levels
Status RunCircuit40(const CircuitCall& call, const CircuitSettings& settings);  // tone stage
Status RunCircuit42(const CircuitCall& call, const CircuitSettings& settings);  // combined development
Status RunCircuit43(const CircuitCall& call, const CircuitSettings& settings);  // window statistic
Status RunCircuit44(const CircuitCall& call, const CircuitSettings& settings);  // multi-band detail plane
Status RunCircuit45(const CircuitCall& call, const CircuitSettings& settings);  // single-band detail, to RGB
Status RunCircuit46(const CircuitCall& call, const CircuitSettings& settings);  // hardware-model noise reduction
Status RunCircuit47(const CircuitCall& call, const CircuitSettings& settings);  // face relighting maps

// The fringe filter from four planes into four others (or the same), in the packed order: planes 8, 7, 6
// and 9 of an image. 3 when the filter fails; the output planes are then unchanged.
Status RunRgbFilterCircuitStep(const std::array<PlaneView<const uint16_t>, 4>& input,
                               const std::array<PlaneView<uint16_t>, 4>& output, const CircuitSettings& settings);

}  // namespace xel::circuit
