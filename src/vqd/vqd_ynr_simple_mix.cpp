// The white balance of a mosaic, the radial maps, and the simple mix: the luminance-path input moved toward
// the white-balance-undone chroma-path input by a weight that follows the local luminance, plus an optional
// detail term.
#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "vqd/odd_columns.h"
#include "vqd/stages.h"
#include "vqd/white_balance.h"

namespace xel::vqd {

Status ApplyWhiteBalance(const StageContext& context, const WhiteBalanceRegister& wb, ConstView source, View dest) {
  const int width = Width(source), height = Height(source);
  ForEachRowRangeVectorised(StageRowPairs(0, height), [&](int first, int end) {
    ForEachRowOfRange(StageSteps(context), first, end, 2, [&](int y) {
      for (int row = y; row < std::min(y + 2, height); ++row)
        WhiteBalanceRow(wb, source.row(row), dest.row(row), width, (row & 1) * 2);
    });
  });
  return context.Step();
}

WhiteBalanceRegister UndoneBalance(const WhiteBalanceRegister& balance, const std::array<uint32_t, 4>& wbGain) {
  WhiteBalanceRegister undo{};
  for (int p = 0; p < 4; ++p) {
    undo.offset[p] = 0;
    undo.add[p] = balance.offset[p];
    undo.gain[p] = static_cast<int32_t>(1048576 / int64_t{wbGain[p]});
    undo.clip[p] = 32767;
  }
  return undo;
}

WhiteBalanceRegister RedoneBalance(const WhiteBalanceRegister& balance, int32_t clip) {
  WhiteBalanceRegister redo{};
  for (int p = 0; p < 4; ++p) {
    redo.offset[p] = balance.offset[p];
    redo.add[p] = 0;
    redo.gain[p] = balance.gain[p];
    redo.clip[p] = clip;
  }
  return redo;
}

bool RadialMapIsZero(const RadialMapRegister& reg) {
  for (int32_t t : reg.table)
    if (t != 0) return false;
  return true;
}

void RadialMapRow(const RadialMapRegister& reg, RadialOutput output, int y, int width, int16_t* out) {
  // A zero table makes a zero map.
  if (output == RadialOutput::kTable && RadialMapIsZero(reg)) {
    std::fill(out, out + width, int16_t{0});
    return;
  }
  const int64_t dy = Clamp(ShiftRight(WrapMul(y, reg.yMul), reg.yShift + 2) - reg.cy, -32768, 32767);
  const int64_t dy2 = std::min<int64_t>(dy * dy, (1 << 30) - 1);
  for (int x = 0; x < width; ++x) {
    const int64_t dx = Clamp(reg.x0 + x - reg.cx, -32768, 32767);
    const int64_t sum = std::min<int64_t>(dx * dx, (1 << 30) - 1) + dy2;
    const int32_t q = Clamp(static_cast<int32_t>(sum >> LimitShift(reg.rShift + 1)), 0, 16383);
    const int32_t u = Clamp(ShiftRight(q * reg.rMul, 6) + (q >> 1), 0, 8191);
    const int i = u >> 8, f = u & 255;
    out[x] = static_cast<int16_t>(
        output == RadialOutput::kZone ? i : reg.table[i] + (((reg.table[i + 1] - reg.table[i]) * f) >> 8));
  }
}

Status RunRadialMap(const StageContext& context, const RadialMapRegister& reg, RadialOutput output, View dest) {
  const int width = Width(dest);
  static_cast<void>(ForEachRow(StageRows(0, Height(dest)), StageSteps(context),
                               [&](int y) { RadialMapRow(reg, output, y, width, dest.row(y)); }));
  return context.Step();
}

namespace {

// R, the green pair and B around a sample, by phase, from the horizontal (h), vertical (v) and diagonal
// (d) means and the centre (c).
inline int32_t LumaOf(int phase, int32_t c, int32_t h, int32_t v, int32_t d) {
  int32_t r, g, b;
  switch (phase) {
    case 0:
      r = c, g = v + h, b = d;
      break;
    case 1:
      r = h, g = d + c, b = v;
      break;
    case 2:
      r = v, g = d + c, b = h;
      break;
    default:
      r = d, g = v + h, b = c;
      break;
  }
  return Clamp(((77 * r + 29 * b) >> 8) + ((75 * g) >> 8), 0, 16383);
}

// The same over eight columns of a row (V = I32x8, starting on an even column) or one (V = int32_t): `odd`
// is all ones in the odd columns, whose phase is the row's second.
template <class V>
[[gnu::always_inline]] inline V LumaOfRow(bool oddRow, V odd, V c, V h, V v, V d) {
  using lanes::Select;
  const V r = oddRow ? Select(odd, d, v) : Select(odd, h, c);
  const V g = oddRow ? Select(odd, v + h, d + c) : Select(odd, d + c, v + h);
  const V b = oddRow ? Select(odd, c, h) : Select(odd, v, d);
  return lanes::ClampLanes(((77 * r + 29 * b) >> 8) + ((75 * g) >> 8), 0, 16383);
}

}  // namespace

int32_t EstimateLuma(ConstView m, int x, int y) {
  const int32_t c = Clamped(m, x, y);
  const int32_t h = (Clamped(m, x - 1, y) + Clamped(m, x + 1, y)) >> 1;
  const int32_t v = (Clamped(m, x, y - 1) + Clamped(m, x, y + 1)) >> 1;
  const int32_t d =
      (Clamped(m, x - 1, y - 1) + Clamped(m, x + 1, y - 1) + Clamped(m, x - 1, y + 1) + Clamped(m, x + 1, y + 1)) >> 2;
  return LumaOf((y & 1) * 2 + (x & 1), c, h, v, d);
}

void EstimateLumaRow(const PaddedRows& rows, int width, int y, int32_t* out) {
  const int16_t *up = rows(-1), *mid = rows(0), *down = rows(1);
  const bool oddRow = (y & 1) != 0;
  Vectorised([&] {
    lanes::For32(0, width, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      using lanes::LoadWide;
      const V odd = OddColumns<V>(x);
      const V h = (LoadWide<V>(mid + x - 1) + LoadWide<V>(mid + x + 1)) >> 1;
      const V v = (LoadWide<V>(up + x) + LoadWide<V>(down + x)) >> 1;
      const V d =
          (LoadWide<V>(up + x - 1) + LoadWide<V>(up + x + 1) + LoadWide<V>(down + x - 1) + LoadWide<V>(down + x + 1)) >>
          2;
      lanes::Store(out + x, LumaOfRow(oddRow, odd, LoadWide<V>(mid + x), h, v, d));
    });
  });
}

