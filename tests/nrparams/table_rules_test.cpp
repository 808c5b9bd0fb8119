// Rules the built-in tables are tuned to, checked over every step of every table they cover rather than
// at sample cells: which gains follow the step, where two tables or two sets agree and where they part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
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

// How many stored rows and sets hold what: the seven sequences all occur, the first in 600 of the 1029
// rows; the stored setup level changes with the step in 23 sets, the sequence in 34, each red and blue
// gain in 36.
TEST(CoarseTableRules, Counts) {
  const auto tables = StoredTables();
  int sequence1Rows = 0, rows = 0, offsetSets = 0, sequenceSets = 0;
  int gainSets[4] = {};
  std::vector<std::vector<int32_t>> sequences;
  for (const TableId t : tables) {
    const Ynr3Record first = CoarseRow(t, 0);
    bool offset = false, sequence = false, gains[4] = {};
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr3Record r = CoarseRow(t, s);
      std::vector<int32_t> curve(std::begin(r.vr.slope), std::end(r.vr.slope));
      curve.insert(curve.end(), std::begin(r.vr.knot), std::end(r.vr.knot));
      if (std::find(sequences.begin(), sequences.end(), curve) == sequences.end()) sequences.push_back(curve);
      ++rows;
      sequence1Rows += r.vr.slope[0] == 11 && r.vr.knot[0] == 75 && r.vr.knot[4] == 615;
      offset |= r.vr.offset != first.vr.offset;
      sequence |= std::memcmp(r.vr.slope, first.vr.slope, sizeof(r.vr.slope)) != 0 ||
                  std::memcmp(r.vr.knot, first.vr.knot, sizeof(r.vr.knot)) != 0;
      const int32_t now[4] = {r.gainHR, r.gainHB, r.gainVR, r.gainVB};
      const int32_t then[4] = {first.gainHR, first.gainHB, first.gainVR, first.gainVB};
      for (int i = 0; i < 4; ++i) gains[i] |= now[i] != then[i];
    }
    offsetSets += offset;
    sequenceSets += sequence;
    for (int i = 0; i < 4; ++i) gainSets[i] += gains[i];
  }
  EXPECT_EQ(rows, 1029);
  EXPECT_EQ(sequences.size(), 7u);
  EXPECT_EQ(sequence1Rows, 600);
  EXPECT_EQ(offsetSets, 23);
  EXPECT_EQ(sequenceSets, 34);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gainSets[i], 36) << "gain " << i;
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

// How many series and (table, step) pairs of groups 1 to 15 hold what the tuning says of them.
TEST(MiddleTableRules, Counts) {
  auto value = [](int32_t mantissa, int32_t shift) { return int64_t{mantissa} << shift; };
  int series = 0, directionNeverFalls = 0, pairs = 0, level2AboveLevel4 = 0, level8NotAboveLevel4 = 0;
  for (const TableId t : FirstFifteen()) {
    const MidTable& m = MidTableOf(t);
    for (uint32_t level : {8u, 4u, 2u}) {
      ++series;
      bool falls = false;
      for (int s = 1; s < kIsoSteps; ++s) {
        const Ynr2Record a = expand(m, level, s - 1), b = expand(m, level, s);
        falls |= value(b.directionGain, b.direction.gainShift) < value(a.directionGain, a.direction.gainShift);
      }
      directionNeverFalls += !falls;
    }
    for (int s = 0; s < kIsoSteps; ++s) {
      ++pairs;
      const int32_t g8 = expand(m, 8, s).gainG, g4 = expand(m, 4, s).gainG, g2 = expand(m, 2, s).gainG;
      level2AboveLevel4 += g2 > g4;
      level8NotAboveLevel4 += g8 <= g4;
    }
  }
  EXPECT_EQ(series, 69);
  EXPECT_EQ(directionNeverFalls, 62);
  EXPECT_EQ(pairs, 483);
  EXPECT_EQ(level2AboveLevel4, 483 - 3);
  EXPECT_EQ(level8NotAboveLevel4, 362);
}

