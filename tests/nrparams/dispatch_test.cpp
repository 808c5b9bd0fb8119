// The dispatchers: which table a camera reads, the module first, the built-in records and their fix-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "nrparams/extra_sets.h"
#include "nrparams/luma_params.h"
#include "nrparams/luma_tables_mid.h"
#include "nrparams/model_group.h"
#include "nrparams/setup_level.h"

namespace xel::nrparams {
namespace {

// Runs the parameter dispatchers against two fake modules and checks the words they return.
// Declines returns false without touching the record, so the answer has to come from the built-in
// tables; FillsWithPattern returns true after writing known bytes, so the answer has to be the
// module's. The accepting fake also leaves its arguments in the global gAsked, which the module
// tests read straight after a dispatcher call. The other tests pin table resolution, blending
// between steps, setup levels and the extra sets to literal numbers, so a change in table data or
// in rounding shows up here.
bool Declines(host::ModelParamFunction, void*, uint32_t, double, uint32_t, const uint32_t*, uint32_t) { return false; }

// A module that fills every record with a byte pattern and records what it was asked.
struct Asked {
  host::ModelParamFunction function;
  // The gains are copied out of the caller's array, so they can still be checked after the
  // dispatcher has returned.
  uint32_t level, value, setSelector, gains[4];
  double isoIndex;
};
// Holds the latest accepted request only: each FillsWithPattern call overwrites it, including the
// calls that merely build an expected record.
Asked gAsked;
// Reads four words through gains without a null check, so a dispatcher has to pass a real array
// even for a request that carries no gains.
bool FillsWithPattern(host::ModelParamFunction function, void* record, uint32_t level, double isoIndex, uint32_t value,
                      const uint32_t* gains, uint32_t setSelector) {
  gAsked = {function, level, value, setSelector, {gains[0], gains[1], gains[2], gains[3]}, isoIndex};
  const size_t size = function == host::ModelParamFunction::kYnr1   ? 972
                      : function == host::ModelParamFunction::kYnr2 ? sizeof(Ynr2Record)
                                                                    : sizeof(Ynr3Record);
  // The byte at i is (i * 7 + 1) mod 256: 1, 8, 15 and so on. As 7 is odd, no value repeats within
  // 256 bytes, so a shifted or partly changed record fails the compare.
  for (size_t i = 0; i < size; ++i) static_cast<unsigned char*>(record)[i] = static_cast<unsigned char>(i * 7 + 1);
  return true;
}

TEST(ModelGroups, EveryFamilyResolvesTheSameTable) {
  using G = ModelGroup;
  using S = TableSet;
  struct Case {
    int32_t model;
    uint32_t groupSelector, setSelector;
    TableId table;
  };
  // The rows cover the edges of the choice. Indexes -1 and 105 land on the same table as model 0.
  // For model 101 a set selector of 2 picks the alternate set, while models 6 and 61 stay on the
  // primary one with selector 1. For model 100 with group selector 1, the set selector changes the
  // group as well: k28A for 0, k25 for 1.
  const Case cases[] = {
      {0, 0, 0, {G::k29, S::kPrimary}},     {105, 1, 1, {G::k29, S::kPrimary}},   {-1, 0, 0, {G::k29, S::kPrimary}},
      {6, 0, 1, {G::k1, S::kPrimary}},      {25, 0, 0, {G::k29, S::kPrimary}},    {101, 1, 0, {G::k26, S::kPrimary}},
      {101, 0, 2, {G::k26, S::kAlternate}}, {100, 1, 0, {G::k28A, S::kPrimary}},  {100, 1, 1, {G::k25, S::kAlternate}},
      {102, 0, 0, {G::k22, S::kPrimary}},   {103, 0, 1, {G::k22, S::kAlternate}}, {64, 0, 1, {G::k5, S::kAlternate}},
      {61, 0, 1, {G::k6, S::kPrimary}},     {34, 0, 0, {G::k17, S::kPrimary}},    {89, 0, 0, {G::k24, S::kPrimary}},
      {76, 0, 0, {G::k29, S::kPrimary}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.model, c.groupSelector, c.setSelector), c.table) << c.model;
}

TEST(Module, AnAcceptedRecordArrivesByteForByte) {
  const WbGains gains{2000, 1000, 1030, 1500};
  LumaRequest request{.modelIndex = 63, .isoIndex = 7.5, .groupSelector = 1, .setSelector = 1};

  Ynr2Record mid{}, midExpected{};
  // The expected record has to be built before the dispatcher runs, because this call also
  // overwrites gAsked; the other way round, the level below would read 0 instead of 4. The cast
  // relies on WbGains being four consecutive 32-bit words.
  FillsWithPattern(host::ModelParamFunction::kYnr2, &midExpected, 0, 0, 0, reinterpret_cast<const uint32_t*>(&gains),
                   0);
  GetYnr2Params(mid, 4, request, 768, gains, FillsWithPattern);
  EXPECT_EQ(std::memcmp(&mid, &midExpected, sizeof(mid)), 0);
  EXPECT_EQ(gAsked.level, 4u);
  EXPECT_EQ(gAsked.value, 768u);
  EXPECT_EQ(gAsked.setSelector, 1u);
  EXPECT_EQ(gAsked.gains[0], 2000u);
  EXPECT_EQ(gAsked.isoIndex, 7.5);

  Ynr3Record coarse{}, coarseExpected{};
  FillsWithPattern(host::ModelParamFunction::kYnr3, &coarseExpected, 0, 0, 0, reinterpret_cast<const uint32_t*>(&gains),
                   0);
  GetYnr3Params(coarse, 16, request, 768, gains, FillsWithPattern);
  EXPECT_EQ(std::memcmp(&coarse, &coarseExpected, sizeof(coarse)), 0);

  // The full-resolution record is the module's, without the fix-ups, and its request has no gains.
  Ynr1Record full{}, fullExpected{};
  FillsWithPattern(host::ModelParamFunction::kYnr1, &fullExpected, 0, 0, 0, reinterpret_cast<const uint32_t*>(&gains),
                   0);
  // Building the expected record has just left 2000 in gAsked.gains[0], so the 0 checked below can
  // only come from the dispatcher's own call.
  GetYnr1Params(full, 1, request, FillsWithPattern);
  EXPECT_EQ(std::memcmp(&full, &fullExpected, sizeof(full)), 0);
  EXPECT_EQ(gAsked.gains[0], 0u);
  EXPECT_EQ(gAsked.value, 0u);
}

TEST(Module, ADeclinedRequestFallsBackToTheTables) {
  LumaRequest request{.modelIndex = 25, .isoIndex = 20.0};
  Ynr2Record declined{}, builtIn{};
  // A refusing module and the default module entry must end in the same bytes. The 560 checked
  // afterwards is the gainG that the default group's table holds for level 8 at step 20, which
  // shows that both records were really filled and not just left zero.
  GetYnr2Params(declined, 8, request, 512, kNeutralGains, Declines);
  GetYnr2Params(builtIn, 8, request, 512, kNeutralGains, kModelParamModule);  // no module is loaded here
  EXPECT_EQ(std::memcmp(&declined, &builtIn, sizeof(declined)), 0);
  EXPECT_EQ(declined.gainG, 560);
}

TEST(DefaultGroup, MiddleLevelRows) {
  const MidTable& table = MidTableOf(resolve(25, 0, 0));
  // expand returns the row as the table stores it, with no module, gains or setup level involved.
  // That is why gainR is still the percentage 200 here, while the dispatcher call further down
  // returns a finished gain.
  const Ynr2Record top = expand(table, 8, 20);
  EXPECT_EQ(top.gainR, 200);
  EXPECT_EQ(top.gainG, 560);
  EXPECT_EQ(top.gainB, 300);
  EXPECT_EQ(top.directionGain, 2330);
  EXPECT_EQ(top.blendGain, 4095);
  EXPECT_EQ(top.curveR.offset, 2048);
  EXPECT_EQ(top.toneOffset, 2048);
  EXPECT_EQ(top.reserved82, 1);
  EXPECT_EQ(top.aux1.offset, 2048);
  EXPECT_EQ(top.aux2.offset, 2048);
  EXPECT_EQ(top.curveG.slope[0], 22);  // the curve that cuts the highlights
  EXPECT_EQ(top.curveB.knot[4], 0);

  // Level 4 between steps 16 and 17: the unblended words keep step 16's values.
  Ynr2Record r{};
  // Goes through the dispatcher, so gainR comes out as a product: 550 * 200 / 100 = 1100. The
  // position 16.5 lies halfway between two rows, which would expose any blending of these words.
  GetYnr2Params(r, 4, {.modelIndex = 25, .isoIndex = 16.5}, 512, kNeutralGains, Declines);
  EXPECT_EQ(r.gainG, 550);
  EXPECT_EQ(r.gainR, 1100);  // 200 % of 550
  EXPECT_EQ(r.directionGain, 1560);
  EXPECT_EQ(r.blendGain, 950);
  EXPECT_EQ(r.reserved82, 1);
  EXPECT_EQ(r.aux1.offset, 512);
  EXPECT_EQ(r.extEnable, 0);

  // Whatever the set selector.
  Ynr2Record other{};
  GetYnr2Params(other, 4, {.modelIndex = 25, .isoIndex = 16.5, .setSelector = 1}, 512, kNeutralGains, Declines);
  // Comparing the whole record also covers the words that have no check of their own above.
  EXPECT_EQ(std::memcmp(&r, &other, sizeof(r)), 0);
}

TEST(FullResolution, DefaultPathFixUps) {
  Ynr1Record r{};
  GetYnr1Params(r, 1, {.modelIndex = 25, .isoIndex = 0.0}, Declines);
  EXPECT_EQ(r.ci.select0, 1);
  EXPECT_EQ(r.ci.select1, 0);
  EXPECT_EQ(r.ci.strength, 5);
  EXPECT_EQ(r.ci.gain, 8);
  EXPECT_EQ(r.ci.core, 31);
  EXPECT_EQ(r.ci.slope, 1);
  EXPECT_EQ(r.ci.slopeOffset, 31);
  EXPECT_EQ(r.ci.clip, 159);

  // The record is reused without clearing, so select0 going from 1 to 0 shows that the dispatcher
  // overwrites what an earlier call left behind.
  GetYnr1Params(r, 1, {.modelIndex = 48, .isoIndex = 18.0, .groupSelector = 1}, Declines);
  EXPECT_EQ(r.ci.select0, 0);
  EXPECT_EQ(r.ci.select1, 0);
  EXPECT_EQ(r.weight.offset, 0);
  EXPECT_EQ(r.ci.gain, 8);

  // Index 28 is a default camera without the milder interpolation.
  GetYnr1Params(r, 1, {.modelIndex = 28, .isoIndex = 0.0}, Declines);
  EXPECT_EQ(r.ci.select1, 1);
  EXPECT_EQ(r.ci.strength, 8);
  EXPECT_EQ(r.ci.gain, 16);
}

TEST(FullResolution, BlendKeepsWordsThatAgree) {
  Ynr1Record r{};
  // At 0.3 the blend takes 0.7 of step 0 and 0.3 of step 1. Where both steps hold 3, the result
  // must be exactly 3; a floating-point sum of 3 * 0.7 and 3 * 0.3 can fall just under 3 and would
  // become 2 if cut to an integer.
  GetYnr1Params(r, 1, {.modelIndex = 0, .isoIndex = 0.3}, Declines);
  EXPECT_EQ(r.planeR.indexShift, 3);
  EXPECT_EQ(r.blend[1].indexShift, 3);
  EXPECT_EQ(r.weight.indexShift, 3);
  EXPECT_EQ(r.gainG1, 9);   // 30 * 0.3
  EXPECT_EQ(r.ci.p2, 947);  // 768 * 0.3 + 1024 * 0.7 = 947.2
  // Only level 1 blends.
  GetYnr1Params(r, 2, {.modelIndex = 0, .isoIndex = 0.3}, Declines);
  EXPECT_EQ(r.gainG1, 0);
}

TEST(FullResolution, PreparationWritesTheSetupLevel) {
  Ynr1Record r{};
  // Unlike GetYnr1Params, this call takes a setup level and white balance gains, and the offsets
  // and gainR checked below depend on them.
  PrepareYnr1Params(r, 1, {.modelIndex = 0, .isoIndex = 18.0}, 4080, kNeutralGains, Declines);
  for (int32_t w : {r.planeR.offset, r.planeG1.offset, r.planeG2.offset, r.planeB.offset, r.lutOffset, r.aux1.offset,
                    r.aux2.offset})
    EXPECT_EQ(w, 4080);
  // This offset gets the distance from 2048, here 2032, and not the level itself as the offsets in
  // the loop do.
  EXPECT_EQ(r.weight.offset, 4080 - 2048);  // moved with the setup level
  EXPECT_EQ(r.gainG1, 1925);
  EXPECT_EQ(r.gainR, 3850);  // 200 % of G1, renormalised: 3850 fits
  EXPECT_EQ(r.extEnable, 0);

  // The level block of the middle-level dispatcher for level 1.
  Ynr2Record block{};
  // A marker in an otherwise zeroed record: without it, a path that wrote zeros here would look
  // the same as one that wrote nothing.
  block.extF.word[3] = 77;
  GetYnr2Params(block, 1, {.modelIndex = 0, .isoIndex = 18.0, .groupSelector = 1}, 4080, kNeutralGains, Declines);
  EXPECT_EQ(block.gainG, 1925);
  EXPECT_EQ(block.toneOffset, 4080);
  EXPECT_EQ(block.lumaWeight[1], 150);
  EXPECT_EQ(block.blendIndexScale, 15);
  EXPECT_EQ(block.blendGain, 800);
  EXPECT_EQ(block.extF.word[3], 77);  // not written on this path
}

TEST(SetupLevel, ByModelAndIsoSpeed) {
  struct Case {
    SetupRequest request;
    int32_t level;
  };
  // NaN compares false with every number, so range checks alone do not catch it; the lookup still
  // has to end on a defined level, which is 512 for model 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Pairs on either side of a switch fix where it lies: 25599 gives 512 and 25600 gives 2032 for
  // model 103, and 999 against 1000 does the same for model 47. For model 0 the index is not
  // rounded up, since 16.9 still gives 512, and 99.0 reads as 2048 instead of running past the
  // table.
  const Case cases[] = {
      {{.isoIndex = 17.0, .modelIndex = 2048}, 2048},  // not a model index: the default group
      {{.isoIndex = 16.9, .modelIndex = 0}, 512},      {{.isoIndex = 99.0, .modelIndex = 0}, 2048},
      {{.isoIndex = nan, .modelIndex = 0}, 512},       {{.isoIndex = 20.0, .modelIndex = 0, .lowestStep = true}, 512},
      {{.isoSpeed = 25599, .modelIndex = 103}, 512},   {{.isoSpeed = 25600, .modelIndex = 103}, 2032},
      {{.isoSpeed = 102400, .modelIndex = 103}, 4080}, {{.isoSpeed = 51200, .modelIndex = 100}, 512},
      {{.isoSpeed = 102400, .modelIndex = 100}, 2032}, {{.isoSpeed = 204800, .modelIndex = 100}, 4080},
      {{.isoSpeed = 25600, .modelIndex = 95}, 1024},   {{.isoSpeed = 51200, .modelIndex = 95}, 2048},
      {{.isoSpeed = 999, .modelIndex = 47}, 512},      {{.isoSpeed = 1000, .modelIndex = 47}, 2048},
  };
  // Which step and set the tables are read at, and the indexes past the table.
  const Case steps[] = {
      {{.isoSpeed = 25600, .modelIndex = 105}, 1024},  // past the last model: the rule from index 90 on holds
      {{.isoSpeed = 51200, .modelIndex = -1}, 512},
      // Models 42 and 50 read the luminance step rounded up (17 from 16.5), where group 14's level is 2032;
      // model 41 reads the setup step.
      {{.isoIndex = 0.0, .altIsoIndex = 16.5, .modelIndex = 42}, 2032},
      {{.isoIndex = 17.0, .altIsoIndex = 0.0, .modelIndex = 50}, 512},
      {{.isoIndex = 0.0, .altIsoIndex = 16.5, .modelIndex = 41}, 512},
      {{.isoIndex = 17.0, .altIsoIndex = 0.0, .modelIndex = 41}, 2032},
      // Model 51 reads group 19's primary set (2032 from step 18) whatever the selector; model 54's alternate
      // set holds 512 there.
      {{.isoIndex = 18.0, .modelIndex = 51, .setSelector = 1}, 2032},
      {{.isoIndex = 18.0, .modelIndex = 54, .setSelector = 1}, 512},
  };
  // The two arrays differ in length and therefore in type; wrapping both in std::span gives the
  // list one element type to loop over. Declines keeps the module out, so the levels come from the
  // built-in rules.
  for (const auto& table : {std::span<const Case>(cases), std::span<const Case>(steps)})
    for (const Case& c : table)
      EXPECT_EQ(GetNrSetupThreshold(c.request, Declines), c.level) << c.request.modelIndex << " " << c.request.isoIndex;
  // With the same first argument, 8, the count falls from 7 to 5 between models 40 and 41, and
  // model 52 is back at 7, so it follows the model's traits and not a single cut-off index.
  EXPECT_EQ(GetPyramidLevelCount(8, TableTraitsOf(40)), 7);
  EXPECT_EQ(GetPyramidLevelCount(8, TableTraitsOf(41)), 5);
  EXPECT_EQ(GetPyramidLevelCount(4, TableTraitsOf(60)), 5);
  EXPECT_EQ(GetPyramidLevelCount(8, TableTraitsOf(52)), 7);
}

TEST(ExtraSets, ByModelLevelAndStep) {
  ExtSetE e{};
  // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote it.
  uint32_t enable = 7;
  GetNrExtParamsE(&e, &enable, 8, {.modelIndex = 75, .isoIndex = 5.0});
  EXPECT_EQ(enable, 1u);
  EXPECT_EQ(e.directRamp[1], -5);
  EXPECT_EQ(e.invertedRamp[0], -50);
  EXPECT_EQ(e.averageRamp[0], 40);
  EXPECT_EQ(e.strength[0], 0);

  GetNrExtParamsE(&e, &enable, 2, {.modelIndex = 83, .isoIndex = 9.5});
  EXPECT_EQ(e.strength[0], 12);
  EXPECT_EQ(e.strength[1], 12);
  GetNrExtParamsE(&e, &enable, 8, {.modelIndex = 77, .isoIndex = 14.25, .setSelector = 1});
  EXPECT_EQ(e.strength[0], 24);

  ExtSetE a{}, b{};
  // Two different models must yield identical bytes. Model 100 needs both selectors set to get
  // there; with these, resolve gives the alternate set of k25.
  GetNrExtParamsE(&a, &enable, 4, {.modelIndex = 100, .isoIndex = 3.5, .groupSelector = 1, .setSelector = 1});
  GetNrExtParamsE(&b, &enable, 4, {.modelIndex = 91, .isoIndex = 3.5, .setSelector = 1});
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

  ExtSetE untouched{};
  untouched.mode = 9;
  // For a model without this set, enable is cleared but the record is left as it was, so a caller
  // has to look at enable before using the record; the 9 would not survive a write.
  GetNrExtParamsE(&untouched, &enable, 8, {.modelIndex = 60});
  EXPECT_EQ(enable, 0u);
  EXPECT_EQ(untouched.mode, 9);

  ExtSetF f{};
  // Halfway between steps 0 and 1, word 6 keeps step 0's value 0 because it is not among the
  // blended words.
  GetNrExtParamsF(&f, &enable, 1, {.modelIndex = 102, .isoIndex = 0.5});
  EXPECT_EQ(enable, 1u);
  EXPECT_EQ(f.word[6], 0);  // step 0's row: only word 16 blends
  EXPECT_EQ(f.word[13], 112);
  // The same record is filled again for another level at a whole step, so word 6 must change from
  // 0 to 1.
  GetNrExtParamsF(&f, &enable, 2, {.modelIndex = 102, .isoIndex = 1.0});
  EXPECT_EQ(f.word[6], 1);
  EXPECT_EQ(f.word[8], 255);
}

}  // namespace
}  // namespace xel::nrparams
