// The lens exports, through the built library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lens_otf_data.h"
#include "lens_recipe.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace {

// The curve is indexed by height, so heights that run to 4095 need 4096 doubles, and the fifth
// argument names the last usable index rather than a count. Passing 4094 puts the last height one
// past the end and is answered 2.
TEST(DistortionExport, ComputesTheCurveAndRefusesWhatCannotMakeOne) {
  uint16_t codes[] = {16384, 16000, 15400};
  uint16_t heights[] = {0, 2048, 4095};
  std::vector<double> out(4096, 7.0);
  ASSERT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 3, out.data(), 4095), 0u);
  // Height 2048 is the middle of the three given points, so this reads the curve where code 16000
  // applies.
  EXPECT_NEAR(out[2048], -0.018951866, 1e-9);

  // The four refused calls share this buffer, so the single comparison at the end shows that none
  // of them wrote a value before giving up. Unusable counts and heights answer 2, null pointers
  // 96.
  std::vector<double> untouched(4096, 7.0);
  EXPECT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 3, untouched.data(), 4094), 2u);  // last height too far
  EXPECT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 0, untouched.data(), 4095), 2u);
  EXPECT_EQ(XelCSOptiGetDistortionLensData(nullptr, heights, 3, untouched.data(), 4095), 96u);
  EXPECT_EQ(XelCSOptiGetDistortionLensData(codes, heights, 3, nullptr, 4095), 96u);
  EXPECT_EQ(untouched, std::vector<double>(4096, 7.0));
}

}  // namespace

