// Rules the built-in tables are tuned to, checked over every step of every table they cover rather than
// at sample cells: which gains follow the step, where two tables or two sets agree and where they part.
#include <gtest/gtest.h>

#include <algorithm>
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
    bool greenH = false, greenV = false, redBlue[4] = {};
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr3Record r = CoarseRow(t, s);
      greenH |= r.gainHG != first.gainHG;
      greenV |= r.gainVG != first.gainVG;
      const int32_t gains[4] = {r.gainHR, r.gainHB, r.gainVR, r.gainVB};
      const int32_t firstGains[4] = {first.gainHR, first.gainHB, first.gainVR, first.gainVB};
      for (int i = 0; i < 4; ++i) {
        redBlue[i] |= gains[i] != firstGains[i];
        EXPECT_GE(gains[i], 5) << s;
        EXPECT_LE(gains[i], 300) << s;
      }
      for (int32_t gain : {r.gainHG, r.gainVG}) {
        EXPECT_GE(gain, 5) << s;
        EXPECT_LE(gain, 512) << s;
      }
    }
    EXPECT_TRUE(greenV);
    EXPECT_EQ(greenH, t.group != G::k29);
    const bool constantRedBlue = IsOneOf(t.group, {G::k11, G::k14, G::k15, G::k16, G::k19, G::k20, G::k29});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(redBlue[i], !constantRedBlue) << "gain " << i;
    if (constantRedBlue) {
      for (int32_t gain : {first.gainHR, first.gainHB, first.gainVR, first.gainVB}) EXPECT_EQ(gain, 100);
    }
  }
}

