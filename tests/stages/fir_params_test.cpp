// The Bayer filter's record: defaults, both block layouts, the rule that moves a block's curves to the
// black level, and the per-model values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/camera_model.h"
#include "stages/fir_params.h"

namespace xel::stages {
namespace {

BayerFirLevels Levels(CameraModelIndex model) { return CameraTraitsOfIndex(model).bayerFir.levels; }

std::unique_ptr<BayerFirParams> ZeroedRecord() { return std::make_unique<BayerFirParams>(); }

// A block of `words` words numbered by position (word w holds 1000 + w), with its layout and size words.
std::vector<uint8_t> NumberedBlock(size_t words, int16_t layout, int16_t size) {
  std::vector<uint8_t> bytes(2 * words);
  for (size_t w = 0; w < words; ++w) {
    const int16_t v = w == 0 ? layout : w == 1 ? size : int16_t(1000 + w);
    bytes[2 * w] = uint8_t(v);
    bytes[2 * w + 1] = uint8_t(uint16_t(v) >> 8);
  }
  return bytes;
}
void SetWord(std::vector<uint8_t>& bytes, size_t w, int16_t v) {
  bytes[2 * w] = uint8_t(v);
  bytes[2 * w + 1] = uint8_t(uint16_t(v) >> 8);
}
FirBlockBytes Bytes(const std::vector<uint8_t>& b) { return {b.data(), b.size()}; }

TEST(BayerFirBlock, ATinyBlockGivesTheDefaults) {
  auto p = ZeroedRecord();
  p->kernel2dSize = 33;  // the two-dimensional fields keep what they hold
  const auto block = NumberedBlock(2, 0, 4);
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), p.get(), Levels(50), 2048), Status::kOk);
  EXPECT_EQ(p->kernel2dSize, 33);
  EXPECT_EQ(p->blendEnable, 0);
  EXPECT_EQ(p->blendWeight, (std::array<int32_t, 3>{128, 128, 128}));
  EXPECT_EQ(p->maskEnable, 1);
  EXPECT_EQ(p->maskThreshold, (std::array<int32_t, 4>{15406, 15406, 15406, 15406}));
  EXPECT_EQ(p->ranges[1].rangeLow.k2, 4512);
  EXPECT_EQ(p->ranges[1].rangeLow.s1, 51);
  EXPECT_EQ(p->ranges[2].rangeHigh.b1, 16383);
  EXPECT_EQ(p->guideGain, 60);
  EXPECT_EQ(p->guideThreshold, 136);
  EXPECT_EQ(p->edgeShift, 5);
  EXPECT_EQ(p->firTermWeight[1], (std::array<int32_t, 4>{19051, 556, 25, 19}));
  EXPECT_EQ(p->firKernels[0].halfTaps, 9);
  EXPECT_EQ(p->firKernels[0].halfKernels[0][8], -16370);  // V0 of site 0, centre
  EXPECT_EQ(p->firKernels[2].halfKernels[7][3], -3479);   // H3 of site 2
  EXPECT_EQ(p->firKernels[1].halfKernels[4][9], 0);
}

TEST(BayerFirBlock, StandardSectionsAreReadAsTheSizeReaches) {
  // 177 bytes: the kernels, and from index 90 on the short levels section, but not the blend section.
  const auto block = NumberedBlock(150, 0, 177);
  auto late = ZeroedRecord();
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), late.get(), Levels(95), 0), Status::kOk);
  EXPECT_EQ(late->firKernels[0].halfKernels[1][0], 1002);  // words 2..10 are H0
  EXPECT_EQ(late->firKernels[0].halfKernels[0][8], 1019);  // words 11..19 are V0
  EXPECT_EQ(late->firTermWeight[0], (std::array<int32_t, 4>{1074, 1075, 1076, 1077}));
  EXPECT_EQ(late->firKernels[2].halfKernels[1][0], 1002);  // site 0 stands for all
  EXPECT_EQ(late->firTermWeight[1][0], 1074);
  EXPECT_EQ(late->maskThreshold, (std::array<int32_t, 4>{1078, 1079, 1079, 1080}));
  EXPECT_EQ(late->maskRadius, (std::array<int32_t, 3>{1081, 1082, 1083}));
  EXPECT_EQ(late->maskEnable, 1084);
  EXPECT_EQ(late->blendWeight[0], 128);

  auto early = ZeroedRecord();
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), early.get(), Levels(50), 0), Status::kOk);
  EXPECT_EQ(early->firKernels[0].halfKernels[1][0], 1002);
  EXPECT_EQ(early->maskThreshold[0], 15406);

  // The long levels section below index 90, the blend, ranges and guide sections and the all-colours word.
  const auto full = NumberedBlock(150, 0, 300);
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(full), early.get(), Levels(50), 0), Status::kOk);
  EXPECT_EQ(early->maskThreshold, (std::array<int32_t, 4>{1078, 1079, 1080, 1081}));
  EXPECT_EQ(early->maskEnable, 1088);
  EXPECT_EQ(early->blendWeight, (std::array<int32_t, 3>{1089, 1090, 1091}));
  EXPECT_EQ(early->blendEnable, 1092);
  EXPECT_EQ(early->ranges[0].rangeHigh.k1, 1093);
  EXPECT_EQ(early->ranges[0].rangeLow.k1, 1101);
  EXPECT_EQ(early->ranges[2].rangeLow.s2, 1140);
  EXPECT_EQ(early->guideThreshold, 1142);
  EXPECT_EQ(early->guideDirect, 1145);
  EXPECT_EQ(early->edgeShift, 1147);
  EXPECT_EQ(early->edgeThreshold, 1148);
  EXPECT_EQ(early->maskAllColours, 1149);
  // Index 91 takes the ranges as they stand and never the all-colours word.
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(full), late.get(), Levels(91), 0), Status::kOk);
  EXPECT_EQ(late->ranges[1].rangeHigh.k1, 1105);
  EXPECT_EQ(late->maskAllColours, 0);
}

