/*
 * Builds the E and F word sets from constants, with no state kept between calls. A row of E is the
 * fixed record of its level with two strengths put in for the table and step; a row of F is one of
 * two records, one for step 0 and one for the steps above. Both public functions hand a row
 * function and a list of blended words to FillExtra. It settles the camera, pointer and level
 * cases in that order, then takes the row at the lower ISO step and blends in the upper one.
 */
#include "nrparams/extra_sets.h"

#include <array>

#include "nrparams/iso_blend.h"
#include "nrparams/model_group.h"
#include "nrparams/series.h"

namespace xel::nrparams {

namespace {

// Fixed tuning. The E words of one level, the same in every table and step but for the two strengths.
constexpr ExtSetE ExtE(int32_t input, int32_t ramp1, int32_t invertedRamp0, int32_t invertedRamp1, int32_t average) {
  // Value initialisation leaves the words not assigned below at zero, among them the strengths,
  // which RowE fills in.
  ExtSetE e{};
  e.differenceShift = 2;
  e.inputShiftCode[0] = e.inputShiftCode[1] = input;
  e.outputShiftCode[0] = e.outputShiftCode[1] = 3;
  e.shapingEnable[0] = e.shapingEnable[1] = 1;
  e.directRamp[0] = 255;
  e.directRamp[1] = ramp1;
  e.directRamp[2] = e.directRamp[3] = 2;
  e.invertedRamp[0] = invertedRamp0;
  e.invertedRamp[1] = invertedRamp1;
  e.invertedRamp[2] = e.invertedRamp[3] = 2;
  e.averageShift = 2;
  e.averageRamp[0] = average;
  e.averageRamp[1] = 2;
  e.invertedAverageRamp[0] = 0;
  e.invertedAverageRamp[1] = 2;
  return e;
}
constexpr ExtSetE kExtE8 = ExtE(3, -5, -50, 15, 40);
constexpr ExtSetE kExtE4 = ExtE(1, 10, -60, 10, 40);
constexpr ExtSetE kExtE2 = ExtE(3, 10, -60, 10, 50);

// Fixed tuning. The strengths of the two E weight maps by level 8, 4, 2.
struct ExtStrengths {
  Series level8, level4, level2;
};
constexpr ExtStrengths kNoStrength{all(0), all(0), all(0)};
constexpr ExtStrengths kStrength25{runs({{0, 40}, {13, 0}}), runs({{0, 40}, {8, 32}, {11, 28}, {13, 0}}),
                                   runs({{0, 32}, {8, 16}, {10, 8}, {12, 0}})};
constexpr ExtStrengths kStrength25Alternate{runs({{0, 40}, {14, 32}, {15, 0}}),
                                            runs({{0, 40}, {10, 32}, {11, 28}, {14, 16}, {15, 0}}),
                                            runs({{0, 32}, {7, 16}, {8, 8}, {13, 0}})};
constexpr ExtStrengths kStrength28A{runs({{0, 40}, {12, 0}}), runs({{0, 40}, {7, 32}, {10, 28}, {12, 0}}),
                                    runs({{0, 32}, {7, 16}, {9, 8}, {11, 0}})};

// Fixed tuning. The F words, the same in every table, set and level.
constexpr ExtSetF kExtFStep0{{2, 0, 3, 3, 3, 3, 0, 0, 32, 32, 2, 2, -32, 112, 2, 2, 0, 0}};
constexpr ExtSetF kExtFAbove{{2, 0, 3, 3, 3, 3, 1, 1, 255, 10, 2, 2, -60, 10, 2, 2, 0, 0}};

// Group 28A has one set of strengths for both table sets, and a group not named here gets zero
// strengths. The reference points at namespace constants, so it stays valid.
const ExtStrengths& StrengthsOf(TableId t) {
  if (t.group == ModelGroup::k25) return t.set == TableSet::kAlternate ? kStrength25Alternate : kStrength25;
  if (t.group == ModelGroup::k28A) return kStrength28A;
  return kNoStrength;
}

ExtSetE RowE(TableId t, uint32_t level, int step) {
  const ExtStrengths& s = StrengthsOf(t);
  // A level other than 8 or 4 falls through to the level 2 words, so callers must filter levels
  // first, as FillExtra does.
  ExtSetE e = level == 8 ? kExtE8 : level == 4 ? kExtE4 : kExtE2;
  const Series& strength = level == 8 ? s.level8 : level == 4 ? s.level4 : s.level2;
  e.strength[0] = e.strength[1] = strength[step];
  return e;
}

bool IsMidLevel(uint32_t level) { return level == 8 || level == 4 || level == 2; }

// Raises the enable word and blends the set's ISO-dependent words; false for a camera without sets.
template <class Set, class Row, size_t N>
bool FillExtra(Set* set, uint32_t* enable, bool levelListed, const ExtRequest& request, Row row,
               const std::array<BlendWord, N>& blended) {
  // Tested before the null check on the set, so the enable word is lowered even when no set is
  // passed.
  if (!TableTraitsOf(request.modelIndex).extraParameterSets) {
    if (enable != nullptr) *enable = 0;
    return false;
  }
  if (set == nullptr) return true;
  if (enable != nullptr) *enable = 1;
  // The enable word is already 1 here, while the set keeps the caller's content.
  if (!levelListed) return true;
  const TableId table = resolve(request.modelIndex, request.groupSelector, request.setSelector);
  // The clamp must come first, because the steps index the strength series directly.
  const IsoSteps steps = StepsAround(ClampIsoIndex(request.isoIndex));
  *set = row(table, steps.lower);
  // At a whole step both neighbours are the same row and both weights are zero, so there is
  // nothing to blend.
  if (!steps.whole()) {
    const Set upper = row(table, steps.upper);
    BlendRows(set, &upper, steps, blended, ShiftAlignment::kLargerShiftIsLarger);
  }
  return true;
}

}  // namespace

void GetNrExtParamsE(ExtSetE* set, uint32_t* enable, uint32_t level, const ExtRequest& request) {
  // Within a level the strengths are the only E words that vary with the step, so they alone are
  // blended.
  constexpr std::array kBlended{BlendWord::Plain(offsetof(ExtSetE, strength[0])),
                                BlendWord::Plain(offsetof(ExtSetE, strength[1]))};
  FillExtra(
      set, enable, IsMidLevel(level), request, [level](TableId t, int step) { return RowE(t, level, step); }, kBlended);
}

void GetNrExtParamsF(ExtSetF* set, uint32_t* enable, uint32_t level, const ExtRequest& request) {
  // Word 16 is 0 in both F rows, so blending leaves the lower row as it is. Index 0.5 still gives
  // the step 0 words, and the other record starts at index 1.
  constexpr std::array kBlended{BlendWord::Plain(offsetof(ExtSetF, word[16]))};
  FillExtra(
      set, enable, IsMidLevel(level) || level == 1, request,
      [](TableId, int step) { return step == 0 ? kExtFStep0 : kExtFAbove; }, kBlended);
}

}  // namespace xel::nrparams
