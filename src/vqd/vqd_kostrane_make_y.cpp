// Make Y: the filtered mosaic white-balanced again and reduced to a luminance estimate per sample, the
// brightness that the gain image follows.
#include "core/fixed_point.h"
#include "vqd/stages.h"

#include <vector>

namespace xel::vqd {

Status RunMakeY(const StageContext& context, ConstView source, View dest) {
  const LumaInputRegister& reg = context.registers->lumaInput;
  const int width = Width(source), height = Height(source);
  Image balanced = NewUnclearedImage(width, height);
  static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context), [&](int y) {
    const int16_t* in = source.row(y);
    int16_t* out = balanced.row(y);
    for (int x = 0; x < width; ++x) {
      const int p = (y & 1) * 2 + (x & 1);
      const int64_t v = (((int64_t{in[x]} - reg.offset[p]) * reg.gain[p]) >> 10) + (reg.doubledBlack[p] >> 1);
      // The clip follows the host's white level through 32-bit words, so an absurd level can put it far
      // below 0, past the plane's range: the sample is the formula's value saturated to 16 bits.
      out[x] = Saturate<int16_t>(std::min<int64_t>(std::max<int64_t>(v, 0), reg.clip[p]));
    }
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