TEST(BayerFirBlock, TheSizeWordIsBoundedByTheBytesGiven) {
  // The block claims 300 bytes but only 160 arrived: the kernels are read, nothing past them.
  auto block = NumberedBlock(80, 0, 300);
  auto p = ZeroedRecord();
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), p.get(), Levels(50), 0), Status::kOk);
  EXPECT_EQ(p->firTermWeight[0][3], 1077);
  EXPECT_EQ(p->maskThreshold[0], 15406);
  // An alternate block that claims 348 bytes but holds fewer is refused.
  auto alternate = NumberedBlock(100, 0x1100, 348);
  EXPECT_EQ(ParseBayerFirBlock(false, Bytes(alternate), p.get(), Levels(50), 0), Status::kInvalidArgument);
}

TEST(BayerFirBlock, LateModelsMoveTheLowerCurvesToTheBlackLevel) {
  auto block = NumberedBlock(150, 0, 290);
  // Ranges from word 89: site 1's lower curve is words 113..120.
  const int16_t low1[8] = {500, 4500, 10, 600, 2100, 0, 51, 26};
  for (int i = 0; i < 8; ++i) SetWord(block, 113 + i, low1[i]);
  for (int32_t delta : {0, 100}) {
    auto p = ZeroedRecord();
    ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), p.get(), Levels(92), 500 + delta), Status::kOk);
    const RangeSegments& low = p->ranges[1].rangeLow;
    EXPECT_EQ(low.k1, 500 + delta);
    EXPECT_EQ(low.k2, 4500 + delta);
    EXPECT_EQ(low.b0, 10);
    EXPECT_EQ(low.b1, 600 + delta);
    EXPECT_EQ(low.b2, 2100 + delta);
    EXPECT_EQ(low.s0, (590 + delta) * 128 / (500 + delta));
    EXPECT_EQ(p->maskThreshold[0], 1078 + delta);
    EXPECT_EQ(p->maskThreshold[3], 1080 + delta);
    for (int s = 0; s < 3; ++s) {
      const RangeSegments& high = p->ranges[s].rangeHigh;
      EXPECT_EQ(high.b0, 32767);
      EXPECT_EQ(high.b2, 32767);
      EXPECT_EQ(high.k1, 0);
    }
  }
  // A first break that the offset moves to 0 gives a first slope of 0 instead of a division by zero.
  auto p = ZeroedRecord();
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), p.get(), Levels(95), 0), Status::kOk);
  EXPECT_EQ(p->ranges[1].rangeLow.k1, 0);
  EXPECT_EQ(p->ranges[1].rangeLow.s0, 0);
}

TEST(BayerFirBlock, TheAlternateLayoutStoresTheCentreFifth) {
  auto block = NumberedBlock(174, 0x1100, 348);
  const int16_t v0[9] = {1, 2, 3, 4, 9, 5, 6, 7, 8};
  for (int i = 0; i < 9; ++i) SetWord(block, 2 + i, v0[i]);
  auto p = ZeroedRecord();
  ASSERT_EQ(ParseBayerFirBlock(false, Bytes(block), p.get(), Levels(95), 0), Status::kOk);
  for (int e = 0; e < 9; ++e) EXPECT_EQ(p->firKernels[0].halfKernels[0][e], e + 1) << e;
  EXPECT_EQ(p->firKernels[2].halfKernels[0][4], 5);
  EXPECT_EQ(p->firKernels[0].halfKernels[1][8], 1015);  // H0: words 11..19, its centre at word 15
  EXPECT_EQ(p->firTermWeight[2], (std::array<int32_t, 4>{1083, 1084, 1085, 1086}));
  EXPECT_EQ(p->maskThreshold, (std::array<int32_t, 4>{1087, 1088, 1088, 1089}));
  EXPECT_EQ(p->maskEnable, 1093);
  EXPECT_EQ(p->blendEnable, 1094);
  EXPECT_EQ(p->ranges[0].rangeHigh.k1, 1119);
  EXPECT_EQ(p->ranges[2].rangeLow.s2, 1166);
  EXPECT_EQ(p->guideThreshold, 1168);
  EXPECT_EQ(p->edgeThreshold, 1173);
  EXPECT_EQ(p->maskAllColours, 0);

  SetWord(block, 1, 347);
  EXPECT_EQ(ParseBayerFirBlock(false, Bytes(block), p.get(), Levels(95), 0), Status::kInvalidArgument);
}

