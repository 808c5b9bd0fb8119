// Make Y: the filtered mosaic white-balanced again and reduced to a luminance estimate per sample, the
// brightness that the gain image follows.
#include <array>
#include <vector>

#include "core/lanes.h"
#include "vqd/stages.h"

namespace xel::vqd {
namespace {

// One balanced sample (or eight, with the registers of the row's two phases alternating across the lanes):
// ((F - offset) x gain) >> 10 plus half the doubled black, in 0..clip. Every step is a signed 32-bit word
// as the hardware forms it, so a product past 2^31 wraps rather than growing. The clip follows the host's
// white level through 32-bit words, so an absurd level can put it far below 0, past the plane's range: the
// sample is then the formula's value saturated to 16 bits.
template <class V>
[[gnu::always_inline]] inline V BalancedForLuma(V f, V offset, V gain, V black, V clip) {
  using lanes::WrapDifference, lanes::WrapProduct, lanes::WrapSum;
  const V v = WrapSum(WrapProduct(WrapDifference(f, offset), gain) >> 10, black);
  return lanes::ClampLanes(lanes::Min(lanes::Max(v, V{}), clip), -32768, 32767);
}

// One row of the balance; phase = rowPhase + (x & 1).
void BalanceRowForLuma(const LumaInputRegister& reg, const int16_t* in, int16_t* __restrict out, int width,
                       int rowPhase) {
  using lanes::I32x8;
  const auto pairs = [&](const std::array<int32_t, 4>& phases, bool halve) {
    const int32_t even = phases[size_t(rowPhase)] >> (halve ? 1 : 0);
    const int32_t odd = phases[size_t(rowPhase + 1)] >> (halve ? 1 : 0);
    return I32x8{even, odd, even, odd, even, odd, even, odd};
  };
  const I32x8 offset = pairs(reg.offset, false), gain = pairs(reg.gain, false), clip = pairs(reg.clip, false);
  const I32x8 black = pairs(reg.doubledBlack, true);
  int x = 0;
  for (; x + 8 <= width; x += 8)
    lanes::StoreNarrow(out + x, BalancedForLuma(lanes::LoadWide(in + x), offset, gain, black, clip));
  for (; x < width; ++x) {
    const int p = rowPhase + (x & 1);
    out[x] = static_cast<int16_t>(
        BalancedForLuma<int32_t>(in[x], reg.offset[p], reg.gain[p], reg.doubledBlack[p] >> 1, reg.clip[p]));
  }
}

}  // namespace

Status RunMakeY(const StageContext& context, ConstView source, View dest) {
  const LumaInputRegister& reg = context.registers->lumaInput;
  const int width = Width(source), height = Height(source);
  Image balanced = NewUnclearedImage(width, height);
  static_cast<void>(ForEachRowVectorised(StageRows(0, height), StageSteps(context), [&](int y) {
    BalanceRowForLuma(reg, source.row(y), balanced.row(y), width, (y & 1) * 2);
  }));
  const Status status = context.Step();
  if (!IsOk(status)) return status;
  const ConstView t = balanced.view();
  ForEachRowRange(StageRows(0, height), [&](int first, int end) {
    std::vector<int32_t> luma(width);
    PaddedRows rows(width, 1);
    ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      rows.Slide(t, y);
      EstimateLumaRow(rows, width, y, luma.data());
      int16_t* out = dest.row(y);
      for (int x = 0; x < width; ++x) out[x] = static_cast<int16_t>(luma[x]);
    });
  });
  balanced = Image();
  return context.Step();
}

}  // namespace xel::vqd
