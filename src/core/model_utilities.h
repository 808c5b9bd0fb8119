// Per-camera helpers beside the model predicates that no road of the library takes: the substitute
// models, further model tests, the sensor binning scales, value-shift pairs on 12-, 14- and 16-bit
// scales, and a few constants of the same family.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/camera_model.h"
#include "core/camera_traits.h"

namespace xel {

// Mode 1 keeps the id; otherwise the models of plug-ins W and D answer to one of two older models
// (those of index 91, 93, 100, 102 and 103 to model 77, those of 90, 92, 94 to 99, 101 and 104 to model
// 73), and every other id stays.
CameraModelId GetSubstituteModelId(int32_t mode, CameraModelId id);

// The class of a model: 2, 1 or 0 for three lists of models, 4 for every other model.
int32_t ModelIndexClass(CameraModelId id);

bool IsModelIndexAtLeast(CameraModelId a, CameraModelId b);  // the index of a is at least that of b
bool IsDvNrModelIndex(CameraModelIndex index);               // IsDvNrModel of the id of the index
bool IsModelIndexFrom102(CameraModelId id);
bool IsModelIndex29OrFrom31(CameraModelId id);

// Further lists of models, by the indexes they hold.
enum class ModelList {
  k77_91_93_94_96To98_102_103,
  k77_91_100_102_103,
  k100_102_103,
  k45_46_52_53_57_64_72,
  k41_42_50_51,
  kFamilyA77To80_83_85To87_From90,  // models of family A only
};
bool IsModelInList(CameraModelId id, ModelList list);

// Models 100, 102 and 103 below ISO 819200, when the mode is 7 and the flag is not 1.
bool IsDvNrModelInMode7(CameraModelId id, uint32_t iso, int32_t mode, int32_t flag);

// The slider mapping of the floor models, extended: with flag 1 it applies to every model, and from
// settings version 6.1 on a value above 100 maps to (v - 100) x 5 / 20 + 100 and a negative one to
// v x 5 / 20 + floor. True when the value was mapped.
bool MapSliderAboveFloorEx(CameraModelId id, double value, uint32_t floor, double* out, double settingsVersion,
                           uint16_t flag);

// Sensor binning: mode 2 reads 208/256 of the full scale, mode 3 half of it, any other mode all of it.
int32_t BinningScale256(int32_t mode);
int32_t BinValue(int32_t value, int32_t mode);            // value x scale / 256, truncated
int32_t UnbinValueEven(int32_t value, int32_t mode);      // value x 256 / scale, rounded up to an even number
double BinningFactor(int32_t mode);                       // scale / 256
void BinValues(std::span<int32_t> values, int32_t mode);  // each value x scale / 256, in place

// A value with its shift: 0 for a mantissa of 0, else ((m + 1) << (bits - s)) - 1 when s <= bits and
// m >> (s - bits) above, limited to 0 .. 2^bits - 1; bits is 12, 14 or 16.
struct ValueShiftPair {
  int32_t shift;
  int32_t mantissa;
};
int32_t ValueShiftToBits(ValueShiftPair pair, int bits);

// A record of doubles {exponent e; five values} on the 12-bit scale: each value x 2^12 / 2^e, truncated
// (saturating, NaN as 0). Such a value above 4095 does not fit the scale.
struct ExponentRecord {
  double exponent;
  double value[5];
};
std::array<int32_t, 5> ExponentRecordTo12Bit(const ExponentRecord& record);
constexpr bool Exceeds12Bit(int32_t value) { return value > 4095; }

// The six doubles a sensor level record holds when none is given.
inline constexpr std::array<double, 6> kDefaultSensorLevelValues{14.0, 0.0, 16383.0, 1200.0, 0.0, 16383.0};

// Scale codes 1 to 4: 1, 1/2, 1/4, 1/8; any other code 1.
double ScaleCodeFactor(int32_t code);

// Three per-model values by a key of 129..136. The table follows the model: the first for the models of
// family A or the listed ones below index 90 (and for every other model below 87), a second for those at
// 90 and above, a third for the models of plug-in D, and for the rest from index 87 on a fourth, or a
// fifth when variant is 1. A key the table lacks reads its first entry. The values themselves are ours:
// each table is a gentle rise over its keys, a distinct base per table. Null pointers are skipped.
struct ModelTriple {
  double first, second, third;
};
ModelTriple GetModelTripleByKey(CameraModelId id, int32_t key, int32_t variant);
void GetModelTripleByKey(CameraModelId id, int32_t key, int32_t variant, double* first, double* second, double* third);

// A parameter record of up to ten value-shift pairs on the 16-bit scale: the count taken, then the
// values in order, unused places 0. (The layout is ours.)
struct ValueShiftRecord {
  uint32_t count;
  std::array<uint16_t, 10> values;
};
ValueShiftRecord PackValueShiftRecord(std::span<const ValueShiftPair> pairs);

// A level record: the five values of a double record on the 12-bit scale, limited to 0..4095, followed
// by a block of up to 16 16-bit words (unused places 0). (The layout is ours.)
struct PackedLevelRecord {
  std::array<uint16_t, 5> levels;
  std::array<uint16_t, 16> words;
};
PackedLevelRecord PackLevelRecord(const ExponentRecord& record, std::span<const uint16_t> words);

// Scales *value by f and answers 1024 / d to the nearest integer, where d is f plus a small multiple of
// (1 - f): in mode 1, f - 0.04 (1 - f) above level 101 and f - 0.02 (1 - f) at or below it; in any other
// mode f + 0.005 (1 - f) with the flag set, else f + 0.04 (1 - f) above level 101 and f + 0.03 (1 - f) at
// or below it. Which mode, level side and flag take which term is our choice; nothing calls this. The
// quotient saturates as every double-to-integer conversion here does (NaN gives 0).
int32_t ScaleByGain(double* value, double f, int32_t mode, int32_t level, bool flag);

// table[i] = gain x i + offset to the nearest integer, limited to lo..hi, for i = 0..255 (the rounding is
// our choice).
void FillClippedRamp256(uint16_t* table, double gain, double offset, int32_t lo, int32_t hi);

// Three 1024-entry curves stretched toward the white level: out[c][i] is curve c read at p(i), where p is
// the identity up to the curve's threshold t (0..1023) and from there a straight line reaching the
// white's place e at entry 1023; e is white x 1023 / 16383 for a white of 4095 or more and white x 1023 /
// 4095 below (a 12-bit white), kept in t..1023. The curve is read between its entries linearly, to the
// nearest integer. The fourth output is left zero. The breakpoints and the reading are our choice.
struct StretchCurvesInput {
  const uint16_t* curve[3];
  int32_t threshold[3];
  int32_t whiteLevel;
};
void BuildStretchedCurves1024(const StretchCurvesInput& in, uint16_t* const (&out)[4]);

// n entries of 128; when enabled and not disabled, a camera with a ramp (the models of plug-ins W and D,
// and model 77) at ISO 12800 to 409600 gets a flat peak over the first n/25, n/22 or n/20 entries (the
// narrow, middle or wide ramp) that falls linearly to a floor of 128, 130 or 136 at entry n/13, n/12 or
// n/10, which holds to the end. The pairs are ours: the peak rises with the ISO speed from 145 to 164,
// plug-in D's models take the widest ramp and the highest floor.
void BuildIsoNoiseRamp(uint16_t* table, int32_t n, bool enable, uint32_t iso, IsoNoiseRamp ramp, bool disable);

}  // namespace xel
