// Values an integrator replaces before shipping. Everything here stands in for a number that belongs to
// the camera maker or to a product, not to the library's arithmetic; nothing else in the source holds
// such a number.
//
// Camera model ids. The maker's codes are not part of this library. Until they are filled in, each model
// number stands for its own id: models of family A answer to 0x80000000 | index, except models 3 and 4,
// whose maker codes lack the top bit, and they and the models of family B answer to their plain index.
// Model 6 has no id.
#pragma once

#include <array>
#include <cstdint>

namespace xel {

struct ModelIdIndexEntry {
  uint32_t id;
  uint32_t index;
};

namespace placeholder {

constexpr bool IsFamilyAIndex(uint32_t i) {
  constexpr uint32_t kFamilyB[] = {25, 27, 31, 32, 35, 36, 37, 43, 44, 47, 48, 49, 55, 56, 59, 61, 62,
                                   64, 65, 70, 71, 72, 76, 78, 79, 80, 86, 87, 90, 92, 94, 96, 98, 99};
  for (uint32_t b : kFamilyB)
    if (b == i) return false;
  return true;
}

constexpr std::array<ModelIdIndexEntry, 103> MakeModelIdIndexTable() {
  std::array<ModelIdIndexEntry, 103> table{};
  size_t n = 0;
  for (uint32_t index = 1; index <= 104; ++index) {
    if (index == 6) continue;
    const bool topBit = IsFamilyAIndex(index) && index != 3 && index != 4;
    table[n++] = {topBit ? (0x80000000u | index) : index, index};
  }
  return table;
}

}  // namespace placeholder

inline constexpr std::array<ModelIdIndexEntry, 103> kModelIdIndexTable = placeholder::MakeModelIdIndexTable();

}  // namespace xel

namespace xel {

// Dual-pixel defect-line offsets: the sensors of these models list their defective lines this many rows
// from the frame's top. The placeholder ids are those of models 102 and 104 above.
struct DefectLineOffsetEntry {
  uint32_t modelId;
  uint16_t rowOffset;
};

inline constexpr DefectLineOffsetEntry kDualPixelDefectLineOffsets[] = {
    {0x80000000u | 102, 1040},
    {0x80000000u | 104, 848},
};

}  // namespace xel

namespace xel {

// Face relighting: the one camera whose sensor frame and level scales differ from all others. The
// placeholder is the id of model 103 above.
inline constexpr uint32_t kRelightVariantBModelId = kModelIdIndexTable[101].id;
static_assert(kModelIdIndexTable[101].index == 103);

}  // namespace xel
