// What the dual-pixel circuit derives from the shot's camera before it calls the engine.
#include <gtest/gtest.h>

#include "circuit/entry.h"
#include "core/camera_model.h"

namespace xel::circuit {
namespace {

TEST(DualPixelRequest, DefectRowOffsetFollowsTheModelAndItsFlag) {
  const struct {
    uint32_t modelId;
    uint32_t flag;
    uint16_t offset;
  } cases[] = {
      {GetCameraModelId(102), 1, 1040},
      {GetCameraModelId(102), 0, 0},
      {GetCameraModelId(104), 7, 848},
      {GetCameraModelId(104), 0, 0},
      {GetCameraModelId(90), 1, 4},
      {GetCameraModelId(90), 0, 4},
      {0, 1, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DualPixelDefectRowOffset(c.modelId, c.flag), c.offset) << std::hex << c.modelId << " flag " << c.flag;
}

}  // namespace
}  // namespace xel::circuit
