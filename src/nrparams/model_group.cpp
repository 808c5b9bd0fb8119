#include "nrparams/model_group.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace xel::nrparams {
namespace {

using G = ModelGroup;

// Group of model indices 0..104; index 100, 102 and 103 are group 28, resolved by the group selector.
constexpr std::array<G, 105> kGroupOfIndex = [] {
  std::array<G, 105> t{};
  for (auto& g : t) g = G::k29;
  auto put = [&](G g, std::initializer_list<int> indices) {
    for (int i : indices) t[i] = g;
  };
  put(G::k1, {3, 4, 5, 6, 8, 9, 10});
  put(G::k2, {44, 47, 49});
  put(G::k3, {55, 56});
  put(G::k4, {43, 59});
  put(G::k5, {64});
  put(G::k6, {61});
  put(G::k7, {72});
  put(G::k8, {62, 65});
  put(G::k9, {70, 71});
  put(G::k10, {94, 96});
  put(G::k11, {24});
  put(G::k12, {29});
  put(G::k13, {23});
  put(G::k14, {42, 50});
  put(G::k15, {30});
  put(G::k16, {41});
  put(G::k17, {1, 2, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 26, 33, 34, 38, 39});
  put(G::k18, {63});
  put(G::k19, {51});
  put(G::k20, {54});
  put(G::k21, {52, 53});
  put(G::k22, {75});
  put(G::k23, {45, 46, 57, 60, 74, 88});
  put(G::k24, {66, 67, 89});
  put(G::k25, {77, 83, 91, 93});
  put(G::k26, {73, 90, 92, 95, 97, 98, 99, 101, 104});
  put(G::k27, {68, 69});
  put(G::k28A, {100, 102, 103});
  return t;
}();

}  // namespace

ModelGroup GroupOfModel(int32_t modelIndex, uint32_t groupSelector) {
  if (modelIndex < 1 || modelIndex > 104) return G::k29;
  const G g = kGroupOfIndex[static_cast<size_t>(modelIndex)];
  if (g == G::k28A) return groupSelector != 0 ? G::k28A : G::k28B;
  return g;
}

bool HasTwoSets(ModelGroup group) {
  switch (group) {
    case G::k1:
    case G::k2:
    case G::k3:
    case G::k4:
    case G::k6:
    case G::k8:
    case G::k9:
    case G::k29:
      return false;
    default:
      return true;
  }
}

TableId StoredTable(ModelGroup group, TableSet set) {
  if (!HasTwoSets(group)) return {group, TableSet::kPrimary};
  if (group == G::k28B) return {G::k22, set};
  if (group == G::k28A && set == TableSet::kAlternate) return {G::k25, set};
  return {group, set};
}

TableId resolve(int32_t modelIndex, uint32_t groupSelector, uint32_t setSelector) {
  return StoredTable(GroupOfModel(modelIndex, groupSelector),
                     setSelector != 0 ? TableSet::kAlternate : TableSet::kPrimary);
}

}  // namespace xel::nrparams
