/*
 * Turns the percentage gains of a noise-reduction record into mantissas that follow the
 * white-balance gains. One routine serves four record types: a layout gives the byte offsets of
 * each mantissa and shift, and the reference pair is the base for the others. The percentages are
 * overwritten in place, so a record goes through once per fill.
 */
#include "nrparams/white_balance.h"

#include "core/fixed_point.h"

namespace xel::nrparams {

namespace {

constexpr int32_t kMaxMantissa = 4095;
constexpr uint32_t kMaxShift = 7;

// Only 55 % of a gain's departure from 1024 counts: 1024 gives 1.0, 2048 gives 1.55 and 0 gives
// 0.45.
double GainFactor(int32_t k) { return static_cast<double>(k) * 0.55 * 0.0009765625 + 0.45; }
double Percent(int32_t w) { return static_cast<double>(w) / 100.0; }

Pair Read(const void* record, ValueShift at) {
  return {WordAt(record, at.value), static_cast<uint32_t>(WordAt(record, at.shift))};
}
void Write(void* record, ValueShift at, Pair p) {
  SetWordAt(record, at.value, p.value);
  SetWordAt(record, at.shift, static_cast<int32_t>(p.shift));
}

}  // namespace

// Halving the mantissa while raising the shift keeps the gain, less any dropped bit: 5000 at shift
// 2 becomes 2500 at shift 3. From shift 7 on the mantissa saturates at 4095 instead.
Pair Renormalise(Pair p) {
  while (p.value > kMaxMantissa) {
    if (p.shift >= kMaxShift) return {kMaxMantissa, p.shift};
    ++p.shift;
    p.value /= 2;
  }
  return p;
}

Pair ScaleValueShiftPair(int32_t base, uint32_t shift, int32_t gain, double scale) {
  const double product = (GainFactor(gain) * static_cast<double>(base)) * scale;
  return Renormalise({TruncateToInt32(product), shift});
}

void ApplyWhiteBalance(void* record, const WbLayout& layout, const WbGains& gains) {
  const int32_t greenAverage = WrapAdd(gains.g1, gains.g2) / 2;
  const int32_t green = greenAverage != 0 ? greenAverage : 1024;
  auto ratio = [&](int32_t k) {
    // The gain relative to green, 1024 being unity; a zero result counts as unity.
    const int32_t r = WrapDiv(WrapMul(k, 1024), green);
    return r != 0 ? r : 1024;
  };

  const Pair reference = Read(record, layout.reference);
  const int32_t pR = WordAt(record, layout.ratioR.value), pB = WordAt(record, layout.ratioB.value);
  // With a reference of 1000, 50 % and a red gain twice green, the mantissa is about 775.
  const Pair r = ScaleValueShiftPair(reference.value, Read(record, layout.ratioR).shift, ratio(gains.r), Percent(pR));
  const Pair b = ScaleValueShiftPair(reference.value, Read(record, layout.ratioB).shift, ratio(gains.b), Percent(pB));

  // A layout that sets gainG must set gainR and gainB too. These take the raw gains, not the
  // ratios to green, and the percentages multiply: 80 % on green's 50 % is 40 % of the reference.
  if (layout.gainG) {
    const Pair gr = Read(record, *layout.gainR), gg = Read(record, *layout.gainG), gb = Read(record, *layout.gainB);
    const double green100 = Percent(gg.value);
    Write(record, *layout.gainR, ScaleValueShiftPair(reference.value, gr.shift, gains.r, Percent(gr.value) * green100));
    Write(record, *layout.gainG, ScaleValueShiftPair(reference.value, gg.shift, greenAverage, green100));
    Write(record, *layout.gainB, ScaleValueShiftPair(reference.value, gb.shift, gains.b, green100 * Percent(gb.value)));
  }
  // The copy takes the reference's mantissa but keeps its own shift.
  if (layout.referenceCopy)
    Write(record, *layout.referenceCopy, Renormalise({reference.value, Read(record, *layout.referenceCopy).shift}));
  Write(record, layout.ratioR, r);
  Write(record, layout.ratioB, b);
  // The reference gets no white-balance factor, only the range limit.
  Write(record, layout.reference, Renormalise(reference));
}

#define XEL_AT(R, value, shift) \
  ValueShift { uint16_t(offsetof(R, value)), uint16_t(offsetof(R, shift)) }

const WbLayout kYnr1WbLayout{
    .reference = XEL_AT(Ynr1Record, gainG1, planeG1.gainShift),
    .ratioR = XEL_AT(Ynr1Record, gainR, planeR.gainShift),
    .ratioB = XEL_AT(Ynr1Record, gainB, planeB.gainShift),
    .referenceCopy = XEL_AT(Ynr1Record, gainG2, planeG2.gainShift),
};

const WbLayout kYnr2WbLayout{
    .reference = XEL_AT(Ynr2Record, gainG, curveG.gainShift),
    .ratioR = XEL_AT(Ynr2Record, gainR, curveR.gainShift),
    .ratioB = XEL_AT(Ynr2Record, gainB, curveB.gainShift),
};

const WbLayout kYnr3WbLayout{
    .reference = XEL_AT(Ynr3Record, gainVG, vg.gainShift),
    .ratioR = XEL_AT(Ynr3Record, gainVR, vr.gainShift),
    .ratioB = XEL_AT(Ynr3Record, gainVB, vb.gainShift),
    .gainR = XEL_AT(Ynr3Record, gainHR, hr.gainShift),
    .gainG = XEL_AT(Ynr3Record, gainHG, hg.gainShift),
    .gainB = XEL_AT(Ynr3Record, gainHB, hb.gainShift),
};

// The base strength is the vertical green factor; the vertical R - G and B - G factors are percentages
// of it, the horizontal green factor too, and the horizontal R - G and B - G factors percentages of that.
const WbLayout kCnrWbLayout{
    .reference = XEL_AT(CnrRecord, verticalStrength[1], verticalShift[1]),
    .ratioR = XEL_AT(CnrRecord, verticalStrength[0], verticalShift[0]),
    .ratioB = XEL_AT(CnrRecord, verticalStrength[2], verticalShift[2]),
    .gainR = XEL_AT(CnrRecord, horizontalStrength[0], horizontalShift[0]),
    .gainG = XEL_AT(CnrRecord, horizontalStrength[1], horizontalShift[1]),
    .gainB = XEL_AT(CnrRecord, horizontalStrength[2], horizontalShift[2]),
};

#undef XEL_AT

}  // namespace xel::nrparams