namespace {

// A chequerboard of 40-pixel squares blurred with sigma 1.5, in a mosaic (green, red / blue, green) whose
// red image is magnified about the centre by `redScale` and blue by `blueScale`.
std::vector<uint16_t> Chequerboard(uint32_t width, uint32_t height, double redScale, double blueScale) {
  // The centre is in pixel indices, so an even side puts it between two pixels: 1280 columns give
  // 639.5.
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  // One blurred square wave with edges at multiples of 40. The sign comes from the parity of the
  // square, the size from erf of the distance to the nearest edge. At u = 60 the square is number
  // 1, so the sign is -1, and the edge at 80 is 20 away, where erf is practically 1. At an edge
  // the value is 0. Looking at one edge is enough because the squares are far wider than the blur.
  auto wave = [](double u) {
    const double phase = u / 40.0;
    const double nearestEdge = std::round(phase) * 40.0;
    const double sign = std::fmod(std::floor(phase), 2.0) == 0 ? 1.0 : -1.0;
    return sign * std::erf(std::abs(u - nearestEdge) / (1.5 * std::sqrt(2.0)));
  };
  // The product of the two waves makes the chequer and keeps samples between 1000 and 7000, well
  // inside 16 bits. The offsets 13 and 7 move the edges off the multiples of 40.
  auto scene = [&](double x, double y) { return 4000 + 3000 * wave(x + 13) * wave(y + 7); };
  std::vector<uint16_t> mosaic(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Even rows hold red at odd columns and odd rows hold blue at even columns; the remaining
      // sites are green and stay unscaled, as the reference for the other two.
      const bool redSite = y % 2 == 0 && x % 2 == 1, blueSite = y % 2 == 1 && x % 2 == 0;
      const double scale = redSite ? redScale : blueSite ? blueScale : 1.0;
      // Dividing the distance from the centre by the scale magnifies the image: with 1.003 a red
      // site 300 pixels out reads the scene at about 299.1, so detail from there appears further
      // out.
      mosaic[size_t{y} * width + x] = static_cast<uint16_t>(scene(cx + (x - cx) / scale, cy + (y - cy) / scale));
    }
  return mosaic;
}

// Value initialisation leaves the remaining fields zero. The pitch has to be set, since a request
// with pitch 0 is refused with 96.
XelTamblinRequest MeasurementRequest() {
  XelTamblinRequest request{};
  request.processMode = 1;
  request.pixelPitchNm = 6400;
  for (uint32_t& gain : request.gain) gain = 1024;
  return request;
}

// Measures the whole mosaic; the record's bytes, empty when the export did not answer 0 with a record.
std::vector<uint8_t> MeasureWhole(const std::vector<uint16_t>& mosaic, uint32_t width, uint32_t height) {
  const XelImageArea area{0, 0, int32_t(width), int32_t(height)};
  const XelTamblinRequest request = MeasurementRequest();
  void* record = nullptr;
  uint32_t size = 0;
  // A call that fails, or succeeds without giving a record, becomes an empty vector, which
  // AsRecord then reports as a size mismatch.
  if (XelCSCreateAberrationLensData(mosaic.data(), {width, height}, &area, &request, nullptr, nullptr, &record,
                                    &size) != 0 ||
      record == nullptr)
    return {};
  const auto* bytes = static_cast<const uint8_t*>(record);
  // The bytes live in a block of the library's, so they are copied before XelCSReleaseData gives
  // it back.
  std::vector<uint8_t> copy(bytes, bytes + size);
  EXPECT_EQ(XelCSReleaseData(record), 0u);
  return copy;
}

// The size is checked before the copy, so a short or empty vector is never read past its end; the
// test then fails here and continues with a zeroed record.
XelAberrationMeasurement AsRecord(const std::vector<uint8_t>& bytes) {
  XelAberrationMeasurement m{};
  EXPECT_EQ(bytes.size(), sizeof m);
  if (bytes.size() == sizeof m) std::memcpy(&m, bytes.data(), sizeof m);
  return m;
}

// The medians stay 0 when a colour has no valid zone, so the counts have to be read along with
// them.
struct Measured {
  int validRed = 0, validBlue = 0;
  double medianRed = 0, medianBlue = 0;  // shift over radius
};

// Takes the ratio of shift to radius in each valid zone and reduces each colour to its median, so
// one stray zone does not decide the result. The valid flags are indexed from 0, while radius and
// shift for the same zone sit one entry later.
Measured Summarise(const XelAberrationMeasurement& m) {
  Measured out;
  for (int colour = 0; colour < 2; ++colour) {
    std::vector<double> ratios;
    for (int z = 0; z < 8; ++z) {
      if ((colour == 0 ? m.redValid : m.blueValid)[z] != 1) continue;
      // Radii are stored on a scale where 4095 stands for 21.635 mm, so 2048 becomes about 10.82
      // mm.
      const double radiusMm = (colour == 0 ? m.redRadius : m.blueRadius)[1 + z] * 21.635 / 4095;
      ratios.push_back((colour == 0 ? m.redShift : m.blueShift)[1 + z] / radiusMm);
    }
    // With no ratios the median below would index an empty vector.
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    // Seven ratios give the one at index 3; eight would give the mean of those at 3 and 4.
    const double median =
        ratios.size() % 2 ? ratios[ratios.size() / 2] : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    (colour == 0 ? out.validRed : out.validBlue) = static_cast<int>(ratios.size());
    (colour == 0 ? out.medianRed : out.medianBlue) = median;
  }
  return out;
}

TEST(AberrationMeasurementExport, FindsTheMagnificationOfRedAndBlue) {
  const uint32_t width = 1280, height = 960;
  const Measured m = Summarise(AsRecord(MeasureWhole(Chequerboard(width, height, 1.003, 0.998), width, height)));
  // Seven of the eight zones hold blocks with edges; the medians lie within a fifth of the simulated ones.
  EXPECT_EQ(m.validRed, 7);
  EXPECT_EQ(m.validBlue, 7);
  // A magnification above 1 gives a positive ratio and one below 1 a negative ratio. The tolerance
  // accepts red from about 0.00233 to 0.00349, so a swapped sign or swapped colours would fail.
  EXPECT_NEAR(m.medianRed, 0.00291, 0.2 * 0.00291);
  EXPECT_NEAR(m.medianBlue, -0.00199, 0.2 * 0.00199);
}

TEST(AberrationMeasurementExport, FlatImageGivesNoValidZone) {
  const uint32_t width = 512, height = 384;
  const XelAberrationMeasurement m =
      AsRecord(MeasureWhole(std::vector<uint16_t>(size_t{width} * height, 3000), width, height));
  // Without edges there is nothing to align, yet the call still succeeds and returns a full
  // record. Callers must look at the valid flags, because a shift of 0 alone does not say that a
  // zone was measured.
  for (int z = 0; z < 8; ++z) {
    EXPECT_EQ(m.redValid[z], 0u);
    EXPECT_EQ(m.blueValid[z], 0u);
    EXPECT_EQ(m.redShift[1 + z], 0.0);
    EXPECT_GT(m.redRadius[1 + z], m.redRadius[z]);  // the radii are filled all the same
  }
  // The reserved bytes begin with 0xCC rather than zero, so code that merely cleared the record
  // would fail here.
  EXPECT_EQ(m.reserved360[0], 0xCC);
}

TEST(AberrationMeasurementExport, RefusesWhatItCannotMeasure) {
  const uint32_t width = 64, height = 64;
  const std::vector<uint16_t> mosaic(size_t{width} * height, 3000);
  // The second area starts at column 8 and spans 64, ending at 72 in a mosaic 64 wide.
  const XelImageArea inside{0, 0, 64, 64}, outside{8, 0, 64, 64};
  const XelTamblinRequest request = MeasurementRequest();
  XelTamblinRequest noPitch = request, badOffset = request;
  noPitch.pixelPitchNm = 0;
  // NaN compares false with everything, so a range check written as "below or above" would let it
  // through.
  badOffset.centreOffsetX = std::nan("");
  // Marker values, never dereferenced: a refused call must leave both outputs as they were, not
  // null or zero them.
  void* record = reinterpret_cast<void*>(1);
  uint32_t recordSize = 5;
  EXPECT_EQ(XelCSCreateAberrationLensData(nullptr, {width, height}, &inside, &request, nullptr, nullptr, &record,
                                          &recordSize),
            96u);
  EXPECT_EQ(XelCSCreateAberrationLensData(mosaic.data(), {width, height}, &outside, &request, nullptr, nullptr, &record,
                                          &recordSize),
            96u);
  EXPECT_EQ(XelCSCreateAberrationLensData(mosaic.data(), {width, height}, &inside, &noPitch, nullptr, nullptr, &record,
                                          &recordSize),
            96u);
  EXPECT_EQ(XelCSCreateAberrationLensData(mosaic.data(), {width, height}, &inside, &badOffset, nullptr, nullptr,
                                          &record, &recordSize),
            96u);
  EXPECT_EQ(record, reinterpret_cast<void*>(1));
  EXPECT_EQ(recordSize, 5u);
}

}  // namespace

