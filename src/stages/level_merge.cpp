// The two merges of a level with the enlarged next coarser one, both in place on the finer plane.
// Values are curve values: 0..1023 on the levels, 0..4095 at full resolution.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "core/rows.h"
#include "stages/merge_curves.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

using Table1024 = std::array<int32_t, 1024>;

Table1024 MakeReciprocalTable() {
  Table1024 a{};
  for (int32_t i = 0; i < 1024; ++i) a[static_cast<size_t>(i)] = ReciprocalOf(i);
  return a;
}

Table1024 MakeRampTable(int32_t rampStart, int32_t rampGain) {
  Table1024 r{};
  for (int32_t i = 0; i < 1024; ++i) r[static_cast<size_t>(i)] = RampOf(i, rampStart, rampGain);
  return r;
}

// The full-resolution blend of a pixel (or of eight in lanes): the relative difference of its fine value a
// (at the coarse scale) and its coarse value b chooses how far the result moves from b toward the window's
// average, and the fine value moves by mix / 256 toward that result. Every product is as the words give it:
// A[a] x |a - b| stays below 2^31 (65535 x 32768), the rest wraps as the one-word form does.
struct PixelBlend {
  int32_t rampStart, rampGain, mix;
  int outShift;
  int32_t maxValue;

  template <class V>
  [[gnu::always_inline]] V operator()(V a, V b, V fineValue, V average) const {
    using lanes::ClampLanes;
    using lanes::WrapDifference;
    using lanes::WrapProduct;
    const V difference = lanes::Magnitude(ClampLanes(a - b, -32768, 32767));
    // clamp(sat16(v), 0, 1023) is clamp(v, 0, 1023).
    const V t = ClampLanes(WrapProduct(ReciprocalOf(ClampLanes(a, 0, 1023)), difference) >> 6, 0, 1023);
    const V coarseWide = b << outShift;
    const V moved = WrapProduct(RampOf(t, rampStart, rampGain), WrapDifference(average, coarseWide)) >> 10;
    const V merged = ClampLanes(lanes::WrapSum(coarseWide, moved), 0, maxValue);
    return ClampLanes(fineValue + (WrapProduct(merged - fineValue, lanes::Splat<V>(mix)) >> 8), 0, maxValue);
  }
};

int32_t Sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

// |p - q|, one less when q lies above p.
int32_t Distance(int32_t p, int32_t q) { return std::abs(Sat16(p - q)) - (q > p ? 1 : 0); }

// The weight of a window sample at distance d from the fine value, in one of two forms, with the
// parameters held in locals so that the row loops keep them in registers.
struct ReciprocalWeights {
  [[gnu::always_inline]] int32_t operator()(int32_t d) const { return d == 0 ? 65535 : 65535 / d; }
};
struct LinearWeights {
  int32_t maxWeight, slope, minWeight;
  explicit LinearWeights(const WindowMergeParams& params)
      : maxWeight(params.maxWeight), slope(params.weightSlope), minWeight(params.minWeight) {}
  [[gnu::always_inline]] int32_t operator()(int32_t d) const {
    return std::max(WrapSub(maxWeight, WrapMul(d, slope) >> 10), minWeight);
  }
};

// Distances run from 0 to 32767. With linear weights that are never negative and sums that stay below
// 2^31 over every sample of the window, the sums are kept in 32 bits, eight to a vector; otherwise in 64.
bool NarrowSumsHold(const WindowMergeParams& params, int64_t samples) {
  if (params.weightForm == 0) return false;
  const LinearWeights weights(params);
  int32_t least = INT32_MAX, most = INT32_MIN;
  for (int32_t d = 0; d <= 32767; ++d) {
    const int32_t w = weights(d);
    least = std::min(least, w);
    most = std::max(most, w);
  }
  return least >= 0 && int64_t{most} * 65535 * samples <= INT32_MAX;
}

// One window sample for a row: where it lies closer to the fine value than the pixel's own coarse value,
// its weight and weighted value join the sums. The window's first sample starts the sums instead.
template <bool kFirst, class Sum, class Weights>
[[gnu::always_inline]] inline void AddWindowSample(Weights weights, const int32_t* __restrict compared,
                                                   const int32_t* __restrict nearest,
                                                   const uint16_t* __restrict samples, Sum* __restrict weightSum,
                                                   Sum* __restrict valueSum, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t n = samples[x];
    const int32_t d = Distance(compared[x], n);
    const int32_t weight = weights(d);
    const bool closer = d < nearest[x];
    const Sum addedWeight = closer ? Sum(weight) : Sum(0);
    const Sum addedValue = closer ? Sum(weight) * Sum(n) : Sum(0);
    if constexpr (kFirst) {
      weightSum[x] = addedWeight;
      valueSum[x] = addedValue;
    } else {
      weightSum[x] += addedWeight;
      valueSum[x] += addedValue;
    }
  }
}