// The 1449 rows of groups 1 to 15 hold 528 distinct contents, and 357 of the 1380 pairs of consecutive
// steps (same table and level) hold equal rows.
TEST(MiddleTableRules, DistinctRowsAndRepeatedSteps) {
  auto same = [](const Ynr2Record& a, const Ynr2Record& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::vector<Ynr2Record> rows, distinct;
  int pairs = 0, repeats = 0;
  for (const TableId t : FirstFifteen())
    for (uint32_t level : {8u, 4u, 2u})
      for (int s = 0; s < kIsoSteps; ++s) {
        rows.push_back(expand(MidTableOf(t), level, s));
        if (s == 0) continue;
        ++pairs;
        repeats += same(rows.back(), rows[rows.size() - 2]);
      }
  for (const Ynr2Record& r : rows)
    if (std::none_of(distinct.begin(), distinct.end(), [&](const Ynr2Record& d) { return same(d, r); }))
      distinct.push_back(r);
  EXPECT_EQ(rows.size(), 1449u);
  EXPECT_EQ(distinct.size(), 528u);
  EXPECT_EQ(pairs, 1380);
  EXPECT_EQ(repeats, 357);
}

// Groups 11, 14 and 15: the alternate set takes primary rows at a slower pace (group 11's primary steps
// 11 to 14 at its steps 12, 14, 16, 18; group 14's primary steps 5 to 12 at 6, 8, 10, 12, 14, 16, 17, 18),
// and its other upper steps match no primary row.
TEST(MiddleTableRules, TheAlternateSetTakesPrimaryRowsAtASlowerPace) {
  struct Case {
    G group;
    int firstUpper;
    std::vector<std::pair<int, int>> taken;  // alternate step, primary step
  };
  const std::vector<std::pair<int, int>> group11{{12, 11}, {14, 12}, {16, 13}, {18, 14}};
  const Case cases[] = {
      {G::k11, 11, group11},
      {G::k15, 11, group11},
      {G::k14, 5, {{6, 5}, {8, 6}, {10, 7}, {12, 8}, {14, 9}, {16, 10}, {17, 11}, {18, 12}}},
  };
  auto same = [](const Ynr2Record& a, const Ynr2Record& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Case& c : cases)
    for (uint32_t level : {8u, 4u, 2u}) {
      SCOPED_TRACE("group " + std::to_string(Number(c.group)) + " level " + std::to_string(level));
      const MidTable &primary = Mid(c.group), &alternate = Mid(c.group, TableSet::kAlternate);
      for (int s = c.firstUpper; s < kIsoSteps; ++s) {
        const Ynr2Record row = expand(alternate, level, s);
        const auto taken = std::find_if(c.taken.begin(), c.taken.end(), [s](auto p) { return p.first == s; });
        if (taken != c.taken.end()) {
          EXPECT_TRUE(same(row, expand(primary, level, taken->second))) << s;
          continue;
        }
        for (int p = 0; p < kIsoSteps; ++p) EXPECT_FALSE(same(row, expand(primary, level, p))) << s << " = " << p;
      }
    }
}

// The primary set's green gain is at least the alternate set's at every step and level, but in 8 rows
// of group 7 and 4 of group 10.
TEST(MiddleTableRules, ThePrimarySetCarriesTheLargerGreenGain) {
  for (const TableId t : FirstFifteen()) {
    if (t.set != TableSet::kAlternate) continue;
    int below = 0;
    for (uint32_t level : {8u, 4u, 2u})
      for (int s = 0; s < kIsoSteps; ++s)
        below += expand(Mid(t.group), level, s).gainG < expand(MidTableOf(t), level, s).gainG;
    EXPECT_EQ(below, t.group == G::k7 ? 8 : t.group == G::k10 ? 4 : 0) << Number(t.group);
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

// ---- Middle levels, the default group ----

bool SameMidRow(TableId a, int stepA, TableId b, int stepB, uint32_t level) {
  const Ynr2Record x = expand(MidTableOf(a), level, stepA), y = expand(MidTableOf(b), level, stepB);
  return std::memcmp(&x, &y, sizeof x) == 0;
}
constexpr TableId kDefault{G::k29, TableSet::kPrimary};

// 34 of the default table's rows are, word for word, group 16's primary rows one step higher: at level 8
// steps 0-3, 5, 7 and 9-15, at level 4 steps 0-3, 5-9 and 11-15, at level 2 steps 0-2 and 12-15.
TEST(DefaultMiddleTable, ThirtyFourRowsAreGroup16RowsOneStepHigher) {
  const std::vector<int> expected[3] = {{0, 1, 2, 3, 5, 7, 9, 10, 11, 12, 13, 14, 15},
                                        {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15},
                                        {0, 1, 2, 12, 13, 14, 15}};
  size_t rows = 0;
  int li = 0;
  for (uint32_t level : {8u, 4u, 2u}) {
    std::vector<int> steps;
    for (int s = 0; s < kTopStep; ++s)
      if (SameMidRow(kDefault, s, {G::k16, TableSet::kPrimary}, s + 1, level)) steps.push_back(s);
    EXPECT_EQ(steps, expected[li++]) << "level " << level;
    rows += steps.size();
  }
  EXPECT_EQ(rows, 34u);
}

// The default table's rows that another stored table holds at the same level and step: steps 1 to 3 of
// levels 8 and 4 and steps 1 and 2 of level 2 in both sets of groups 11, 15, 16, 19 and 20; step 1 of
// every level in both sets of group 14, with step 14 of levels 8 and 4 and steps 3, 5, 6 and 7 of level
// 2 in its primary set and step 8 of level 4 and step 3 of level 2 in its alternate set; no other row.
TEST(DefaultMiddleTable, RowsOtherTablesHoldAtTheSameStep) {
  using Steps = std::vector<int>;
  auto expected = [](TableId t, uint32_t level) -> Steps {
    if (IsOneOf(t.group, {G::k11, G::k15, G::k16, G::k19, G::k20})) return level == 2 ? Steps{1, 2} : Steps{1, 2, 3};
    if (t.group != G::k14) return {};
    if (t.set == TableSet::kPrimary) return level == 2 ? Steps{1, 3, 5, 6, 7} : Steps{1, 14};
    return level == 4 ? Steps{1, 8} : level == 2 ? Steps{1, 3} : Steps{1};
  };
  for (const TableId t : StoredTables()) {
    if (t == kDefault) continue;
    for (uint32_t level : {8u, 4u, 2u}) {
      Steps steps;
      for (int s = 0; s < kIsoSteps; ++s)
        if (SameMidRow(kDefault, s, t, s, level)) steps.push_back(s);
      EXPECT_EQ(steps, expected(t, level)) << Name(t) << " level " << level;
    }
  }
}

// ---- Full-resolution level, groups 14 to 29 ----

std::vector<TableId> FullTables() {
  std::vector<TableId> tables;
  for (const TableId t : StoredTables())
    if (Number(t.group) >= 14) tables.push_back(t);
  return tables;
}

Ynr1Record FullRow(TableId t, int step) { return expand(FullTableOf(t), step); }

bool SameFullRow(TableId a, TableId b, int step) {
  const Ynr1Record x = FullRow(a, step), y = FullRow(b, step);
  return std::memcmp(&x, &y, sizeof(x)) == 0;
}

// The stored sets whose full-resolution rows are equal at every step, though their blocks are stored
// apart; any two other sets (group 29's included) differ.
TEST(FullTableRules, SetsWithEqualRows) {
  constexpr auto P = TableSet::kPrimary, A = TableSet::kAlternate;
  const std::pair<TableId, TableId> same[] = {
      {{G::k15, P}, {G::k16, P}}, {{G::k17, A}, {G::k18, A}}, {{G::k21, P}, {G::k23, P}},
      {{G::k21, A}, {G::k23, A}}, {{G::k24, A}, {G::k26, A}},
  };
  auto listed = [&](TableId x, TableId y) {
    for (const auto& [a, b] : same)
      if ((a == x && b == y) || (a == y && b == x)) return true;
    return false;
  };
  const auto tables = FullTables();
  ASSERT_EQ(tables.size(), 30u);
  for (size_t i = 0; i < tables.size(); ++i)
    for (size_t j = i + 1; j < tables.size(); ++j) {
      bool equal = true;
      for (int s = 0; s < kIsoSteps; ++s) equal &= SameFullRow(tables[i], tables[j], s);
      EXPECT_EQ(equal, listed(tables[i], tables[j])) << Name(tables[i]) << " and " << Name(tables[j]);
    }
}

// The two sets a member chooses between (group 28B's are group 22's, group 28A's second set is group
// 25's): equal at the lowest step and different at every other step, or different at every step.
TEST(FullTableRules, TheTwoSetsOfAGroup) {
  struct Case {
    G group;
    bool sameAtLowestStep;
  };
  const Case cases[] = {{G::k14, true}, {G::k15, true},  {G::k16, true},   {G::k17, true},
                        {G::k18, true}, {G::k19, true},  {G::k20, true},   {G::k21, false},
                        {G::k22, true}, {G::k23, false}, {G::k24, true},   {G::k25, false},
                        {G::k26, true}, {G::k27, true},  {G::k28A, false}, {G::k28B, true}};
  for (const Case& c : cases) {
    const TableId first = StoredTable(c.group, TableSet::kPrimary);
    const TableId second = StoredTable(c.group, TableSet::kAlternate);
    for (int s = 0; s < kIsoSteps; ++s)
      EXPECT_EQ(SameFullRow(first, second, s), s == 0 && c.sameAtLowestStep) << Number(c.group) << " step " << s;
  }
}

// Within every set, no step repeats the row of the step below, and the two colour-interpolation
// selectors are never on together.
TEST(FullTableRules, EveryStepHasARowOfItsOwn) {
  for (const TableId t : FullTables()) {
    SCOPED_TRACE(Name(t));
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr1Record r = FullRow(t, s);
      if (s > 0) {
        const Ynr1Record below = FullRow(t, s - 1);
        EXPECT_NE(std::memcmp(&r, &below, sizeof(r)), 0) << s;
      }
      EXPECT_FALSE(r.ci.select0 == 1 && r.ci.select1 == 1) << s;
    }
  }
}

// The words of every row of groups 14 to 29: the constants, the ranges of the words that follow the
// step (each of which changes with the step within some set), and the parts that repeat within a row.
TEST(FullTableRules, WordsOfEveryRow) {
  struct Word {
    size_t at;
    int low, high;
  };
  constexpr size_t plane = 0, edge = offsetof(Ynr1Record, edge), blend = offsetof(Ynr1Record, blend),
                   weight = offsetof(Ynr1Record, weight), detail = offsetof(Ynr1Record, detail),
                   aux = offsetof(Ynr1Record, aux1), ci = offsetof(Ynr1Record, ci);
  constexpr size_t window = 0, offset = 4, indexShift = 8, gainShift = 12, slope = 16, knot = 36;
  const Word words[] = {
      // plane blocks
      {plane + window, 7, 15},
      {plane + offset, 512, 4080},
      {plane + indexShift, 3, 3},
      {plane + gainShift, 5, 5},
      {plane + slope, 6, 14},
      {plane + slope + 4, 14, 60},
      {plane + slope + 8, 12, 50},
      {plane + slope + 12, 7, 22},
      {plane + slope + 16, -150, 12},
      {plane + knot, 45, 100},
      {plane + knot + 4, 69, 156},
      {plane + knot + 8, 129, 239},
      {plane + knot + 12, 177, 439},
      {plane + knot + 16, 233, 615},
      // edge block
      {edge + window, 0, 0},
      {edge + offset, 0, 0},
      {edge + indexShift, 3, 3},
      {edge + gainShift, 3, 4},
      {edge + slope, -50, 8},
      {edge + slope + 4, -42, 0},
      {edge + slope + 8, -35, 0},
      {edge + slope + 12, -26, 0},
      {edge + slope + 16, -20, 0},
      {edge + knot, 350, 1000},
      {edge + knot + 4, 400, 750},
      {edge + knot + 8, 400, 563},
      {edge + knot + 12, 207, 500},
      {edge + knot + 16, 45, 500},
      {280, 1, 1},
      {284, 32, 32},
      // blend blocks
      {blend + window, 0, 0},
      {blend + offset, 0, 0},
      {blend + indexShift, 3, 3},
      {blend + gainShift, 6, 6},
      {blend + slope, 0, 16},
      {blend + slope + 4, 0, 56},
      {blend + slope + 8, 0, 32},
      {blend + slope + 12, 0, 32},
      {blend + slope + 16, 0, 64},
      {blend + knot, 0, 512},
      {blend + knot + 4, 16, 512},
      {blend + knot + 8, 128, 512},
      {blend + knot + 12, 256, 512},
      {blend + knot + 16, 512, 512},
      // gains and the fixed words behind them
      {512, 0, 400},
      {516, 0, 4410},
      {524, 0, 400},
      {528, 1, 3528},
      {532, 1, 1},
      {536, 0, 0},
      {540, 0, 0},
      {544, 77, 77},
      {548, 75, 75},
      {552, 75, 75},
      {556, 29, 29},
      {560, 3, 3},
      {564, 0, 0},
      {568, 15, 15},
      {572, 15, 15},
      {576, 15, 15},
      {580, 15, 15},
      {584, 0, 3600},
      {596, 0, 3584},
      {600, 0, 0},
      {604, 0, 0},
      // weight block
      {weight + window, 0, 0},
      {weight + offset, 0, 3568},
      {weight + indexShift, 2, 3},
      {weight + gainShift, 5, 5},
      {weight + slope, 0, 128},
      {weight + slope + 4, -65, 147},
      {weight + slope + 8, -58, 63},
      {weight + slope + 12, -10, 3},
      {weight + slope + 16, -10, 12},
      {weight + knot, 20, 400},
      {weight + knot + 4, 320, 562},
      {weight + knot + 8, 372, 684},
      {weight + knot + 12, 206, 684},
      {weight + knot + 16, 214, 684},
      {668, 0, 3000},
      // detail block
      {672, 0, 0},
      {detail + window, 0, 0},
      {detail + offset, 0, 0},
      {detail + indexShift, 2, 3},
      {detail + gainShift, 5, 5},
      {detail + slope, 0, 0},
      {detail + slope + 4, -12, -12},
      {detail + slope + 8, -24, -24},
      {detail + slope + 12, 3, 3},
      {detail + slope + 16, 12, 12},
      {detail + knot, 512, 512},
      {detail + knot + 4, 512, 512},
      {detail + knot + 8, 488, 488},
      {detail + knot + 12, 392, 392},
      {detail + knot + 16, 416, 416},
      // carried blocks
      {aux + window, 7, 7},
      {aux + indexShift, 3, 3},
      {aux + gainShift, 1, 1},
      {aux + slope, 22, 22},
      {aux + slope + 4, 34, 34},
      {aux + slope + 8, 28, 28},
      {aux + slope + 12, 21, 21},
      {aux + slope + 16, 36, 36},
      {aux + knot, 150, 150},
      {aux + knot + 4, 238, 238},
      {aux + knot + 8, 306, 306},
      {aux + knot + 12, 418, 418},
      {aux + knot + 16, 586, 586},
      {844, 255, 255},
      {848, 255, 255},
      {852, 255, 255},
      {856, 255, 255},
      {860, 255, 255},
      {864, 255, 255},
      {868, 1, 1},
      // colour interpolation
      {ci, 0, 1},
      {ci + 4, 0, 1},
      {ci + 8, 0, 1024},
      {ci + 12, 0, 10},
      {ci + 16, 0, 16},
      {ci + 24, 0, 8},
      {ci + 28, 0, 128},
      {ci + 32, 0, 32},
  };
  std::vector<bool> changes(std::size(words));
  for (const TableId t : FullTables()) {
    SCOPED_TRACE(Name(t));
    const Ynr1Record lowest = FullRow(t, 0);
    for (int s = 0; s < kIsoSteps; ++s) {
      const Ynr1Record r = FullRow(t, s);
      for (size_t i = 0; i < std::size(words); ++i) {
        const Word& w = words[i];
        EXPECT_GE(WordAt(&r, w.at), w.low) << "word " << w.at << " step " << s;
        EXPECT_LE(WordAt(&r, w.at), w.high) << "word " << w.at << " step " << s;
        if (WordAt(&r, w.at) != WordAt(&lowest, w.at)) changes[i] = true;
      }
      for (const CurveBlock* b : {&r.planeG1, &r.planeG2, &r.planeB})
        EXPECT_EQ(std::memcmp(b, &r.planeR, sizeof(CurveBlock)), 0) << s;
      for (int i = 1; i < 4; ++i) EXPECT_EQ(std::memcmp(&r.blend[i], &r.blend[0], sizeof(CurveBlock)), 0) << s;
      EXPECT_EQ(std::memcmp(&r.aux2, &r.aux1, sizeof(CurveBlock)), 0) << s;
      for (const int32_t setup :
           {r.planeG1.offset, r.planeG2.offset, r.planeB.offset, r.lutOffset, r.aux1.offset, r.aux2.offset})
        EXPECT_EQ(setup, r.planeR.offset) << s;
      EXPECT_EQ(r.gainG2, r.gainG1) << s;
      EXPECT_EQ(r.blendGain[1], r.blendGain[0]) << s;
      EXPECT_EQ(r.blendGain[2], r.blendGain[0]) << s;
      EXPECT_EQ(r.ci.core, r.ci.gain) << s;
      for (size_t at = offsetof(Ynr1Record, developGain); at < kYnr1FilledBytes; at += 4)
        EXPECT_EQ(WordAt(&r, at), 0) << "word " << at << " step " << s;
    }
  }
  for (size_t i = 0; i < std::size(words); ++i)
    EXPECT_EQ(changes[i], words[i].low < words[i].high) << "word " << words[i].at << " and the step";
}

// A word that differs between two tables also changes with the step within some table.
TEST(FullTableRules, WordsThatDifferBetweenTablesFollowTheStep) {
  const auto tables = FullTables();
  for (size_t at = 0; at < offsetof(Ynr1Record, developGain); at += 4) {
    bool betweenTables = false, withTheStep = false;
    for (const TableId t : tables)
      for (int s = 0; s < kIsoSteps; ++s) {
        const Ynr1Record r = FullRow(t, s), first = FullRow(tables[0], s), lowest = FullRow(t, 0);
        betweenTables |= WordAt(&r, at) != WordAt(&first, at);
        withTheStep |= WordAt(&r, at) != WordAt(&lowest, at);
      }
    EXPECT_TRUE(!betweenTables || withTheStep) << "word " << at;
  }
}

}  // namespace
}  // namespace xel::nrparams