TEST(BayerFirBlock, NoBlockLeavesTheRecordOrFails) {
  auto p = ZeroedRecord();
  EXPECT_EQ(ParseBayerFirBlock(true, {nullptr, 0}, p.get(), Levels(50), 0), Status::kOk);
  EXPECT_EQ(p->maskEnable, 0);
  EXPECT_EQ(p->firKernels[0].halfTaps, 0);
  EXPECT_EQ(ParseBayerFirBlock(false, {nullptr, 0}, p.get(), Levels(50), 0), Status::kInvalidArgument);
  EXPECT_EQ(ParseBayerFirBlock(true, {nullptr, 0}, nullptr, Levels(50), 0), Status::kInvalidArgument);
}

TEST(BayerFirModel, ServedModelsTakeCurvesFromTheLevelCode) {
  struct Case {
    uint16_t levelCode;
    bool selector;
    int32_t sub, tailSlope;
  };
  // L = levelCode / 4 + 32: 88 is band 0, 89 band 1, 157 band 6; below 72 the first selector.
  const Case cases[] = {{224, false, 10, 77}, {228, false, 10, 77}, {500, false, 360, 77},
                        {100, false, 10, 90}, {100, true, 10, 51},  {440, false, 80, 77}};
  for (const Case& c : cases) {
    auto p = ZeroedRecord();
    p->firKernels[0].halfTaps = 17;
    ASSERT_TRUE(
        DeriveBayerFirModelParams(p.get(), CameraTraitsOfIndex(95).bayerFir, {2048, c.levelCode, c.selector, -7}));
    const RangeSegments& low = p->ranges[2].rangeLow;
    EXPECT_EQ(low.k1, 2048);
    EXPECT_EQ(low.k2, 3248);
    EXPECT_EQ(low.b0, 0);
    EXPECT_EQ(low.b1, 2048 - c.sub) << c.levelCode;
    EXPECT_EQ(low.b2, 3068 - c.sub) << c.levelCode;
    EXPECT_EQ(low.s0, (2048 - c.sub) * 128 / 2048);
    EXPECT_EQ(low.s1, 109);
    EXPECT_EQ(low.s2, c.tailSlope) << c.levelCode;
    EXPECT_EQ(p->ranges[0].rangeHigh.b1, 32767);
    EXPECT_EQ(p->blendWeight, (std::array<int32_t, 3>{-7, -7, -7}));
    EXPECT_EQ(p->blendEnable, 1);
    EXPECT_EQ(p->maskThreshold[2], 12048);
    EXPECT_EQ(p->guideGain, 0);
    EXPECT_EQ(p->firKernels[0].halfTaps, 17);  // kernels untouched
  }
  // offset 2048, band 0, selector 0 gives the slope 127.
  auto p = ZeroedRecord();
  ASSERT_TRUE(DeriveBayerFirModelParams(p.get(), CameraTraitsOfIndex(90).bayerFir, {2048, 100, false, 0}));
  EXPECT_EQ(p->ranges[0].rangeLow.s0, 127);
  // A zero offset gives a first slope of 0.
  ASSERT_TRUE(DeriveBayerFirModelParams(p.get(), CameraTraitsOfIndex(75).bayerFir, {0, 100, false, 0}));
  EXPECT_EQ(p->ranges[0].rangeLow.s0, 0);
}

TEST(BayerFirModel, OtherModelsKeepTheRecord) {
  for (CameraModelIndex index : {85u, 76u, 89u, 50u}) {
    auto p = ZeroedRecord();
    EXPECT_FALSE(DeriveBayerFirModelParams(p.get(), CameraTraitsOfIndex(index).bayerFir, {2048, 100, false, 5}))
        << index;
    EXPECT_EQ(p->blendEnable, 0);
    EXPECT_EQ(p->ranges[0].rangeLow.k1, 0);
  }
}

}  // namespace
}  // namespace xel::stages
