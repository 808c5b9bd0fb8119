// The four roads of circuit 11 from the padded mosaic on: around noise-reduction plug-in D (or Q), around
// plug-in W (or Q), around plug-in M, and the library's own development. Each builds the development
// request over the mosaic, clips its highlights where the road asks for it, and hands it on. The D and W
// roads write the destination's planes themselves; the M and built-in roads return interleaved pixels
// that the driver scatters. Also the two highlight-clipping steps over a request's mosaic or planes.
#pragma once

#include <cstdint>
#include <functional>

#include "circuit/circuit_call.h"
#include "circuit/circuit_settings.h"
#include "circuit/develop_request.h"
#include "circuit/tone_request.h"
#include "circuit/work_area.h"
#include "core/plane.h"
#include "core/status.h"

namespace xel::circuit {

// The padded mosaic every road starts from.
struct DevelopArea {
  PlaneView<uint16_t> mosaic;  // rows packed
  WorkAreaGeometry geometry;
};

// Interleaved result pixels and the block that holds them, with who gives the block back.
struct DevelopResult {
  const uint16_t* pixels = nullptr;
  void* block = nullptr;
  uint32_t pitchBytes = 0;
  bool pluginBlock = false;  // from plug-in M, else from the C heap
};
void ReleaseDevelopResult(DevelopResult* result);

// The mosaic as a development request describes it.
DevelopMosaic DescribeMosaic(const DevelopArea& area);

// The tone stage over the padded mosaic, in place, with the guide planes of the second image.
Status RunMosaicTone(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                     const GuidePlanes& guides, const stages::ToneRect& absoluteFrame);

Status RunDvOrQuickNrStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                          const DevelopDestination& destination, uint32_t outputMode);
Status RunWpOrQuickNrStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                          const GuidePlanes& guides, const stages::ToneRect& absoluteFrame,
                          const DevelopDestination& destination);
Status RunMsNrStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                   const GuidePlanes& guides, const stages::ToneRect& absoluteFrame, DevelopResult* result);
// `releaseMosaic`, when given, is called once the development no longer reads the area's mosaic.
Status RunBuiltInRawDevelopStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                                DevelopResult* result, std::function<void()> releaseMosaic = {});

// Highlight clipping of the request's mosaic, or of three planes of its size, in place. Always 0: a host
// without the level records leaves them as they are.
Status RunClipLevelStageOnMosaic(XelHandle settings, const RawDevelopRequest& request);
Status RunClipLevelStageOnPlanes(XelHandle settings, const RawDevelopRequest& request, uint16_t* red, uint16_t* green,
                                 uint16_t* blue);

// The road around plug-in M for reduced-size RAW images: the M road through the plug-in's second apply
// entry. No circuit takes it.
Status RunMsNrSrawStep(const CircuitCall& call, const CircuitSettings& settings, const DevelopArea& area,
                       const GuidePlanes& guides, const stages::ToneRect& absoluteFrame, DevelopResult* result);

}  // namespace xel::circuit
