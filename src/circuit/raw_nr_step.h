// The step that runs the multi-scale noise reduction on four Bayer planes a circuit has split itself
// (circuits 38 and 39, and the combined development): it works out the clipping levels from the host's
// level records, has the planes clipped, and reduces their noise into a four-channel image.
#pragma once

#include <array>
#include <cstdint>

#include "circuit/circuit_settings.h"
#include "core/rgb_image.h"
#include "core/status.h"
#include "core/stop.h"
#include "rawnr/rawnr.h"

namespace xel::circuit {

// The chroma parameters of a pyramid level: the model-parameter module's, else the built-in tables'.
void BuiltInChromaParams(rawnr::CnrRecord* record, uint32_t level, const rawnr::ChromaRequest& request);
inline constexpr rawnr::ChromaParamsSource kChromaParamTables = &BuiltInChromaParams;

struct RawNrStepInput {
  const host::Settings* host;
  const CircuitSettings* settings;
  uint32_t groupSelector;          // 1 when the noise-reduction group is 1
  std::array<uint32_t, 4> gains;   // white-balance gains of the parameters, Q10
  rawnr::BayerPlanes planes;       // rewritten
  bool extended;                   // circuit 38: the extended level processors
  const uint8_t* radialGainBlock;  // the 128-byte gain block, or null for none
  // Where the radial gains are centred (the optical centre) and where the planes' first sample lies, in
  // full-size sample coordinates.
  double radialCentreX = 0, radialCentreY = 0;
  int32_t radialOffsetX = 0, radialOffsetY = 0;
  XelProgressFn progress;
  void* progressContext;
  uint32_t* hostCancel;  // written by the progress when the host cancels through its progress function
  CancelWord cancel;     // the call's latched reading of the same word
  rawnr::ChromaParamsSource chromaParams;
};

// The setup level of the call's image; with lowestStep from the noise-reduction group being set, what the
// set-up query answers. Held to +-kMostSetupLevel, beyond which no level changes the circuits' output.
int32_t SetupLevelOf(const CircuitSettings& settings, bool lowestStep);

// kOk with `out` holding the result; 2 when a required record is missing or the run failed; 5 when the
// host stopped it.
Status RunRawMultiScaleNrStep(const RawNrStepInput& in, RgbImageBuffer* out);

// Circuits 38 (extended) and 39: planes 6, 7 and 8 of the destination, black subtracted, in place into
// planes 6 to 9.
Status RunRawNrCircuitStep(const CircuitCall& call, const CircuitSettings& settings, bool circuit39);

}  // namespace xel::circuit
