#include "core/model_utilities.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/fixed_point.h"

namespace xel {
namespace {

bool IndexIn(CameraModelIndex index, std::initializer_list<CameraModelIndex> indexes) {
  return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
}

}  // namespace

CameraModelId GetSubstituteModelId(int32_t mode, CameraModelId id) {
  if (mode == 1) return id;
  const CameraModelIndex index = GetCameraModelIndex(id);
  if (IndexIn(index, {91, 93, 100, 102, 103})) return GetCameraModelId(77);
  if (IndexIn(index, {90, 92, 94, 95, 96, 97, 98, 99, 101, 104})) return GetCameraModelId(73);
  return id;
}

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

int32_t BinValue(int32_t value, int32_t mode) {
  return static_cast<int32_t>(int64_t{value} * BinningScale256(mode) / 256);
}

int32_t UnbinValueEven(int32_t value, int32_t mode) {
  const int64_t scale = BinningScale256(mode);
  const int64_t scaled = int64_t{value} * 256;
  // The ceiling of the quotient, for either sign, then up to the next even number.
  int64_t q = scaled / scale + (scaled % scale > 0 ? 1 : 0);
  if (q % 2 != 0) ++q;
  return Saturate<int32_t>(q);
}

double BinningFactor(int32_t mode) { return BinningScale256(mode) / 256.0; }

void BinValues(std::span<int32_t> values, int32_t mode) {
  for (int32_t& v : values) v = BinValue(v, mode);
}

int32_t ValueShiftToBits(ValueShiftPair pair, int bits) {
  if (pair.mantissa == 0) return 0;
  const int64_t top = (int64_t{1} << bits) - 1;
  int64_t v;
  if (pair.shift < bits + 1) {
    // Past 31 places every positive mantissa lies above the scale already.
    const int64_t places = std::min<int64_t>(int64_t{bits} - pair.shift, 31);
    v = ((int64_t{pair.mantissa} + 1) << places) - 1;
  } else {
    v = ShiftRight(pair.mantissa, WrapSub(pair.shift, bits));
  }
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, top));
}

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

}  // namespace xel