namespace {

TEST(AberrationMeasurementExport, RecordDoesNotDependOnTheThreadCount) {
  const uint32_t width = 704, height = 512;
  const std::vector<uint16_t> mosaic = Chequerboard(width, height, 1.004, 0.997);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t threads : {1u, 8u}) {
    // A setting that was not accepted would make both runs use the same thread count and the
    // comparison prove nothing, hence the assertion.
    ASSERT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 4, &threads), 0u);
    records.push_back(MeasureWhole(mosaic, width, height));
  }
  // The property outlives the call, so 0 hands the choice back to the library for later tests.
  const uint32_t automatic = 0;
  XelCSSetSystemPropertyData(0xF0523, 0, 4, &automatic);
  // This also rules out two failed measurements, whose empty vectors would compare equal.
  EXPECT_EQ(records[0].size(), 872u);
  EXPECT_EQ(records[0], records[1]);
}

TEST(RecoveryFilterExports, AllocateCopyAndRelease) {
  XelRecoveryFilter* filter = reinterpret_cast<XelRecoveryFilter*>(&filter);  // overwritten, never read
  // The recovery filter exports answer 1 for success and 0 for failure, the reverse of the exports
  // that answer 0 for success.
  ASSERT_EQ(XelCSTMB_AllocRecoveryFilter(&filter), 1u);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->entries, nullptr);
  filter->zoneColumns = 2;  // a header the copy carries, with no kernels
  filter->zoneRows = 1;
  filter->planes = 3;
  XelRecoveryFilter* copy = nullptr;
  ASSERT_EQ(XelCSTMB_AllocRecoveryFilter(&copy), 1u);
  EXPECT_EQ(XelCSTMB_CopyRecoveryFilter(filter, copy), 1u);
  EXPECT_EQ(copy->zoneColumns, 2);
  // Copying a filter onto itself must succeed, so the copy cannot simply free the destination's
  // contents before reading the source.
  EXPECT_EQ(XelCSTMB_CopyRecoveryFilter(copy, copy), 1u);
  EXPECT_EQ(XelCSTMB_CopyRecoveryFilter(nullptr, copy), 0u);
  // Release takes the address of the pointer and nulls it, so a second release finds null and
  // answers 0 instead of freeing twice.
  EXPECT_EQ(XelCSTMB_ReleaseRecoveryFilter(&copy), 1u);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(XelCSTMB_ReleaseRecoveryFilter(&copy), 0u);
  EXPECT_EQ(XelCSTMB_ReleaseRecoveryFilter(&filter), 1u);
}

