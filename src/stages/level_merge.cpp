// The two merges of a level with the enlarged next coarser one, both in place on the finer plane.
// Values are curve values: 0..1023 on the levels, 0..4095 at full resolution.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

using Table1024 = std::array<int32_t, 1024>;

// About 65536 / i: exact at 4, 16, 32, ..., 512 and straight between them.
Table1024 MakeReciprocalTable() {
  Table1024 a{};
  a[0] = 65535;
  for (int i = 1; i < 1024; ++i) {
    if (i < 4)
      a[i] = 65535 - ((i - 1) << 14);
    else if (i < 16)
      a[i] = 16384 - ((i - 4) << 10);
    else if (i < 32)
      a[i] = 4096 - ((i - 16) << 7);
    else if (i < 64)
      a[i] = 2048 - ((i - 32) << 5);
    else if (i < 128)
      a[i] = 1024 - ((i - 64) << 3);
    else if (i < 256)
      a[i] = 512 - ((i - 128) << 1);
    else if (i < 512)
      a[i] = 256 - ((i - 256) >> 1);
    else
      a[i] = 128 - ((i - 512) >> 3);
  }
  return a;
}

// How far toward the coarse value a relative difference moves the result, in 1/1024.
Table1024 MakeRampTable(int32_t rampStart, int32_t rampGain) {
  Table1024 r{};
  for (int i = 0; i < 1024; ++i) r[i] = std::min(WrapMul(std::max(WrapSub(i, rampStart), 0), rampGain) >> 4, 1023);
  return r;
}

int32_t Sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

// |p - q|, one less when q lies above p.
int32_t Distance(int32_t p, int32_t q) { return std::abs(Sat16(p - q)) - (q > p ? 1 : 0); }

// The relative difference of a fine value and a coarse one, 0..1023.
int32_t RelativeDifference(const Table1024& reciprocal, int32_t fine, int32_t coarse) {
  return std::clamp(Sat16(WrapMul(reciprocal[std::clamp(fine, 0, 1023)], std::abs(Sat16(fine - coarse))) >> 6), 0,
                    1023);
}

}  // namespace

Status MergeCoarseLevel(const LevelMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        CXel4PartProgress* progress) {
  const Table1024 reciprocal = MakeReciprocalTable();
  const Table1024 ramp = MakeRampTable(params.rampStart, params.rampGain);
  return ForEachRow(BandsOfImage(fine.width(), fine.height()), progress, [&](size_t y) {
    int16_t* f = fine.row(y);
    const int16_t* u = coarse.row(y);
    for (size_t x = 0; x < fine.width(); ++x) {
      const int32_t c = f[x], v = u[x];
      const int32_t lo = std::clamp(c + (WrapMul(v - c, params.mixLow) >> 8), 0, 1023);
      const int32_t hi = std::clamp(c + (WrapMul(v - c, params.mixHigh) >> 8), 0, 1023);
      const int32_t t = std::clamp(WrapMul(reciprocal[std::clamp(c, 0, 1023)], std::abs(c - v)) >> 6, 0, 1023);
      f[x] = static_cast<int16_t>(std::clamp(lo + (WrapMul(ramp[t], hi - lo) >> 10), 0, 1023));
    }
  });
}

