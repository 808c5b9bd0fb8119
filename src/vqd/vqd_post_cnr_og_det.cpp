// Opposite-green detection: where, in a 3 x 3 neighbourhood, the two greens of a level step in opposite
// directions by more than a brightness-dependent threshold, the blend core's weight follows the mean
// green's gradient (0 on flat ground); elsewhere it is 1024.
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "vqd/cnr_stages.h"

namespace xel::vqd {
namespace {

// Vertical or horizontal taps 1 2 1 at distance 2, or 1 4 6 4 1, or none.
inline int32_t GreenTaps(int mode, int32_t m2, int32_t m1, int32_t c, int32_t p1, int32_t p2) {
  if (mode == 0) return (m2 + 2 * c + p2) >> 2;
  if (mode == 1) return (m2 + 4 * m1 + 6 * c + 4 * p1 + p2) >> 4;
  return c;
}

// The difference threshold by mean green level 0..16383; the segments are not joined.
std::vector<int32_t> ThresholdTable(const OgRegisters& reg) {
  const auto& slope = reg.thresholdSlopes;
  const auto& start = reg.thresholdStarts;
  std::vector<int32_t> t(16384);
  for (int i = 0; i < 16384; ++i) {
    int32_t v;
    if (i < 1024)
      v = ((slope[0] * 4 * i) >> 8) + start[0];
    else if (i < 2048)
      v = ((slope[1] * 2 * (i - 1024)) >> 8) + start[1];
    else if (i < 4096)
      v = ((slope[2] * 2 * (i - 2048)) >> 8) + start[2];
    else if (i < 8192)
      v = ((slope[3] * 2 * (i - 4096)) >> 8) + start[3];
    else
      v = ((slope[4] * (i - 8192)) >> 8) + start[4];
    t[i] = (v * reg.thresholdGain) >> 7;
  }
  return t;
}

// Two differences that both exceed t with exactly one of them negative.
inline uint8_t Opposite(int32_t d1, int32_t d2, int32_t t) {
  return static_cast<uint8_t>((std::abs(d1) > t) & (std::abs(d2) > t) & ((d1 ^ d2) < 0));
}

// The opposite-step test of one row at columns -1 .. width (out[0] being column -1), every read clamped on
// its own: a position beside the plane reads the edge sample, and its step toward the plane is 0 there.
void OppositeStepRow(ConstView a, ConstView b, const int32_t* threshold, int row, uint8_t* out) {
  const int width = Width(a);
  const int16_t *ar = ClampedRow(a, row), *br = ClampedRow(b, row), *au = ClampedRow(a, row - 1),
                *bu = ClampedRow(b, row - 1);
  auto test = [&](int x, int right) {
    const int32_t av = ar[x], bv = br[x];
    const int32_t t = threshold[Clamp((av + bv) >> 1, 0, 16383)];
    return static_cast<uint8_t>(Opposite(av - au[x], bv - bu[x], t) | Opposite(av - ar[right], bv - br[right], t));
  };
  out[0] = test(0, 0);
  Vectorised([&] {
    for (int x = 0; x + 1 < width; ++x) out[x + 1] = test(x, x + 1);
  });
  out[width] = test(width - 1, width - 1);
  out[width + 1] = out[width];
}

// The flag of each sample brighter than the floor: more opposite steps in its 3 x 3 neighbourhood than
// the count limit. above, centre and below are test rows y - 1, y and y + 1.
void CountOppositeSteps(const OgRegisters& reg, const int16_t* ar, const int16_t* br, int width, const uint8_t* above,
                        const uint8_t* centre, const uint8_t* below, uint8_t* columnCounts, uint8_t* out) {
  const int32_t floor = reg.levelFloor, countLimit = reg.countLimit;
  Vectorised([&] {
    for (int x = 0; x < width + 2; ++x) columnCounts[x] = static_cast<uint8_t>(above[x] + centre[x] + below[x]);
    for (int x = 0; x < width; ++x) {
      const int32_t count = columnCounts[x] + columnCounts[x + 1] + columnCounts[x + 2];
      out[x] = static_cast<uint8_t>((((ar[x] + br[x]) >> 1) > floor) & (count > countLimit));
    }
  });
}

}  // namespace

Status RunOgDetection(const StageContext& context, const OgRegisters& reg, const SetView& in, int level, View dest) {
  const int width = Width(in[kG1]), height = Height(in[kG1]);
  if (reg.enable == 0) {
    static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context),
                                 [&](int y) { std::fill(dest.row(y), dest.row(y) + width, int16_t{1024}); }));
    return context.Step();
  }

  ConstView a = in[kG1], b = in[kG2];
  Image filteredA, filteredB;
  Status status = Status::kOk;
  if (level == 0) {
    Image verticalA = NewUnclearedImage(width, height), verticalB = NewUnclearedImage(width, height);
    filteredA = NewUnclearedImage(width, height);
    filteredB = NewUnclearedImage(width, height);
    static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context), [&](int y) {
      for (auto [src, dst] : {std::pair{a, verticalA.view()}, std::pair{b, verticalB.view()}}) {
        const int16_t *m2 = ClampedRow(src, y - 2), *m1 = ClampedRow(src, y - 1), *c = src.row(y),
                      *p1 = ClampedRow(src, y + 1), *p2 = ClampedRow(src, y + 2);
        int16_t* out = dst.row(y);
        for (int x = 0; x < width; ++x)
          out[x] = static_cast<int16_t>(GreenTaps(reg.prefilterMode, m2[x], m1[x], c[x], p1[x], p2[x]));
      }
    }));
    status = context.Step();
    if (IsOk(status)) {
      static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context), [&](int y) {
        std::vector<int16_t> padded(size_t(width + 4));
        for (auto [src, dst] :
             {std::pair{verticalA.view(), filteredA.view()}, std::pair{verticalB.view(), filteredB.view()}}) {
          PadRow(src.row(y), width, 2, padded.data());
          const int16_t* p = padded.data() + 2;
          int16_t* out = dst.row(y);
          for (int x = 0; x < width; ++x)
            out[x] = static_cast<int16_t>(GreenTaps(reg.prefilterMode, p[x - 2], p[x - 1], p[x], p[x + 1], p[x + 2]));
        }
      }));
      status = context.Step();
    }
    verticalA = Image();
    verticalB = Image();
    a = filteredA.view();
    b = filteredB.view();
  }
  if (!IsOk(status)) return status;

  const std::vector<int32_t> threshold = ThresholdTable(reg);
  Plane<uint8_t> flags = Plane<uint8_t>::Create(width, height);
  // Each chunk keeps the test rows y - 1, y and y + 1 in a ring and adds one row per output row.
  static_cast<void>(ForEachRowRangeUntil(StageRows(0, height), [&](int first, int end) {
    const size_t pitch = size_t(width) + 2;
    std::vector<uint8_t> ring(3 * pitch);
    std::vector<uint8_t> columnCounts(pitch);
    auto slot = [&](int row) { return ring.data() + size_t((row % 3 + 3) % 3) * pitch; };
    OppositeStepRow(a, b, threshold.data(), first - 1, slot(first - 1));
    OppositeStepRow(a, b, threshold.data(), first, slot(first));
    return ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      OppositeStepRow(a, b, threshold.data(), y + 1, slot(y + 1));
      CountOppositeSteps(reg, a.row(y), b.row(y), width, slot(y - 1), slot(y), slot(y + 1), columnCounts.data(),
                         flags.row(y));
    });
  }));
  status = context.Step();
  filteredA = Image();
  filteredB = Image();
  if (!IsOk(status)) return status;

  const Table1024 map = BuildPwlTable(reg.mapSlopes, reg.mapStarts);
  ForEachRowRange(StageRows(0, height), [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const uint8_t* f = flags.row(y);
      const int16_t *c = in[kGm].row(y), *up = ClampedRow(in[kGm], y - 1), *down = ClampedRow(in[kGm], y + 1);
      int16_t* out = dest.row(y);
      for (int x = 0; x < width; ++x) {
        int32_t weight = 1024;
        if (f[x] != 0 && reg.weightExponent != 0) {
          const int32_t g = ShiftRight(
              std::abs(up[x] - down[x]) + std::abs(c[ClampIndex(x - 1, width)] - c[ClampIndex(x + 1, width)]),
              reg.gradientShift + 1);
          const int32_t i = Clamp(ShiftRight(c[x] - reg.guideOffset, reg.mapIndexShift + 1), 0, 1023);
          const int32_t e = std::max(g - ((map[i] * reg.mapWeight) >> 8), 0);
          const int32_t slope = reg.weightSlope, exponent = reg.weightExponent;
          const int32_t v =
              exponent <= 10 ? ShiftRight(slope * e, 10 - exponent) : WrapShiftLeft(slope * e, exponent - 10);
          weight = Clamp(v, 0, 1024);
        }
        out[x] = static_cast<int16_t>(weight);
      }
    }
  });
  return context.Step();
}

}  // namespace xel::vqd
