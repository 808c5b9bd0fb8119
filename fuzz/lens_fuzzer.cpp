// The lens exports with their records from the input: the aberration measurement (request, area, picture
// size and samples) and the distortion curve (codes, heights and counts).
#include <vector>

#include "fuzz_input.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace {

void Measure(xel::fuzz::Input& in) {
  XelTamblinRequest request{};
  in.TakeBytes(&request, offsetof(XelTamblinRequest, lensData));  // the fields before the first pointer
  request.lensData = nullptr;
  request.settings = nullptr;
  XelImageArea area{};
  in.TakeBytes(&area, sizeof area);
  const uint32_t width = 1 + in.Take<uint8_t>() % 160, height = 1 + in.Take<uint8_t>() % 120;
  std::vector<uint16_t> mosaic(size_t{width} * height);
  in.TakeBytes(mosaic.data(), mosaic.size() * 2);
  void* record = nullptr;
  uint32_t recordSize = 0;
  (void)XelCSCreateAberrationLensData(mosaic.data(), {width, height}, &area, &request, nullptr, nullptr, &record,
                                      &recordSize);
  XelCSReleaseData(record);
}

void Distortion(xel::fuzz::Input& in) {
  const int16_t count = in.Take<int16_t>();
  const uint16_t outCount = in.Take<uint16_t>();
  const size_t n = count > 0 ? size_t(count) : 0;
  std::vector<uint16_t> codes(n), heights(n);
  in.TakeBytes(codes.data(), n * 2);
  in.TakeBytes(heights.data(), n * 2);
  std::vector<double> out(size_t{outCount} + 1);
  (void)XelCSOptiGetDistortionLensData(codes.data(), heights.data(), count, out.data(), outCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xel::fuzz::Input in(data, size);
  if (in.Take<uint8_t>() % 2)
    Measure(in);
  else
    Distortion(in);
  return 0;
}
