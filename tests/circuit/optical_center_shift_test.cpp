// The optical centre shift: taken from the host, cached in the host, or scaled by the radial table.
#include "host/optical_center_shift.h"

#include <cstring>
#include <vector>

#include "circuit/develop_request.h"
#include "circuit_host.h"
#include "host/callbacks.h"

namespace xel::circuit {
namespace {

class OpticalCenterShiftTest : public testing::CircuitTest {
 protected:
  std::pair<double, double> Shift(int64_t mode = 0) {
    const host::ImageHandlerTable& c = host::Callbacks();
    double x = -7, y = -7;
    host::GetOpticalCenterShift(settings.handle(), c.getProperty, c.setProperty, c.queryProperty, &x, &y, mode);
    return {x, y};
  }
};

TEST_F(OpticalCenterShiftTest, NoShiftWithoutTheHostsWord) { EXPECT_EQ(Shift(), std::make_pair(0.0, 0.0)); }

TEST_F(OpticalCenterShiftTest, TakesTheGivenShiftAndCachesItWhenDerived) {
  settings.Set<uint32_t>(0x1FF557, 1);
  settings.Set<double>(0x1FF558, 3.5);
  settings.Set<double>(0x1FF559, -2.0);
  EXPECT_EQ(Shift(), std::make_pair(3.5, -2.0));
  EXPECT_FALSE(settings.Has(0x1FF570));  // taken as it is: nothing cached

  settings.Set<uint32_t>(0x1FF532, 1);
  EXPECT_EQ(Shift(), std::make_pair(3.5, -2.0));
  EXPECT_EQ(settings.Get<double>(0x1FF570), 3.5);
  EXPECT_EQ(settings.Get<double>(0x1FF571), -2.0);
  // Later calls for the same settings read the cache, even when the given shift has changed.
  settings.Set<double>(0x1FF558, 9.0);
  EXPECT_EQ(Shift(), std::make_pair(3.5, -2.0));
}

TEST_F(OpticalCenterShiftTest, TheCentreRecordIsScaledByTheRadialTable) {
  uint8_t record[32] = {};
  const int32_t shift[2] = {100, -50};
  std::memcpy(record + 8, shift, sizeof(shift));
  settings.SetBytes(0x1FF584, record, sizeof(record));
  settings.Set<uint32_t>(0x1FF600, 4000);    // 4 micrometres a pixel
  std::vector<int32_t> table(26289, 20000);  // +2 % at every radius
  settings.SetBytes(0x2E0405, table.data(), table.size() * 4);
  const auto [x, y] = Shift();
  EXPECT_DOUBLE_EQ(x, 102.0);
  EXPECT_DOUBLE_EQ(y, -51.0);
  settings.Set<int32_t>(0x20709, 1);  // the record's shift cancelled
  EXPECT_EQ(Shift(), std::make_pair(0.0, 0.0));
}

TEST_F(OpticalCenterShiftTest, WithoutAPixelPitchTheShiftStandsUnscaled) {
  uint8_t record[32] = {};
  const int32_t shift[2] = {100, -50};
  std::memcpy(record + 8, shift, sizeof(shift));
  settings.SetBytes(0x1FF584, record, sizeof(record));
  std::vector<int32_t> table(26289, 20000);
  settings.SetBytes(0x2E0405, table.data(), table.size() * 4);
  EXPECT_EQ(Shift(), std::make_pair(100.0, -50.0));

  settings.Remove(0x1FF584);
  settings.Set<uint32_t>(0x1FF557, 1);
  settings.Set<uint32_t>(0x1FF532, 1);
  settings.Set<double>(0x1FF558, 3.5);
  settings.Set<double>(0x1FF559, -2.0);
  EXPECT_EQ(Shift(1), std::make_pair(3.5, -2.0));
}

// The development's radial colour-aberration correction takes the shift in its request: the host's
// rows run upward, the centre record's downward, and the host is asked only when the radial rule runs.
TEST_F(OpticalCenterShiftTest, TheRadialCorrectionTakesTheShiftInItsRequest) {
  RawDevelopRequest request{};
  request.caEnabled[0] = request.caEnabled[2] = 1;
  request.pixelPitchNm = 4000;
  request.settings = settings.handle();
  settings.Set<uint32_t>(0x1FF557, 1);
  settings.Set<uint32_t>(0x1FF532, 1);  // derived: the host remembers it once asked
  settings.Set<double>(0x1FF558, 3.5);
  settings.Set<double>(0x1FF559, -2.0);
  struct Case {
    const char* what;
    uint32_t radial, mapped;
    uint16_t pitchNm;
    double x, y;
  };
  for (const Case& c : {Case{"mapped rule", 1, 1, 4000, 0, 0}, Case{"radial rule off", 0, 0, 4000, 0, 0},
                        Case{"no pixel pitch", 1, 0, 0, 0, 0}, Case{"radial rule", 1, 0, 4000, 3.5, 2.0}}) {
    request.caEnabled[2] = c.radial;
    request.lensExtraRecordRead = c.mapped;
    request.pixelPitchNm = c.pitchNm;
    ColorAberrationRecords records;
    const lens::ColorAberrationRequest ca = ColorAberrationRequestOf(request, &records);
    EXPECT_EQ(ca.centreShiftX, c.x) << c.what;
    EXPECT_EQ(ca.centreShiftY, c.y) << c.what;
    EXPECT_EQ(settings.Has(0x1FF570), c.x != 0) << c.what;
  }

  uint8_t record[32] = {};
  const int32_t shift[2] = {100, -50};
  std::memcpy(record + 8, shift, sizeof(shift));
  settings.SetBytes(0x1FF584, record, sizeof(record));
  ColorAberrationRecords records;
  const lens::ColorAberrationRequest ca = ColorAberrationRequestOf(request, &records);
  EXPECT_EQ(ca.centreShiftX, 100.0);
  EXPECT_EQ(ca.centreShiftY, -50.0);
}

}  // namespace
}  // namespace xel::circuit
