// The luminance filters that make the gain image: a same-phase sigma filter of the mix, the limited
// difference of the processed input against it, that difference with its local mean removed, and the gain
// by luminance, tone curve and radius. Last, the blot maps taken off the luminance result.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "vqd/sixteen_lanes.h"
#include "vqd/stages.h"

namespace xel::vqd {
namespace {

// The noise threshold of a sample by its level, per phase: the piecewise table with the phase's gain and
// shift folded over its 1024 indices once a call, so that a sample takes its index and one load.
struct SigmaThresholds {
  std::array<Table1024, 4> at;
  const SigmaRegisters* reg;
  // The thresholds of a row of levels whose even columns have phase rowPhase, at index
  // clamp((level - offset) >> (shift + 1), 0, 1023) of the phase's table: each column parity with its
  // phase's registers read once.
  void OfRow(int rowPhase, const int16_t* level, int width, int32_t* out) const {
    for (int parity = 0; parity < 2; ++parity) {
      const int p = rowPhase + parity;
      const int32_t offset = reg->offset[p];
      const int32_t shift = LimitShift(reg->shift[p] + 1);
      const int32_t* table = at[size_t(p)].data();
      for (int x = parity; x < width; x += 2) out[x] = table[Clamp((level[x] - offset) >> shift, 0, 1023)];
    }
  }
};
SigmaThresholds BuildThresholds(const SigmaRegisters& reg) {
  SigmaThresholds t;
  t.reg = &reg;
  for (int p = 0; p < 4; ++p) {
    const Table1024 lut = BuildPwlTable(reg.slopes[p], reg.starts[p]);
    for (size_t i = 0; i < lut.size(); ++i)
      t.at[p][i] = Clamp(ShiftRight(lut[i] * reg.gain[p], 12 - reg.gainShift[p]), 0, 16383);
  }
  return t;
}

// Columns [x, x + 16) of the sigma filter's sums, for rows known to lie in 0..32767: the centre c does too and
// the threshold t lies in 0..16383, so the tests run in 16-bit lanes, and two taps' accepted samples add in
// one lane. A neighbour v is accepted when 0 <= c + t - v <= 2t; with `high` = c + t + 32768 (held unsigned)
// and `above` = 2t - 32767, as the smoothing's tests have it, that is the signed lane high - v lying below
// above, one subtraction whose second operand is the neighbour's load and one comparison.
inline void SigmaSums16(const PaddedRows& rows, int radius, const uint16_t* high, const int16_t* above, int x,
                        int32_t* sum, int32_t* count) {
  U16x16 h;
  std::memcpy(&h, high + x, sizeof h);
  const I16x16 t = Load16x16(above + x);
  PairSums sums = {};
  I16x16 n = {};
  auto tap = [&](const int16_t* s) {
    const I16x16 v = Load16x16(s);
    const I16x16 accepted = t > reinterpret_cast<I16x16>(h - reinterpret_cast<U16x16>(v));
    n -= accepted;
    return reinterpret_cast<U16x16>(v & accepted);
  };
  for (int dy = -radius; dy <= radius; dy += 2) {
    const int16_t* row = rows(dy) + x;
    int dx = -radius;
    for (; dx + 2 <= radius; dx += 4) AddPairs(tap(row + dx) + tap(row + dx + 2), sums);
    if (dx <= radius) AddPairs(tap(row + dx), sums);
  }
  Store16(sum + x, Split(sums));
  Store16(count + x, Widen(n));
}

// Rows [first, end) of the sigma filter: the mean of the same-phase neighbours within the centre's threshold.
void InputFilterRows(const StageContext& context, const SigmaThresholds& thresholds, int radius, ConstView m, View dest,
                     int first, int end) {
  const int width = Width(m), height = Height(m);
  const int pad = radius;
  // A window's taps: radius + 1 rows of the centre's phase, radius + 1 columns each.
  const int64_t taps = (int64_t{radius} + 1) * (int64_t{radius} + 1);
  // Every row the chunk's windows reach lies in [first - radius, end + radius), clamped; a count in 16-bit
  // lanes holds up to 32767 taps.
  bool narrow = taps <= 32767;
  for (int y = std::max(first - radius, 0); narrow && y < std::min(end + radius, height); ++y) {
    const int16_t* row = m.row(y);
    narrow = std::all_of(row, row + width, [](int16_t v) { return v >= 0; });
  }
  // The first columns in blocks of sixteen; the rest, or every column of a chunk that holds a negative
  // sample, one row of taps at a time.
  const int blocked = narrow ? width / 16 * 16 : 0;
  PaddedRows rows(width, radius);
  std::vector<int16_t> padded(size_t(width + 2 * pad)), above(blocked);
  std::vector<uint16_t> high(blocked);
  std::vector<int32_t> threshold(width), sum(width), count(width);
  ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
    const int16_t* c = m.row(y);
    thresholds.OfRow((y & 1) * 2, c, width, threshold.data());
    if (blocked > 0) {
      rows.Slide(m, y);
      for (int x = 0; x < blocked; ++x) {
        high[x] = static_cast<uint16_t>(c[x] + threshold[x] + 32768);
        above[x] = static_cast<int16_t>(2 * threshold[x] - 32767);
      }
      for (int x = 0; x < blocked; x += 16)
        SigmaSums16(rows, radius, high.data(), above.data(), x, sum.data(), count.data());
    }
    if (blocked < width) {
      std::fill(sum.begin() + blocked, sum.end(), 0);
      std::fill(count.begin() + blocked, count.end(), 0);
      for (int dy = -radius; dy <= radius; dy += 2) {
        PadRow(ClampedRow(m, y + dy), width, pad, padded.data());
        for (int dx = -radius; dx <= radius; dx += 2) {
          const int16_t* s = padded.data() + pad + dx;
#pragma GCC ivdep
          for (int x = blocked; x < width; ++x) {
            const int32_t v = s[x];
            const int32_t diff = v - c[x];
            const int32_t accept = -static_cast<int32_t>((diff < 0 ? -diff : diff) <= threshold[x]);
            sum[x] += v & accept;
            count[x] -= accept;
          }
        }
      }
    }
    WindowMeans(sum.data(), count.data(), c, dest.row(y), width, int(std::min<int64_t>(taps, INT32_MAX)));
  });
}

