// Without any sibling module beside the library, every forwarder gives its fixed answer.
#include <gtest/gtest.h>

#include "host/model_param_bridge.h"
#include "host/sibling_modules.h"

namespace xel::host {
namespace {

// Runs the load step first, then calls the forwarders one after another with valid local
// arguments, so each result comes from the fallback for a module that did not load.
TEST(SiblingModules, AbsentModulesGiveFixedAnswers) {
  LoadSiblingModules();
  int request = 0;
  // The fallback differs by function: both kMsNr forms give 0, the other four give 10, so a 0 here
  // does not show that a plugin ran.
  EXPECT_EQ(ApplyPlugin(PluginApply::kMsNr, &request, nullptr), 0u);
  EXPECT_EQ(ApplyPlugin(PluginApply::kMsNrSraw, &request, nullptr), 0u);
  EXPECT_EQ(ApplyPlugin(PluginApply::kWpNr, &request, nullptr), 10u);
  EXPECT_EQ(ApplyPlugin(PluginApply::kDvNr, &request, nullptr), 10u);
  EXPECT_EQ(ApplyPlugin(PluginApply::kQuickNr, &request, nullptr), 10u);
  EXPECT_EQ(ApplyPlugin(PluginApply::kQuickNrSraw, &request, nullptr), 10u);
  const uint32_t value = 1;
  for (auto setter : {PluginSetter::kMsNr, PluginSetter::kWpNr, PluginSetter::kDvNr})
    EXPECT_EQ(SetPluginProperty(setter, 0xF0522, 0, 4, &value), 4u);
  FreeMsNrPluginMemory(&request);  // nothing to call: returns at once
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  // Distinct nonzero bytes, so that a refused call which cleared the record's end would show in
  // the check of its last byte.
  uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(GetParamsFromPlugin(ModelParamFunction::kCnr, record, 1, 1.0, 0, gains, 0));
  EXPECT_EQ(record[7], 8);
  UnloadModelParamModule();
}

}  // namespace
}  // namespace xel::host
