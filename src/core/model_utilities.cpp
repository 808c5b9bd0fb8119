/*
 * Sorts camera models into groups by index and turns sliders, levels, gains and curves into the
 * integers and tables that go with them. The model questions turn an id into its index and look it
 * up in short lists, while the conversions work on plain numbers, with binning built on one scale
 * in 256ths. The record packers chain the smaller conversions and then narrow the results to 16
 * bits. The only shared data is a constant set of triple tables, so calls need no particular
 * order. Table builders write into memory the caller provides at full length.
 */
#include "core/model_utilities.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/fixed_point.h"
#include "core/numbers.h"

namespace xel {
namespace {

bool IndexIn(CameraModelIndex index, std::initializer_list<CameraModelIndex> indexes) {
  return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
}

}  // namespace

// Mode 1 keeps the id. In the other modes two lists that share no index send a model to 77 or to
// 73, so 103 becomes 77 and 104 becomes 73; an unlisted model keeps its id.
CameraModelId GetSubstituteModelId(int32_t mode, CameraModelId id) {
  if (mode == 1) return id;
  const CameraModelIndex index = GetCameraModelIndex(id);
  if (IndexIn(index, {91, 93, 100, 102, 103})) return GetCameraModelId(77);
  if (IndexIn(index, {90, 92, 94, 95, 96, 97, 98, 99, 101, 104})) return GetCameraModelId(73);
  return id;
}

// The three lists share no index, so the order of the tests does not matter; an index added to two
// of them would take the class of the earlier one. Unlisted models get 4, and 3 is not used.
int32_t ModelIndexClass(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  if (IndexIn(index, {14, 39, 41, 42, 50, 83})) return 2;
  if (IndexIn(index, {45, 46, 51, 52, 53, 54, 57, 58, 63, 66, 67, 68, 69, 75, 77, 89})) return 1;
  if (IndexIn(index, {81, 82, 84, 91, 100, 102, 103})) return 0;
  return 4;
}

bool IsModelIndexAtLeast(CameraModelId a, CameraModelId b) { return GetCameraModelIndex(a) >= GetCameraModelIndex(b); }
bool IsDvNrModelIndex(CameraModelIndex index) { return IsDvNrModel(GetCameraModelId(index)); }
bool IsModelIndexFrom102(CameraModelId id) { return GetCameraModelIndex(id) >= 102; }

// Index 30 is the gap: 29 passes, 30 does not, 31 does.
bool IsModelIndex29OrFrom31(CameraModelId id) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  return index == 29 || index >= 31;
}

bool IsModelInList(CameraModelId id, ModelList list) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  switch (list) {
    case ModelList::k77_91_93_94_96To98_102_103:
      return IndexIn(index, {77, 91, 93, 94, 96, 97, 98, 102, 103});
    case ModelList::k77_91_100_102_103:
      return IndexIn(index, {77, 91, 100, 102, 103});
    case ModelList::k100_102_103:
      return IndexIn(index, {100, 102, 103});
    case ModelList::k45_46_52_53_57_64_72:
      return IndexIn(index, {45, 46, 52, 53, 57, 64, 72});
    case ModelList::k41_42_50_51:
      return IndexIn(index, {41, 42, 50, 51});
    case ModelList::kFamilyA77To80_83_85To87_From90:
      return IsModelFamilyA(id) &&
             ((index >= 77 && index <= 80) || index == 83 || (index >= 85 && index <= 87) || index >= 90);
  }
  return false;
}

bool IsDvNrModelInMode7(CameraModelId id, uint32_t iso, int32_t mode, int32_t flag) {
  return IsModelInList(id, ModelList::k100_102_103) && iso < 819200 && mode == 7 && flag != 1;
}

// Writes *out in every case and returns whether the mapping applied. With floor 20, a value of 50
// becomes 50 for settings before 6.1 (60 / 100 * 50 + 20) and 60 from then on (80 / 100 * 50 +
// 20). The newer mapping runs at a quarter of the slope outside 0 to 100, so 120 gives 105 and -20
// gives 15, and its pieces meet at 0 and at 100.
bool MapSliderAboveFloorEx(CameraModelId id, double value, uint32_t floor, double* out, double settingsVersion,
                           uint16_t flag) {
  const bool mapped = IsSliderFloorModel(id) || flag == 1;
  if (!mapped) {
    *out = value;
  } else if (settingsVersion < 6.1) {
    *out = (80.0 - floor) / 100.0 * value + floor;
  } else if (value > 100.0) {
    *out = (value - 100.0) * 5.0 / 20.0 + 100.0;
  } else if (value >= 0.0) {
    *out = (100.0 - floor) / 100.0 * value + floor;
  } else {
    *out = value * 5.0 / 20.0 + floor;
  }
  return mapped;
}

int32_t BinningScale256(int32_t mode) { return mode == 2 ? 208 : mode == 3 ? 128 : 256; }

// The product is taken in 64 bits because value * 256 can pass 32. The division cuts toward zero:
// -5 in mode 3 gives -2.
int32_t BinValue(int32_t value, int32_t mode) {
  return static_cast<int32_t>(int64_t{value} * BinningScale256(mode) / 256);
}

