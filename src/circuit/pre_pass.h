// The Bayer filter pre-pass: before their main step, the development circuits can run the Bayer
// same-colour filter over their 16-bit planes, with the host's parameter block completed by a filter
// designed for the shot and by the values of the camera model. Either one mosaic plane is corrected, or
// three colour planes, the green one first and its change steering the other two.
#pragma once

#include <array>

#include "circuit/circuit_call.h"
#include "circuit/circuit_settings.h"
#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"

namespace xel::circuit {

struct PrePassPlanes {
  // The single-plane form: a Bayer mosaic (a work-area plane), corrected in place.
  PlaneView<uint16_t> mosaic;
  // The three-plane form, used when mosaic is empty: the picture's planes 6, 7 and 8.
  std::array<PlaneView<uint16_t>, 3> colours;
  // A circuit's own reporter, which keeps its parts; without one the filter reports on the host's
  // callback through one of its own.
  CXel4PartProgress* reporter = nullptr;
};

// Runs when the settings switch it on. A pre-pass that cannot run (no usable parameters, no block where
// the circuit needs one) leaves the planes as they were and answers 0, as does one that ran. A host's
// cancel or refusal answers 5 or the host's own value, memory failures throw; either way every plane
// not yet finished keeps its samples, so the circuit ends with that status.
Status RunBayerPrePass(const CircuitCall& call, const CircuitSettings& settings, const PrePassPlanes& planes);

}  // namespace xel::circuit