template <class Sum, class Weights>
[[gnu::always_inline]] inline void AddWindowSample(bool first, Weights weights, const int32_t* __restrict compared,
                                                   const int32_t* __restrict nearest,
                                                   const uint16_t* __restrict samples, Sum* __restrict weightSum,
                                                   Sum* __restrict valueSum, size_t width) {
  if (first)
    AddWindowSample<true>(weights, compared, nearest, samples, weightSum, valueSum, width);
  else
    AddWindowSample<false>(weights, compared, nearest, samples, weightSum, valueSum, width);
}

}  // namespace

Status MergeCoarseLevel(const LevelMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        CXel4PartProgress* progress) {
  const Table1024 reciprocal = MakeReciprocalTable();
  const Table1024 ramp = MakeRampTable(params.rampStart, params.rampGain);
  return ForEachRow(RunsOfImage(fine.width(), fine.height()), progress, [&](size_t y) {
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

Status WindowMergeLevel(const WindowMergeParams& params, const MergeRows& rows, CXel4PartProgress* progress) {
  const size_t width = rows.width;
  const size_t height = rows.height;
  if (width == 0 || height == 0) return Status::kOk;
  const int32_t radius = std::max((params.window - 1) / 2, 0);
  const int32_t below = std::max(params.window - 1 - radius, 0);  // window rows below the pixel's own
  const int32_t step = std::max(params.sampleStep, 1);
  const int inShift = params.inputShiftFlag == 1 ? 2 : 0;
  const int outShift = params.outputWideFlag == 1 ? 2 : 0;
  const int32_t maxValue = params.outputWideFlag == 1 ? 4095 : 1023;
  const PixelBlend blend{params.rampStart, params.rampGain, params.mix, outShift, maxValue};
  const size_t padded = width + static_cast<size_t>(radius + below);
  const int64_t lastRow = static_cast<int64_t>(height) - 1;
  // The coarse rows a band holds: every row from radius above its pixel to `below` under it.
  const size_t ringRows = static_cast<size_t>(radius + below + 1);

  int64_t samplesPerPixel = 0;
  for (int32_t dy = 0; dy <= params.window - 1; dy += step)
    for (int32_t dx = 0; dx <= params.window - 1; dx += step) ++samplesPerPixel;
  const bool narrow = samplesPerPixel > 0 && NarrowSumsHold(params, samplesPerPixel);

  // Runs of rows go to whichever worker is free; each run loads the coarse rows its windows reach. Runs of
  // 64 rows keep those loads near a fifth of the rows merged; a plane of fewer than 2048 rows (the guide's
  // level, an eighth of the picture's height) takes some 32 runs of at least 16 rows instead, so that its
  // work still spreads over the threads when one of them starts late or is held up.
  const int runRows = static_cast<int>(std::clamp<size_t>(height / 32, 16, 64));
  return ForEachRowRangeUntil(SharedRuns{0, static_cast<int>(height), runRows}, [&](int firstRow, int endRow) {
    Buffer<int32_t> compared = AllocateBuffer<int32_t>(width);  // the fine value at the coarse scale
    Buffer<int32_t> nearest = AllocateBuffer<int32_t>(width);   // distance of the pixel's own coarse value
    // The sums, 64-bit or, where they are narrow, 32-bit in the first half of as many words.
    const size_t sumWords = narrow ? (width + 1) / 2 : width;
    Buffer<int64_t> weightSum = AllocateBuffer<int64_t>(sumWords);
    Buffer<int64_t> valueSum = AllocateBuffer<int64_t>(sumWords);
    uint32_t* narrowWeightSum = reinterpret_cast<uint32_t*>(weightSum.get());
    uint32_t* narrowValueSum = reinterpret_cast<uint32_t*>(valueSum.get());
    // Coarse rows, row r in slot r % ringRows, read as unsigned and with their edges repeated. They stay
    // 16-bit as the row source makes them, straight into their slot, and are widened as each window sample
    // reads them: at 6000 columns a run's ring and row buffers take about 300 KB, not 460.
    Buffer<uint16_t> ringSamples = AllocateBuffer<uint16_t>(ringRows * padded);
    const RowRing<uint16_t> ring(ringSamples.get(), padded, height, ringRows);
    auto slot = [&](int64_t r) { return ring.row(static_cast<size_t>(r)); };
    int64_t nextRow = std::max<int64_t>(firstRow - radius, 0);  // the first row not yet in the ring
    bool running = true;
    rows.runs([&](const RunRows& sources) {
      auto load = [&](int64_t r) {
        uint16_t* to = slot(r);
        sources.coarse(static_cast<size_t>(r), reinterpret_cast<int16_t*>(to + radius));
        std::fill_n(to, radius, to[radius]);
        std::fill_n(to + radius + width, below, to[radius + width - 1]);
      };
      Vectorised([&] {
        for (int yi = firstRow; yi < endRow && running; ++yi) {
          const size_t y = static_cast<size_t>(yi);
          for (const int64_t last = std::min<int64_t>(yi + below, lastRow); nextRow <= last; ++nextRow) load(nextRow);
          const FineRow fineRow = sources.fine(y);
          int16_t* f = fineRow.fine;
          const uint16_t* u = slot(yi) + radius;
          for (size_t x = 0; x < width; ++x) {
            compared[x] = static_cast<uint16_t>(f[x]) >> inShift;
            nearest[x] = Distance(compared[x], u[x]);
          }
          // A window without samples leaves the (wide) sums empty; otherwise its first sample starts them.
          if (samplesPerPixel == 0) {
            std::fill_n(weightSum.get(), width, 0);
            std::fill_n(valueSum.get(), width, 0);
          }
          // Only window samples closer to the fine value than the coarse value itself take part.
          for (int32_t dy = 0; dy <= params.window - 1; dy += step) {
            const uint16_t* row = slot(std::clamp<int64_t>(int64_t{yi} + dy - radius, 0, lastRow));
            for (int32_t dx = 0; dx <= params.window - 1; dx += step) {
              const uint16_t* n = &row[static_cast<size_t>(dx)];
              const bool first = dy == 0 && dx == 0;
              const LinearWeights linear(params);
              if (narrow)
                AddWindowSample(first, linear, compared.get(), nearest.get(), n, narrowWeightSum, narrowValueSum,
                                width);
              else if (params.weightForm != 0)
                AddWindowSample(first, linear, compared.get(), nearest.get(), n, weightSum.get(), valueSum.get(),
                                width);
              else
                AddWindowSample(first, ReciprocalWeights{}, compared.get(), nearest.get(), n, weightSum.get(),
                                valueSum.get(), width);
            }
          }
          // The weighted average of the closer samples at the output's scale, or the coarse value where no
          // sample is closer. It takes the place of the distances, which are read no more for this row.
          int32_t* average = nearest.get();
          size_t x = 0;
          if (narrow) {
            // Sums below 2^31 are exact in 32-bit lanes and in doubles, and a power of two scales a double
            // quotient exactly, so four lanes give the one-pixel form's bits.
            const lanes::F64x4 scale = lanes::SplatDouble(1 << outShift);
            for (; x + 4 <= width; x += 4) {
              const lanes::I32x4 weights = lanes::Load<lanes::I32x4>(narrowWeightSum + x);
              const lanes::I32x4 values = lanes::Load<lanes::I32x4>(narrowValueSum + x);
              const lanes::I32x4 none = weights == 0;
              const lanes::I32x4 quotient =
                  lanes::ToInt(lanes::ToDouble(values) * scale / lanes::ToDouble(none ? lanes::Splat4(1) : weights));
              const lanes::I32x4 coarse{u[x], u[x + 1], u[x + 2], u[x + 3]};
              lanes::Store(average + x, none ? coarse << outShift : quotient);
            }
          }
          for (; x < width; ++x) {
            const int32_t coarseWide = int32_t{u[x]} << outShift;
            const int64_t weights = narrow ? int64_t{narrowWeightSum[x]} : weightSum[x];
            const int64_t values = narrow ? int64_t{narrowValueSum[x]} : valueSum[x];
            average[x] = weights == 0
                             ? coarseWide
                             : TruncateToInt32(static_cast<double>(values << outShift) / static_cast<double>(weights));
          }
          // The blend, eight pixels at a time; f and the substitute are read as unsigned.
          const auto* fineSamples = reinterpret_cast<const uint16_t*>(f);
          const auto* substituted = reinterpret_cast<const uint16_t*>(fineRow.substitute);
          lanes::For32(0, static_cast<int>(width), [&](int x, auto lane) {
            using V = typename decltype(lane)::type;
            const V fineValue = lanes::LoadWide<V>(fineSamples + x);
            V g = blend(lanes::Load<V>(compared.get() + x), lanes::LoadWide<V>(u + x), fineValue,
                        lanes::Load<V>(average + x));
            if (substituted != nullptr) g = g - fineValue + lanes::LoadWide<V>(substituted + x);
            lanes::StoreNarrow(f + x, lanes::ClampLanes(g, -32768, 32767));
          });
          rows.rowMerged(y, f);
          running = progress == nullptr || IsOk(ProgressStepThunk(progress, 1.0));
        }
      });
    });
    return running;
  });
}

Status WindowMergeLevel(const WindowMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        PlaneView<const int16_t> substitute, CXel4PartProgress* progress) {
  const auto planeRow = [&](size_t y) {
    return FineRow{fine.row(y), substitute.empty() ? nullptr : substitute.row(y)};
  };
  const auto coarseRow = [&](size_t y, int16_t* out) { std::copy_n(coarse.row(y), fine.width(), out); };
  const auto planeRuns = [&](FunctionRef<void(const RunRows&)> run) { run({planeRow, coarseRow}); };
  return WindowMergeLevel(params, {fine.width(), fine.height(), planeRuns, [](size_t, const int16_t*) {}}, progress);
}

}  // namespace xel::stages
