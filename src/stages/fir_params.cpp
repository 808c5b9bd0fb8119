// Defaults, the two layouts of the host's parameter block, and the per-model values of the Bayer filter.

#include <algorithm>
#include <cstring>

#include "core/fixed_point.h"
#include "stages/fir_params.h"

namespace xel::stages {
namespace {

// The default half-kernels (entries 0..8; the rest are 0), per site in the record's order V0, H0, V1, H1,
// V2, H2, V3, H3.
constexpr int16_t kDefaultHalfKernels[3][8][9] = {
    {{0, 0, 0, 6, 17, 31, 204, -412, -16370},
     {0, 0, 0, 6, 16, 23, 194, -357, -16373},
     {0, 0, -46, -481, -915, -1944, -7234, -8774, 252},
     {0, 0, 44, 483, 853, 1846, 6592, 9292, -241},
     {0, 0, 18, 219, -145, 1008, -9008, 7197, -584},
     {0, 0, 8, 87, -367, 732, -9478, 6600, -512},
     {0, 0, -628, -4217, -6997, -7885, 781, 2066, -132},
     {0, 0, 629, 4018, 7015, 8021, -885, -1821, 99}},
    {{0, 0, 0, 5, 11, 29, 195, -268, -16377},
     {0, 0, 0, 5, 10, 26, 170, -205, -16379},
     {0, 0, -27, -292, -591, -1511, -5244, -10196, 202},
     {0, 0, 28, 285, 556, 1455, 4738, 10451, -157},
     {0, 0, -408, -3308, -6412, -8907, 1024, 1261, -61},
     {0, 0, 333, 2921, 5232, 6704, 6071, -4043, 258},
     {0, 0, 67, 852, 712, -402, 10244, -5270, 417},
     {0, 0, -241, -1673, -4479, -5327, 8634, -2885, 228}},
    {{0, 0, 0, -3, -10, -2, -83, -1091, 16310},
     {0, 0, 0, -4, -8, -7, -80, -909, 16333},
     {0, 0, 0, -60, -98, -545, -1296, -11446, -1545},
     {0, 0, 0, 42, 78, 491, 1424, 11450, 1289},
     {0, 0, 83, 776, 2638, 3845, 10484, -1392, -73},
     {0, 0, -84, -840, -2659, -4394, -10243, 1481, 56},
     {0, 0, -83, 3674, 1342, 10028, -4289, -20, -40},
     {0, 0, 23, -3479, -2996, -9358, 5049, -194, 14}},
};
constexpr int32_t kDefaultTermWeights[3][4] = {{18426, 464, 130, 22}, {19051, 556, 25, 19}, {26148, 922, 63, 5}};
constexpr RangeSegments kDefaultRangeLow{512, 4512, 0, 512, 2112, 128, 51, 26};
constexpr RangeSegments kDefaultRangeHigh{0, 0, 16383, 16383, 16383, 0, 0, 0};
constexpr RangeSegments kOpenRangeHigh{0, 0, 32767, 32767, 32767, 0, 0, 0};

constexpr int16_t kAlternateLayout = 0x1100;
constexpr int32_t kAlternateMinimumSize = 348;

// The block's words, each read only where the bytes exist.
class BlockWords {
 public:
  BlockWords(FirBlockBytes bytes) : bytes_(bytes) {}  // NOLINT(google-explicit-constructor)
  int32_t operator[](size_t w) const {
    if (2 * w + 1 >= bytes_.size) return 0;
    return int16_t(uint16_t(bytes_.data[2 * w] | (bytes_.data[2 * w + 1] << 8)));
  }
  // The size the block states, kept within the bytes that were read.
  int32_t size() const { return std::min<int64_t>((*this)[1], int64_t(bytes_.size)); }

