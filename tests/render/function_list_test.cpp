// The renderers as a host reaches them: through the function list of the built library.
#include <gtest/gtest.h>

#include <cstdlib>

#include "neutral_render.h"
#include "xel/render.h"
#include "xel/xelcore.h"

namespace {

using xel::reference::ColourPicture;
using xel::reference::NeutralRender;

TEST(FunctionList, EntriesRenderAndRefuse) {
  XelFunctionList table;
  ASSERT_EQ(XelCSGetFunctionList(&table), 0u);
  const uint8_t rect[16] = {};
  EXPECT_EQ(table.renderRgb(nullptr, 0, rect, 0, 0, 0, 0), 96u);
  EXPECT_EQ(table.renderYcc(nullptr, 0, rect, 0, 0, 0, 0), 96u);

  NeutralRender n(ColourPicture(20, 9));
  ASSERT_EQ(table.renderYcc(&n.ctx, n.size(), rect, 0, 0, 0, 0), 0u);
  ASSERT_EQ(table.renderRgb(&n.ctx, n.size(), rect, 0, 0, 0, 0), 0u);
  for (size_t i = 0; i < n.out0.size(); i += 7) EXPECT_NEAR(n.out0[i], 2 * n.in.r[i], 48) << i;

  n.ctx.toneTableA = nullptr;  // a missing tone table fails every band, one row or many
  EXPECT_EQ(table.renderRgb(&n.ctx, n.size(), rect, 0, 0, 0, 0), 5u);
}

}  // namespace
