// The step of circuit 46 around the hardware-model noise reduction: three padded work planes in, the
// request for plug-in D out. It shifts the planes one sample left (red onto even columns), corrects the
// lateral colour aberration of the third, reduces their colour noise, rebuilds full red, green and blue
// planes from the result, rescales the white balance, corrects the light falloff and clips the
// highlights of both the planes and the mosaic, and hands all of it to the plug-in. The only host plane
// it writes is the gain window.
#pragma once

#include <array>
#include <cstdint>

#include "circuit/circuit_call.h"
#include "circuit/circuit_settings.h"
#include "circuit/develop_request.h"
#include "circuit/work_area.h"
#include "core/status.h"
#include "vqd/vqd.h"

namespace xel::circuit {

struct VqdStepInput {
  const CircuitCall* call;
  const CircuitSettings* settings;
  WorkAreaGeometry area;
  // Copies of source planes 9, 10 and 11: raw with black level, twice, and black-subtracted and balanced.
  std::array<vqd::SignedPlane, 3> planes;  // rows packed
  DevelopDestination destination;          // handed to the plug-in
  vqd::GainWindow gainWindow;              // plane 1 of the second image
  std::array<uint32_t, 4> nrGains;         // the white balance inside the noise reduction; none 0
};

// 0, or the first failure: a required table the host does not give (its answer), the noise reduction's
// refusal, a stop of the progress function (5 or its own answer), or the plug-in's answer (10 when it is
// absent). The work planes are changed in every case.
Status RunVqdNrCircuitStep(const VqdStepInput& input);

// The four-sample black level of the noise reduction: the host's, or 4096 each from ISO 204800 (of the
// halved ISO when the development flag asks for it).
std::array<uint32_t, 4> VqdBlackLevels(const CircuitSettings& settings);

}  // namespace xel::circuit
