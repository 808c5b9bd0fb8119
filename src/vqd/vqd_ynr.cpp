// The luminance half. It filters nothing in the mosaic: the result is the luminance-path input moved
// toward the chroma-path inputs (the simple mix), white-balanced again and freed of the blot maps, written
// as the sigma filter reads the mix. Its filters make only the gain image, a signed grain image whose window
// goes to the host.
#include <algorithm>

#include "core/rows.h"
#include "vqd/ynr.h"

namespace xel::vqd {
namespace {

// The window's samples that the gain image holds, one column to the left (which undoes the one-sample shift
// of the mosaic); the rows are shared over the workers.
void CopyGainWindow(ConstView gain, const GainWindow& window) {
  const ptrdiff_t width = Width(gain), height = Height(gain);
  const ptrdiff_t x0 = ptrdiff_t{window.x0} - 1, y0 = window.y0;
  const ptrdiff_t firstRow = std::max<ptrdiff_t>(0, -y0),
                  endRow = std::min<ptrdiff_t>(ptrdiff_t(window.dest.height()), height - y0);
  const ptrdiff_t first = std::max<ptrdiff_t>(0, -x0),
                  end = std::min<ptrdiff_t>(ptrdiff_t(window.dest.width()), width - x0);
  if (firstRow >= endRow || first >= end) return;
  ForEachRow(size_t(endRow - firstRow), [&](size_t k) {
    const ptrdiff_t r = firstRow + ptrdiff_t(k);
    uint16_t* out = window.dest.row(size_t(r));
    const int16_t* in = gain.row(size_t(y0 + r));
    for (ptrdiff_t i = first; i < end; ++i) out[i] = static_cast<uint16_t>(in[x0 + i]);
  });
}

}  // namespace

Status RunLuma(const LumaInputs& in, const GainWindow& window, View result) {
  const StageContext& context = in.context;
  const Registers& regs = *context.registers;
  const int width = Width(in.luma), height = Height(in.luma);
  // Both the mix and the gain image read the chroma-path input with its balance undone, made a row at a time.
  const WhiteBalanceRegister undo = UndoneBalance(regs.whiteBalance, in.wbGain);
  Image mix = NewUnclearedImage(width, height);
  Status status =
      RunSimpleMix(context, regs.mix, {in.chroma, &undo, in.luma, &regs.mixRadial, &regs.whiteBalance}, mix.view());

  const WhiteBalanceRegister redo = RedoneBalance(regs.whiteBalance, in.clipValue);
  // The sigma filter writes the result's rows beside its own, from the mix's rows it holds: the mix's balance
  // redone, and on the blot path the blots taken off.
  Image filtered;
  if (IsOk(status)) {
    filtered = NewUnclearedImage(width, height);
    status =
        RunInputFilterAndResult(context, mix.view(), filtered.view(), {&redo, in.blotOn, in.blotA, in.blotB, result});
  }
  mix = Image();
  Image gain;
  if (IsOk(status)) {
    gain = NewUnclearedImage(width, height);
    status = RunGainImage(context, {in.chroma, &undo, filtered.view(), &regs.gainRadial, in.toneLut, in.gainShift},
                          gain.view());
  }
  filtered = Image();
  if (!IsOk(status)) return status;
  // The host sees the result's steps last, as it saw the balance's (a row pair each and one at its end) and the
  // blot subtraction's (a row each and one at its end); a refusal there leaves the host's gain window as it was.
  const int64_t resultSteps = (height + 1) / 2 + 1 + (in.blotOn ? height + 1 : 0);
  static_cast<void>(StepRepeatedly(context.reporter, resultSteps - 1));
  status = context.Step();
  if (IsOk(status)) CopyGainWindow(gain.view(), window);
  return status;
}

}  // namespace xel::vqd
