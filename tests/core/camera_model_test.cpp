// Camera-model identification: the table, the family rule for unknown ids, the predicates by index set.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "core/camera_model.h"
#include "core/camera_traits.h"

namespace xel {
namespace {

// The predicates take an id, so each index is turned into one first. Index 6 is left out because
// it has no id of its own: it gives 0, and the predicate would then answer for an unset id.
std::set<uint32_t> KnownIndexesWhere(bool (*predicate)(CameraModelId)) {
  std::set<uint32_t> indexes;
  for (uint32_t index = 1; index <= 104; ++index)
    if (index != 6 && predicate(GetCameraModelId(index))) indexes.insert(index);
  return indexes;
}

// Both ends of a range belong to it, so {24, 24} adds one index and {29, 30} adds two.
std::set<uint32_t> Span(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  std::set<uint32_t> s;
  for (auto [a, b] : ranges)
    for (uint32_t i = a; i <= b; ++i) s.insert(i);
  return s;
}

TEST(CameraModel, TableMapsBothWaysAndSkipsIndexSix) {
  EXPECT_EQ(GetCameraModelIndex(0), 0u);
  EXPECT_EQ(GetCameraModelId(0), 0u);
  EXPECT_EQ(GetCameraModelId(6), 0u);
  std::set<uint32_t> ids;
  for (uint32_t index = 1; index <= 104; ++index) {
    if (index == 6) continue;
    const CameraModelId id = GetCameraModelId(index);
    ASSERT_NE(id, 0u) << index;
    EXPECT_EQ(GetCameraModelIndex(id), index);
    ids.insert(id);
  }
  // 104 indexes less the gap at 6. The set would come out smaller if two indexes shared an id.
  EXPECT_EQ(ids.size(), 103u);
}

TEST(CameraModel, PredicatesHoldForTheirIndexSets) {
  const std::set<uint32_t> familyB = {25, 27, 31, 32, 35, 36, 37, 43, 44, 47, 48, 49, 55, 56, 59, 61, 62,
                                      64, 65, 70, 71, 72, 76, 78, 79, 80, 86, 87, 90, 92, 94, 96, 98, 99};
  // Family A is whatever family B leaves: 103 known models less 34 gives 69. A model added to the
  // table lands here unless it is entered in familyB.
  std::set<uint32_t> familyA;
  for (uint32_t i = 1; i <= 104; ++i)
    if (i != 6 && !familyB.count(i)) familyA.insert(i);
  // All eight are family B models, so the union below grows by eight, from 69 to 77.
  const std::set<uint32_t> listed = {64, 72, 78, 80, 86, 90, 98, 99};
  std::set<uint32_t> aOrListed = familyA;
  aOrListed.insert(listed.begin(), listed.end());

  struct Row {
    const char* name;
    bool (*predicate)(CameraModelId);
    std::set<uint32_t> expected;
  };
  const std::vector<Row> rows = {
      {"family A", IsModelFamilyA, familyA},
      {"listed", IsFamilyBListedModel, listed},
      {"A or listed", IsModelFamilyAOrListed, aOrListed},
      {"B below 76", IsFamilyBModelBelow76, {25, 27, 31, 32, 35, 36, 37, 43, 44, 47, 48,
                                             49, 55, 56, 59, 61, 62, 64, 65, 70, 71, 72}},
      {"1 to 13", IsModelIndex1To13, Span({{1, 5}, {7, 13}})},
      {"78 80 86", IsCoarseToneFromSecondGuideModel, {78, 80, 86}},
      {"D", IsDvNrModel, {100, 102, 103}},
      {"W", IsWpNrModel, Span({{90, 99}, {101, 101}, {104, 104}})},
      {"M", IsMsNrModel, Span({{76, 76}, {78, 87}})},
      {"slider floor", IsSliderFloorModel, {92, 94, 96}},
      {"list 21", IsRightShiftGainModel,
       Span({{24, 24}, {29, 30}, {34, 34}, {41, 42}, {46, 46}, {50, 54}, {57, 57}, {59, 60}, {62, 67}})},
      {"list 30", IsNarrowMarginModel,
       Span({{24, 24}, {29, 30}, {34, 34}, {38, 39}, {41, 42}, {45, 46}, {50, 54}, {57, 57}, {59, 67}, {70, 74}})},
      {"list 31", IsTwelveBitLevelFallbackModel,
       Span({{24, 24}, {29, 30}, {34, 34}, {38, 39}, {41, 42}, {45, 46}, {50, 54}, {57, 57}, {59, 67}, {70, 75}})},
      {"list 60", IsSensorOffsetModel,
       Span({{7, 7}, {11, 24}, {26, 26}, {29, 30}, {33, 34}, {38, 39}, {41, 47}, {49, 57}, {59, 67}, {70, 82}})},
  };
  // Whole sets are compared, so a model that a predicate wrongly accepts fails the row just as a
  // missing one does.
  for (const Row& row : rows) EXPECT_EQ(KnownIndexesWhere(row.predicate), row.expected) << row.name;
}

// Each "!x || y" reads "x implies y": list 21 lies within list 30, that within list 31, and that
// within list 60. Index 75 is on list 31 but not on list 30.
TEST(CameraModel, TheChainOfListsNestsAndThePluginChoicesExclude) {
  for (uint32_t index = 1; index <= 104; ++index) {
    const CameraModelId id = GetCameraModelId(index);
    EXPECT_TRUE(!IsRightShiftGainModel(id) || IsNarrowMarginModel(id)) << index;
    EXPECT_TRUE(!IsNarrowMarginModel(id) || IsTwelveBitLevelFallbackModel(id)) << index;
    EXPECT_TRUE(!IsTwelveBitLevelFallbackModel(id) || IsSensorOffsetModel(id)) << index;
    // The three booleans add up as integers, so a sum above 1 means that two plugins claim the
    // same model.
    EXPECT_LE(IsDvNrModel(id) + IsWpNrModel(id) + IsMsNrModel(id), 1) << index;
  }
}

TEST(CameraModel, UnknownIdsFollowTheTopBit) {
  const CameraModelId unknownA = 0x80ABCDEF, unknownB = 0x00ABCDEF;
  // The id must be missing from the table, or the checks below would test a known model instead of
  // the top-bit rule.
  ASSERT_EQ(GetCameraModelIndex(unknownA), 0u);
  EXPECT_TRUE(IsModelFamilyA(unknownA));
  EXPECT_TRUE(IsModelFamilyAOrListed(unknownA));
  EXPECT_FALSE(IsFamilyBModelBelow76(unknownA));
  EXPECT_FALSE(IsDvNrModel(unknownA) || IsWpNrModel(unknownA) || IsMsNrModel(unknownA));
  EXPECT_FALSE(IsModelFamilyA(unknownB));
  // An unknown id has index 0, which counts as below 76 once the clear top bit has put it in
  // family B.
  EXPECT_TRUE(IsFamilyBModelBelow76(unknownB));
  EXPECT_TRUE(IsModelIdSet(unknownB));
  EXPECT_FALSE(IsModelIdSet(0));
}

WhiteLevelCap Cap(CameraModelIndex index) { return CameraTraitsOfIndex(index).whiteLevelCap; }

TEST(CameraModel, WhiteLevelHeadroom) {
  const int32_t levels[4] = {600, 600, 600, 600};
  uint32_t level = 16383;
  // capA is (600 + 384) x 16 = 15744. The smaller cap, 13120, wins, and 13120 - 512 = 12608. The
  // level is changed in place, so it is reset before each call.
  AdjustWhiteLevelForModel(&level, levels, 100, Cap(47));  // capA 15744, capB 13120, offset 512
  EXPECT_EQ(level, 12608u);
  level = 16383;
  AdjustWhiteLevelForModel(&level, levels, 8000, Cap(49));
  EXPECT_EQ(level, 13120u - 2048u);
  level = 16383;
  AdjustWhiteLevelForModel(&level, levels, 100, Cap(62));
  EXPECT_EQ(level, 14950u - 2048u);
  level = 16383;
  const int32_t low[4] = {0, 100, 100, 100};  // capA floors at 13926
  AdjustWhiteLevelForModel(&level, low, 100, Cap(10));
  EXPECT_EQ(level, 13926u - 512u);
  level = 16383;
  const int32_t huge[4] = {134217728, 134217728, 134217728, 134217728};  // (m + 384) x 16 wraps negative
  AdjustWhiteLevelForModel(&level, huge, 100, Cap(10));
  EXPECT_EQ(level, 13926u - 512u);
  for (int32_t untouched : {65, 76, 104}) {
    level = 16383;
    AdjustWhiteLevelForModel(&level, levels, 100, Cap(untouched));
    EXPECT_EQ(level, 16383u);
  }
  level = 8191;  // half the scale halves the caps and the offset
  AdjustWhiteLevelForModel(&level, levels, 100, Cap(47));
  // Each product is truncated before the subtraction: 6559 - 255 = 6304, whereas truncating the
  // difference once would give 6303.
  EXPECT_EQ(level, uint32_t(std::trunc(13120 * (8191 / 16383.0)) - std::trunc(512 * (8191 / 16383.0))));
}

TEST(CameraModel, SliderFloor) {
  const CameraModelId model92 = GetCameraModelId(92);
  double out = 0;
  EXPECT_TRUE(MapSliderAboveFloor(model92, 50, 20, &out, 6.0));
  EXPECT_DOUBLE_EQ(out, 50);
  // The range 0 to 100 is squeezed into floor to 100: 20 + 50 x 0.8 = 60. With 6.0 as the last
  // argument the value stayed 50, though the call still returned true.
  MapSliderAboveFloor(model92, 50, 20, &out, 7.0);
  EXPECT_DOUBLE_EQ(out, 60);
  // Above 100 the value passes unchanged; the same formula would have pulled 150 down to 140.
  MapSliderAboveFloor(model92, 150, 20, &out, 7.0);
  EXPECT_DOUBLE_EQ(out, 150);
  EXPECT_FALSE(MapSliderAboveFloor(GetCameraModelId(91), 50, 20, &out, 7.0));
  // A model without the floor returns false but still writes the output, which held 150 before the
  // call.
  EXPECT_DOUBLE_EQ(out, 50);

  const uint32_t record[4] = {0, 0, 0, 20};
  uint32_t enable = 0;
  // A start value that can't be the answer shows that the old content is replaced, not mapped.
  double value = 77;
  EnableSliderWithFloor(model92, record, &enable, &value, 7.0);
  EXPECT_EQ(enable, 1u);
  EXPECT_DOUBLE_EQ(value, 20);  // disabled sliders start from 0, which maps to the floor
}

}  // namespace
}  // namespace xel
