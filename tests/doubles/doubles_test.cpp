// The library beside stand-ins of its sibling modules: what it hands them, in what form, and when.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "call_table.h"
#include "circuit/setup_level.h"
#include "doubles.h"
#include "host/model_param_bridge.h"
#include "host/sibling_modules.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace {

using xel::host::ModelParamFunction;

class Doubles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u); }
  void TearDown() override { ASSERT_EQ(XelCSTerminate(), 0u); }
};

TEST_F(Doubles, SystemPropertiesReachTheSettersOfMWAndD) {
  const uint32_t threads = 6;
  const int before = DoublePluginM()->setterCalls;
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0523, 42, 4, &threads), 0u);  // D has no setter: still 0
  for (PluginCalls* calls : {DoublePluginM(), DoublePluginW()}) {
    EXPECT_EQ(calls->setterCalls, before + 1);
    EXPECT_EQ(calls->id, 0xF0523u);
    EXPECT_EQ(calls->reserved, 42u);
    EXPECT_EQ(calls->size, 4u);
    EXPECT_EQ(calls->value, 6u);
  }
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 2, &threads), 7u);
  EXPECT_EQ(DoublePluginM()->setterCalls, before + 1);  // an unhandled property is not forwarded
  const uint32_t zero = 0;
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 4, &zero), 0u);
}

TEST_F(Doubles, ApplyEntriesReceiveTheirArgumentsUnchanged) {
  int request = 0, block = 0;
  using xel::host::PluginApply;
  EXPECT_EQ(xel::host::ApplyPlugin(PluginApply::kDvNr, &request, &block), kDoubleApplyAnswer + 'D');
  EXPECT_EQ(DoublePluginD()->request, &request);
  EXPECT_EQ(DoublePluginD()->block, &block);
  EXPECT_EQ(xel::host::ApplyPlugin(PluginApply::kQuickNr, &request, nullptr), kDoubleApplyAnswer + 'Q');
  EXPECT_EQ(xel::host::ApplyPlugin(PluginApply::kWpNr, &request, nullptr), kDoubleApplyAnswer + 'W');
  EXPECT_EQ(xel::host::ApplyPlugin(PluginApply::kMsNr, &request, nullptr), kDoubleApplyAnswer + 'M');
  EXPECT_EQ(xel::host::ApplyPlugin(PluginApply::kMsNrSraw, &request, nullptr), 0u);  // absent in the double
  EXPECT_EQ(xel::host::ApplyPlugin(PluginApply::kQuickNrSraw, &request, &block), kDoubleApplyAnswer + 'q');
  EXPECT_EQ(DoublePluginQ()->block, &block);
}

TEST_F(Doubles, ModelParameterRequestsCarryTheQuery) {
  const uint32_t gains[4] = {2048, 1024, 1030, 1536};
  uint8_t record[16] = {};
  for (auto [function, isoOffset] :
       {std::pair{ModelParamFunction::kYnr2, 24}, std::pair{ModelParamFunction::kCnr, 32}}) {
    for (uint32_t selector : {1u, 2u}) {
      ASSERT_TRUE(xel::host::GetParamsFromPlugin(function, record, 3, 7.5, 0xABCD, gains, selector));
      const auto& q = DoubleModelParam()->request;
      ASSERT_EQ(q.size(), 1072u);
      uint32_t words[4];
      std::memcpy(words, q.data(), 8);
      EXPECT_EQ(words[0], 3u);
      EXPECT_EQ(words[1], selector == 1 ? 1u : 0u);
      std::memcpy(words, q.data() + 8, 16);
      EXPECT_EQ(std::memcmp(words, gains, 16), 0);
      double iso[2];
      std::memcpy(iso, q.data() + 24, 16);
      EXPECT_EQ(iso[isoOffset == 24 ? 0 : 1], 7.5);
      EXPECT_EQ(iso[isoOffset == 24 ? 1 : 0], 0.0);
      uint32_t value;
      std::memcpy(&value, q.data() + 40, 4);
      EXPECT_EQ(value, 0xABCDu);
      for (size_t i = 44; i < 1072; ++i) ASSERT_EQ(q[i], 0) << i;
      EXPECT_EQ(record[0], kDoubleRecordByte);
    }
  }
  DoubleModelParam()->answer = 5;  // the module declines: the record stays as it was
  std::memset(record, 0, sizeof(record));
  EXPECT_FALSE(xel::host::GetParamsFromPlugin(ModelParamFunction::kYnr1, record, 1, 0, 0, gains, 0));
  EXPECT_EQ(record[0], 0);
  DoubleModelParam()->answer = 0;
}

