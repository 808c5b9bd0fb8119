// Circuit 40: the tone stage on one 16-bit plane of the destination, chosen by what the destination
// offers: plane 9 when planes 6, 7, 8 and 9 are there, plane 6 when only 6, 7 and 8 are, or else plane 1
// (toned from the source's plane 1). All planes of the layout are handed to the stage, which decides
// where the gain goes: with settings only the toned plane takes it, except for the cameras of plug-in D,
// whose gain goes to planes 6 to 9 (or plane 6) instead; without settings plane 9 alone takes it in the
// four-plane layout, and in the three-plane one plane 6 takes it and the signed planes 7 and 8 take the
// weaker second gain. The guide comes from the second image, one eighth of the picture's size.
#include <algorithm>

#include "circuit/circuits.h"
#include "circuit/tone_request.h"
#include "core/thread_pool.h"
#include "host/image.h"
#include "host/properties.h"

namespace xel::circuit {
namespace {

namespace property = host::property;

// A plane of the image, or an empty view when the host answers 0 without one.
Status GetOptionalPlane(XelHandle image, const host::ImageInfo& info, uint32_t id, PlaneView<uint16_t>* out) {
  *out = {};
  const Status s = host::GetPlaneView(image, info, id, out);
  return s == Status::kImageMissing ? Status::kOk : s;
}

}  // namespace

Status RunCircuit40(const CircuitCall& call, const CircuitSettings& settings) {
  host::ImageInfo destinationInfo, sourceInfo, secondInfo;
  if (const Status s = host::GetImageInfo(call.destination, &destinationInfo); !IsOk(s)) return s;

  std::array<PlaneView<uint16_t>, 4> colour;  // planes 6, 7, 8, 9
  for (uint32_t i = 0; i < 4; ++i)
    if (const Status s = GetOptionalPlane(call.destination, destinationInfo, 6 + i, &colour[i]); !IsOk(s)) return s;
  auto data = [&](int i) { return colour[size_t(i)].data(); };
  const bool distinct = data(0) != nullptr && data(1) != nullptr && data(2) != nullptr && data(0) != data(1) &&
                        data(0) != data(2) && data(1) != data(2);
  const bool fourPlanes = distinct && data(3) != nullptr;
  const bool threePlanes = distinct && data(3) == nullptr;
  PlaneView<uint16_t> plane1;
  if (const Status s = GetOptionalPlane(call.destination, destinationInfo, 1, &plane1); !IsOk(s)) return s;
  const PlaneView<uint16_t> main = fourPlanes ? colour[3] : threePlanes ? colour[0] : plane1;

  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  const host::Settings source(call.source);
  uint32_t peakCode = 0;
  if (source.Get(property::kSourceVariant) != 0) peakCode = source.Get(property::kDisplayPeakCode);

  if (const Status s = host::GetImageInfo(call.source, &sourceInfo); !IsOk(s)) return s;
  PlaneView<uint16_t> sourcePlane;
  if (const Status s = GetOptionalPlane(call.source, sourceInfo, 1, &sourcePlane); !IsOk(s)) return s;
  const PlaneView<uint16_t> input = fourPlanes ? colour[3] : threePlanes ? colour[0] : sourcePlane;

  if (const Status s = host::GetImageInfo(call.second, &secondInfo); !IsOk(s)) return s;
  GuidePlanes guides;
  const Status guideStatus =
      call.settings == nullptr
          ? GetScaledAuxPlane(call.second, &guides)
          : GetAuxPlanes(call.settings, call.second, call.third, settings.modelIndex, settings.traits->tone, &guides);
  if (!IsOk(guideStatus)) return guideStatus;
  const bool scaledWindow =
      host::Settings(call.settings).Get(property::kToneWindowMode) == property::kToneWindowModeScaled;

  // The source's size governs; the planes must hold it.
  const size_t width = sourceInfo.width, height = sourceInfo.height;
  if (main.empty() || input.empty() || main.width() < width || main.height() < height || input.width() < width ||
      input.height() < height)
    return Status::kInvalidArgument;
  for (const auto& p : colour)
    if (!p.empty() && (p.width() < width || p.height() < height)) return Status::kInvalidArgument;
  auto fit = [&](const PlaneView<uint16_t>& p) { return p.empty() ? p : p.crop(0, 0, width, height); };

  ToneCircuitRequest request;
  request.settings = call.settings;
  request.camera = settings.traits;
  request.output = fit(main);
  request.input = fit(input);
  const stages::ToneRect frame{sourceInfo.frameX, sourceInfo.frameY, sourceInfo.frameWidth, sourceInfo.frameHeight};
  request.frameA = request.frameB = frame;
  request.guide = guides.first.view();
  request.secondGuide = guides.second.view();
  request.filterMode = settings.traits->tone.boxFilteredGuides ? 1 : 0;
  request.rescaleWindow = scaledWindow;
  // Extra planes 1 to 3 and 4 of the four-plane layout, or 4 to 6 of the three-plane one.
  const size_t firstExtra = fourPlanes ? 0 : 3;
  if (fourPlanes || threePlanes)
    for (size_t i = 0; i < (fourPlanes ? 4u : 3u); ++i) request.extra[firstExtra + i] = fit(colour[i]);
  request.pqCode = peakCode;
  request.progress = call.progress;
  request.progressContext = call.progressContext;
  return RunToneCircuitStage(request);
}

}  // namespace xel::circuit
