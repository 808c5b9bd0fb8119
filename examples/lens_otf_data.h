// Lens optical-transfer data for a known blur, as a host hands them over: one shooting condition whose
// transfer function, in every zone and colour, is that of a Gaussian point spread, stored as the product
// of two Legendre series (one per frequency axis) fitted over 0 to 250 cycles per millimetre.
#pragma once

#include <cstdint>
#include <vector>

namespace xel::scene {

struct GaussianLensOptions {
  double sigmaMm = 0.0064;  // the point spread's standard deviation
  // The imaginary part: skew x sin(2 pi sigma f) times the real part along the vertical frequency axis, a
  // point spread lopsided along the radius. 0 gives a real, symmetric transfer function.
  double skew = 0;
  uint32_t terms = 17, zones = 10;
  uint32_t lensId = 0, extender = 0;
  double focalLengthMm = 50, fNumber = 4, focusDistance = 1000;
};

// The big-endian data block: a 32-byte file header, one entry of a 96-byte header, the three axes and the
// little-endian float payload.
std::vector<uint8_t> MakeGaussianLensOtfData(const GaussianLensOptions& options);

}  // namespace xel::scene