namespace {

struct MixTables {
  std::vector<int32_t> weight;  // 1024 entries by luminance
  std::vector<int32_t> level;   // 16384 entries, only when the level multiplier is in use
  Table1024 detail3x3, detail5x5;
};

MixTables BuildMixTables(const SimpleMixRegisters& p) {
  MixTables t;
  t.weight.resize(1024);
  static constexpr int kLength[10] = {64, 64, 64, 64, 128, 128, 128, 128, 128, 128};
  for (int s = 0, i = 0; s < 10; ++s)
    for (int j = 0; j < kLength[s]; ++j)
      t.weight[i++] = Clamp(((j * p.weightSlopes[s]) >> 5) + p.weightStarts[s], 0, 2047);
  if (p.levelMul != 0) {
    t.level.assign(16384, 0);
    int i = 0;
    for (int s = 0; s < 17; ++s) {
      const int end = s < 16 ? std::min(p.levelBreaks[s], 16384) : 16384;
      const int start = s == 0 ? 0 : p.levelBreaks[s - 1];
      for (; i < end; ++i)
        t.level[i] =
            Clamp(ShiftRight((i - start) * p.levelSlopes[s], p.levelShifts[s] + 6) + p.levelStarts[s], 0, 1023);
    }
  }
  t.detail3x3 = BuildPwlTable(p.detail3x3.slopes, p.detail3x3.starts);
  t.detail5x5 = BuildPwlTable(p.detail5x5.slopes, p.detail5x5.starts);
  return t;
}

// The detail term: the processed input's own high pass, gained by luminance and radius; u holds its rows
// y - 2 .. y + 2 with two edge copies a side.
int32_t MixDetail(const SimpleMixRegisters& p, const MixTables& t, const PaddedRows& u, int x, int32_t luma,
                  int32_t radial) {
  static constexpr int32_t kW5[5] = {1, 4, 6, 4, 1};
  int32_t s3 = 0, s5 = 0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const int32_t s = u(j)[x + i];
      s5 += kW5[i + 2] * kW5[j + 2] * s;
      if (i >= -1 && i <= 1 && j >= -1 && j <= 1) s3 += (2 - (i < 0 ? -i : i)) * (2 - (j < 0 ? -j : j)) * s;
    }
  const int32_t c = u(0)[x];
  const int32_t r = ShiftRight(radial * p.detailRadialMul, 9 - p.detailRadialShift);
  auto gain = [&](const DetailTerm& d, const Table1024& lut) {
    const int32_t i = Clamp(ShiftRight(luma - d.lumaOffset, d.lumaShift + 1), 0, 1023);
    return Clamp(ShiftRight(lut[i] * Clamp(d.gainOffset + r, 0, 4095), 12 - d.gainShift), 0, 16383);
  };
  const int32_t g1 = gain(p.detail3x3, t.detail3x3), g2 = gain(p.detail5x5, t.detail5x5);
  return (((g1 >> 6) * (c - s3 / 16)) >> 7) + (((g2 >> 6) * (c - s5 / 256)) >> 7);
}

}  // namespace

