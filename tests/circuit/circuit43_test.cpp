// Circuit 43: the sums of one Bayer phase inside a fixed sensor window, written back to the host.
#include <cstring>
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"

namespace xel::circuit {
namespace {

// Drives circuit 43 through the fixture's Run on images of known samples, then reads the 980-byte
// statistic back from the settings and checks its fields by byte offset. The camera model picks
// the window and must be set before the run: 94 gives one window, 97 and 98 share another, and 93
// gives none. The window's bounds start at offset 904, the sum of squares is at 920 and the sum at
// 928. Expected values are worked out here, apart from the circuit.
constexpr uint32_t kRecordBytes = 980;

class Circuit43Test : public testing::CircuitTest {
 protected:
  void UseModel(uint32_t index) { settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(index)); }
  std::vector<uint8_t> Record() {
    std::vector<uint8_t> bytes(kRecordBytes, 0);
    const auto copy = settings.Get<std::array<uint8_t, kRecordBytes>>(XEL_PROP_WINDOW_STATISTIC);
    std::memcpy(bytes.data(), copy.data(), kRecordBytes);
    return bytes;
  }
  template <class T>
  static T Field(const std::vector<uint8_t>& record, size_t offset) {
    // No bound is checked: offset + sizeof(T) must stay within the record's 980 bytes.
    T v;
    std::memcpy(&v, record.data() + offset, sizeof(T));
    return v;
  }
};

TEST_F(Circuit43Test, SumsOnePhaseOfWindowAAndKeepsTheRestOfTheRecord) {
  UseModel(94);
  settings.Set<uint32_t>(XEL_PROP_BAYER_PHASE, 1);  // phase 1: odd columns of even rows
  // The old record is 0x11 throughout, so bytes 0 and 979, which lie outside the fields at 904 to
  // 935, show whether the circuit updates the record or replaces it.
  std::vector<uint8_t> before(kRecordBytes, 0x11);
  settings.SetBytes(XEL_PROP_WINDOW_STATISTIC, before.data(), before.size());
  reference::Image source(3600, 20, 3600 * 2 + 16);
  // Sample (x, y) = x + 7 y, small enough that no row sum is capped.
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 3600; ++x) source.Row<uint16_t>(1, y)[x] = uint16_t(x % 1000 + 7 * y);
  uint64_t total = 0, squares = 0;
  // Columns 2229 to 3507 in steps of 2 are 640 samples, in 8 rows. The largest sample is 999 + 7 x
  // 14 = 1097, so a row sums to at most 702080.
  for (uint64_t y = 0; y < 16; y += 2)
    for (uint64_t x = 2229; x <= 3507; x += 2) {
      const uint64_t v = x % 1000 + 7 * y;
      total += v;
      squares += v * v;
    }
  ASSERT_EQ(Run(43, &source), 0u);
  const auto record = Record();
  EXPECT_EQ(Field<uint32_t>(record, 904), 2228u);
  EXPECT_EQ(Field<uint32_t>(record, 908), 3508u);
  EXPECT_EQ(Field<uint32_t>(record, 912), 0u);
  EXPECT_EQ(Field<uint32_t>(record, 916), 16u);
  EXPECT_EQ(Field<uint64_t>(record, 920), squares);
  EXPECT_EQ(Field<uint64_t>(record, 928), total);
  EXPECT_EQ(record[0], 0x11);
  EXPECT_EQ(record[979], 0x11);
}

TEST_F(Circuit43Test, RowSumsStopGrowingAtTheirCap) {
  UseModel(94);
  settings.Set<uint32_t>(XEL_PROP_BAYER_PHASE, 2);  // phase 0: even columns of even rows
  reference::Image source(3508, 16, 3508 * 2);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 3508; ++x) source.Row<uint16_t>(1, y)[x] = 65535;
  ASSERT_EQ(Run(43, &source), 0u);
  const auto record = Record();
  // 640 samples of 65535 in each of 8 rows: every row sum is held at 8388607.
  EXPECT_EQ(Field<uint64_t>(record, 928), 8u * 8388607u);
  // The squares have no such cap: 640 x 65535 x 65535 per row is kept in full, which needs the
  // 64-bit product.
  EXPECT_EQ(Field<uint64_t>(record, 920), 8ull * 640 * 65535 * 65535);
}

TEST_F(Circuit43Test, WindowBServesModels97And98) {
  for (const uint32_t model : {97u, 98u}) {
    UseModel(model);
    settings.Set<uint32_t>(XEL_PROP_BAYER_PHASE, 4);  // phase 2: even columns of odd rows
    reference::Image source(150, 2470, 300);
    // The other three phases hold 1000, so a single sample taken from the wrong phase would change
    // both sums.
    for (uint32_t y = 0; y < 2470; ++y)
      for (uint32_t x = 0; x < 150; ++x) source.Row<uint16_t>(1, y)[x] = uint16_t((x & 1) == 0 && (y & 1) ? 3 : 1000);
    ASSERT_EQ(Run(43, &source), 0u);
    const auto record = Record();
    EXPECT_EQ(Field<uint32_t>(record, 904), 16u);
    EXPECT_EQ(Field<uint32_t>(record, 916), 2462u);
    // Rows 2303..2461 odd: 80 rows; columns 16..142 even: 64 columns.
    EXPECT_EQ(Field<uint64_t>(record, 928), 80u * 64 * 3);
    EXPECT_EQ(Field<uint64_t>(record, 920), 80u * 64 * 9);
  }
}

TEST_F(Circuit43Test, OtherModelsWriteNothing) {
  UseModel(93);
  reference::Image source(3508, 16, 3508 * 2);
  // Counted after UseModel, so that the test's own setting cannot pass for a write by the circuit.
  const long writes = reference::ReferenceHost::CallCount(reference::ReferenceHost::kSetProperty);
  EXPECT_EQ(Run(43, &source), 0u);
  EXPECT_EQ(reference::ReferenceHost::CallCount(reference::ReferenceHost::kSetProperty), writes);
  EXPECT_FALSE(settings.Has(XEL_PROP_WINDOW_STATISTIC));
}

TEST_F(Circuit43Test, RefusesASourceThatDoesNotHoldTheWindowAndReportsAFailedWrite) {
  UseModel(94);
  // One column short of the right bound 3508; the next image is one row short of 16.
  reference::Image narrow(3507, 16, 3507 * 2);
  EXPECT_EQ(Run(43, &narrow), 96u);
  reference::Image low(3508, 15, 3508 * 2);
  EXPECT_EQ(Run(43, &low), 96u);
  EXPECT_FALSE(settings.Has(XEL_PROP_WINDOW_STATISTIC));

  reference::Image source(3508, 16, 3508 * 2);
  // The host's own codes, 42 and then 17, must come back unchanged as the circuit's answer.
  reference::ReferenceHost::FailNthCall(reference::ReferenceHost::kSetProperty, 1, 42);
  EXPECT_EQ(Run(43, &source), 42u);
  reference::ReferenceHost::FailNthCall(reference::ReferenceHost::kGetImageInfo, 1, 17);
  EXPECT_EQ(Run(43, &source), 17u);
}

}  // namespace
}  // namespace xel::circuit
