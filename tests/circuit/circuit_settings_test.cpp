// The settings the entry reads before every circuit, and what it derives from them.
#include "circuit/circuit_settings.h"

#include "circuit_host.h"
#include "core/camera_model.h"

namespace xel::circuit {
namespace {

using testing::CircuitTest;

// Checks the values derived from host settings before a circuit runs. Most tests write properties
// and call Read, which fills a fresh CircuitSettings without running a circuit; the black level
// rule is called directly, and the last test goes through the whole export. Properties stay set
// between two reads in one test, so a later read sees the earlier values as well.
class CircuitSettingsTest : public CircuitTest {
 protected:
  CircuitSettings Read() {
    CircuitSettings s;
    const CircuitCall call{37,      settings.handle(), image.handle(), nullptr, nullptr,
                           nullptr, nullptr,           nullptr,        nullptr, nullptr};
    ReadCircuitSettings(call, &s);
    return s;
  }
  reference::Image image{8, 8, 16};
};

TEST_F(CircuitSettingsTest, AnEmptyHostGivesTheDefaults) {
  // A model that keeps its white level, so the default shows unchanged.
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(90));
  const CircuitSettings s = Read();
  EXPECT_EQ(s.whiteLevel, 16383u);
  EXPECT_EQ(s.pixelPitchNm, 6400u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.nrChannelGains[i], 1024u);
    EXPECT_EQ(s.prePassLevels[i], 2048u);
    EXPECT_EQ(s.blackLevels[i], 0u);
  }
  EXPECT_FALSE(s.nrPluginBlockRead);
  EXPECT_FALSE(s.lensExtraRecordRead);
  EXPECT_FALSE(s.prePassEnabled);
  EXPECT_EQ(s.fNumber, 0.0);
  // Four levels of 2048 add up to 8192, and half of that is 4096.
  EXPECT_EQ(s.prePassBlackLevel, 4096);  // index 90 and above: half the sum of four 2048s
}

TEST_F(CircuitSettingsTest, TheIsoIndexFallsBackAndColourAberrationNeedsItsStrength) {
  settings.Set<double>(XEL_PROP_ISO_INDEX_FALLBACK, 3.5);
  settings.Set<double>(XEL_PROP_CA_RED, 2.0);
  settings.Set<double>(XEL_PROP_CA_BLUE, 3.0);
  const int32_t fNumber[2] = {-56, 10};
  settings.Set(XEL_PROP_F_NUMBER, fNumber);
  CircuitSettings s = Read();
  EXPECT_EQ(s.isoIndex, 3.5);
  // Red and blue were set to 2.0 and 3.0, but without the strength they read as 0. Once it is set
  // below, the same stored values come through.
  EXPECT_EQ(s.caRed, 0.0);  // the strength is not present: all three are 0
  EXPECT_EQ(s.caBlue, 0.0);
  EXPECT_DOUBLE_EQ(s.fNumber, -5.6);

  // The fallback of 3.5 is still set, so reading 7.0 shows that the main property wins when both
  // are present.
  settings.Set<double>(XEL_PROP_ISO_INDEX, 7.0);
  settings.Set<double>(XEL_PROP_CA_STRENGTH, 50.0);
  s = Read();
  EXPECT_EQ(s.isoIndex, 7.0);
  EXPECT_EQ(s.caStrength, 50.0);
  EXPECT_EQ(s.caRed, 2.0);
  EXPECT_EQ(s.caBlue, 3.0);
}

TEST_F(CircuitSettingsTest, ThePrePassRunsOnlyWhenItsSwitchIsPresentAndOne) {
  // Being present is not enough: 2 leaves the pre-pass off, and only the 1 set below turns it on.
  settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, 2);
  EXPECT_FALSE(Read().prePassEnabled);
  settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, 1);
  const uint16_t head[3] = {1, 2, 3};
  settings.Set(XEL_PROP_BAYER_FIR_BLOCK, head);
  const CircuitSettings s = Read();
  EXPECT_TRUE(s.prePassEnabled);
  EXPECT_EQ(s.bayerFirHead[2], 2);
  // This property is set on the source image, not on the settings handle, so Read has to pass the
  // image in its call.
  image.Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 5);
  EXPECT_EQ(Read().sourceVariant, 5u);
}

PrePassBlackLevelRule Rule(CameraModelId id) { return CameraTraitsOf(id).prePassBlackLevel; }

TEST(PrePassBlackLevel, FollowsTheModelFamilyAndTheIso) {
  const std::array<uint32_t, 4> levels{2048, 2048, 2048, 2048};
  // Index 89 is of family A, 90 is not.
  const CameraModelId familyA = GetCameraModelId(89);
  ASSERT_TRUE(IsModelFamilyA(familyA));
  EXPECT_EQ(GetPrePassBlackLevel(Rule(familyA), 102400, levels), 4080);
  // One step below ISO 102400 the fixed 4080 gives way to 2048, so the limit itself belongs to the
  // high range.
  EXPECT_EQ(GetPrePassBlackLevel(Rule(familyA), 102399, levels), 2048);
  EXPECT_EQ(GetPrePassBlackLevel(Rule(GetCameraModelId(90)), 100, levels), 4096);
  // This model takes the mean, cut to a whole number: 1001 / 4 = 250.25 gives 250. The levels
  // differ so that picking a single one would show.
  EXPECT_EQ(GetPrePassBlackLevel(Rule(GetCameraModelId(72)), 100, {100, 200, 300, 401}), 250);
  // Index 104 is of family A but takes the levels.
  EXPECT_EQ(GetPrePassBlackLevel(Rule(GetCameraModelId(104)), 102400, levels), 4096);
}

TEST_F(CircuitTest, UnknownCircuitsAnswerSevenAfterTheSettingsReads) {
  reference::Image source(8, 8, 16);
  for (const uint32_t circuit : {12u, 33u, 41u, 48u}) {
    const long reads = reference::ReferenceHost::CallCount(reference::ReferenceHost::kGetProperty);
    const long planes = reference::ReferenceHost::CallCount(reference::ReferenceHost::kGetImagePlane);
    EXPECT_EQ(Run(circuit, &source), 7u) << circuit;
    // A lower bound, so that further settings reads do not break the test. The plane count must
    // not move at all: an unknown circuit is turned away before any pixels are fetched.
    EXPECT_GE(reference::ReferenceHost::CallCount(reference::ReferenceHost::kGetProperty) - reads, 40);
    EXPECT_EQ(reference::ReferenceHost::CallCount(reference::ReferenceHost::kGetImagePlane), planes);
  }
}

}  // namespace
}  // namespace xel::circuit
