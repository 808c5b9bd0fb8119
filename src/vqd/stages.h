// The stages of the noise reducer, each a named formula over planes run through the stage frame. Every
// stage answers its reporter's last step, or kOutOfMemory through std::bad_alloc.
#pragma once

#include "vqd/lib.h"
#include "vqd/registers.h"
#include "vqd/stage.h"

namespace xel::vqd {

// ---- shared by both halves ----

// A mosaic through the per-phase white balance.
Status ApplyWhiteBalance(const StageContext& context, const WhiteBalanceRegister& wb, ConstView source, View dest);

enum class RadialOutput { kTable, kZone };  // the table's value, or the zone index 0..31
Status RunRadialMap(const StageContext& context, const RadialMapRegister& reg, RadialOutput output, View dest);
bool RadialMapIsZero(const RadialMapRegister& reg);
// Row y of that map, `width` samples; and the steps the host sees for a map of `height` rows: one a row, a
// zero table's too, and one at its end.
void RadialMapRow(const RadialMapRegister& reg, RadialOutput output, int y, int width, int16_t* out);
inline int64_t RadialMapSteps(int height) { return int64_t{height} + 1; }

// The luminance estimate of a mosaic sample from its neighbours, 0..16383.
int32_t EstimateLuma(ConstView mosaic, int x, int y);
// The same for every sample of row y, from the mosaic's rows y - 1 .. y + 1 padded by one edge copy a side
// (rows of a PaddedRows of radius 1 loaded at y).
void EstimateLumaRow(const PaddedRows& rows, int width, int y, int32_t* out);

// ---- luminance half ----

// The processed input: the chroma-path input with its white balance undone (its offsets added back).
WhiteBalanceRegister UndoneBalance(const WhiteBalanceRegister& balance, const std::array<uint32_t, 4>& wbGain);
// The balance redone on the mix, which makes the luminance result: the register's offsets and gains, nothing
// added, clipped at `clip` (the call's clip value; the register's own clip lies above it by the register's add).
WhiteBalanceRegister RedoneBalance(const WhiteBalanceRegister& balance, int32_t clip);

struct SimpleMixInputs {
  ConstView chroma;                  // the chroma-path input
  const WhiteBalanceRegister* undo;  // its balance undone, a row at a time: the processed input
  ConstView luma;                    // the luminance-path input
  const RadialMapRegister* radial;   // the radial map, made a row at a time
  const WhiteBalanceRegister* whiteBalance;
};
Status RunSimpleMix(const StageContext& context, const SimpleMixRegisters& reg, const SimpleMixInputs& in, View dest);

Status RunInputFilter(const StageContext& context, ConstView source, View dest);
// The same filter of the mix, writing beside each filtered row the luminance result's row: the mix's white
// balance redone, and on the blot path the blot maps taken off, while the filter holds the mix's row. It steps
// the filter's steps only; the result's are the caller's to take where the host sees them.
struct LumaResultRows {
  const WhiteBalanceRegister* redo;
  bool blotOn;
  ConstView blotA, blotB;  // read on the blot path
  View result;
};
Status RunInputFilterAndResult(const StageContext& context, ConstView mix, View filtered, const LumaResultRows& out);
Status RunMakeY(const StageContext& context, ConstView source, View dest);
Status RunAcFirst(const StageContext& context, ConstView processed, ConstView filtered, View dest);
Status RunAcSecond(const StageContext& context, ConstView source, View dest);

struct CalcGainInputs {
  ConstView luma, ac;
  const RadialMapRegister* radial;  // the radial map, made a row at a time
  const int32_t* toneLut;           // 16384 entries
  int gainShift;
};
Status RunCalcGain(const StageContext& context, const CalcGainInputs& in, View dest);

// Make Y, the grain's two filters and the gain in one pass of rows: the luminance, the limited difference and
// its local mean live only in each run's scratch rows. The same bytes and steps as the four stages in turn.
struct GainImageInputs {
  ConstView chroma;                  // the chroma-path input
  const WhiteBalanceRegister* undo;  // its balance undone, a row at a time: the processed input
  ConstView filtered;                // the sigma filter of the mix
  const RadialMapRegister* radial;   // the radial map, made a row at a time
  const int32_t* toneLut;            // 16384 entries
  int gainShift;
};
Status RunGainImage(const StageContext& context, const GainImageInputs& in, View dest);
Status RunLumaBlotSubtraction(const StageContext& context, ConstView source, ConstView blotA, ConstView blotB,
                              View dest);

}  // namespace xel::vqd
