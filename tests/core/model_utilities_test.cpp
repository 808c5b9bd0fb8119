// The per-camera helpers that no road takes yet, and the geometry of a turned image.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "core/camera_model.h"
#include "core/model_utilities.h"
#include "core/rotation.h"

namespace xel {
namespace {

// Pins down the helpers that depend on the camera model, the fixed-point conversions and table
// fillers beside them, and the geometry of a turned image. Model cases name a model by its table
// index, and Id turns that into the id which most of the helpers take. Most tests run rows of
// inputs and expected results through one helper and print the row's input on a failure. The tests
// share no mutable state, but within a test a buffer or output variable is often reused from one
// call to the next, so the order of those calls matters.
CameraModelId Id(CameraModelIndex index) { return GetCameraModelId(index); }
// The substitute lookup must hand this id back unchanged and the family A list must refuse it.
// With its top bit set it would turn negative if it were read as a signed number.
constexpr CameraModelId kUnknownTopBit = 0x80000123u;

TEST(ModelUtilities, SubstitutesAndClasses) {
  struct Case {
    int32_t mode;
    CameraModelId id, substitute;
  };
  // The mode decides whether a model is replaced: 91 stays itself in mode 1 but becomes 77 in mode
  // 0. Neighbours differ as well, since in mode 0 model 90 becomes 73 while 89 is kept.
  for (const Case& c :
       {Case{1, Id(91), Id(91)}, Case{0, Id(91), Id(77)}, Case{2, Id(103), Id(77)}, Case{0, Id(90), Id(73)},
        Case{0, Id(104), Id(73)}, Case{0, Id(89), Id(89)}, Case{0, kUnknownTopBit, kUnknownTopBit}})
    EXPECT_EQ(GetSubstituteModelId(c.mode, c.id), c.substitute) << GetCameraModelIndex(c.id);
  // The classes do not rise or fall with the index: 81 is class 0, 83 class 2 and 89 class 1. A
  // single threshold on the index cannot replace the lookup.
  for (auto [index, cls] : {std::pair{14u, 2}, {83u, 2}, {45u, 1}, {89u, 1}, {81u, 0}, {103u, 0}, {1u, 4}, {0u, 4}})
    EXPECT_EQ(ModelIndexClass(Id(index)), cls) << index;
  EXPECT_TRUE(IsModelIndexAtLeast(Id(50), Id(50)));
  EXPECT_FALSE(IsModelIndexAtLeast(Id(49), Id(50)));
  // This helper takes the bare index, whereas its neighbours take an id.
  EXPECT_TRUE(IsDvNrModelIndex(102));
  EXPECT_FALSE(IsDvNrModelIndex(101));
  EXPECT_TRUE(IsModelIndexFrom102(Id(102)));
  EXPECT_FALSE(IsModelIndexFrom102(Id(101)));
  EXPECT_TRUE(IsModelIndex29OrFrom31(Id(29)));
  EXPECT_FALSE(IsModelIndex29OrFrom31(Id(30)));
  EXPECT_TRUE(IsModelIndex29OrFrom31(Id(31)));
}

TEST(ModelUtilities, ListsHoldTheirModelsAlone) {
  struct Case {
    ModelList list;
    CameraModelIndex in, out;
  };
  // Each row pairs a member with a nearby outsider. Model 86 lies between 85 and 87 and is still
  // refused, so the last list is more than its ranges.
  for (const Case& c :
       {Case{ModelList::k77_91_93_94_96To98_102_103, 97, 95}, Case{ModelList::k77_91_100_102_103, 100, 93},
        Case{ModelList::k100_102_103, 103, 101}, Case{ModelList::k45_46_52_53_57_64_72, 64, 54},
        Case{ModelList::k41_42_50_51, 51, 49}, Case{ModelList::kFamilyA77To80_83_85To87_From90, 85, 86}}) {
    EXPECT_TRUE(IsModelInList(Id(c.in), c.list)) << c.in;
    EXPECT_FALSE(IsModelInList(Id(c.out), c.list)) << c.out;
  }
  // Within its ranges the last list keeps to family A: 90 is of family B, 91 of family A.
  EXPECT_FALSE(IsModelInList(Id(90), ModelList::kFamilyA77To80_83_85To87_From90));
  EXPECT_TRUE(IsModelInList(Id(91), ModelList::kFamilyA77To80_83_85To87_From90));
  EXPECT_FALSE(IsModelInList(kUnknownTopBit, ModelList::kFamilyA77To80_83_85To87_From90));

  // The limit on the second argument is exclusive: 819199 passes and 819200 fails. The calls after
  // that use mode 6, a last argument of 1 and model 101, and each is refused.
  EXPECT_TRUE(IsDvNrModelInMode7(Id(100), 819199, 7, 0));
  EXPECT_FALSE(IsDvNrModelInMode7(Id(100), 819200, 7, 0));
  EXPECT_FALSE(IsDvNrModelInMode7(Id(102), 100, 6, 0));
  EXPECT_FALSE(IsDvNrModelInMode7(Id(103), 100, 7, 1));
  EXPECT_FALSE(IsDvNrModelInMode7(Id(101), 100, 7, 0));
}

TEST(ModelUtilities, ExtendedSliderMappingAboveAndBelowTheRange) {
  double out = 0;
  struct Case {
    CameraModelIndex model;
    double version, value;
    uint16_t flag;
    bool mapped;
    double expected;
  };
  // With a floor of 20 the mapped rows fit 20 + 0.8 x value inside 0 to 100, so 50 gives 60.
  // Outside it the slope is a quarter: 150 gives 100 + 50 / 4 = 112.5 and -40 gives 20 - 10 = 10.
  // Version 6.0 reports a mapping but leaves 50 as it is, and the flag lets model 1 map as 92
  // does.
  for (const Case& c :
       {Case{92, 7.0, 150.0, 0, true, 112.5}, Case{92, 7.0, 50.0, 0, true, 60.0}, Case{92, 7.0, -40.0, 0, true, 10.0},
        Case{92, 6.0, 50.0, 0, true, 50.0}, Case{1, 7.0, 50.0, 0, false, 50.0}, Case{1, 7.0, 50.0, 1, true, 60.0}}) {
    EXPECT_EQ(MapSliderAboveFloorEx(Id(c.model), c.value, 20, &out, c.version, c.flag), c.mapped);
    EXPECT_DOUBLE_EQ(out, c.expected) << c.model << " " << c.value;
  }
}

TEST(ModelUtilities, BinningScalesAndEvenCeilings) {
  EXPECT_EQ(BinningScale256(2), 208);
  EXPECT_EQ(BinningScale256(3), 128);
  EXPECT_EQ(BinningScale256(1), 256);
  // 1000 x 208 / 256 = 812.5 is cut toward zero. The negative case guards that, as an arithmetic
  // right shift would give -813.
  EXPECT_EQ(BinValue(1000, 2), 812);
  EXPECT_EQ(BinValue(-1000, 2), -812);
  EXPECT_DOUBLE_EQ(BinningFactor(3), 0.5);
  // 768 / 208 = 3.7 rises to 4; 1280 / 208 = 6.2 to 7 and then to the even 8; an exact 64 stays.
  EXPECT_EQ(UnbinValueEven(3, 2), 4);
  EXPECT_EQ(UnbinValueEven(5, 2), 8);
  EXPECT_EQ(UnbinValueEven(52, 2), 64);
  EXPECT_EQ(UnbinValueEven(0x7FFFFFFF, 3), 0x7FFFFFFF);  // saturates
  int32_t values[4] = {256, 512, -256, 3};
  // The 3 is the binning mode and not a count, so the fourth value changes too: 3 x 128 / 256 =
  // 1.5 is cut to 1.
  BinValues(values, 3);
  EXPECT_EQ(values[0], 128);
  EXPECT_EQ(values[2], -128);
  EXPECT_EQ(values[3], 1);
}

TEST(ModelUtilities, ValueShiftPairsOnEachScale) {
  struct Case {
    int32_t shift, mantissa;
    int bits;
    int32_t expected;
  };
  // A shift equal to the bit depth leaves the mantissa alone, and a larger one halves it per step.
  // A smaller one fills the low bits: {10, 1} at 12 bits gives ((1 + 1) << 2) - 1 = 7. A mantissa
  // of zero or less gives 0 before any filling, and results stop at the largest code of the depth.
  for (const Case& c :
       {Case{5, 0, 12, 0}, Case{10, 1, 12, 7}, Case{12, 100, 12, 100}, Case{13, 100, 12, 50}, Case{14, 1000, 12, 250},
        Case{2, 5, 12, 4095}, Case{-40, 1, 12, 4095}, Case{15, 20000, 14, 10000}, Case{16, 40000, 16, 40000},
        Case{0, 1, 16, 65535}, Case{3, -7, 12, 0}})
    EXPECT_EQ(ValueShiftToBits({c.shift, c.mantissa}, c.bits), c.expected) << c.shift << " " << c.mantissa;
  // An exponent of 12 means no scaling. Fractions are cut toward zero, so -3.7 becomes -3, and
  // 4096 passes through unlimited for Exceeds12Bit to catch.
  const auto v = ExponentRecordTo12Bit({12.0, {1.0, 2.5, -3.7, 4095.0, 4096.0}});
  EXPECT_EQ(v, (std::array<int32_t, 5>{1, 2, -3, 4095, 4096}));
  EXPECT_FALSE(Exceeds12Bit(v[3]));
  EXPECT_TRUE(Exceeds12Bit(v[4]));
  // Exponent 0 scales by 2 to the 12th, so 1.0 becomes 4096 with no filling of low bits. NaN
  // becomes 0 and a value too large for 32 bits saturates.
  EXPECT_EQ(ExponentRecordTo12Bit({0.0, {1.0, NAN, 1e30, 0, 0}})[0], 4096);
  EXPECT_EQ(ExponentRecordTo12Bit({0.0, {1.0, NAN, 1e30, 0, 0}})[1], 0);
  EXPECT_EQ(ExponentRecordTo12Bit({0.0, {1.0, NAN, 1e30, 0, 0}})[2], 0x7FFFFFFF);
  for (auto [code, factor] : {std::pair{1, 1.0}, {2, 0.5}, {3, 0.25}, {4, 0.125}, {0, 1.0}, {5, 1.0}})
    EXPECT_DOUBLE_EQ(ScaleCodeFactor(code), factor) << code;
}

TEST(ModelUtilities, TripleTablesFollowTheModel) {
  // Each table's first value carries the table's number in its whole part.
  struct Case {
    CameraModelIndex index;
    int32_t variant;
    int table;
  };
  // The variant moves model 87 from table 4 to 5, but 99 with variant 1 still reads table 2, so
  // the variant counts for some models and not for others.
  for (const Case& c :
       {Case{50, 0, 1}, Case{25, 0, 1}, Case{91, 0, 2}, Case{90, 0, 2}, Case{100, 0, 3}, Case{103, 1, 3},
        Case{87, 0, 4}, Case{87, 1, 5}, Case{96, 1, 5}, Case{99, 1, 2}, Case{0, 1, 1}}) {
    EXPECT_EQ(static_cast<int>(GetModelTripleByKey(Id(c.index), 129, c.variant).first), c.table) << c.index;
  }
  const ModelTriple third = GetModelTripleByKey(Id(100), 136, 0);
  EXPECT_DOUBLE_EQ(third.first, 3.35);
  EXPECT_DOUBLE_EQ(third.third, 1.75);
  // A key outside 129..136 reads the table's first entry; null places are left out.
  const ModelTriple missing = GetModelTripleByKey(Id(50), 200, 0);
  const ModelTriple first = GetModelTripleByKey(Id(50), 129, 0);
  EXPECT_EQ(missing.first, first.first);
  EXPECT_EQ(missing.third, first.third);
  // Starts at -1 so that a call which failed to write its one non-null place would show.
  double second = -1;
  GetModelTripleByKey(Id(50), 131, 0, nullptr, &second, nullptr);
  EXPECT_DOUBLE_EQ(second, 0.7);
}

TEST(ModelUtilities, RecordPackersConvertAndLimit) {
  std::vector<ValueShiftPair> pairs = {{16, 5}, {10, 3}, {20, 4096}, {3, 0}};
  // Twelve pairs go in but the record holds ten, so the surplus must be dropped and the count
  // capped.
  pairs.resize(12, ValueShiftPair{16, 1});
  const ValueShiftRecord record = PackValueShiftRecord(pairs);
  EXPECT_EQ(record.count, 10u);
  EXPECT_EQ(record.values[0], 5);    // (5 + 1) << 0, less 1
  EXPECT_EQ(record.values[1], 255);  // (3 + 1) << 6, less 1
  EXPECT_EQ(record.values[2], 256);  // 4096 >> 4
  EXPECT_EQ(record.values[3], 0);
  EXPECT_EQ(PackValueShiftRecord(std::span(pairs).first(2)).values[2], 0);

  const uint16_t words[3] = {7, 8, 9};
  // Unlike ExponentRecordTo12Bit, the packer limits each level to 0..4095: 5000 becomes 4095 and
  // -3 becomes 0.
  const PackedLevelRecord packed = PackLevelRecord({12, {100, 5000, -3, 4095.9, 0}}, words);
  EXPECT_EQ(packed.levels, (std::array<uint16_t, 5>{100, 4095, 0, 4095, 0}));
  EXPECT_EQ(packed.words[2], 9);
  EXPECT_EQ(packed.words[3], 0);
  EXPECT_EQ(PackLevelRecord({13, {100, 0, 0, 0, 0}}, {}).levels[0], 50);
}

TEST(ModelUtilities, GainMovesTheFactorTowardOne) {
  struct Case {
    int32_t mode, level;
    bool flag;
    int32_t answer;  // 1024 / d, d worked by hand for f = 0.5
  };
  // Answers round to the nearest whole number: 1024 / 0.49 = 2089.8 gives 2090, while 1024 / 0.52
  // = 1969.2 gives 1969.
  for (const Case& c : {Case{1, 102, false, 2133},    // 0.48
                        Case{1, 101, true, 2090},     // 0.49
                        Case{0, 102, true, 2038},     // 0.5025
                        Case{0, 102, false, 1969},    // 0.52
                        Case{2, 50, false, 1988}}) {  // 0.515
    double value = 10;
    EXPECT_EQ(ScaleByGain(&value, 0.5, c.mode, c.level, c.flag), c.answer) << c.mode << " " << c.level;
    // The value takes the plain factor 0.5 in every row; mode, level and flag change just the
    // returned answer.
    EXPECT_DOUBLE_EQ(value, 5);
  }
  double value = 1;
  EXPECT_EQ(ScaleByGain(&value, 1.0, 0, 0, false), 1024);
}

TEST(ModelUtilities, ClippedRamp) {
  std::array<uint16_t, 256> table{};
  // Entry i is 2i - 10.4, rounded to nearest and held to 0..255: entry 100 is 189.6, so 190, and
  // entry 200 would be 389.6.
  FillClippedRamp256(table.data(), 2, -10.4, 0, 255);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[5], 0);    // -0.4
  EXPECT_EQ(table[10], 10);  // 9.6
  EXPECT_EQ(table[100], 190);
  EXPECT_EQ(table[200], 255);
}

TEST(ModelUtilities, StretchedCurvesReachTheWhitePlace) {
  std::vector<uint16_t> curve(1024);
  for (int i = 0; i < 1024; ++i) curve[i] = static_cast<uint16_t>(16 * i);
  // Prefilled with 7 so that the fourth output, which has no input curve, is seen to be zeroed and
  // not just left alone.
  std::vector<std::vector<uint16_t>> out(4, std::vector<uint16_t>(1024, 7));
  uint16_t* const outputs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  // White 12287 places the curve's end at 767 (12287 x 1023 / 16383); a 12-bit white of 3071 as well.
  // Curve 2 keeps its whole range: a white of 16383 places the end at 1023.
  const StretchCurvesInput in{{curve.data(), curve.data(), curve.data()}, {256, 256, 1023}, 12287};
  BuildStretchedCurves1024(in, outputs);
  EXPECT_EQ(out[0][256], 4096);
  EXPECT_EQ(out[0][1023], 767 * 16);
  // Entries 256 to 1023 (767 steps) are stretched over source places 256 to 767 (511 steps). The
  // place is fractional, so the curve is interpolated between its entries.
  EXPECT_EQ(out[0][768], 9554);  // 256 + 512 x 511 / 767 = 597.12, x 16
  EXPECT_EQ(out[2], curve);
  EXPECT_EQ(out[3], std::vector<uint16_t>(1024, 0));
  StretchCurvesInput twelveBit = in;
  twelveBit.whiteLevel = 3071;
  BuildStretchedCurves1024(twelveBit, outputs);
  EXPECT_EQ(out[1][1023], 767 * 16);
  twelveBit.whiteLevel = 100;  // a place below the threshold holds the curve's value there
  BuildStretchedCurves1024(twelveBit, outputs);
  // 100 x 1023 / 4095 puts the end near place 25, below the threshold of 256, so entry 900 holds
  // the curve at 256, which is 16 x 256.
  EXPECT_EQ(out[1][900], 4096);
}

TEST(ModelUtilities, IsoNoiseRampPeaksOnlyWhereAsked) {
  std::vector<uint16_t> table(100);
  const std::vector<uint16_t> flat(100, 128);
  // Each row breaks one condition: not enabled, disabled, ISO just below 12800, ISO just above
  // 409600, and a model whose traits give no ramp. The table must still be filled with 128.
  for (auto [enable, iso, index, disable] : {std::tuple{false, 12800u, 100, false},
                                             {true, 12800u, 100, true},
                                             {true, 12799u, 100, false},
                                             {true, 409601u, 100, false},
                                             {true, 51200u, 50, false}}) {
    BuildIsoNoiseRamp(table.data(), 100, enable, iso, CameraTraitsOfIndex(index).isoNoiseRamp, disable);
    EXPECT_EQ(table, flat) << iso << " " << index;
  }
  // Model 100 at ISO 409600: 164 over the first 5 entries, steps of (136 - 164) / 5 = -5 to entry 10.
  BuildIsoNoiseRamp(table.data(), 100, true, 409600, CameraTraitsOfIndex(100).isoNoiseRamp, false);
  // The step of -5.6 is cut to -5, so entry 9 is at 144. Entry 10 is set to 136 outright, and that
  // last drop of 8 takes up the remainder.
  EXPECT_EQ(std::vector<uint16_t>(table.begin(), table.begin() + 11),
            (std::vector<uint16_t>{164, 164, 164, 164, 164, 164, 159, 154, 149, 144, 136}));
  EXPECT_EQ(table[99], 136);
  // Model 91 at ISO 12800: 145 to entry 4, steps of (130 - 145) / 4 = -3 to entry 8.
  BuildIsoNoiseRamp(table.data(), 100, true, 12800, CameraTraitsOfIndex(91).isoNoiseRamp, false);
  EXPECT_EQ(std::vector<uint16_t>(table.begin(), table.begin() + 9),
            (std::vector<uint16_t>{145, 145, 145, 145, 145, 142, 139, 136, 130}));
  for (uint16_t v : table) {
    EXPECT_GE(v, 128);
    EXPECT_LE(v, 164);
  }
}

TEST(Rotation, BoundsPointsAndTheLargestCrop) {
  const SizeD turned = GetRotatedBoundsSize(100.0, 50.0, 30.0);
  EXPECT_NEAR(turned.width, 100 * std::sqrt(3.0) / 2 + 25, 1e-6);
  EXPECT_NEAR(turned.height, 50 + 25 * std::sqrt(3.0), 1e-6);
  const Size32 rounded = GetRotatedBoundsSize(100, 50, 30.0);
  // Whole-number arguments pick the overload that rounds to nearest: 111.6 gives 112 and 93.3
  // gives 93.
  EXPECT_EQ(rounded.width, 112);
  EXPECT_EQ(rounded.height, 93);

  // The point lies at (10, 0) from the centre and a quarter turn takes it to (0, 10), which fixes
  // the direction of positive angles as x toward y.
  const PointD p = RotatePointAboutCentre({12, 5}, {2, 5}, 90.0);
  EXPECT_NEAR(p.x, 2, 1e-6);
  EXPECT_NEAR(p.y, 15, 1e-6);
  const Rect32 same = RotateRectBounds({3, 4, 10, 20}, {0, 0}, 0.0);
  EXPECT_EQ(same.x, 3);
  EXPECT_EQ(same.width, 10);
  EXPECT_EQ(same.height, 20);
  // A 10 x 10 square turned by 45 degrees about its centre reaches 5 sqrt 2 from it.
  const Rect32 diamond = RotateRectBounds({0, 0, 10, 10}, {5, 5}, 45.0);
  // Edges round outward so the box still covers the shape: 5 - 7.07 = -2.07 goes to -3 and 12.07
  // to 13, hence a width of 16.
  EXPECT_EQ(diamond.x, -3);
  EXPECT_EQ(diamond.y, -3);
  EXPECT_EQ(diamond.width, 16);
  EXPECT_EQ(diamond.height, 16);

  // 400 x 300 turned by 30 degrees: a 4:3 box of half height b fits while b (4/3 cos + sin) <= 200 and
  // b (4/3 sin + cos) <= 150; the second binds at b = 97.87.
  const Rect32 crop = ComputeRotatedCropRect(400, 300, 30.0, 4.0 / 3.0);
  // Twice b gives 260.98 x 195.74, cut to whole pixels so the crop stays inside the turned image.
  // Centring gives x = (400 - 260) / 2 = 70 and y = 52.5, cut to 52.
  EXPECT_EQ(crop.width, 260);
  EXPECT_EQ(crop.height, 195);
  EXPECT_EQ(crop.x, 70);
  EXPECT_EQ(crop.y, 52);
  const Rect32 unturned = ComputeRotatedCropRect(400, 300, 0.0, 4.0 / 3.0);
  EXPECT_EQ(unturned.width, 400);
  EXPECT_EQ(unturned.height, 300);
  const Rect32 tiny = ComputeRotatedCropRect(10, 10, 45.0, 1.0);
  // The fit alone gives b = 5 / 1.414 = 3.54, a box 7.07 wide, yet 8 is expected, so a crop this
  // small is not simply cut down like the one above.
  EXPECT_EQ(tiny.width, 8);
  EXPECT_EQ(tiny.height, 8);
}

}  // namespace
}  // namespace xel