 private:
  FirBlockBytes bytes_;
};

RangeSegments ReadSegments(const BlockWords& words, size_t first) {
  return {words[first],     words[first + 1], words[first + 2], words[first + 3],
          words[first + 4], words[first + 5], words[first + 6], words[first + 7]};
}

// The slope of the first segment, which runs from b0 at 0 to b1 at k1; 0 for k1 = 0.
int32_t FirstSlope(const RangeSegments& s) { return WrapDiv(WrapMul(WrapSub(s.b1, s.b0), 128), s.k1); }

// The site-0 taps and weights stand for all three sites.
void ShareSiteZeroKernels(BayerFirParams* p) {
  p->firKernels[1] = p->firKernels[2] = p->firKernels[0];
  p->firTermWeight[1] = p->firTermWeight[2] = p->firTermWeight[0];
}

Status ParseAlternateLayout(const BlockWords& words, BayerFirParams* p) {
  if (words.size() < kAlternateMinimumSize) return Status::kInvalidArgument;
  // Each half-kernel is stored with its centre fifth.
  constexpr int kStoredEntry[9] = {0, 1, 2, 3, 5, 6, 7, 8, 4};
  FirKernelBlock& k = p->firKernels[0];
  k.halfTaps = 9;
  for (int h = 0; h < 8; ++h)
    for (int e = 0; e < 9; ++e) k.halfKernels[h][e] = words[2 + 9 * h + kStoredEntry[e]];
  for (int j = 0; j < 4; ++j) p->firTermWeight[0][j] = words[83 + j];
  p->maskThreshold = {words[87], words[88], words[88], words[89]};
  p->maskRadius = {words[90], words[91], words[92]};
  p->maskEnable = words[93];
  p->blendEnable = words[94];
  p->blendWeight = {words[95], words[96], words[97]};
  for (int s = 0; s < 3; ++s) {
    p->ranges[s].rangeHigh = ReadSegments(words, 119 + 16 * s);
    p->ranges[s].rangeLow = ReadSegments(words, 127 + 16 * s);
  }
  p->guideThreshold = words[168];
  p->guideGain = words[169];
  p->guideEnable = words[170];
  p->guideDirect = words[171];
  p->edgeShift = words[172];
  p->edgeThreshold = words[173];
  ShareSiteZeroKernels(p);
  return Status::kOk;
}

// The standard layout's sections follow one another; for some cameras the levels section is shorter and
// there is no all-colours word.
void ParseStandardLayout(const BlockWords& words, BayerFirParams* p, BayerFirLevels levels, int32_t offset) {
  const bool shortLevels = levels != BayerFirLevels::kFull;
  const int32_t size = words.size();
  size_t w = 2;
  auto section = [&](size_t count) {
    if (size < int32_t(2 * (w + count))) return false;
    return true;
  };

  if (!section(76)) return;
  // Kernels: H0, V0, H1, V1, ... with nine entries each, then the term weights.
  FirKernelBlock& k = p->firKernels[0];
  k.halfTaps = 9;
  for (int h = 0; h < 8; ++h) {
    const int recordIndex = h ^ 1;
    for (int e = 0; e < 9; ++e) k.halfKernels[recordIndex][e] = words[w + 9 * h + e];
  }
  for (int j = 0; j < 4; ++j) p->firTermWeight[0][j] = words[w + 72 + j];
  ShareSiteZeroKernels(p);
  w += 76;

  if (!section(shortLevels ? 7 : 11)) return;
  if (shortLevels) {
    p->maskThreshold = {words[w], words[w + 1], words[w + 1], words[w + 2]};
    p->maskRadius = {words[w + 3], words[w + 4], words[w + 5]};
    p->maskEnable = words[w + 6];
    w += 7;
  } else {
    p->maskThreshold = {words[w], words[w + 1], words[w + 2], words[w + 3]};
    p->maskRadius = {words[w + 4], words[w + 5], words[w + 6]};
    p->maskEnable = words[w + 10];
    w += 11;
  }

  if (!section(4)) return;
  p->blendWeight = {words[w], words[w + 1], words[w + 2]};
  p->blendEnable = words[w + 3];
  w += 4;

  if (!section(49)) return;
  for (int s = 0; s < 3; ++s) {
    p->ranges[s].rangeHigh = ReadSegments(words, w + 16 * s);
    p->ranges[s].rangeLow = ReadSegments(words, w + 16 * s + 8);
  }
  if (levels == BayerFirLevels::kShortAtOffset) {
    // The block's curves are moved to the offset: its own first break of the site-1 lower curve is where
    // the offset lies, and the upper curves open fully.
    const int32_t delta = WrapSub(offset, words[w + 24]);
    for (int32_t& t : p->maskThreshold) t = WrapAdd(t, delta);
    for (BayerFirParams::SiteRanges& r : p->ranges) {
      RangeSegments& low = r.rangeLow;
      low.k1 = WrapAdd(low.k1, delta);
      low.k2 = WrapAdd(low.k2, delta);
      low.b1 = WrapAdd(low.b1, delta);
      low.b2 = WrapAdd(low.b2, delta);
      low.s0 = FirstSlope(low);
      r.rangeHigh = kOpenRangeHigh;
    }
  }
  w += 49;

  if (!section(7)) return;
  p->guideThreshold = words[w];
  p->guideGain = words[w + 1];
  p->guideEnable = words[w + 2];
  p->guideDirect = words[w + 3];
  p->edgeShift = words[w + 5];
  p->edgeThreshold = words[w + 6];
  w += 7;

  if (!shortLevels && section(1)) p->maskAllColours = words[w];
}

constexpr uint16_t kLevelThresholds[7] = {88, 104, 120, 128, 136, 144, 152};
constexpr int32_t kLevelSubtrahends[7] = {10, 10, 20, 30, 50, 80, 360};
constexpr uint16_t kSelectorThreshold = 72;
constexpr int32_t kMaskThreshold = 12048;
constexpr int32_t kLowCurveSpan = 1200;  // from the first break to the second
constexpr int32_t kLowCurveRise = 1020;  // over that span
constexpr int32_t kLowCurveSlope = 109;
constexpr int32_t kLowCurveTailSlope[3] = {90, 77, 51};  // by selector

// 0 at or below the first threshold, else the first band whose threshold the value does not exceed.
int LevelBand(uint16_t value) {
  if (value <= kLevelThresholds[0]) return 0;
  for (int k = 1; k < 7; ++k)
    if (value <= kLevelThresholds[k]) return k;
  return 6;
}

}  // namespace

void SetBayerFirDefaults(BayerFirParams* p) {
  p->blendEnable = 0;
  p->blendWeight = {128, 128, 128};
  p->maskEnable = 1;
  p->maskThreshold = {15406, 15406, 15406, 15406};
  p->maskRadius = {2, 2, 2};
  p->maskAllColours = 0;
  for (BayerFirParams::SiteRanges& r : p->ranges) r = {kDefaultRangeLow, kDefaultRangeHigh};
  p->guideEnable = 1;
  p->guideDirect = 1;
  p->guideGain = 60;
  p->guideThreshold = 136;
  p->edgeThreshold = 0;
  p->edgeShift = 5;
  for (int s = 0; s < 3; ++s) {
    for (int j = 0; j < 4; ++j) p->firTermWeight[s][j] = kDefaultTermWeights[s][j];
    FirKernelBlock& k = p->firKernels[s];
    std::memset(&k, 0, sizeof k);
    k.halfTaps = 9;
    for (int h = 0; h < 8; ++h)
      for (int e = 0; e < 9; ++e) k.halfKernels[h][e] = kDefaultHalfKernels[s][h][e];
  }
}

Status ParseBayerFirBlock(bool fallbackRead, FirBlockBytes block, BayerFirParams* params, BayerFirLevels levels,
                          int32_t offset) {
  if (params == nullptr) return Status::kInvalidArgument;
  if (block.data == nullptr) return fallbackRead ? Status::kOk : Status::kInvalidArgument;
  SetBayerFirDefaults(params);
  const BlockWords words(block);
  if (words[0] == kAlternateLayout) return ParseAlternateLayout(words, params);
  ParseStandardLayout(words, params, levels, offset);
  if (levels != BayerFirLevels::kFull) params->maskAllColours = 0;
  return Status::kOk;
}

bool DeriveBayerFirModelParams(BayerFirParams* p, const BayerFirTraits& camera, const FirModelInputs& in) {
  if (!camera.ownValues) return false;

  const uint16_t level = uint16_t((in.levelCode >> 2) + 32);
  const int32_t sub = kLevelSubtrahends[LevelBand(level)];
  const int selector = in.selectorFlag ? 2 : level >= kSelectorThreshold ? 1 : 0;

  p->blendEnable = 1;
  p->blendWeight.fill(in.blendValue);
  p->maskEnable = 1;
  p->maskThreshold.fill(kMaskThreshold);
  p->maskRadius = {2, 2, 2};
  p->maskAllColours = 0;
  RangeSegments low{};
  low.k1 = in.offset;
  low.k2 = WrapAdd(kLowCurveSpan, in.offset);
  low.b0 = 0;
  low.b1 = WrapSub(in.offset, sub);
  low.b2 = WrapAdd(kLowCurveRise - sub, in.offset);
  low.s0 = FirstSlope(low);
  low.s1 = kLowCurveSlope;
  low.s2 = kLowCurveTailSlope[selector];
  for (BayerFirParams::SiteRanges& r : p->ranges) r = {low, kOpenRangeHigh};
  p->guideEnable = 1;
  p->guideDirect = 1;
  p->guideGain = 0;
  p->guideThreshold = 0;
  p->edgeThreshold = 0;
  p->edgeShift = 5;
  return true;
}

}  // namespace xel::stages