// Undoes the binning scale, rounding up to an even number. In mode 2, 101 gives 25856 / 208 = 124
// with a remainder, so 125, then 126. An odd value is raised to even in the unscaled modes too.
int32_t UnbinValueEven(int32_t value, int32_t mode) {
  const int64_t scale = BinningScale256(mode);
  const int64_t scaled = int64_t{value} * 256;
  // The ceiling of the quotient, for either sign, then up to the next even number.
  int64_t q = scaled / scale + (scaled % scale > 0 ? 1 : 0);
  // The remainder of a negative odd number is -1, hence the test against 0 rather than 1.
  if (q % 2 != 0) ++q;
  // Mode 3 doubles the value, which can leave the 32-bit range.
  return Saturate<int32_t>(q);
}

double BinningFactor(int32_t mode) { return BinningScale256(mode) / 256.0; }

void BinValues(std::span<int32_t> values, int32_t mode) {
  for (int32_t& v : values) v = BinValue(v, mode);
}

// Brings a mantissa whose full scale is 2^shift to a scale of `bits` bits, held within 0 to 2^bits
// - 1. Zero returns early because the widening below would turn it into a run of ones.
int32_t ValueShiftToBits(ValueShiftPair pair, int bits) {
  if (pair.mantissa == 0) return 0;
  const int64_t top = (int64_t{1} << bits) - 1;
  int64_t v;
  if (pair.shift < bits + 1) {
    // Past 31 places every positive mantissa lies above the scale already.
    const int64_t places = std::min<int64_t>(int64_t{bits} - pair.shift, 31);
    // Fills the new low bits with ones, so that full scale stays full scale: 1023 at shift 10
    // becomes (1024 << 6) - 1 = 65535 on 16 bits.
    v = ((int64_t{pair.mantissa} + 1) << places) - 1;
  } else {
    v = ShiftRight(pair.mantissa, WrapSub(pair.shift, bits));
  }
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, top));
}

// With exponent 14, a value of 8192 gives 2048. Full scale itself gives 4096, one past 12 bits,
// and is not clamped here; PackLevelRecord does that.
std::array<int32_t, 5> ExponentRecordTo12Bit(const ExponentRecord& record) {
  std::array<int32_t, 5> out{};
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = TruncateToInt32(record.value[i] * 4096.0 / std::exp2(record.exponent));
  return out;
}

double ScaleCodeFactor(int32_t code) {
  switch (code) {
    case 2:
      return 0.5;
    case 3:
      return 0.25;
    case 4:
      return 0.125;
    default:
      return 1.0;
  }
}

namespace {

struct KeyedTriple {
  int32_t key;
  ModelTriple values;
};
using TripleTable = std::array<KeyedTriple, 8>;

// Table t holds {t + 0.05 j, 0.5 t + 0.1 j, 0.25 j} for keys 129 + j: our values, chosen so that every
// table and every key reads differently.
constexpr TripleTable MakeTripleTable(int t) {
  TripleTable table{};
  for (int j = 0; j < 8; ++j) table[j] = {129 + j, {t + 0.05 * j, 0.5 * t + 0.1 * j, 0.25 * j}};
  return table;
}
// Entry i holds MakeTripleTable(i + 1), so the indexes used below are one less than t.
constexpr std::array<TripleTable, 5> kTripleTables{MakeTripleTable(1), MakeTripleTable(2), MakeTripleTable(3),
                                                   MakeTripleTable(4), MakeTripleTable(5)};

// The order of the tests decides: a model that passes the first takes its table whatever its
// family, and `variant` counts only for models from 87 on that pass neither of the first two.
const TripleTable& TripleTableOf(CameraModelId id, int32_t variant) {
  const CameraModelIndex index = GetCameraModelIndex(id);
  if (IsDvNrModel(id)) return kTripleTables[2];
  if (IsModelFamilyAOrListed(id)) return kTripleTables[index >= 90 ? 1 : 0];
  if (index >= 87) return kTripleTables[variant == 1 ? 4 : 3];
  return kTripleTables[0];
}

}  // namespace

// A key outside 129 to 136 gets the row of 129. In the table of t = 3, key 131 reads {3.1, 1.7,
// 0.5}.
ModelTriple GetModelTripleByKey(CameraModelId id, int32_t key, int32_t variant) {
  const TripleTable& table = TripleTableOf(id, variant);
  for (const KeyedTriple& entry : table)
    if (entry.key == key) return entry.values;
  return table[0].values;
}

// A null output is skipped, so a caller can ask for part of the triple.
void GetModelTripleByKey(CameraModelId id, int32_t key, int32_t variant, double* first, double* second, double* third) {
  const ModelTriple t = GetModelTripleByKey(id, key, variant);
  if (first != nullptr) *first = t.first;
  if (second != nullptr) *second = t.second;
  if (third != nullptr) *third = t.third;
}

