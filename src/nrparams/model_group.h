// Camera models share their noise-reduction tables by group. Every parameter family (chroma and the
// three luminance families) maps a model index to its group the same way and then picks one of the
// group's two table sets by the caller's set selector; resolve() does both and names the table that
// the family reads. Group 28 has two members, chosen by the caller's group selector; one of them reads
// group 22's tables and the other shares its alternate set with group 25.
#pragma once

#include <cstdint>

#include "core/camera_traits.h"

namespace xel::nrparams {

// Table groups in the order of the built-in tables; k28A and k28B are the two members of group 28.
enum class ModelGroup : uint8_t {
  k1 = 1,
  k2,
  k3,
  k4,
  k5,
  k6,
  k7,
  k8,
  k9,
  k10,
  k11,
  k12,
  k13,
  k14,
  k15,
  k16,
  k17,
  k18,
  k19,
  k20,
  k21,
  k22,
  k23,
  k24,
  k25,
  k26,
  k27,
  k28A,
  k28B,
  k29,
};
inline constexpr int kModelGroupCount = 30;  // one past k29
constexpr int Number(ModelGroup g) { return static_cast<int>(g); }

// A set selector of 0 reads the primary set, any other value the alternate set.
enum class TableSet : uint8_t { kPrimary, kAlternate };

// The stored table a request reads: the group that owns it and the set.
struct TableId {
  ModelGroup group;
  TableSet set;
  friend constexpr bool operator==(TableId, TableId) = default;
};

// The group of a model index; 0, negative indices, indices above 104 and indices no group lists go to
// the default group 29. For model group 28 a non-zero group selector picks k28A, zero k28B.
ModelGroup GroupOfModel(int32_t modelIndex, uint32_t groupSelector);

// True for the groups that hold two table sets.
bool HasTwoSets(ModelGroup group);

// The table that a request reads, for every family.
TableId resolve(int32_t modelIndex, uint32_t groupSelector, uint32_t setSelector);

// The same from a group and set (the table a group's member reads).
TableId StoredTable(ModelGroup group, TableSet set);

// What the camera of a model index does differently with its tables: its row of the camera traits. The
// index keys the tables, so the row is looked up by the same index; a negative one reads as an unknown
// camera.
inline const ParameterTableTraits& TableTraitsOf(int32_t modelIndex) {
  return CameraTraitsOfSignedIndex(modelIndex).parameterTables;
}

}  // namespace xel::nrparams
