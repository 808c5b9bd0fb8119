// Opposite-green detection: where, in a 3 x 3 neighbourhood, the two greens of a level step in opposite
// directions by more than a brightness-dependent threshold, the blend core's weight follows the mean
// green's gradient (0 on flat ground); elsewhere it is 1024.
#include <vector>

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
inline bool Opposite(int32_t d1, int32_t d2, int32_t t) {
  return std::abs(d1) > t && std::abs(d2) > t && ((d1 < 0) != (d2 < 0));
}

}  // namespace

Status RunOgDetection(const StageContext& context, const OgRegisters& reg, const SetView& in, int level, View dest) {
  const int width = Width(in[kG1]), height = Height(in[kG1]);
  if (reg.enable == 0) {
    static_cast<void>(ForEachRow(StageRows(context, 0, height), StageSteps(context),
                                 [&](int y) { std::fill(dest.row(y), dest.row(y) + width, int16_t{1024}); }));
    return context.Step();
  }

  ConstView a = in[kG1], b = in[kG2];
  Image filteredA, filteredB;
  Status status = Status::kOk;
  if (level == 0) {
    Image verticalA = NewImage(width, height), verticalB = NewImage(width, height);
    filteredA = NewImage(width, height);
    filteredB = NewImage(width, height);
    static_cast<void>(ForEachRow(StageRows(context, 0, height), StageSteps(context), [&](int y) {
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
      static_cast<void>(ForEachRow(StageRows(context, 0, height), StageSteps(context), [&](int y) {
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
    a = filteredA.view();
    b = filteredB.view();
  }
  if (!IsOk(status)) return status;

  const std::vector<int32_t> threshold = ThresholdTable(reg);
  Plane<uint8_t> flags = Plane<uint8_t>::Zeroed(width, height);
  static_cast<void>(ForEachRow(StageRows(context, 0, height), StageSteps(context), [&](int y) {
    // The opposite-step test at columns -1 .. width and rows y - 1 .. y + 1, every read clamped on its own:
    // a position beside the plane reads the edge sample, and its step toward the plane is 0 there.
    const size_t pitch = size_t(width) + 2;
    std::vector<uint8_t> test(3 * pitch);
    for (int j = 0; j < 3; ++j) {
      const int row = y + j - 1;
      const int16_t *ar = ClampedRow(a, row), *br = ClampedRow(b, row), *au = ClampedRow(a, row - 1),
                    *bu = ClampedRow(b, row - 1);
      for (int x = -1; x <= width; ++x) {
        const int xc = ClampIndex(x, width), xr = ClampIndex(x + 1, width);
        const int32_t av = ar[xc], bv = br[xc];
        const int32_t t = threshold[Clamp((av + bv) >> 1, 0, 16383)];
        test[j * pitch + size_t(x + 1)] =
            Opposite(av - au[xc], bv - bu[xc], t) || Opposite(av - ar[xr], bv - br[xr], t);
      }
    }
    const int16_t *ar = a.row(y), *br = b.row(y);
    uint8_t* out = flags.row(y);
    for (int x = 0; x < width; ++x) {
      if ((ar[x] + br[x]) >> 1 <= reg.levelFloor) continue;
      int32_t count = 0;
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i <= 2; ++i) count += test[j * pitch + size_t(x + i)];
      out[x] = count > reg.countLimit;
    }
  }));
  status = context.Step();
  if (!IsOk(status)) return status;

  const Table1024 map = BuildPwlTable(reg.mapSlopes, reg.mapStarts);
  ForEachRowRange(StageRows(context, 0, height), [&](int first, int end) {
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