Status RunSimpleMix(const StageContext& context, const SimpleMixRegisters& p, const SimpleMixInputs& in, View dest) {
  const int width = Width(in.chroma), height = Height(in.chroma);
  // The processed input (the chroma-path input with its balance undone) and the luminance input's white balance
  // are made a row at a time as the mix and the estimate's window reach them, and the radial map's rows as the
  // mix reaches them. The host still sees the steps of the undoing and of the map before those of the balance
  // (a row pair each and one at its end for the two balances, a row each and one at its end for the map), then
  // the mix's.
  const int64_t balanceSteps = (height + 1) / 2;
  static_cast<void>(StepRepeatedly(context.reporter, balanceSteps + 1 + RadialMapSteps(height) + balanceSteps));
  if (const Status status = context.Step(); !IsOk(status)) return status;
  const MixTables t = BuildMixTables(p);
  const bool zeroRadial = RadialMapIsZero(*in.radial);
  const bool detail = p.detail3x3.gainOffset > 0 || p.detail5x5.gainOffset > 0 || p.detailRadialMul != 0;
  const auto balanceRow = [&](int r, int16_t* out) {
    Vectorised([&] { WhiteBalanceRow(*in.whiteBalance, in.luma.row(size_t(r)), out, width, (r & 1) * 2); });
  };
  const auto processedRow = [&](int r, int16_t* out) {
    Vectorised([&] { WhiteBalanceRow(*in.undo, in.chroma.row(size_t(r)), out, width, (r & 1) * 2); });
  };
  ForEachRowRange(StageRows(0, height), [&](int first, int end) {
    std::vector<int32_t> luma(width);
    std::vector<int16_t> radialRow(width);  // zeros: a zero map's every row
    PaddedRows rows(width, 1);
    // The detail term's window reaches two rows and columns each way.
    PaddedRows processed(width, detail ? 2 : 0);
    ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      rows.SlideMade(y, height, balanceRow);
      processed.SlideMade(y, height, processedRow);
      EstimateLumaRow(rows, width, y, luma.data());
      if (!zeroRadial) RadialMapRow(*in.radial, RadialOutput::kTable, y, width, radialRow.data());
      const int16_t* a = processed(0);
      const int16_t* b = in.luma.row(y);
      const int16_t* radial = radialRow.data();
      int16_t* out = dest.row(y);
      for (int x = 0; x < width; ++x) {
        const int32_t e = luma[x] - p.lumaOffset;
        const int32_t w = t.weight[Clamp(ShiftRight(e, p.lumaShift + 1), 0, 1023)];
        const int32_t level = p.levelMul == 0 ? 0 : t.level[Clamp(e, 0, 16383)] * p.levelMul / 1024;
        const int32_t sw = Clamp(ShiftRight((p.levelOffset + level) * w, p.levelShift + 5), 0, 2047);
        const int32_t q = Clamp(ShiftRight(radial[x] * p.radialMul, 9 - p.radialShift) + p.radialOffset, 0, 4095);
        const int32_t k = Clamp(ShiftRight(q * sw, 15 - p.weightShift), 0, 1024);
        const int32_t d = detail ? MixDetail(p, t, processed, x, luma[x], radial[x]) : 0;
        out[x] = static_cast<int16_t>(Clamp((((a[x] - b[x]) * k) >> 10) + d + b[x], 0, 32767));
      }
    });
  });
  return context.Step();
}

}  // namespace xel::vqd
