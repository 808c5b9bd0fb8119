// The set-up query through the export, with the reference host's settings.
#include <gtest/gtest.h>

#include <limits>

#include "core/camera_model.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace {

// Checks the level that XelCSGetSetup reports for different combinations of camera and ISO
// properties. Each test fills its own Settings and keeps changing it, so an expectation depends on
// every property set earlier in that test. This helper also requires status 0, and its 0xDEADBEEF
// seed matches no expected level, so a successful call that writes nothing still fails the
// comparison.
uint32_t SetupLevel(xel::reference::Settings& settings) {
  uint32_t level = 0xDEADBEEF;
  EXPECT_EQ(XelCSGetSetup(settings.handle(), &level), 0u);
  return level;
}

TEST(GetSetup, RefusesNull) {
  uint32_t level = 5;
  xel::reference::Settings settings;
  EXPECT_EQ(XelCSGetSetup(nullptr, &level), 96u);
  EXPECT_EQ(level, 5u);
  EXPECT_EQ(XelCSGetSetup(settings.handle(), nullptr), 96u);
}

TEST(GetSetup, UnknownCameraTakesTheDefaultGroup) {
  xel::reference::ReferenceHost::Register();
  xel::reference::Settings settings;
  EXPECT_EQ(SetupLevel(settings), 512u);  // nothing present: step 0 of the default group
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x7F00FF01u);
  settings.Set<double>(XEL_PROP_ISO_INDEX, 17.0);
  EXPECT_EQ(SetupLevel(settings), 2048u);
  settings.Set<double>(XEL_PROP_ISO_INDEX, 99.0);
  EXPECT_EQ(SetupLevel(settings), 2048u);
  settings.Set<double>(XEL_PROP_ISO_INDEX, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(SetupLevel(settings), 512u);
  settings.Set<double>(XEL_PROP_ISO_INDEX, 18.0);
  // The index stays at 18, between 17 and 99, which both gave 2048 above, so the drop to 512 comes
  // from this property.
  settings.Set<uint32_t>(XEL_PROP_NR_GROUP, 1);
  EXPECT_EQ(SetupLevel(settings), 512u);  // the lowest step
}

TEST(GetSetup, TheFallbackIsoIndexIsReadWhenTheFirstIsAbsent) {
  xel::reference::ReferenceHost::Register();
  xel::reference::Settings settings;
  settings.Set<double>(XEL_PROP_ISO_INDEX_FALLBACK, 19.0);
  EXPECT_EQ(SetupLevel(settings), 2048u);
  // The fallback is still 19 here; 512 shows that the first index wins once present.
  settings.Set<double>(XEL_PROP_ISO_INDEX, 3.0);
  EXPECT_EQ(SetupLevel(settings), 512u);
}

TEST(GetSetup, FollowsTheCamerasTables) {
  xel::reference::ReferenceHost::Register();
  xel::reference::Settings settings;
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(75));
  const struct {
    // Fractions are dropped: 15.9 counts as step 15 and stays at 512, where rounding to nearest
    // would give 16 and 4080. Set 2 changes later, between 17 and 18.
    double iso;
    uint32_t tableSet, level;
  } cases[] = {{15.9, 0, 512}, {16.0, 0, 4080}, {17.0, 2, 512}, {18.0, 2, 4080}, {18.0, 1, 4080}};
  for (const auto& c : cases) {
    settings.Set<double>(XEL_PROP_ISO_INDEX, c.iso);
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_FLAG, c.tableSet);
    EXPECT_EQ(SetupLevel(settings), c.level) << c.iso << " " << c.tableSet;
  }
  // The loop leaves the flag at 1, so it is reset before other cameras are tried.
  settings.Set<uint32_t>(XEL_PROP_DEVELOP_FLAG, 0);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(41));
  settings.Set<double>(XEL_PROP_ISO_INDEX, 17.0);
  EXPECT_EQ(SetupLevel(settings), 2032u);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(3));
  settings.Set<double>(XEL_PROP_ISO_INDEX, 17.9);
  EXPECT_EQ(SetupLevel(settings), 512u);
  settings.Set<double>(XEL_PROP_ISO_INDEX, 18.0);
  EXPECT_EQ(SetupLevel(settings), 2032u);
  // Two cameras take the second ISO index, rounded up.
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(42));
  // An index of 0 keeps the first property from explaining the 2032 below. 16.2 rounds up to 17,
  // while 15.9 becomes 16 and stays at 512.
  settings.Set<double>(XEL_PROP_ISO_INDEX, 0.0);
  settings.Set<double>(XEL_PROP_ALT_ISO_INDEX, 16.2);
  EXPECT_EQ(SetupLevel(settings), 2032u);
  settings.Set<double>(XEL_PROP_ALT_ISO_INDEX, 15.9);
  EXPECT_EQ(SetupLevel(settings), 512u);
}

TEST(GetSetup, IsoSpeedOverridesForTheNewestCameras) {
  xel::reference::ReferenceHost::Register();
  xel::reference::Settings settings;
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(103));
  // No ISO index is set in this test, so the level has to come from the speed.
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 25600);
  EXPECT_EQ(SetupLevel(settings), 2032u);
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(47));
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1000);
  EXPECT_EQ(SetupLevel(settings), 2048u);
}

}  // namespace
