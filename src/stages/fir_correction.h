// The Bayer same-colour filter's three passes and the frame that runs them. Planes are signed 16-bit; the
// passes write samples in 0..32767. A Bayer mosaic has its same-colour neighbours two samples apart, a
// colour plane one apart. Sites and 2 x 2 positions follow the absolute parities of the plane.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"
#include "stages/fir_params.h"

namespace xel::stages {

// Whether the passes can run the record on a plane of this size: a two-dimensional kernel of 33 or 65
// taps, or separable kernels of 9 or 17 half-taps at every site, and mask radii of at most 33 at the sites
// the plane holds. The correction refuses any other record with 96 before it writes anything.
bool IsBayerFirRecordUsable(const BayerFirParams& params, size_t width, size_t height);

struct BayerFirCorrection {
  const BayerFirParams* params = nullptr;
  PlaneView<const int16_t> source;  // with the pre-pass offset added
  PlaneView<int16_t> output;        // of the source's size, not overlapping it
  bool bayerMode = true;
  // Colour planes only: the source and result of an earlier correction of another colour of the picture.
  // With both given the residual of that correction steers this one.
  PlaneView<const int16_t> guideBefore, guideAfter;
  // The work planes, of the source's size, when the caller holds them: the marks (read only when the
  // record masks or guides) and the plane between the passes (pass 2's result, or pass 1's when no third
  // pass follows), overlapping neither each other nor the other planes. Made here when empty.
  PlaneView<uint8_t> marks;
  PlaneView<int16_t> work;
  // The correction reports to this reporter when given, keeping the parts it has; else to one of its own
  // on the host's callback, spanning positions 0 to 5.
  CXel4PartProgress* reporter = nullptr;
  HostProgressCallback callback = nullptr;
  uint32_t callbackMode = 2;
  void* callbackContext = nullptr;
};

// 0; 96 for a record it cannot run; 5 when bands stopped on a cancel or a host refusal. Memory failures
// throw. On a failure the output holds what the passes had written.
Status RunBayerFirCorrection(const BayerFirCorrection& correction);

// The passes, for the frame and the tests. mask is 0/1 per sample, present when maskEnable or guideEnable.
struct FirPassPlanes {
  PlaneView<const int16_t> source;
  PlaneView<uint8_t> mask;  // written by pass 1, read by passes 2 and 3; may be empty
  bool bayerMode = true;
  CXel4PartProgress* reporter = nullptr;
};
Status RunBayerFirPass1(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<int16_t> output);
Status RunBayerFirPass2(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<const int16_t> pass1,
                        PlaneView<int16_t> output);
Status RunBayerFirPass3(const BayerFirParams& params, const FirPassPlanes& planes, PlaneView<const int16_t> pass2,
                        PlaneView<const int16_t> guideBefore, PlaneView<const int16_t> guideAfter,
                        PlaneView<int16_t> output);

}  // namespace xel::stages
