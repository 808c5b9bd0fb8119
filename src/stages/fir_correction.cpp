// The frame of the Bayer filter: checks the record, makes the mask and a work plane where the caller holds
// none, and runs the three passes one after the other, each in row bands, reporting through one reporter.

#include <optional>

#include "core/aligned_blocks.h"
#include "core/memory.h"
#include "stages/fir_correction.h"
#include "stages/fir_internal.h"

namespace xel::stages {

bool IsBayerFirRecordUsable(const BayerFirParams& params, size_t width, size_t height) {
  if (params.kernel2dEnable != 0) {
    if (params.kernel2dSize != 33 && params.kernel2dSize != 65) return false;
  } else {
    for (const FirKernelBlock& k : params.firKernels)
      if (k.halfTaps != 9 && k.halfTaps != 17) return false;
  }
  if (params.maskEnable != 0) {
    // A one-row plane holds sites 0 and 1 only, a one-column plane sites 1 and 2.
    const bool present[3] = {width > 1, true, height > 1};
    for (int s = 0; s < 3; ++s)
      if (present[s] && params.maskRadius[s] > 33) return false;
  }
  return true;
}

Status RunBayerFirCorrection(const BayerFirCorrection& c) {
  const BayerFirParams& params = *c.params;
  const size_t width = c.source.width(), height = c.source.height();
  if (!IsBayerFirRecordUsable(params, width, height)) return Status::kInvalidArgument;
  const bool guided = !c.guideBefore.empty() && !c.guideAfter.empty();
  const bool thirdPass = c.bayerMode || guided;

  // Work planes keep the ceiling of aligned blocks: a 16-bit plane above 1 GiB is a memory failure.
  RequireAlignedBlockSize(width * height * sizeof(int16_t));
  Plane<uint8_t> ownMarks;
  Plane<int16_t> ownWork;
  PlaneView<uint8_t> mask;
  if (params.maskEnable != 0 || params.guideEnable != 0) {
    if (c.marks.empty()) ownMarks = Plane<uint8_t>::Create(width, height);
    mask = c.marks.empty() ? ownMarks.view() : c.marks;
  }
  if (c.work.empty()) ownWork = Plane<int16_t>::Create(width, height);
  const PlaneView<int16_t> work = c.work.empty() ? ownWork.view() : c.work;

  std::optional<CXel4PartProgress> own;
  CXel4PartProgress* reporter = c.reporter;
  if (reporter == nullptr) {
    own.emplace(c.callback, c.callbackMode, c.callbackContext, 0);
    own->SetRange(5.0);
    const int32_t steps = int32_t(std::min<size_t>(2 * height, INT32_MAX));
    std::vector<ProgressPart> parts{{100, steps}, {30, steps}};
    if (thirdPass) parts.push_back({20, steps});
    own->SetParts(parts);
    reporter = &*own;
    if (const Status s = reporter->Begin(); !IsOk(s)) return s;
  }
  // A stop in the bands answers 5; the host's own answer, when it gave one, is the status.
  auto failed = [&](Status s) { return IsOk(reporter->status()) ? s : reporter->status(); };

  // Pass 2 reads pass 1's result through windows, so the two never share a plane. With a third pass,
  // pass 1 writes the output and pass 2 the work plane, which pass 3 turns into the output; without one,
  // pass 1 writes the work plane and pass 2 the output itself.
  const PlaneView<int16_t> firstResult = thirdPass ? c.output : work, secondResult = thirdPass ? work : c.output;
  const FirPassPlanes planes{c.source, mask, c.bayerMode, reporter};
  if (const Status s = RunBayerFirPass1(params, planes, firstResult); !IsOk(s)) return failed(s);
  reporter->NextPart();
  if (const Status s = RunBayerFirPass2(params, planes, firstResult, secondResult); !IsOk(s)) return failed(s);
  reporter->NextPart();
  if (thirdPass) {
    if (const Status s = RunBayerFirPass3(params, planes, work, c.guideBefore, c.guideAfter, c.output); !IsOk(s))
      return failed(s);
    reporter->NextPart();
  }
  if (own) (void)own->End();
  return Status::kOk;
}

}  // namespace xel::stages
