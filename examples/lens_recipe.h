// The restoration request of the examples and tests: the Gaussian lens of lens_otf_data.h (50 mm, F4,
// focused at its reference distance) on a sensor of 6.4 um pixels, black 2048, unit gains, ISO 100,
// saturation at the top of the 12-bit scale, the whole frame.
#pragma once

#include <cstdint>
#include <vector>

#include "xel/lens.h"

namespace xel::scene {

inline XelTamblinRequest RecipeRestorationRequest(const std::vector<uint8_t>& lensData) {
  XelTamblinRequest request{};
  request.processMode = 1;
  request.pixelPitchNm = 6400;
  request.caLevel = 1024;
  request.isoSpeed = 100;
  request.ratioRed = request.ratioBlue = 1024;
  for (int c = 0; c < 4; ++c) request.black[c] = 2048, request.gain[c] = 1024;
  request.whiteLevel = 16383;
  request.saturationLevel = 4095;
  request.focalLengthMm = 50;
  request.fNumber10 = 40;
  request.focusRatio = 1024;
  request.lensDataSize = static_cast<uint32_t>(lensData.size());
  request.lensData = lensData.data();
  return request;
}

}  // namespace xel::scene