TEST(RestorationExports, RestoreThroughTheLibraryAndKeepTheFilter) {
  // No settings handle: the design takes the request's pixel pitch (and this test leaves the callback
  // table as the other tests expect it).
  const std::vector<uint8_t> lensData = xel::scene::MakeGaussianLensOtfData({});
  constexpr uint32_t kSize = 128;
  std::vector<uint16_t> image(kSize * kSize);
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x)
      image[y * kSize + x] = static_cast<uint16_t>(3000 + ((x / 16 + y / 16) % 2) * 4000);
  std::vector<uint16_t> output(image.size());
  XelTamblinRequest request = xel::scene::RecipeRestorationRequest(lensData);
  const XelImageArea area{0, 0, int32_t(kSize), int32_t(kSize)};
  const XelAberrationMeasurement measurement{};
  const auto* record = reinterpret_cast<const uint8_t*>(&measurement);
  // Null before the call, so a value afterwards is the filter the library made. The caller then
  // owns it and releases it at the end of the test.
  XelRecoveryFilter* filter = nullptr;
  uint8_t* block = nullptr;
  uint32_t blockSize = 0;
  ASSERT_EQ(XelCSApplyTamblin(image.data(), {kSize, kSize}, &area, nullptr, output.data(), &request, 75, 0, 0, record,
                              sizeof measurement, nullptr, nullptr, &filter, nullptr, 0, &block, &blockSize),
            0u);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->zoneColumns * filter->zoneRows * filter->planes, 495);
  EXPECT_NE(output, image);
  // The size comes to 138768 bytes: 2890 items of 48 bytes and 48 more.
  EXPECT_EQ(blockSize, 17u * 17 * 10 * 48 + 48);
  XelCSReleaseData(block);

  // The kept filter gives the same picture.
  std::vector<uint16_t> again(image.size());
  // Starts out non-null so that null afterwards proves the call wrote it: when a filter is handed
  // in, no second one is handed out, and the caller still holds just the one to release.
  XelRecoveryFilter* none = filter;
  ASSERT_EQ(XelCSApplyTamblin(image.data(), {kSize, kSize}, &area, nullptr, again.data(), &request, 75, 0, 0, record,
                              sizeof measurement, nullptr, filter, &none, nullptr, 0, nullptr, nullptr),
            0u);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(again, output);
  EXPECT_EQ(XelCSTMB_ReleaseRecoveryFilter(&filter), 1u);

  uint8_t* prepared = nullptr;
  uint32_t preparedSize = 0;
  // Preparing the lens data alone must give a block as large as the one the full restoration
  // returned.
  EXPECT_EQ(XelCSPrepareTamblinRecoveryLensData(&request, 75, &prepared, &preparedSize), 0u);
  EXPECT_EQ(preparedSize, 17u * 17 * 10 * 48 + 48);
  XelCSReleaseData(prepared);
  request.lensDataSize = 0;
  EXPECT_EQ(XelCSPrepareTamblinRecoveryLensData(&request, 75, &prepared, &preparedSize), 96u);
  EXPECT_EQ(XelCSPrepareTamblinRecoveryLensData(nullptr, 75, &prepared, &preparedSize), 96u);
}

}  // namespace
