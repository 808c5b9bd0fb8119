// Make Y: the filtered mosaic white-balanced again and reduced to a luminance estimate per sample, the
// brightness that the gain image follows.
#include <vector>

#include "vqd/stages.h"
#include "vqd/white_balance.h"

namespace xel::vqd {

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
