/*
 * Builds the default tuning of both sections. Each builder starts from a zeroed section and sets
 * only what differs from zero, so a field not named here is 0, which for the enable words means
 * off. Nested records are written as flat word lists in the order of their declarations;
 * reordering a record's fields in the header silently changes what these lists mean.
 */
#include "detail/detail_params.h"

#include <cstring>

namespace xel::detail {
namespace {

// The assertion catches a list of the wrong length, but not words in the wrong order.
template <class Record, size_t n>
void Put(Record& record, const int32_t (&words)[n]) {
  static_assert(sizeof(Record) == n * 4);
  std::memcpy(&record, words, sizeof(Record));
}

// Both multi-band level tables share this: a fourth segment of its own, no inversion, and
// multiplier 30, so that a table entry of 120 is read as 120 x 30 >> 6 = 56.
constexpr int32_t kLevelTable[20] = {0, 0, 1, 13, 18, 28, 8, 7, 8, 4, 30, 30, 58, 74, 102, 0, 0, 0, 0, 30};

// Segments 2 and 3 get slope 0 and the same offset, so the cored value stays flat from knee1 on
// and knee2 has no effect. With (1, 2, 256, 2048, 2, 512) and coring level 40 the threshold is 10:
// a sample of 110 gives 200, and one of -400 gives -512. An offset near slope x knee1 avoids a
// jump at the knee.
CoringBlock Coring(int32_t gain, int32_t shift, int32_t knee1, int32_t knee2, int32_t slope, int32_t offset) {
  const int32_t half[11] = {knee1, knee2, slope, 0, 0, 0, 0, 0, 0, offset, offset};
  CoringBlock block{};
  block.levelGain = gain;
  block.levelShift = shift;
  Put(block.positive, half);
  Put(block.negative, half);
  return block;
}

// The band records stay zero, so the main curve alone makes the gain, alike for both signs.
GainCurveBlock GainCurve(int32_t scale, int32_t riseLimit) {
  GainCurveBlock block{};
  block.outputScale = scale;
  block.outputShift = 4;
  const int32_t curve[11] = {400, 245, 80, 160, 448, 15, 9, 1, riseLimit, 1, 0};
  Put(block.mainPositive, curve);
  Put(block.mainNegative, curve);
  return block;
}

}  // namespace

MultiBandSection DefaultMultiBandSection() {
  MultiBandSection s{};
  const int32_t skip[16] = {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  std::memcpy(s.blurStepSkip, skip, sizeof(skip));
  s.fineCoring[0] = Coring(1, 2, 256, 2048, 2, 512);
  s.fineCoring[1] = Coring(1, 2, 256, 512, 2, 512);
  s.fineCoring[2] = Coring(1, 3, 128, 256, 2, 256);
  s.coarseCoring[0] = Coring(1, 2, 256, 512, 16, 4095);
  s.coarseCoring[1] = Coring(1, 3, 64, 256, 4, 256);
  s.fineGainCurve = GainCurve(60, 128);
  s.coarseGainCurve = GainCurve(0, 32);
  Put(s.fineLevelTable, kLevelTable);
  Put(s.coarseLevelTable, kLevelTable);
  s.darkTextureRuleOn = 1;
  s.darkLevelLimit = 255;
  s.darkTextureFactor = 2;
  s.darkAttenuation = 4;
  s.unused1488 = 32;
  s.levelShiftCode = 1;
  s.dirGainOutputCode = 1;
  s.sumGainOutputCode = 1;
  s.chromaAThreshold = -256;
  s.chromaBThreshold = -256;
  s.chromaInputCode = 1;
  s.chromaWeightShiftCode = 1;
  s.chromaMagnitudeShiftCode = 1;
  // Only the third term has a non-zero slope and gain.
  const int32_t flatThreshold[3] = {511, 511, 1}, flatSlope[3] = {0, 0, 2}, termGain[3] = {0, 0, 7};
  std::memcpy(s.flatnessThreshold, flatThreshold, sizeof(flatThreshold));
  std::memcpy(s.flatnessSlope, flatSlope, sizeof(flatSlope));
  std::memcpy(s.regionTermGain, termGain, sizeof(termGain));
  const int32_t slopes[8] = {4, 4, -4, -4, -4, -4, -4, -4}, bases[8] = {0, 16, 32, 32, 32, 32, 32, 32},
                shifts[8] = {0, 0, 0, 1, 2, 3, 4, 5};
  std::memcpy(s.excessSlope, slopes, sizeof(slopes));
  std::memcpy(s.excessBase, bases, sizeof(bases));
  std::memcpy(s.excessShiftBy, shifts, sizeof(shifts));
  s.excessLevelOffset = 32;
  s.excessGain = 1;
  s.excessGainShift = 4;
  s.excessBaseLevel = 0;
  s.excessCap = 256;
  s.excessEnable = 1;
  return s;
}

SingleBandSection DefaultSingleBandSection() {
  SingleBandSection s{};
  // This table is inverted: entry 0 is 127 - 9 = 118 and entry 255 is 127 - 125 = 2, which
  // multiplier 32 halves.
  const int32_t level[20] = {0, 0, 0, 1, 0, 5, 0, 6, 19, 9, 0, 11, 0, 26, 50, 1, 0, 0, 0, 32};
  Put(s.levelTable, level);
  // Half the excess over the threshold passes, continuous at knee 128, then flat at 512 from knee
  // 1024. An excess of 200 gives ((200 - 128) x 4 >> 3) + 64 = 100.
  const int32_t coring[24] = {3, 1, 128, 1024, 4, 4, 0, 3, 3, 3, 0, 64, 512, 128, 1024, 4, 4, 0, 3, 3, 3, 0, 64, 512};
  Put(s.horizontalCoring, coring);
  Put(s.verticalCoring, coring);
  s.gainCurve.outputScale = 22;
  s.gainCurve.outputShift = 2;
  const int32_t curve[11] = {1023, 1023, 1023, 160, 448, 0, 0, 0, 0, 8, 0};
  Put(s.gainCurve.mainPositive, curve);
  Put(s.gainCurve.mainNegative, curve);
  // Has no effect by default, as blendEnable stays 0.
  s.blendWeight = 16;
  return s;
}

}  // namespace xel::detail
