// The luminance filters that make the gain image: a same-phase sigma filter of the mix, the limited
// difference of the processed input against it, that difference with its local mean removed, and the gain
// by luminance, tone curve and radius. Last, the blot maps taken off the luminance result. The half runs them
// as two passes of rows: the sigma filter with the result's rows beside it, and the gain image's pass, whose
// runs make the rows of make Y, the two filters and the gain in scratch rows of their own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "vqd/sixteen_lanes.h"
#include "vqd/stages.h"
#include "vqd/white_balance.h"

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
// After each row y, done(y) sees the row of m that the filter has just read.
template <class Done>
void InputFilterRows(const StageContext& context, const SigmaThresholds& thresholds, int radius, ConstView m, View dest,
                     int first, int end, const Done& done) {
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
    done(y);
  });
}

// A row of the luminance result with the blot maps taken off: red less map A, blue less map B, the greens
// as they are.
void LumaBlotRow(const int16_t* in, const int16_t* a, const int16_t* b, int rowPhase, int width,
                 int16_t* __restrict out) {
  for (int x = 0; x < width; ++x) {
    const int p = rowPhase + (x & 1);
    const int32_t s = p == 0 ? a[x] : p == 3 ? b[x] : 0;
    out[x] = static_cast<int16_t>(Clamp(in[x] - s, 0, 32767));
  }
}

// The local-mean removal over a (2r + 1)^2 box, a row at a time: each sample less trunc(sum x scale / n).
// The box's column sums over rows y - radius .. y + radius (clamped), with radius edge copies on each side,
// move down a row by taking off the row that leaves and adding the one that enters; every sum is exact, so
// the order of the additions does not show.
//
// Where the radius is at most 64 and |scale| at most 2^16, the quotient is taken in doubles, which the
// compiler widens, instead of a 64-bit division a sample: |sum x scale| <= 129^2 x 32768 x 2^16 < 2^53 is
// exact, and so is n; a whole quotient then comes out exact, and one that is not lies at least 1 / n from
// the nearest whole number, while the rounded quotient is off by at most 2^-53 of |sum x scale| / n, less
// than 1 / n: the truncations agree. The quotient, at most 128 x 2^16 in magnitude, fits 32 bits.
class LocalMeanRemoval {
 public:
  LocalMeanRemoval(int width, int radius, int32_t scale)
      : width_(width),
        radius_(radius),
        scale_(scale),
        n_((2 * radius + 1) * (2 * radius + 1) * 256),
        inDoubles_(radius <= 64 && scale >= -65536 && scale <= 65536),
        columns_(size_t(width) + 2 * size_t(radius)),
        sum_(size_t(width)) {}

  // Row y from `window`, the rows y - radius .. y + radius of the plane (a PaddedRows of the radius loaded
  // at y). Before the window moves on to row y + 1, Leave takes its first row off the sums; a call that does
  // not follow Leave after the row before starts the sums again.
  void Row(int y, const PaddedRows& window, int16_t* __restrict out) {
    int32_t* column = columns_.data() + radius_;
    if (y != next_ || !left_) {
      std::fill(column, column + width_, 0);
      for (int dy = -radius_; dy <= radius_; ++dy) {
        const int16_t* row = window(dy);
        for (int x = 0; x < width_; ++x) column[x] += row[x];
      }
    } else {
      const int16_t* enters = window(radius_);
      for (int x = 0; x < width_; ++x) column[x] += enters[x];
    }
    next_ = y + 1;
    left_ = false;
    for (int i = 1; i <= radius_; ++i) {
      column[-i] = column[0];
      column[width_ - 1 + i] = column[width_ - 1];
    }
    std::fill(sum_.begin(), sum_.end(), 0);
    for (int dx = -radius_; dx <= radius_; ++dx) {
      const int32_t* s = column + dx;
      int32_t* sum = sum_.data();
#pragma GCC ivdep
      for (int x = 0; x < width_; ++x) sum[x] += s[x];
    }
    const int16_t* c = window(0);
    const int32_t* sum = sum_.data();
    if (inDoubles_) {
      const double divisor = n_;
      for (int x = 0; x < width_; ++x)
        out[x] = static_cast<int16_t>(c[x] - static_cast<int32_t>(double(sum[x]) * scale_ / divisor));
    } else {
      for (int x = 0; x < width_; ++x)
        out[x] = static_cast<int16_t>(c[x] - static_cast<int32_t>(int64_t{sum[x]} * scale_ / n_));
    }
  }
  // Takes the window's first row (row y - radius of the last Row) off the sums.
  void Leave(const PaddedRows& window) {
    int32_t* column = columns_.data() + radius_;
    const int16_t* leaves = window(-radius_);
    for (int x = 0; x < width_; ++x) column[x] -= leaves[x];
    left_ = true;
  }