// Rows of the local-mean removal over a (2r + 1)^2 box: each sample less trunc(sum x scale / n).
//
// Where the radius is at most 64 and |scale| at most 2^16, the quotient is taken in doubles, which the
// compiler widens, instead of a 64-bit division a sample: |sum x scale| <= 129^2 x 32768 x 2^16 < 2^53 is
// exact, and so is n; a whole quotient then comes out exact, and one that is not lies at least 1 / n from
// the nearest whole number, while the rounded quotient is off by at most 2^-53 of |sum x scale| / n, less
// than 1 / n: the truncations agree. The quotient, at most 128 x 2^16 in magnitude, fits 32 bits.
void AcSecondRows(const StageContext& context, int radius, int32_t scale, ConstView a, View dest, int first, int end) {
  const int width = Width(a);
  // The box's column sums over rows y - radius .. y + radius (clamped), with radius edge copies on each
  // side, moved down a row by adding the row that enters and taking off the one that leaves; every sum is
  // exact, so the order of the additions does not show.
  std::vector<int32_t> columns(size_t(width) + 2 * size_t(radius));
  int32_t* column = columns.data() + radius;
  std::vector<int32_t> sum(width);
  const int32_t n = (2 * radius + 1) * (2 * radius + 1) * 256;
  const bool inDoubles = radius <= 64 && scale >= -65536 && scale <= 65536;
  ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
    if (y == first) {
      std::fill(column, column + width, 0);
      for (int dy = -radius; dy <= radius; ++dy) {
        const int16_t* row = ClampedRow(a, y + dy);
        for (int x = 0; x < width; ++x) column[x] += row[x];
      }
    } else {
      const int16_t *enters = ClampedRow(a, y + radius), *leaves = ClampedRow(a, y - radius - 1);
      for (int x = 0; x < width; ++x) column[x] += enters[x] - leaves[x];
    }
    for (int i = 1; i <= radius; ++i) {
      column[-i] = column[0];
      column[width - 1 + i] = column[width - 1];
    }
    std::fill(sum.begin(), sum.end(), 0);
    for (int dx = -radius; dx <= radius; ++dx) {
      const int32_t* s = column + dx;
#pragma GCC ivdep
      for (int x = 0; x < width; ++x) sum[x] += s[x];
    }
    const int16_t* c = a.row(y);
    int16_t* out = dest.row(y);
    if (inDoubles) {
      const double divisor = n;
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<int16_t>(c[x] - static_cast<int32_t>(double(sum[x]) * scale / divisor));
    } else {
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<int16_t>(c[x] - static_cast<int32_t>(int64_t{sum[x]} * scale / n));
    }
  });
}

}  // namespace

Status RunInputFilter(const StageContext& context, ConstView source, View dest) {
  const Registers& r = *context.registers;
  const SigmaThresholds thresholds = BuildThresholds(r.inputFilter);
  const int radius = std::max(r.inputFilterRadius, 0);
  ForEachRowRange(StageRows(0, Height(source)), [&](int first, int end) {
    Vectorised([&] { InputFilterRows(context, thresholds, radius, source, dest, first, end); });
  });
  return context.Step();
}

