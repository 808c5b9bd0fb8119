// The chroma weight maps of extra set E: each pixel's two colour differences, scaled and normalised by
// the green level, pass through a ramp on their positive and on their negative side, the green level
// through a ramp at its dark and at its bright end; minimum and product combine the ramps into one weight
// (0..63) per map. The weights lower the chroma filter's thresholds where colour or level stand out. All
// steps are point operations, so they run in one pass; the arithmetic is 16-bit where the record's
// values are.
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

inline int16_t Low16(int32_t v) { return static_cast<int16_t>(v); }

// v shifted right by s (arithmetic) when s >= 0, else left by -s, as a 16-bit value.
inline int16_t ShiftSigned16(int32_t v, int32_t s) {
  return s >= 0 ? Low16(v >> std::min(s, 31))
                : Low16(static_cast<int32_t>(static_cast<uint32_t>(v) << std::min(-s, 31)));
}

// 32 at no excess, falling with slope 2^(s / 2 - 1), a quarter more for odd codes; 0..63.
inline int32_t Ramp(int32_t excess, int32_t code) {
  const int32_t d = Clamp(excess, 0, 127);
  const int32_t shift = Clamp((code >> 1) + 1, 0, 31);
  const int16_t sum = Low16(d / 2 * (code % 2) + static_cast<int32_t>(static_cast<uint32_t>(d) << shift));
  return Clamp(32 - (sum >> 2), 0, 63);
}

// A colour difference scaled toward the range the ramps expect by the green level.
inline int16_t NormaliseByGreen(const nrparams::ExtSetE& e, int which, int16_t difference, int16_t green) {
  if (e.shapingEnable[which] == 0) return difference;
  const int32_t inputShift = 3 - e.inputShiftCode[which];
  const int32_t outputShift = 3 - e.outputShiftCode[which];
  const int32_t g = Clamp(green >> 3, 0, 2047);
  const int32_t c = Clamp(ShiftSigned16(difference, inputShift), -256, 255);
  auto f = [](int32_t h) { return std::min(128 - h, 63) + 64; };
  int32_t r;
  if (g <= 128)
    r = (f(g) * c) >> 6;
  else if (g <= 256)
    r = (f(g >> 1) * c) >> 7;
  else if (g <= 512)
    r = (f(g >> 2) * c) >> 8;
  else if (g <= 1024)
    r = (f(g >> 3) * c) >> 9;
  else
    r = (f(g >> 4) * c) >> 10;
  return static_cast<int16_t>(Clamp(ShiftSigned16(r, outputShift), -256, 255));
}

// The smaller of the difference's two side ramps.
inline int32_t DifferenceRamp(const nrparams::ExtSetE& e, int which, int16_t x) {
  const int32_t positive = Ramp(Low16(x - e.directRamp[which]), e.directRamp[2 + which]);
  const int32_t negative = Ramp(Low16(static_cast<int16_t>(~x) - e.invertedRamp[which]), e.invertedRamp[2 + which]);
  return std::min(positive, negative);
}

inline int32_t GreenRamp(const nrparams::ExtSetE& e, int16_t green) {
  const int32_t v = Clamp(ShiftSigned16(green, 2 * e.averageShift), 0, 255);
  const int32_t dark = Ramp(Low16(v - e.averageRamp[0]), e.averageRamp[1]);
  const int32_t bright =
      Ramp(Low16(static_cast<int16_t>(~Low16(e.invertedAverageRamp[0])) - v), e.invertedAverageRamp[1]);
  return std::min(dark, bright);
}

}  // namespace

bool BuildChromaWeightMapsE(const nrparams::ExtSetE& e, const ConstBayerPlanes& in, View16 weightLuma,
                            View16 weightChroma, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  const bool swapped = e.mode != 0;
  ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(in.r.height()), in.r.width()}, [&](int y) {
    const int16_t *r = in.r.row(y), *g1 = in.g1.row(y), *g2 = in.g2.row(y), *b = in.b.row(y);
    int16_t* w1 = weightLuma.row(y);
    int16_t* w2 = weightChroma.row(y);
    for (int x = 0; x < w; ++x) {
      const int16_t g = Low16((g1[x] + g2[x]) >> 1);
      int16_t d1 = Low16((swapped ? b[x] : r[x]) - g);
      int16_t d2 = Low16((swapped ? r[x] : b[x]) - g);
      d1 = NormaliseByGreen(e, 0, ShiftSigned16(d1, e.differenceShift), g);
      d2 = NormaliseByGreen(e, 1, ShiftSigned16(d2, e.differenceShift), g);
      const int32_t m = GreenRamp(e, g);
      const int32_t t = std::min((DifferenceRamp(e, 1, d2) * DifferenceRamp(e, 0, d1)) >> 5, 63);
      int32_t first = std::min((((e.strength[0] * m) >> 5) * t) >> 5, 63);
      int32_t second = std::min((((e.strength[1] * m) >> 5) * t) >> 5, 63);
      if (swapped) first = 63 - first, second = 63 - second;
      w1[x] = static_cast<int16_t>(first);
      w2[x] = static_cast<int16_t>(second);
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