// A module's setup level may be any 32-bit word. The noise-reduction circuits and the development add it
// to every sample of their work planes and subtract it again from their output: at the ends of 32 bits,
// and past the 16-bit range on either side, the calls run to their end (under the sanitizers, without an
// overflow on the way), and a level beyond the bound leaves the bytes that a level just inside it leaves.
// The level does reach the output: one of the tables' levels leaves other bytes.
TEST_F(Doubles, SetupLevelsOfAnyWordFromTheModule) {
  constexpr int32_t kInside = xel::circuit::kMostSetupLevel - 1;
  ModelParamCalls& module = *DoubleModelParam();
  module.writesSetupLevel = true;
  for (const char* name : {"circuit38", "circuit39", "circuit42", "circuit11", "circuit11_aberration",
                           "circuit11_prepass", "circuit11_prepass_2d"}) {
    const auto run = [&](int32_t level) {
      module.setupLevel = level;
      const int queries = module.queries;
      auto call = xel::calls::Prepare(*xel::calls::FindRow(name), 64, 48);
      EXPECT_EQ(call->Run(), 0u) << name << ", level " << level;
      EXPECT_GT(module.queries, queries) << name << ": the module was not asked";
      return call->output();
    };
    const std::vector<uint8_t> high = run(kInside), low = run(-kInside);
    EXPECT_NE(run(2048), high) << name;
    EXPECT_NE(run(2048), low) << name;
    run(65536 + 512), run(-65536 - 512);
    for (const int32_t level : {1 << 30, INT32_MAX - 16383, INT32_MAX})
      EXPECT_EQ(run(level), high) << name << ", level " << level;
    for (const int32_t level : {-(1 << 30), INT32_MIN + 16384, INT32_MIN})
      EXPECT_EQ(run(level), low) << name << ", level " << level;
  }
  module.writesSetupLevel = false;
}

// With a demosaic mode the development clips the mosaic itself, and the output mode that copies the padded
// mosaic back shows the host that clipping: with no clipping level of its own, the channel levels lie
// above the module's setup level, so a level of 2048 clips the scene's highlights, while one above the
// 14-bit white level leaves the mosaic as a development without that first clipping leaves it.
TEST_F(Doubles, TheCopiedBackMosaicIsClippedAboveTheModulesLevel) {
  ModelParamCalls& module = *DoubleModelParam();
  module.writesSetupLevel = true;
  const auto run = [&](int32_t level, int32_t demosaicMode) {
    module.setupLevel = level;
    auto call = xel::calls::Prepare(*xel::calls::FindRow("circuit11"), 64, 48);
    auto& s = call->settings;
    s.Set<uint32_t>(XEL_PROP_DEVELOP_OUTPUT_MODE, 0x10001);
    s.Remove(XEL_PROP_WHITE_LEVEL_03);
    s.Set<uint32_t>(XEL_PROP_WHITE_LEVEL, 3583);  // 14334 on the 14-bit scale
    std::array<uint8_t, 112> clip{};
    const double spreadBlend = 1.0;
    std::memcpy(&clip[0], &spreadBlend, 8);
    std::memcpy(&clip[72], &demosaicMode, 4);
    s.Set(XEL_PROP_CLIP_RECORD, clip);
    // The call keeps its images in the order it hands them over: the source first.
    const auto source = std::static_pointer_cast<xel::reference::Image>(call->keep.front());
    EXPECT_EQ(call->Run(), 0u) << "level " << level << ", demosaic mode " << demosaicMode;
    std::vector<int16_t> mosaic;
    for (uint32_t y = 0; y < 48; ++y)
      mosaic.insert(mosaic.end(), source->Row<int16_t>(1, y), source->Row<int16_t>(1, y) + 64);
    return mosaic;
  };
  const std::vector<int16_t> unclipped = run(2048, 0);
  EXPECT_NE(run(2048, 3), unclipped);
  EXPECT_EQ(run(60000, 3), unclipped);
  module.writesSetupLevel = false;
}

TEST(DoublesLifecycle, TheModelModuleIsInitialisedOnceAndAgainAfterTerminate) {
  const int initialised = DoubleModelParam()->initialised;
  const int terminated = DoubleModelParam()->terminated;
  ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);  // loaded already: not again
  EXPECT_EQ(DoubleModelParam()->initialised, initialised + 1);
  ASSERT_EQ(XelCSTerminate(), 0u);
  EXPECT_EQ(DoubleModelParam()->terminated, terminated + 1);
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  uint8_t record[16] = {};
  EXPECT_FALSE(xel::host::GetParamsFromPlugin(ModelParamFunction::kYnr3, record, 1, 1, 0, gains, 0));
  ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(DoubleModelParam()->initialised, initialised + 2);
  ASSERT_EQ(XelCSTerminate(), 0u);
}

}  // namespace