Status RunAcFirst(const StageContext& context, ConstView processed, ConstView filtered, View dest) {
  const SigmaThresholds thresholds = BuildThresholds(context.registers->acFirst);
  const int width = Width(filtered);
  ForEachRowRange(StageRows(0, Height(filtered)), [&](int first, int end) {
    std::vector<int32_t> threshold(static_cast<size_t>(width));
    ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      const int16_t* u = processed.row(y);
      const int16_t* f = filtered.row(y);
      int16_t* out = dest.row(y);
      thresholds.OfRow((y & 1) * 2, f, width, threshold.data());
      for (int x = 0; x < width; ++x) {
        const int32_t diff = u[x] - f[x];
        const int32_t th = threshold[x];
        out[x] = static_cast<int16_t>(diff < 0 ? std::max(diff, -th) : std::min(diff, th));
      }
    });
  });
  return context.Step();
}

Status RunAcSecond(const StageContext& context, ConstView source, View dest) {
  const Registers& r = *context.registers;
  const int radius = std::max(r.acSecondRadius, 0);
  ForEachRowRange(StageRows(0, Height(source)), [&](int first, int end) {
    Vectorised([&] { AcSecondRows(context, radius, r.acSecondScale, source, dest, first, end); });
  });
  return context.Step();
}

Status RunCalcGain(const StageContext& context, const CalcGainInputs& in, View dest) {
  const CalcGainRegisters& reg = context.registers->calcGain;
  const Table1024 lut = BuildPwlTable(reg.slopes, reg.starts);
  // The tone curve's slope through the origin by level, in 1/1024 and at most 10: one division a level
  // rather than one a sample (toneLut holds 0..16383, so the shifted value stays below 2^24).
  std::vector<int32_t> toneSlope(16384);
  toneSlope[0] = 10240;
  for (int32_t l = 1; l < 16384; ++l) toneSlope[size_t(l)] = std::min((in.toneLut[l] << 10) / l, 10240);
  const int width = Width(in.luma), height = Height(in.luma);
  const bool zeroRadial = RadialMapIsZero(*in.radial);
  // The radial map's rows are made as the gain reaches them; the host sees the map's steps before the gain's.
  static_cast<void>(StepRepeatedly(context.reporter, RadialMapSteps(*in.radial, RadialOutput::kTable, height) - 1));
  if (const Status status = context.Step(); !IsOk(status)) return status;
  static_cast<void>(ForEachRowRangeUntil(StageRows(0, height), [&](int first, int end) {
    std::vector<int16_t> radialRow(static_cast<size_t>(width));  // zeros: a zero map's every row
    return ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      const int16_t* luma = in.luma.row(y);
      const int16_t* ac = in.ac.row(y);
      if (!zeroRadial) RadialMapRow(*in.radial, RadialOutput::kTable, y, width, radialRow.data());
      const int16_t* radial = radialRow.data();
      int16_t* out = dest.row(y);
      for (int x = 0; x < width; ++x) {
        const int32_t l = Clamp(luma[x], 0, 16383);
        const int32_t tone = toneSlope[size_t(l)];
        const int32_t i = Clamp(ShiftRight(l - reg.black, reg.shift + 1), 0, 1023);
        const int32_t g1 = Clamp(ShiftRight(lut[i] * reg.strength, 12 - reg.gainShift), 0, 1023);
        const int32_t rb = Clamp(ShiftRight(radial[x] * reg.radialMul, 9 - reg.radialShift) + 1024, 0, 4095);
        out[x] = static_cast<int16_t>(ShiftRight(ac[x] * ((((rb * g1) >> 10) * tone) >> 10), in.gainShift + 10));
      }
    });
  }));
  return context.Step();
}

Status RunLumaBlotSubtraction(const StageContext& context, ConstView source, ConstView blotA, ConstView blotB,
                              View dest) {
  const int width = Width(source);
  static_cast<void>(ForEachRow(StageRows(0, Height(source)), StageSteps(context), [&](int y) {
    const int16_t* in = source.row(y);
    const int16_t* a = blotA.row(y);
    const int16_t* b = blotB.row(y);
    int16_t* out = dest.row(y);
    for (int x = 0; x < width; ++x) {
      const int p = (y & 1) * 2 + (x & 1);
      const int32_t s = p == 0 ? a[x] : p == 3 ? b[x] : 0;
      out[x] = static_cast<int16_t>(Clamp(in[x] - s, 0, 32767));
    }
  }));
  return context.Step();
}

}  // namespace xel::vqd
