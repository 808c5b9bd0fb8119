// Segment curves: a chain of 17 straight segments in fixed point, evaluated once per input level into a
// table, then a plane mapped through it.
#include <algorithm>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {

namespace {

// Segment k's value at x.
int32_t SegmentValue(const ToneCurveParams& curve, int k, int32_t x) {
  const int32_t code = curve.shiftCodes[k];
  const int shift = code >= 0 && code <= 6 ? 6 + code : 13;
  const int32_t v = WrapAdd(WrapMul(curve.slopes[k], WrapSub(x, curve.knots[k])) >> shift, curve.offsets[k]);
  return std::clamp(v, 0, 4095);
}

}  // namespace

int32_t EvaluateToneCurve(const ToneCurveParams& curve, int32_t x) {
  int k = 0;
  if (x >= curve.knots[1]) {
    k = 16;
    for (int j = 2; j <= 16; ++j) {
      if (x < curve.knots[j]) {
        k = j - 1;
        break;
      }
    }
  }
  return SegmentValue(curve, k, x);
}

ToneCurveTable::ToneCurveTable(const ToneCurveParams& curve)
    : table_(AllocateBuffer<int16_t>(16384)), shift_(static_cast<int>(static_cast<uint32_t>(curve.inputShift) % 32)) {
  // A level's segment is 0 below knot 1, else the one before the first of knots 2 to 16 above the level, or
  // the last where none is. As the level rises, knots only drop out of those above it, so that first knot
  // never moves back: the levels walk the knots once, whatever their order.
  int above = 2;
  for (int i = 0; i < 16384; ++i) {
    int k = 0;
    if (i >= curve.knots[1]) {
      while (above <= 16 && i >= curve.knots[above]) ++above;
      k = above - 1;
    }
    table_[i] = static_cast<int16_t>(SegmentValue(curve, k, i));
  }
}

void ToneCurveTable::MapRow(const uint16_t* in, int16_t* out, size_t width) const {
  for (size_t x = 0; x < width; ++x) out[x] = table_[std::min<uint32_t>(in[x] >> shift_, 16383)];
}

Status MapThroughCurve(const ToneCurveParams& curve, PlaneView<const uint16_t> src, PlaneView<int16_t> dst,
                       CXel4PartProgress* progress) {
  const ToneCurveTable table(curve);
  return ForEachRow(RunsOfImage(src.width(), src.height()), progress,
                    [&](size_t y) { table.MapRow(src.row(y), dst.row(y), src.width()); });
}

}  // namespace xel::stages