// The words of every stored row: six equal pass blocks of window 3 and index shift 3, one of the seven
// slope and knot sequences (each knot following from the one before), the gain shift (0 in the stepped
// groups and in group 6 up to step 16, else 3), a stored setup level of 512, 2032, 2048 or 4080, and the
// fixed mix weights.
TEST(CoarseTableRules, StoredRowWords) {
  const int sequences[7][10] = {
      {11, 60, 50, 22, -150, 75, 119, 239, 439, 615}, {9, 14, 12, 7, 8, 65, 101, 129, 177, 233},
      {6, 37, 30, 13, -90, 45, 69, 143, 263, 367},    {14, 22, 18, 10, 12, 100, 156, 200, 272, 352},
      {22, 65, 33, -150, 0, 75, 163, 293, 425, 0},    {2, 9, 13, 22, -150, 361, 369, 387, 439, 615},
      {8, 21, 25, 22, -150, 265, 297, 339, 439, 615},
  };
  for (const TableId t : StoredTables()) {
    SCOPED_TRACE(Name(t));
    const bool stepped = IsOneOf(t.group, {G::k2, G::k3, G::k4, G::k6, G::k8, G::k9});
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr3Record r = CoarseRow(t, s);
      for (const CurveBlock* b : {&r.vg, &r.vb, &r.hr, &r.hg, &r.hb})
        EXPECT_EQ(std::memcmp(b, &r.vr, sizeof(CurveBlock)), 0) << s;
      const CurveBlock& b = r.vr;
      EXPECT_EQ(b.window, 3) << s;
      EXPECT_EQ(b.indexShift, 3) << s;
      EXPECT_EQ(b.gainShift, stepped && (t.group != G::k6 || s <= 16) ? 0 : 3) << s;
      EXPECT_TRUE(b.offset == 512 || b.offset == 2032 || b.offset == 2048 || b.offset == 4080) << s;
      bool known = false;
      for (const auto& q : sequences) {
        bool same = true;
        for (int i = 0; i < 5; ++i) same &= b.slope[i] == q[i] && b.knot[i] == q[5 + i];
        known |= same;
      }
      EXPECT_TRUE(known) << s;
      EXPECT_EQ(b.knot[1], b.knot[0] + 4 * b.slope[0]) << s;
      EXPECT_EQ(b.knot[2], b.knot[1] + 2 * b.slope[1]) << s;
      EXPECT_EQ(b.knot[3], b.knot[2] + 4 * b.slope[2]) << s;
      EXPECT_EQ(b.knot[4], std::max(0, b.knot[3] + 8 * b.slope[3])) << s;
      EXPECT_EQ(r.mixR, 77);
      EXPECT_EQ(r.mixG, stepped ? 149 : 150);
      EXPECT_EQ(r.mixB, 29);
      EXPECT_EQ(r.reserved93, 0);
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

// ---- Middle levels, groups 1 to 15 ----

const MidTable& Mid(G group, TableSet set = TableSet::kPrimary) { return MidTableOf({group, set}); }

std::vector<TableId> FirstFifteen() {
  std::vector<TableId> tables;
  for (const TableId t : StoredTables())
    if (Number(t.group) <= 15) tables.push_back(t);
  return tables;
}

// gainG and gainR never fall from one step to the next, neither as stored words nor taken with their
// shift words.
TEST(MiddleTableRules, GreenAndRedGainsNeverFall) {
  for (const TableId t : FirstFifteen())
    for (uint32_t level : {8u, 4u, 2u}) {
      SCOPED_TRACE(Name(t) + " level " + std::to_string(level));
      for (int s = 1; s < kIsoSteps; ++s) {
        const Ynr2Record a = expand(MidTableOf(t), level, s - 1), b = expand(MidTableOf(t), level, s);
        EXPECT_GE(b.gainG, a.gainG) << s;
        EXPECT_GE(b.gainR, a.gainR) << s;
        EXPECT_GE(int64_t{b.gainG} << b.curveG.gainShift, int64_t{a.gainG} << a.curveG.gainShift) << s;
        EXPECT_GE(int64_t{b.gainR} << b.curveR.gainShift, int64_t{a.gainR} << a.curveR.gainShift) << s;
      }
    }
}

// The ranges of groups 8 and 9's green gain are those of the stored words at each level.
TEST(MiddleTableRules, GreenGainRangesOfTheLargestTables) {
  struct Range {
    uint32_t level;
    int low, high;
  };
  for (G group : {G::k8, G::k9})
    for (const Range r : {Range{8, 329, 3433}, Range{4, 735, 5351}, Range{2, 1869, 10879}}) {
      int low = 1 << 30, high = 0;
      for (int s = 0; s < kIsoSteps; ++s) {
        const int gain = expand(Mid(group), r.level, s).gainG;
        low = std::min(low, gain), high = std::max(high, gain);
      }
      EXPECT_EQ(low, r.low) << Number(group) << " level " << r.level;
      EXPECT_EQ(high, r.high) << Number(group) << " level " << r.level;
    }
}

// In the stepped tables the stored green gain passes 4095 at level 2 from a group's own step on, and at
// level 4 only at the top steps of groups 3, 4, 6, 8 and 9 (group 2's reaches 4095 and stays there); the
// fixed-shift tables stay within 12 bits.
TEST(MiddleTableRules, WhereTheGreenGainPasses12Bits) {
  struct Case {
    G group;
    int level2From;
    bool level4Passes;
  };
  const Case cases[] = {{G::k2, 15, false}, {G::k3, 15, true}, {G::k4, 15, true},
                        {G::k6, 14, true},  {G::k8, 5, true},  {G::k9, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Number(c.group));
    bool level4Over = false;
    for (int s = 0; s < kIsoSteps; ++s) {
      EXPECT_EQ(expand(Mid(c.group), 2, s).gainG > 4095, s >= c.level2From) << s;
      EXPECT_LE(expand(Mid(c.group), 8, s).gainG, 4095) << s;
      const bool over = expand(Mid(c.group), 4, s).gainG > 4095;
      if (over) {
        EXPECT_GE(s, 15) << "level 4 passes 4095 only at the top steps";
      }
      level4Over |= over;
    }
    EXPECT_EQ(level4Over, c.level4Passes);
  }
  EXPECT_EQ(expand(Mid(G::k2), 4, kTopStep).gainG, 4095);
  for (const TableId t : FirstFifteen()) {
    if (IsOneOf(t.group, {G::k2, G::k3, G::k4, G::k6, G::k8, G::k9})) continue;
    for (uint32_t level : {8u, 4u, 2u})
      for (int s = 0; s < kIsoSteps; ++s) EXPECT_LE(expand(MidTableOf(t), level, s).gainG, 4095) << Name(t);
  }
}

// gainB equals gainR up to a table's last shared step at every level, and parts from it at the step
// after (every step alike in the alternate sets of groups 11, 14 and 15; from step 1 in the other
// fixed-shift tables).
TEST(MiddleTableRules, RedAndBluePartAtTheirStep) {
  struct Case {
    G group;
    TableSet set;
    int lastShared;
  };
  constexpr auto P = TableSet::kPrimary, A = TableSet::kAlternate;
  const Case cases[] = {{G::k2, P, 15},  {G::k3, P, 15},  {G::k4, P, 15},  {G::k6, P, 13},  {G::k8, P, 10},
                        {G::k9, P, 10},  {G::k11, P, 14}, {G::k15, P, 14}, {G::k14, P, 12}, {G::k11, A, 20},
                        {G::k14, A, 20}, {G::k15, A, 20}, {G::k1, P, 0},   {G::k5, P, 0},   {G::k5, A, 0},
                        {G::k7, P, 0},   {G::k7, A, 0},   {G::k10, P, 0},  {G::k10, A, 0},  {G::k12, P, 0},
                        {G::k12, A, 0},  {G::k13, P, 0},  {G::k13, A, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Name({c.group, c.set}));
    bool parted = false;
    for (uint32_t level : {8u, 4u, 2u}) {
      for (int s = 0; s <= c.lastShared; ++s) {
        const Ynr2Record r = expand(Mid(c.group, c.set), level, s);
        EXPECT_EQ(r.gainB, r.gainR) << "level " << level << " step " << s;
      }
      if (c.lastShared < kTopStep) {
        const Ynr2Record r = expand(Mid(c.group, c.set), level, c.lastShared + 1);
        parted |= r.gainB != r.gainR;
      }
    }
    EXPECT_EQ(parted, c.lastShared < kTopStep);
  }
}

// The words of a middle-level row that every lookup replaces with the caller's setup level.
void ClearSetupWords(Ynr2Record& r) {
  r.curveR.offset = r.curveG.offset = r.curveB.offset = r.toneOffset = r.aux1.offset = r.aux2.offset = 0;
}

// Groups 2, 3, 4 and 6 share their lowest row at each level; groups 8 and 9 differ from it in the green
// and direction gains at every level and in the blend gain at levels 4 and 2, and nowhere else.
TEST(MiddleTableRules, LowestSteppedRows) {
  for (uint32_t level : {8u, 4u, 2u}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Ynr2Record shared = expand(Mid(G::k2), level, 0);
    ClearSetupWords(shared);
    for (G group : {G::k3, G::k4, G::k6}) {
      Ynr2Record r = expand(Mid(group), level, 0);
      ClearSetupWords(r);
      EXPECT_EQ(std::memcmp(&r, &shared, sizeof(r)), 0) << Number(group);
    }
    for (G group : {G::k8, G::k9}) {
      Ynr2Record r = expand(Mid(group), level, 0);
      ClearSetupWords(r);
      EXPECT_NE(r.gainG, shared.gainG);
      EXPECT_NE(r.directionGain, shared.directionGain);
      EXPECT_EQ(r.blendGain != shared.blendGain, level != 8);
      r.gainG = shared.gainG, r.directionGain = shared.directionGain, r.blendGain = shared.blendGain;
      EXPECT_EQ(std::memcmp(&r, &shared, sizeof(r)), 0) << Number(group);
    }
  }
}

// Group 6 reaches its top regime early: its steps 16 to 20 are one row at levels 8 and 4.
TEST(MiddleTableRules, Group6HoldsItsTopRows) {
  for (uint32_t level : {8u, 4u}) {
    const Ynr2Record top = expand(Mid(G::k6), level, 16);
    for (int s = 17; s < kIsoSteps; ++s) {
      const Ynr2Record r = expand(Mid(G::k6), level, s);
      EXPECT_EQ(std::memcmp(&r, &top, sizeof(r)), 0) << "level " << level << " step " << s;
    }
  }
}

// Group 22's two sets: the steps at which each gain word differs, with the primary set holding the
// larger red, green and direction gains and the smaller blend gain there.
TEST(MiddleTableRules, Group22SetsPartWhereTheirTuningSays) {
  using Steps = std::vector<int>;
  auto range = [](int from, int to) {
    Steps s;
    for (int i = from; i <= to; ++i) s.push_back(i);
    return s;
  };
  auto join = [](Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Word {
    const char* name;
    int32_t Ynr2Record::*field;
    int primarySide;  // +1: the primary set holds the larger value where they differ, -1 the smaller, 0 either
    Steps differ[3];  // levels 8, 4, 2
  };
  const Word words[] = {
      {"gainR", &Ynr2Record::gainR, 1, {range(12, 15), range(12, 15), range(12, 15)}},
      {"gainB", &Ynr2Record::gainB, 0, {range(12, 17), range(12, 17), range(12, 17)}},
      {"gainG", &Ynr2Record::gainG, 1, {range(6, 20), range(12, 20), range(12, 20)}},
      {"directionGain",
       &Ynr2Record::directionGain,
       1,
       {join(join(range(6, 8), range(11, 12)), range(14, 20)), join({12}, range(14, 20)), join({12}, range(14, 20))}},
      {"blendGain", &Ynr2Record::blendGain, -1, {range(14, 16), range(5, 20), range(15, 20)}},
  };
  const MidTable &primary = Mid(G::k22), &alternate = Mid(G::k22, TableSet::kAlternate);
  int li = 0;
  for (uint32_t level : {8u, 4u, 2u}) {
    for (const Word& w : words) {
      for (int s = 0; s < kIsoSteps; ++s) {
        const int32_t p = expand(primary, level, s).*w.field, a = expand(alternate, level, s).*w.field;
        bool listed = false;
        for (int d : w.differ[li]) listed |= d == s;
        EXPECT_EQ(p != a, listed) << w.name << " level " << level << " step " << s << ": " << p << " vs " << a;
        if (listed && w.primarySide != 0) {
          EXPECT_EQ(p > a, w.primarySide > 0) << w.name << " level " << level << " step " << s;
        }
      }
    }
    ++li;
  }
}

// ---- Full-resolution level ----

// Tables whose full-resolution rows are one set over all steps, though their blocks are stored apart.
TEST(FullTableRules, SetsWithEqualRows) {
  constexpr auto P = TableSet::kPrimary, A = TableSet::kAlternate;
  const std::pair<TableId, TableId> same[] = {
      {{G::k15, P}, {G::k16, P}}, {{G::k17, A}, {G::k18, A}}, {{G::k21, P}, {G::k23, P}},
      {{G::k21, A}, {G::k23, A}}, {{G::k24, A}, {G::k26, A}},
  };
  for (const auto& [x, y] : same)
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr1Record a = expand(FullTableOf(x), s), b = expand(FullTableOf(y), s);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << Name(x) << " and " << Name(y) << " step " << s;
    }
}

}  // namespace
}  // namespace xel::nrparams
