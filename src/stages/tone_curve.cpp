// Segment curves: a chain of 17 straight segments in fixed point, evaluated once per input level into a
// table, then a plane mapped through it.
#include <algorithm>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {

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
  const int32_t code = curve.shiftCodes[k];
  const int shift = code >= 0 && code <= 6 ? 6 + code : 13;
  const int32_t v = WrapAdd(WrapMul(curve.slopes[k], WrapSub(x, curve.knots[k])) >> shift, curve.offsets[k]);
  return std::clamp(v, 0, 4095);
}

Status MapThroughCurve(const ToneCurveParams& curve, PlaneView<const uint16_t> src, PlaneView<int16_t> dst,
                       CXel4PartProgress* progress) {
  constexpr int kLevels = 16384;
  Buffer<int16_t> table = AllocateBuffer<int16_t>(kLevels);
  for (int i = 0; i < kLevels; ++i) table[i] = static_cast<int16_t>(EvaluateToneCurve(curve, i));
  const int shift = static_cast<int>(static_cast<uint32_t>(curve.inputShift) % 32);
  return ForEachRow(BandsOfImage(src.width(), src.height()), progress, [&](size_t y) {
    const uint16_t* in = src.row(y);
    int16_t* out = dst.row(y);
    for (size_t x = 0; x < src.width(); ++x) out[x] = table[std::min<uint32_t>(in[x] >> shift, kLevels - 1)];
  });
}

}  // namespace xel::stages