Status WindowMergeLevel(const WindowMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        PlaneView<const int16_t> substitute, CXel4PartProgress* progress) {
  const size_t width = fine.width();
  const size_t height = fine.height();
  if (width == 0 || height == 0) return Status::kOk;
  const Table1024 reciprocal = MakeReciprocalTable();
  const Table1024 ramp = MakeRampTable(params.rampStart, params.rampGain);
  const int32_t radius = std::max((params.window - 1) / 2, 0);
  const int32_t step = std::max(params.sampleStep, 1);
  const int inShift = params.inputShiftFlag == 1 ? 2 : 0;
  const int outShift = params.outputWideFlag == 1 ? 2 : 0;
  const int32_t maxValue = params.outputWideFlag == 1 ? 4095 : 1023;
  const bool hasSubstitute = !substitute.empty();
  const size_t padded = width + 2 * static_cast<size_t>(radius);

  RowBandsEx bands;
  bands.width = static_cast<int>(width);
  bands.height = static_cast<int>(height);
  bands.progress = progress;
  return ParallelRowsEx(bands, [&](const RowBandJobEx& job) {
    Buffer<int32_t> compared = AllocateBuffer<int32_t>(width);  // the fine value at the coarse scale
    Buffer<int32_t> nearest = AllocateBuffer<int32_t>(width);   // distance of the pixel's own coarse value
    Buffer<int64_t> weightSum = AllocateBuffer<int64_t>(width);
    Buffer<int64_t> valueSum = AllocateBuffer<int64_t>(width);
    Buffer<int32_t> row = AllocateBuffer<int32_t>(padded);  // a coarse row, its edges repeated
    for (int yi = job.y0; yi < job.y1; ++yi) {
      const size_t y = static_cast<size_t>(yi);
      int16_t* f = fine.row(y);
      const uint16_t* u = reinterpret_cast<const uint16_t*>(coarse.row(y));
      for (size_t x = 0; x < width; ++x) {
        compared[x] = static_cast<uint16_t>(f[x]) >> inShift;
        nearest[x] = Distance(compared[x], u[x]);
        weightSum[x] = 0;
        valueSum[x] = 0;
      }
      // Only window samples closer to the fine value than the coarse value itself take part.
      for (int32_t dy = 0; dy <= params.window - 1; dy += step) {
        const int64_t sourceRow = std::clamp<int64_t>(yi + dy - radius, 0, static_cast<int64_t>(height) - 1);
        const uint16_t* in = reinterpret_cast<const uint16_t*>(coarse.row(static_cast<size_t>(sourceRow)));
        for (size_t i = 0; i < padded; ++i) {
          const int64_t column =
              std::clamp<int64_t>(static_cast<int64_t>(i) - radius, 0, static_cast<int64_t>(width) - 1);
          row[i] = in[column];
        }
        for (int32_t dx = 0; dx <= params.window - 1; dx += step) {
          const int32_t* n = &row[static_cast<size_t>(dx)];
          for (size_t x = 0; x < width; ++x) {
            const int32_t d = Distance(compared[x], n[x]);
            int32_t weight;
            if (params.weightForm == 0)
              weight = d == 0 ? 65535 : 65535 / d;
            else
              weight = std::max(WrapSub(params.maxWeight, WrapMul(d, params.weightSlope) >> 10), params.minWeight);
            if (d < nearest[x]) {
              weightSum[x] += weight;
              valueSum[x] += int64_t{weight} * n[x];
            }
          }
        }
      }
      const int16_t* s = hasSubstitute ? substitute.row(y) : nullptr;
      for (size_t x = 0; x < width; ++x) {
        const int32_t a = compared[x];
        const int32_t b = u[x];
        const int32_t fineValue = static_cast<uint16_t>(f[x]);
        const int32_t coarseWide = b << outShift;
        const int32_t average =
            weightSum[x] == 0
                ? coarseWide
                : TruncateToInt32(static_cast<double>(valueSum[x] << outShift) / static_cast<double>(weightSum[x]));
        const int32_t t = RelativeDifference(reciprocal, a, b);
        const int32_t merged =
            std::clamp(WrapAdd(coarseWide, WrapMul(ramp[t], WrapSub(average, coarseWide)) >> 10), 0, maxValue);
        int32_t g = std::clamp(fineValue + (WrapMul(merged - fineValue, params.mix) >> 8), 0, maxValue);
        if (s != nullptr) g = g - fineValue + static_cast<uint16_t>(s[x]);
        f[x] = static_cast<int16_t>(Sat16(g));
      }
      if (!job.StepRow()) return false;
    }
    return true;
  });
}

}  // namespace xel::stages