 private:
  int width_, radius_;
  int32_t scale_, n_;
  bool inDoubles_;
  std::vector<int32_t> columns_, sum_;
  int next_ = -1;
  bool left_ = false;
};

// A row of the grain's first filter: the processed input's difference from the filtered one, limited to the
// filtered sample's threshold.
void AcFirstRow(const SigmaThresholds& thresholds, int rowPhase, const int16_t* processed, const int16_t* filtered,
                int width, int32_t* threshold, int16_t* __restrict out) {
  thresholds.OfRow(rowPhase, filtered, width, threshold);
  for (int x = 0; x < width; ++x) {
    const int32_t diff = processed[x] - filtered[x];
    const int32_t th = threshold[x];
    out[x] = static_cast<int16_t>(diff < 0 ? std::max(diff, -th) : std::min(diff, th));
  }
}

// The gain by luminance, tone curve and radius, over a row of the grain.
struct GainCurves {
  const CalcGainRegisters* reg;
  Table1024 lut;
  // The tone curve's slope through the origin by level, in 1/1024 and at most 10: one division a level
  // rather than one a sample (the tone table holds 0..16383, so the shifted value stays below 2^24).
  std::vector<int32_t> toneSlope;
  int gainShift;

  GainCurves(const CalcGainRegisters& r, const int32_t* toneLut, int shift)
      : reg(&r), lut(BuildPwlTable(r.slopes, r.starts)), toneSlope(16384), gainShift(shift) {
    toneSlope[0] = 10240;
    for (int32_t l = 1; l < 16384; ++l) toneSlope[size_t(l)] = std::min((toneLut[l] << 10) / l, 10240);
  }
  // Luminance samples of any integer type; those outside 0..16383 are held to it.
  template <class L>
  void Row(const L* luma, const int16_t* ac, const int16_t* radial, int width, int16_t* __restrict out) const {
    for (int x = 0; x < width; ++x) {
      const int32_t l = Clamp(int32_t{luma[x]}, 0, 16383);
      const int32_t tone = toneSlope[size_t(l)];
      const int32_t i = Clamp(ShiftRight(l - reg->black, reg->shift + 1), 0, 1023);
      const int32_t g1 = Clamp(ShiftRight(lut[i] * reg->strength, 12 - reg->gainShift), 0, 1023);
      const int32_t rb = Clamp(ShiftRight(radial[x] * reg->radialMul, 9 - reg->radialShift) + 1024, 0, 4095);
      out[x] = static_cast<int16_t>(ShiftRight(ac[x] * ((((rb * g1) >> 10) * tone) >> 10), gainShift + 10));
    }
  }
};

// The host sees the radial map's steps before the gain's: a row each and one at its end. The gain's rows
// make the map's rows as they reach them.
Status StepRadialMap(const StageContext& context, int height) {
  static_cast<void>(StepRepeatedly(context.reporter, RadialMapSteps(height) - 1));
  return context.Step();
}

}  // namespace

Status RunInputFilter(const StageContext& context, ConstView source, View dest) {
  const Registers& r = *context.registers;
  const SigmaThresholds thresholds = BuildThresholds(r.inputFilter);
  const int radius = std::max(r.inputFilterRadius, 0);
  ForEachRowRange(StageRows(0, Height(source)), [&](int first, int end) {
    Vectorised([&] { InputFilterRows(context, thresholds, radius, source, dest, first, end, [](int) {}); });
  });
  return context.Step();
}

Status RunInputFilterAndResult(const StageContext& context, ConstView mix, View filtered, const LumaResultRows& out) {
  const Registers& r = *context.registers;
  const SigmaThresholds thresholds = BuildThresholds(r.inputFilter);
  const int radius = std::max(r.inputFilterRadius, 0);
  const int width = Width(mix);
  ForEachRowRange(StageRows(0, Height(mix)), [&](int first, int end) {
    Vectorised([&] {
      std::vector<int16_t> redone(out.blotOn ? static_cast<size_t>(width) : 0);
      const auto result = [&](int y) {
        const int rowPhase = (y & 1) * 2;
        if (out.blotOn) {
          WhiteBalanceRow(*out.redo, mix.row(y), redone.data(), width, rowPhase);
          LumaBlotRow(redone.data(), out.blotA.row(y), out.blotB.row(y), rowPhase, width, out.result.row(y));
        } else {
          WhiteBalanceRow(*out.redo, mix.row(y), out.result.row(y), width, rowPhase);
        }
      };
      InputFilterRows(context, thresholds, radius, mix, filtered, first, end, result);
    });
  });
  return context.Step();
}

Status RunAcFirst(const StageContext& context, ConstView processed, ConstView filtered, View dest) {
  const SigmaThresholds thresholds = BuildThresholds(context.registers->acFirst);
  const int width = Width(filtered);
  ForEachRowRange(StageRows(0, Height(filtered)), [&](int first, int end) {
    std::vector<int32_t> threshold(static_cast<size_t>(width));
    ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      AcFirstRow(thresholds, (y & 1) * 2, processed.row(y), filtered.row(y), width, threshold.data(), dest.row(y));
    });
  });
  return context.Step();
}

