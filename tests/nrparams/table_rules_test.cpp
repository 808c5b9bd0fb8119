// Rules the built-in tables are tuned to, checked over every step of every table they cover rather than
// at sample cells: which gains follow the step, where two tables or two sets agree and where they part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nrparams/luma_params.h"
#include "nrparams/luma_tables_coarse.h"
#include "nrparams/luma_tables_full.h"
#include "nrparams/luma_tables_mid.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {
namespace {

using G = ModelGroup;

std::string Name(TableId t) {
  return "group " + std::to_string(Number(t.group)) + (t.set == TableSet::kAlternate ? " alternate" : " primary");
}

// Every stored table once: one-set groups their only set, 28B none of its own (it reads group 22's),
// 28A its own primary set.
std::vector<TableId> StoredTables() {
  std::vector<TableId> tables;
  for (int g = 1; g <= Number(G::k29); ++g) {
    const auto group = static_cast<ModelGroup>(g);
    if (group == G::k28B) continue;
    tables.push_back({group, TableSet::kPrimary});
    if (HasTwoSets(group) && group != G::k28A) tables.push_back({group, TableSet::kAlternate});
  }
  return tables;
}

Ynr3Record CoarseRow(TableId t, int step) { return expand(CoarseTableOf(t), step); }

bool IsOneOf(G g, std::initializer_list<G> groups) {
  for (G x : groups)
    if (x == g) return true;
  return false;
}

// The horizontal green gain follows the step in every table but the default group's; the four red and
// blue gains are constant (at 100) exactly in groups 11, 14, 15, 16, 19, 20 and the default group.
TEST(CoarseTableRules, WhichGainsFollowTheStep) {
  const auto tables = StoredTables();
  ASSERT_EQ(tables.size(), 49u);
  for (const TableId t : tables) {
    SCOPED_TRACE(Name(t));
    const Ynr3Record first = CoarseRow(t, 0);
    bool greenH = false, greenV = false, redBlue = false;
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr3Record r = CoarseRow(t, s);
      greenH |= r.gainHG != first.gainHG;
      greenV |= r.gainVG != first.gainVG;
      for (int32_t gain : {r.gainHR, r.gainHB, r.gainVR, r.gainVB}) {
        redBlue |= gain != first.gainHR;
        EXPECT_GE(gain, 5) << s;
        EXPECT_LE(gain, 300) << s;
      }
      for (int32_t gain : {r.gainHG, r.gainVG}) {
        EXPECT_GE(gain, 5) << s;
        EXPECT_LE(gain, 512) << s;
      }
    }
    EXPECT_TRUE(greenV);
    EXPECT_EQ(greenH, t.group != G::k29);
    const bool constantRedBlue = IsOneOf(t.group, {G::k11, G::k14, G::k15, G::k16, G::k19, G::k20, G::k29});
    EXPECT_EQ(redBlue, !constantRedBlue);
    if (constantRedBlue) {
      EXPECT_EQ(first.gainHR, 100);
    }
  }
}

// The 49 stored sets hold 29 different contents: the sets of each class below are equal, and any two
// sets of different classes (every set not listed is a class of its own) differ.
TEST(CoarseTableRules, SetsWithEqualContents) {
  constexpr auto P = TableSet::kPrimary, A = TableSet::kAlternate;
  const std::vector<std::vector<TableId>> classes = {
      {{G::k1, P}, {G::k12, P}, {G::k13, P}, {G::k17, P}},
      {{G::k2, P}, {G::k3, P}},
      {{G::k8, P}, {G::k9, P}},
      {{G::k10, P}, {G::k26, P}},
      {{G::k10, A}, {G::k26, A}},
      {{G::k11, P}, {G::k15, P}, {G::k16, P}},
      {{G::k11, A}, {G::k15, A}, {G::k16, A}},
      {{G::k12, A}, {G::k13, A}, {G::k17, A}, {G::k18, A}},
      {{G::k18, P}, {G::k21, P}, {G::k23, P}},
      {{G::k19, A}, {G::k20, A}},
      {{G::k21, A}, {G::k23, A}},
      {{G::k24, P}, {G::k27, P}},
      {{G::k24, A}, {G::k27, A}},
  };
  auto classOf = [&](TableId t) {
    for (size_t i = 0; i < classes.size(); ++i)
      for (const TableId m : classes[i])
        if (m == t) return int(i);
    return -1;
  };
  auto same = [](TableId a, TableId b) {
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr3Record x = CoarseRow(a, s), y = CoarseRow(b, s);
      if (std::memcmp(&x, &y, sizeof(x)) != 0) return false;
    }
    return true;
  };
  const auto tables = StoredTables();
  int contents = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    bool first = true;
    for (size_t j = 0; j < tables.size(); ++j) {
      if (i == j) continue;
      const int ci = classOf(tables[i]), cj = classOf(tables[j]);
      const bool listed = ci >= 0 && ci == cj;
      EXPECT_EQ(same(tables[i], tables[j]), listed) << Name(tables[i]) << " and " << Name(tables[j]);
      if (listed && j < i) first = false;
    }
    contents += first;
  }
  EXPECT_EQ(contents, 29);
}

}  // namespace
}  // namespace xel::nrparams
