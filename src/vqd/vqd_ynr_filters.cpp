// The luminance filters that make the gain image: a same-phase sigma filter of the mix, the limited
// difference of the processed input against it, that difference with its local mean removed, and the gain
// by luminance, tone curve and radius. Last, the blot maps taken off the luminance result.
#include <algorithm>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "vqd/sixteen_lanes.h"
#include "vqd/stages.h"

namespace xel::vqd {
namespace {

// The noise threshold of a sample by its level, per phase.
struct SigmaThresholds {
  std::array<Table1024, 4> lut;
  const SigmaRegisters* reg;
  int32_t Of(int phase, int32_t level) const {
    const int32_t i = Clamp(ShiftRight(level - reg->offset[phase], reg->shift[phase] + 1), 0, 1023);
    return Clamp(ShiftRight(lut[phase][i] * reg->gain[phase], 12 - reg->gainShift[phase]), 0, 16383);
  }
};
SigmaThresholds BuildThresholds(const SigmaRegisters& reg) {
  SigmaThresholds t;
  t.reg = &reg;
  for (int p = 0; p < 4; ++p) t.lut[p] = BuildPwlTable(reg.slopes[p], reg.starts[p]);
  return t;
}

// Columns [x, x + 16) of the sigma filter's sums, for rows known to lie in 0..32767: a difference then
// stays within -32767..32767 and a threshold plus 1 within 16384, so the tests run in 16-bit lanes, and
// two taps' accepted samples add in one lane. `above` holds the thresholds plus 1.
inline void SigmaSums16(const PaddedRows& rows, int radius, const int16_t* centre, const int16_t* above, int x,
                        int32_t* sum, int32_t* count) {
  const I16x16 c = Load16x16(centre + x), t = Load16x16(above + x);
  PairSums sums = {};
  I16x16 n = {};
  auto tap = [&](const int16_t* s) {
    const I16x16 v = Load16x16(s);
    const I16x16 accepted = t > Abs(v - c);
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
  // Every row the chunk's windows reach lies in [first - radius, end + radius), clamped; a count in 16-bit
  // lanes holds up to 32767 taps.
  bool narrow = int64_t{radius + 1} * (radius + 1) <= 32767;
  for (int y = std::max(first - radius, 0); narrow && y < std::min(end + radius, height); ++y) {
    const int16_t* row = m.row(y);
    narrow = std::all_of(row, row + width, [](int16_t v) { return v >= 0; });
  }
  // The first columns in blocks of sixteen; the rest, or every column of a chunk that holds a negative
  // sample, one row of taps at a time.
  const int blocked = narrow ? width / 16 * 16 : 0;
  PaddedRows rows(width, radius);
  std::vector<int16_t> padded(size_t(width + 2 * pad)), above(blocked);
  std::vector<int32_t> centre(width), threshold(width), sum(width), count(width);
  ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
    const int16_t* c = m.row(y);
    for (int x = 0; x < width; ++x) {
      centre[x] = c[x];
      threshold[x] = thresholds.Of((y & 1) * 2 + (x & 1), c[x]);
      sum[x] = 0;
      count[x] = 0;
    }
    if (blocked > 0) {
      rows.Slide(m, y);
      for (int x = 0; x < blocked; ++x) above[x] = static_cast<int16_t>(threshold[x] + 1);
      for (int x = 0; x < blocked; x += 16) SigmaSums16(rows, radius, c, above.data(), x, sum.data(), count.data());
    }
    if (blocked < width)
      for (int dy = -radius; dy <= radius; dy += 2) {
        PadRow(ClampedRow(m, y + dy), width, pad, padded.data());
        for (int dx = -radius; dx <= radius; dx += 2) {
          const int16_t* s = padded.data() + pad + dx;
#pragma GCC ivdep
          for (int x = blocked; x < width; ++x) {
            const int32_t v = s[x];
            const int32_t diff = v - centre[x];
            const int32_t accept = -static_cast<int32_t>((diff < 0 ? -diff : diff) <= threshold[x]);
            sum[x] += v & accept;
            count[x] -= accept;
          }
        }
      }
    int16_t* out = dest.row(y);
    for (int x = 0; x < width; ++x)
      out[x] = static_cast<int16_t>(count[x] == 0 ? centre[x] : (sum[x] + (count[x] >> 1)) / count[x]);
  });
}

// Rows of the local-mean removal over a (2r + 1)^2 box.
void AcSecondRows(const StageContext& context, int radius, int32_t scale, ConstView a, View dest, int first, int end) {
  const int width = Width(a);
  std::vector<int16_t> padded(size_t(width + 2 * radius));
  std::vector<int32_t> sum(width);
  const int32_t n = (2 * radius + 1) * (2 * radius + 1) * 256;
  ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
    std::fill(sum.begin(), sum.end(), 0);
    for (int dy = -radius; dy <= radius; ++dy) {
      PadRow(ClampedRow(a, y + dy), width, radius, padded.data());
      for (int dx = -radius; dx <= radius; ++dx) {
        const int16_t* s = padded.data() + radius + dx;
#pragma GCC ivdep
        for (int x = 0; x < width; ++x) sum[x] += s[x];
      }
    }
    const int16_t* c = a.row(y);
    int16_t* out = dest.row(y);
    for (int x = 0; x < width; ++x)
      out[x] = static_cast<int16_t>(c[x] - static_cast<int32_t>(int64_t{sum[x]} * scale / n));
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
  static_cast<void>(ForEachRow(StageRows(0, Height(filtered)), StageSteps(context), [&](int y) {
    const int16_t* u = processed.row(y);
    const int16_t* f = filtered.row(y);
    int16_t* out = dest.row(y);
    for (int x = 0; x < width; ++x) {
      const int32_t diff = u[x] - f[x];
      const int32_t th = thresholds.Of((y & 1) * 2 + (x & 1), f[x]);
      out[x] = static_cast<int16_t>(diff < 0 ? std::max(diff, -th) : std::min(diff, th));
    }
  }));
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
  const int width = Width(in.luma);
  static_cast<void>(ForEachRow(StageRows(0, Height(in.luma)), StageSteps(context), [&](int y) {
    const int16_t* luma = in.luma.row(y);
    const int16_t* ac = in.ac.row(y);
    const int16_t* radial = in.radial.row(y);
    int16_t* out = dest.row(y);
    for (int x = 0; x < width; ++x) {
      const int32_t l = Clamp(luma[x], 0, 16383);
      const int32_t tone = l != 0 ? std::min((in.toneLut[l] << 10) / l, 10240) : 10240;
      const int32_t i = Clamp(ShiftRight(l - reg.black, reg.shift + 1), 0, 1023);
      const int32_t g1 = Clamp(ShiftRight(lut[i] * reg.strength, 12 - reg.gainShift), 0, 1023);
      const int32_t rb = Clamp(ShiftRight(radial[x] * reg.radialMul, 9 - reg.radialShift) + 1024, 0, 4095);
      out[x] = static_cast<int16_t>(ShiftRight(ac[x] * ((((rb * g1) >> 10) * tone) >> 10), in.gainShift + 10));
    }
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