Status RunAcSecond(const StageContext& context, ConstView source, View dest) {
  const Registers& r = *context.registers;
  const int radius = std::max(r.acSecondRadius, 0);
  const int width = Width(source);
  ForEachRowRange(StageRows(0, Height(source)), [&](int first, int end) {
    Vectorised([&] {
      LocalMeanRemoval mean(width, radius, r.acSecondScale);
      PaddedRows window(width, radius);
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        if (y != first) mean.Leave(window);
        window.Slide(source, y);
        mean.Row(y, window, dest.row(y));
      });
    });
  });
  return context.Step();
}

Status RunCalcGain(const StageContext& context, const CalcGainInputs& in, View dest) {
  const GainCurves curves(context.registers->calcGain, in.toneLut, in.gainShift);
  const int width = Width(in.luma), height = Height(in.luma);
  const bool zeroRadial = RadialMapIsZero(*in.radial);
  if (const Status status = StepRadialMap(context, height); !IsOk(status)) return status;
  static_cast<void>(ForEachRowRangeUntil(StageRows(0, height), [&](int first, int end) {
    std::vector<int16_t> radialRow(static_cast<size_t>(width));  // zeros: a zero map's every row
    return ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      if (!zeroRadial) RadialMapRow(*in.radial, RadialOutput::kTable, y, width, radialRow.data());
      curves.Row(in.luma.row(y), in.ac.row(y), radialRow.data(), width, dest.row(y));
    });
  }));
  return context.Step();
}

Status RunGainImage(const StageContext& context, const GainImageInputs& in, View dest) {
  const Registers& r = *context.registers;
  const SigmaThresholds thresholds = BuildThresholds(r.acFirst);
  const GainCurves curves(r.calcGain, in.toneLut, in.gainShift);
  const int radius = std::max(r.acSecondRadius, 0);
  const int width = Width(in.filtered), height = Height(in.filtered);
  const bool zeroRadial = RadialMapIsZero(*in.radial);
  // The host sees the steps of make Y (its balance's and its estimate's), the grain's two filters and the
  // gain: the map's first, then one a row for each of the five, then the ends of the first four and the gain's.
  if (const Status status = StepRadialMap(context, height); !IsOk(status)) return status;
  static constexpr int kStagesPerRow = 5;
  static_cast<void>(ForEachRowRangeUntil(StageRows(0, height), [&](int first, int end) {
    bool finished = false;
    Vectorised([&] {
      const auto samples = static_cast<size_t>(width);
      std::vector<int32_t> luma(samples), threshold(samples);
      std::vector<int16_t> processed(samples), ac(samples);
      std::vector<int16_t> radialRow(samples);  // zeros: a zero map's every row
      PaddedRows balanced(width, 1), difference(width, radius);
      LocalMeanRemoval mean(width, radius, r.acSecondScale);
      const auto balance = [&](int row, int16_t* out) {
        BalanceRowForLuma(r.lumaInput, in.filtered.row(size_t(row)), out, width, (row & 1) * 2);
      };
      const auto limitedDifference = [&](int row, int16_t* out) {
        WhiteBalanceRow(*in.undo, in.chroma.row(size_t(row)), processed.data(), width, (row & 1) * 2);
        AcFirstRow(thresholds, (row & 1) * 2, processed.data(), in.filtered.row(size_t(row)), width, threshold.data(),
                   out);
      };
      finished = ForEachRowOfRange(ReporterSteps{context.reporter, kStagesPerRow}, first, end, 1, [&](int y) {
        balanced.SlideMade(y, height, balance);
        EstimateLumaRow(balanced, width, y, luma.data());
        if (y != first) mean.Leave(difference);
        difference.SlideMade(y, height, limitedDifference);
        mean.Row(y, difference, ac.data());
        if (!zeroRadial) RadialMapRow(*in.radial, RadialOutput::kTable, y, width, radialRow.data());
        curves.Row(luma.data(), ac.data(), radialRow.data(), width, dest.row(y));
      });
    });
    return finished;
  }));
  // A stop in the rows is latched: the last step answers it as the host gave it.
  static_cast<void>(StepRepeatedly(context.reporter, kStagesPerRow - 1));
  return context.Step();
}

Status RunLumaBlotSubtraction(const StageContext& context, ConstView source, ConstView blotA, ConstView blotB,
                              View dest) {
  const int width = Width(source);
  static_cast<void>(ForEachRow(StageRows(0, Height(source)), StageSteps(context), [&](int y) {
    LumaBlotRow(source.row(y), blotA.row(y), blotB.row(y), (y & 1) * 2, width, dest.row(y));
  }));
  return context.Step();
}

}  // namespace xel::vqd
