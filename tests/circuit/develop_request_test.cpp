// The development request as the plug-ins read it: by byte offset.
#include "circuit/develop_request.h"

#include <cstring>

#include "circuit_host.h"

namespace xel::circuit {
namespace {

// Fills the settings, builds a development request and reads it back through At at fixed byte
// offsets, so that a moved or resized field shows up even when the code still compiles. The order
// is ReadCircuitSettings, then BuildRawDevelopRequest, then the progress and host setters, which
// fill fields the builder leaves at zero. A second test checks the reset output record in the same
// way.
template <class T>
T At(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
  return value;
}

class DevelopRequestTest : public testing::CircuitTest {};

TEST_F(DevelopRequestTest, CarriesTheSettingsAtTheirOffsets) {
  const uint32_t gains[4] = {2048, 1024, 1024, 1536};
  const uint32_t blacks[4] = {0x10200, 512, 513, 514};
  settings.Set(XEL_PROP_WHITE_BALANCE, gains);
  settings.Set(XEL_PROP_BLACK_LEVELS, blacks);
  // The red coefficient below counts only when the strength is present; without this line offset
  // 0x060 would be 0.
  settings.Set<double>(XEL_PROP_CA_STRENGTH, 33.0);
  settings.Set<double>(XEL_PROP_CA_RED, 2.0);
  settings.Set<double>(XEL_PROP_EXPOSURE_VALUE, 0.25);
  settings.Set<uint32_t>(XEL_PROP_PLUGIN_MODE, 9);
  uint8_t lensRecord[712];
  std::memset(lensRecord, 0xEE, sizeof(lensRecord));
  settings.SetBytes(XEL_PROP_LENS_CA_RECORD, lensRecord, sizeof(lensRecord));

  CircuitSettings s;
  uint32_t cancelWord = 0;
  const CircuitCall call{11,      settings.handle(), nullptr, nullptr, nullptr,
                         nullptr, nullptr,           nullptr, nullptr, &cancelWord};
  ReadCircuitSettings(call, &s);
  // Four samples stand for a 300 by 200 plane, so the builder may store this address but must not
  // read the samples through it.
  uint16_t mosaic[4] = {};
  DevelopRequestFrame frame;
  // The 0x5A fill makes the zero checks below mean something: a byte the builder skipped would
  // read 0x5A.
  std::memset(&frame, 0x5A, sizeof(frame));
  BuildRawDevelopRequest(call, s, {mosaic, 300, 200, 4, 6, 290, 180, 10.0, 20.0}, &frame);

  const void* r = &frame.request;
  // The request points into its own frame, so a copied or moved frame would still refer to the old
  // one's mosaic.
  EXPECT_EQ(At<const void*>(r, 0x008), &frame.mosaic);
  EXPECT_EQ(At<uint32_t>(r, 0x010), 1u);
  uint32_t* rowWord = At<uint32_t*>(r, 0x028);
  ASSERT_NE(rowWord, nullptr);
  EXPECT_EQ(*rowWord, 0u);
  EXPECT_EQ(At<uint32_t>(r, 0x034), 2u);
  EXPECT_EQ(At<uint32_t*>(r, 0x040), &cancelWord);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At<uint32_t>(r, 0x050 + 4 * i), 1u);
  EXPECT_DOUBLE_EQ(At<double>(r, 0x060), 2.0 * 0.21635);
  EXPECT_EQ(At<uint16_t>(r, 0x070), 337);  // trunc(33 x 1024 / 100)
  EXPECT_EQ(At<uint16_t>(r, 0x072), 6400);
  EXPECT_EQ(At<uint8_t>(r, 0x074), 0xEE);
  // The 712 bytes from 0x074 run to 0x33b, so this word lies inside their span. Reading 0x300 and
  // not 0xEEEE shows that the builder sets it itself.
  EXPECT_EQ(At<uint16_t>(r, 0x32e), 0x300);
  EXPECT_EQ(At<uint32_t>(r, 0x368), 300u);
  EXPECT_DOUBLE_EQ(At<double>(r, 0x380), 10.0);
  EXPECT_DOUBLE_EQ(At<double>(r, 0x3f0), 1.5);  // blue
  EXPECT_DOUBLE_EQ(At<double>(r, 0x3f8), 2.0);  // red
  EXPECT_EQ(At<int32_t>(r, 0x6cc), 1500);
  EXPECT_EQ(At<uint32_t>(r, 0xb28), 9u);
  // Everything the branch fills later is zero, and so is every reserved range.
  for (size_t offset = 0xb30; offset < 0xbb0; ++offset) ASSERT_EQ(At<uint8_t>(r, offset), 0) << offset;
  for (size_t offset = 0x33c; offset < 0x350; ++offset) ASSERT_EQ(At<uint8_t>(r, offset), 0) << offset;
  for (size_t offset = 0x404; offset < 0x6cc; ++offset) ASSERT_EQ(At<uint8_t>(r, offset), 0) << offset;

  const void* d = &frame.mosaic;
  EXPECT_EQ(At<uint16_t>(d, 0x00), 300);
  EXPECT_EQ(At<uint16_t>(d, 0x06), 6);
  EXPECT_EQ(At<uint8_t>(d, 0x20), 14);
  EXPECT_EQ(At<uint16_t>(d, 0x22), 2048);
  EXPECT_EQ(At<uint16_t>(d, 0x2a), 0x200);  // the low 16 bits
  // Bytes per row: 300 samples of 2 bytes.
  EXPECT_EQ(At<uint32_t>(d, 0x34), 600u);

  // These calls must follow the zero checks, since 0xb38 and 0xb48 lie in the range from 0xb30
  // that was just required to be zero.
  SetRequestProgress(call, &frame.request);
  SetRequestHost(settings.handle(), &frame.request);
  EXPECT_EQ(At<uint32_t>(r, 0xb38), 2u);
  EXPECT_EQ(At<void*>(r, 0xb20), settings.handle());
  EXPECT_NE(At<void*>(r, 0xb48), nullptr);
}

TEST(RawDevelopOutput, StartsAsTheDevelopmentExpects) {
  RawDevelopOutput output;
  ResetRawDevelopOutput(&output, 640, 480);
  EXPECT_EQ(At<void*>(&output, 0), nullptr);
  EXPECT_EQ(At<uint32_t>(&output, 0x10), 640u);
  EXPECT_EQ(At<uint32_t>(&output, 0x14), 480u);
  EXPECT_EQ(At<uint32_t>(&output, 0x18), 0u);
  EXPECT_EQ(At<uint32_t>(&output, 0x1c), 0x10002u);
}

}  // namespace
}  // namespace xel::circuit