// Pairs beyond the record's room are dropped, and unused places stay 0. The 16-bit scale makes the
// narrowing lossless.
ValueShiftRecord PackValueShiftRecord(std::span<const ValueShiftPair> pairs) {
  ValueShiftRecord record{};
  record.count = static_cast<uint32_t>(std::min<size_t>(pairs.size(), record.values.size()));
  for (uint32_t i = 0; i < record.count; ++i) record.values[i] = static_cast<uint16_t>(ValueShiftToBits(pairs[i], 16));
  return record;
}

PackedLevelRecord PackLevelRecord(const ExponentRecord& record, std::span<const uint16_t> words) {
  PackedLevelRecord packed{};
  const std::array<int32_t, 5> levels = ExponentRecordTo12Bit(record);
  // Clamped before the cast, since a negative level would wrap to a large one.
  for (size_t i = 0; i < levels.size(); ++i) packed.levels[i] = static_cast<uint16_t>(std::clamp(levels[i], 0, 4095));
  std::copy_n(words.begin(), std::min(words.size(), packed.words.size()), packed.words.begin());
  return packed;
}

// Multiplies *value by f and returns a reciprocal gain in 1024ths, taken after f is moved a little
// toward a small constant. With f = 2, mode 1 and level 200 the divisor is 2.04 and the result
// 502; f = 1 gives 1024 whatever the mode. Mode 1 takes precedence over `flag`.
int32_t ScaleByGain(double* value, double f, int32_t mode, int32_t level, bool flag) {
  *value *= f;
  double toward;
  if (mode == 1)
    toward = level > 101 ? -0.04 : -0.02;
  else if (flag)
    toward = 0.005;
  else
    toward = level > 101 ? 0.04 : 0.03;
  return TruncateToInt32(std::round(1024.0 / (f + toward * (1 - f))));
}

// `lo` must not exceed `hi`, as std::clamp requires.
void FillClippedRamp256(uint16_t* table, double gain, double offset, int32_t lo, int32_t hi) {
  for (int i = 0; i < 256; ++i)
    table[i] = static_cast<uint16_t>(std::clamp(TruncateToInt32(std::round(gain * i + offset)), lo, hi));
}

void BuildStretchedCurves1024(const StretchCurvesInput& in, uint16_t* const (&out)[4]) {
  constexpr int kLast = 1023;
  // Clears all four outputs before a curve is read, so they must not overlap the input curves. The
  // fourth is not written again and stays 0.
  for (uint16_t* o : out) std::fill_n(o, kLast + 1, uint16_t{0});
  const int64_t white = std::max(in.whiteLevel, 0);
  // A white level of 4095 or more is placed on a scale ending at 16383, a lower one on a scale
  // ending at 4095: 8191 lands at 511.
  const int64_t whitePlace = white >= 4095 ? white * kLast / 16383 : white * kLast / 4095;
  for (int c = 0; c < 3; ++c) {
    const uint16_t* curve = in.curve[c];
    const int t = std::clamp(in.threshold[c], 0, kLast);
    // A white place below the threshold is raised to it, which makes the curve flat from there on.
    const double e = static_cast<double>(std::clamp<int64_t>(whitePlace, t, kLast));
    for (int i = 0; i <= kLast; ++i) {
      if (i <= t || t == kLast) {
        out[c][i] = curve[i];
        continue;
      }
      // Squeezes the places after t into t to e. With t = 523 and e = 773, place 723 reads the
      // curve at 623 and the last place reads it at 773.
      const double p = t + (i - t) * (e - t) / (kLast - t);
      const int i0 = static_cast<int>(p);
      // When e is the last place, p reaches it too, and i0 + 1 would lie outside the curve.
      const int i1 = std::min(i0 + 1, kLast);
      const double v = curve[i0] + (curve[i1] - curve[i0]) * (p - i0);
      out[c][i] = static_cast<uint16_t>(std::lround(v));
    }
  }
}

void BuildIsoNoiseRamp(uint16_t* table, int32_t n, bool enable, uint32_t iso, IsoNoiseRamp ramp, bool disable) {
  // Written first, so that each early return below leaves a flat table of 128.
  std::fill_n(table, std::max(n, 0), uint16_t{128});
  if (!enable || disable || iso < 12800 || iso > 409600 || ramp == IsoNoiseRamp::kNone) return;
  struct Shape {
    int32_t peakEnd, fallEnd;  // n / these
    uint16_t floor;
  };
  const Shape shape = ramp == IsoNoiseRamp::kWide     ? Shape{20, 10, 136}
                      : ramp == IsoNoiseRamp::kMiddle ? Shape{22, 12, 130}
                                                      : Shape{25, 13, 128};
  // Each bound belongs to the step above it: ISO 25600 takes 150, and 204800 up to 409600 takes
  // 164.
  const uint32_t peak = iso < 25600 ? 145 : iso < 51200 ? 150 : iso < 102400 ? 155 : iso < 204800 ? 160 : 164;
  FillRamp16(table, n, peak, n / shape.peakEnd, shape.floor, n / shape.fallEnd);
}

}  // namespace xel
