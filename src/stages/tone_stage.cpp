#include "stages/tone_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/aligned_blocks.h"
#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/plane_bands.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

template <class T>
PlaneView<const T> Read(const Plane<T>& plane) {
  return plane.view();
}

// The stage's work planes keep the ceiling of aligned blocks: one above 1 GiB is a memory failure.
template <class T>
Plane<T> WorkPlane(size_t width, size_t height) {
  RequireAlignedBlockSize(width * height * sizeof(T));
  return Plane<T>::Create(width, height);
}

}  // namespace

Plane<int16_t> PlaceCoarseLevel(PlaneView<const int16_t> up, int32_t workW, int32_t workH, const CoarsePlacement& g) {
  const int32_t rowsTotal = g.top + g.bottom + workH;
  const size_t blockSamples = static_cast<size_t>(g.left + workW + g.right) * static_cast<size_t>(rowsTotal);
  const size_t rows = (blockSamples + workW - 1) / workW;
  RequireAlignedBlockSize(blockSamples * sizeof(int16_t));
  Plane<int16_t> block = ZeroedPlaneInBands<int16_t>(static_cast<size_t>(workW), rows);
  int16_t* base = block.row(0);
  const ptrdiff_t stride = block.view().stride();
  // Samples of the block in rows of workW, as one line; reads and writes outside it are skipped.
  auto at = [&](int64_t index) -> int16_t* {
    if (index < 0 || index >= static_cast<int64_t>(blockSamples)) return nullptr;
    return base + (index / workW) * stride + index % workW;
  };
  auto move = [&](int64_t to, int64_t from) {
    int16_t* d = at(to);
    const int16_t* s = at(from);
    if (d != nullptr && s != nullptr) *d = *s;
  };

  const int32_t upW = static_cast<int32_t>(up.width()), upH = static_cast<int32_t>(up.height());
  int32_t exR = upW - g.originX - workW, padR = 0;
  if (exR < 0) {
    padR = workW > upW ? exR : 0;
    exR = 0;
  }
  int32_t exB = upH - g.originY - workH, padB = 0;
  if (exB < 0) {
    padB = workH > upH ? exB : 0;
    exB = 0;
  }
  const int32_t ml = std::min(g.left, std::max(g.originX, 0)), mr = std::min(g.right, exR);
  const int32_t mt = std::min(g.top, std::max(g.originY, 0)), mb = std::min(g.bottom, exB);
  const int32_t lm = g.left - ml, rm = g.right - mr, tm = g.top - mt, bm = g.bottom - mb;

  if (!up.empty()) {
    int32_t n = workW + ml + mr;
    if (n > upW - g.originX + ml) n = upW - g.originX + ml;
    n = std::max(n, 0);
    // Level row i goes to the n samples from (tm + i) workW + lm on, a later row overwriting what an
    // earlier one ran into. So each sample holds the last level row whose copy reaches it: a block row
    // takes its samples from column lm on from its own level row (or the last one, below the level) and
    // those before lm from the row before, each as far as that row's n samples reach. Worked out a block
    // row at a time, the rows are independent.
    const int32_t levelRows = mt + workH + mb;
    const auto levelRow = [&](int32_t i) {
      return up.row(static_cast<size_t>(std::clamp(g.originY - mt + i, 0, upH - 1))) + (g.originX - ml);
    };
    const auto copyFrom = [&](int32_t i, int64_t first, int64_t end) {  // block samples [first, end)
      if (i < 0) return;
      i = std::min(i, levelRows - 1);
      const int64_t start = int64_t{tm + i} * workW + lm;
      end = std::min({end, start + n, static_cast<int64_t>(blockSamples)});
      if (end > first) std::copy_n(levelRow(i) + (first - start), end - first, at(first));
    };
    ForEachRow(PoolRows{0, static_cast<int>(rows)}, [&](int r) {
      const int64_t rowStart = int64_t{r} * workW;
      copyFrom(r - tm - 1, rowStart, rowStart + lm);
      copyFrom(r - tm, rowStart + lm, rowStart + workW);
    });
  }
  // The side margins mirrored, row by row: rows whose mirrors stay inside them go at once, others (a
  // margin wider than the rest of its row) in order, as a mirror may then reach into the next row.
  const int32_t e = padR != 0 ? lm + workW + padR : lm + workW - rm;
  const int32_t leftReach = std::max(std::min(lm, workW - 2), 0), rightReach = std::max(std::min(rm, workW - 2), 0);
  const bool sidesInsideRows =
      (leftReach == 0 || lm + leftReach <= workW - 1) &&
      (rightReach == 0 || (e >= 1 + rightReach && e + rightReach <= workW && e - 2 <= workW - 1));
  const auto mirrorSides = [&](int32_t r) {
    const int64_t row = int64_t{r} * workW;
    for (int32_t i = 0; i < leftReach; ++i) move(row + lm - 1 - i, row + lm + 1 + i);
    for (int32_t i = 0; i < rightReach; ++i) move(row + e + i, row + e - 2 - i);
  };
  if (sidesInsideRows) {
    if (leftReach + rightReach > 0) ForEachRow(PoolRows{0, rowsTotal}, [&](int r) { mirrorSides(r); });
  } else {
    for (int32_t r = 0; r < rowsTotal; ++r) mirrorSides(r);
  }
  // The top and bottom margins mirrored: each side's rows read rows it does not write, so they go at once.
  auto moveRow = [&](int32_t to, int32_t from) {
    for (int32_t k = 0; k < workW; ++k) move(int64_t{to} * workW + k, int64_t{from} * workW + k);
  };
  ForEachRow(PoolRows{0, std::max(std::min(tm, workH - 2), 0)}, [&](int i) { moveRow(tm - 1 - i, tm + 1 + i); });
  const int32_t f = tm + workH + padB;
  ForEachRow(PoolRows{0, std::max(std::min(bm, workH - 2), 0)}, [&](int i) { moveRow(f + i, f - 2 - i); });
  return block;
}

void ApplyPlaneOffset(PlaneView<const int16_t> from, PlaneView<int16_t> to, int32_t offset, bool clampBelowZero) {
  // OffsetSample adds 0 to a 16-bit word without changing it; only the hold at 0 can.
  const bool copy = offset == 0 && !clampBelowZero;
  ForEachRowVectorised(RunsOfImage(to.width(), to.height()), [&](size_t y) {
    const int16_t* in = from.row(y);
    int16_t* out = to.row(y);
    if (!copy)
      OffsetRow(in, out, to.width(), offset, clampBelowZero);
    else if (in != out)
      std::memcpy(out, in, to.width() * sizeof(int16_t));
  });
}

void ApplyPlaneOffset(PlaneView<int16_t> plane, int32_t offset, bool clampBelowZero) {
  ApplyPlaneOffset(PlaneView<const int16_t>(plane), plane, offset, clampBelowZero);
}

namespace {

// A row of a mosaic with the tone offset added, as the stage's output takes it before its gain.
void OffsetInputRow(const int16_t* in, int16_t* out, size_t width, int32_t offset) {
  Vectorised([&] { OffsetRow(in, out, width, offset, false); });
}

// The gain applied to a plane, its fixed terms worked out once.
class GainApplication {
 public:
  GainApplication(const GainApplyParams& params, bool keepNegative, int32_t max)
      : params_(params), keepNegative_(keepNegative), max_(max) {
    static constexpr int32_t kMultipliers[6] = {1, 2, 3, 5, 9, 17};
    multiplier_ = params.multiplierCode >= 1 && params.multiplierCode <= 5 ? kMultipliers[params.multiplierCode] : 1;
    divisorShift_ = std::clamp(params.divisorExponent + 6, 0, 62);
    // |sample - inputOffset| x |factor| x 16384 stays below 2^63 when the first term is below 2^18 (the factor
    // is a 32-bit value, at most 2^31 in size): then 64 bits hold the product and every step after it
    // exactly, and 128 bits are needed only for offsets far outside a 16-bit plane's range.
    const int64_t largestDifference =
        std::max(int64_t{32767} - params.inputOffset, int64_t{params.inputOffset} + 32768);
    fitsIn64_ = largestDifference < (int64_t{1} << 18);
  }

  // out[x] from gain[x] and samples[x]; out may be either of them.
  void Row(const int16_t* gain, const int16_t* samples, int16_t* out, size_t width) const {
    size_t x = 0;
    if (fitsIn64_ && !keepNegative_) x = RowInDoubles(gain, samples, out, width);
    if (fitsIn64_)
      RowIn<int64_t>(gain + x, samples + x, out + x, width - x);
    else
      RowIn<__int128>(gain + x, samples + x, out + x, width - x);
  }
  void Row(const int16_t* gain, int16_t* row, size_t width) const { Row(gain, row, row, width); }

 private:
  // Four samples at a time in doubles, where the 64-bit form holds and the result is held to 0 .. max: the
  // product is below 2^49 and each power-of-two scale exact, so that the truncations and the floor give the
  // 64-bit form's integers. The multiple and the output offset can pass 2^53 (17 x 2^49) and round, but
  // only where the exact value lies far outside 0 .. max: rounding keeps the order, so the hold gives the
  // same end. Answers the columns done.
  size_t RowInDoubles(const int16_t* g, const int16_t* samples, int16_t* out, size_t width) const {
    using namespace lanes;
    size_t x = 0;
    Vectorised([&] {
      const F64x4 toScaled = SplatDouble(std::ldexp(1.0, 14 - divisorShift_));
      const F64x4 top = SplatDouble(max_), zero = SplatDouble(0.0);
      const auto truncated = [zero](F64x4 v) {
        const F64x4 whole = Floor(Fabs(v));
        return v < zero ? -whole : whole;
      };
      for (; x + 4 <= width; x += 4) {
        const I32x4 factor =
            WrapAdd4(WrapMul4(Load4(g + x), Splat4(params_.gainScale)) >> 10, Splat4(params_.gainOffset));
        const F64x4 product = ToDouble(Load4(samples + x) - params_.inputOffset) * ToDouble(factor);
        const F64x4 q = truncated(product * toScaled) * (1.0 / 16384);
        const F64x4 v = params_.floorFlag != 0 ? Floor(q) : truncated(q);
        F64x4 value = v * static_cast<double>(multiplier_) + static_cast<double>(params_.outputOffset);
        value = value > top ? top : value;
        value = value < zero ? zero : value;
        Store4(out + x, ToInt(value));
      }
    });
    return x;
  }

  // The product and quotients held in Wide.
  template <class Wide>
  void RowIn(const int16_t* g, const int16_t* samples, int16_t* out, size_t width) const {
    for (size_t x = 0; x < width; ++x) {
      const int32_t factor = WrapAdd(WrapMul(g[x], params_.gainScale) >> 10, params_.gainOffset);
      const Wide scaled = static_cast<Wide>(int64_t{samples[x]} - params_.inputOffset) * factor * 16384;
      // The divisor is a power of two: shifting the magnitude truncates toward zero as dividing does.
      const Wide q = scaled >= 0 ? scaled >> divisorShift_ : -((-scaled) >> divisorShift_);
      Wide v = q / 16384;
      if (params_.floorFlag != 0 && q < 0 && q % 16384 != 0) v -= 1;
      Wide value = v * multiplier_ + params_.outputOffset;
      if (value > max_) value = max_;
      if (value < 0 && !keepNegative_) value = 0;
      out[x] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value)));
    }
  }

  GainApplyParams params_;
  bool keepNegative_;
  int32_t max_;
  int32_t multiplier_;
  int divisorShift_;
  bool fitsIn64_;
};

}  // namespace

Status ApplyGainMap(const GainApplyParams& params, PlaneView<int16_t> plane, PlaneView<const int16_t> gain,
                    bool keepNegative, int32_t max, CXel4PartProgress* progress) {
  const GainApplication application(params, keepNegative, max);
  return ForEachRow(RunsOfImage(plane.width(), plane.height()), progress,
                    [&](size_t y) { application.Row(gain.row(y), plane.row(y), plane.width()); });
}

Status RunMultiScaleToneStage(const ToneStageRequest& request, bool* outputWritten) {
  if (outputWritten != nullptr) *outputWritten = false;
  const ToneParamRecord& params = *request.params;
  const int32_t width = static_cast<int32_t>(request.input.width());
  const int32_t height = static_cast<int32_t>(request.input.height());
  if (request.inputOffset != 0 && (request.lumaGiven || request.planesMode)) return Status::kInvalidArgument;
  if (width == 0 || height == 0) return Status::kOk;

  // The region, clipped to the picture, only sets the margins; the work area is the whole picture.
  const int32_t rx = std::clamp(request.region.x, 0, width), ry = std::clamp(request.region.y, 0, height);
  const int32_t rw = std::clamp(request.region.width, 0, width - rx);
  const int32_t rh = std::clamp(request.region.height, 0, height - ry);
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);

  // The gain plane comes first: a picture too large for it fails before the host hears of the stage.
  Plane<int16_t> gain = WorkPlane<int16_t>(w, h);
  const bool mosaic = !request.lumaGiven && !request.planesMode;
  const bool secondGain = params.secondCurveEnable != 0;

  CXel4PartProgress progress(request.progress, 2, request.progressContext, 0);
  progress.SetRange(5.0);
  const int32_t h1 = static_cast<int32_t>(request.levels[0].height());
  const int32_t h2 = static_cast<int32_t>(request.levels[1].height());
  const int32_t h3 = static_cast<int32_t>(request.levels[2].height());
  progress.SetParts({{20, height},
                     {5, height},
                     {1, h1},
                     {1, h2},
                     {1, h3},
                     {1, h2},
                     {1, h2},
                     {1, h1},
                     {1, h1},
                     {20, height},
                     {400, height},
                     {20, height}});
  (void)progress.Begin();

  // The gain is the first curve over the luminance, the second gain the fifth. Both are made a row at a time
  // where the full-resolution merge reads them (a mosaic's luminance too), after the guide levels' passes;
  // the host hears their steps here, where it always has.
  if (mosaic) {
    if (const Status s = StepBayerLuma(&progress, h); !IsOk(s)) return s;
  }
  progress.NextPart();
  if (const Status s = StepRepeatedly(&progress, int64_t{height} * (secondGain ? 2 : 1)); !IsOk(s)) return s;
  progress.NextPart();

  std::array<Plane<int16_t>, 3> level;
  for (int i = 0; i < 3; ++i) {
    const ToneCurveParams& curve = i == 0 ? params.curve2 : i == 1 ? params.curve3 : params.curve4;
    level[i] = WorkPlane<int16_t>(request.levels[i].width(), request.levels[i].height());
    if (const Status s = MapThroughCurve(curve, request.levels[i], level[i].view(), &progress); !IsOk(s)) return s;
    progress.NextPart();
  }

  {
    Plane<int16_t> up3 = WorkPlane<int16_t>(level[1].width(), level[1].height());
    if (const Status s = UpsamplePlane(16, Read(level[2]), up3.view(), &progress); !IsOk(s)) return s;
    level[2] = Plane<int16_t>();
    progress.NextPart();
    if (const Status s = MergeCoarseLevel(params.levelMerge, level[1].view(), Read(up3), &progress); !IsOk(s)) return s;
    progress.NextPart();
  }
  {
    Plane<int16_t> up2 = WorkPlane<int16_t>(level[0].width(), level[0].height());
    if (const Status s = UpsamplePlane(2, Read(level[1]), up2.view(), &progress); !IsOk(s)) return s;
    level[1] = Plane<int16_t>();
    progress.NextPart();
    if (const Status s = WindowMergeLevel(params.merge1, level[0].view(), Read(up2), {}, &progress); !IsOk(s)) return s;
    progress.NextPart();
  }
  // Level 1 enlarged eight times, placed on the work area.
  // The host's size, which may pass 2^31: a level that large is a memory failure, not a negative size.
  const int64_t upW = request.upsampledWidth, upH = request.upsampledHeight;
  const bool enlarged = upW > 0 && upH > 0;
  const auto ox = static_cast<int32_t>(enlarged ? std::clamp<int64_t>(request.originX, 0, upW - 1) : 0);
  const auto oy = static_cast<int32_t>(enlarged ? std::clamp<int64_t>(request.originY, 0, upH - 1) : 0);
  // With the region the whole picture and the enlarged level covering it from the origin, the placed level
  // is that part of the enlarged one, whose rows the merge makes as it reads them, each from the two rows of
  // level 1 it lies between; otherwise the enlarged level is made whole and placed, its margins mirrored.
  const bool placedInside = rx == 0 && ry == 0 && rw == width && rh == height && enlarged &&
                            ox + int64_t{width} <= upW && oy + int64_t{height} <= upH;
  PlaneEnlargement enlargement;
  Plane<int16_t> coarse;
  if (placedInside) {
    // No enlarged plane is made here, but a size whose plane would pass the ceiling is refused as a memory
    // failure all the same, so that the answer does not depend on the road.
    RequireAlignedBlockSize(size_t(upW) * size_t(upH) * sizeof(int16_t));
    enlargement.PrepareRows(8, Read(level[0]), size_t(upW), size_t(upH));
    // The merge makes the enlargement's rows as it reads them; the column and row passes still count their
    // steps here, a step for each enlarged row in each.
    if (const Status s = StepRepeatedly(&progress, 2 * upH); !IsOk(s)) return s;
  } else {
    Plane<int16_t> up1 = WorkPlane<int16_t>(size_t(upW), size_t(upH));
    if (enlarged) {
      if (const Status s = UpsamplePlane(8, Read(level[0]), up1.view(), &progress); !IsOk(s)) return s;
    }
    coarse = PlaceCoarseLevel(Read(up1), width, height, {rx, width - rx - rw, ry, height - ry - rh, ox, oy});
    level[0] = Plane<int16_t>();
  }
  progress.NextPart();
  // With the output written last, each row is toned over its own merged gain as soon as it is merged, while
  // the row is still at hand, and the output is written from the gain plane once everything else has
  // finished, so that a cancel or a failure leaves it as it was; otherwise the output takes its gain after
  // the merge.
  const bool gainWithMerge = mosaic && request.outputWrittenLast;
  const int32_t inputOffset = request.inputOffset;
  const GainApplication outputGain(params.apply, false, 16383);
  const auto toneMergedRow = [&](size_t y, const int16_t* merged) {
    if (!gainWithMerge) return;
    const auto* in = reinterpret_cast<const int16_t*>(request.input.row(y));
    int16_t* toned = gain.row(y);  // the merged row itself
    // The input's samples, the offset added, a stretch at a time beside the gain they meet.
    constexpr size_t kStretch = 1024;
    int16_t samples[kStretch];
    for (size_t x = 0; x < w; x += kStretch) {
      const size_t n = std::min(kStretch, w - x);
      OffsetInputRow(in + x, samples, n, inputOffset);
      outputGain.Row(merged + x, samples, toned + x, n);
    }
  };
  // Each run of the merge makes its rows' gain into the gain plane, where the merge merges them in place,
  // and their second gain into a row of its own; a mosaic's luminance from the run's own interpolated rows;
  // the placed level's rows from level 1 through a column row of its own.
  const ToneCurveTable first(params.curve1);
  const std::optional<ToneCurveTable> second = secondGain ? std::optional<ToneCurveTable>(params.curve5) : std::nullopt;
  const auto mergeRuns = [&](FunctionRef<void(const RunRows&)> run) {
    std::optional<BayerLumaRows> luma;
    if (mosaic) luma.emplace(params.luma, request.input, inputOffset);
    const Buffer<int16_t> substitute = second ? AllocateBuffer<int16_t>(w) : Buffer<int16_t>();
    const Buffer<int16_t> levelColumns = placedInside ? AllocateBuffer<int16_t>(level[0].width()) : Buffer<int16_t>();
    const auto coarseRow = [&](size_t y, int16_t* out) {
      if (placedInside)
        enlargement.Row(size_t(oy) + y, size_t(ox), w, out, levelColumns.get());
      else
        std::copy_n(coarse.row(y), w, out);
    };
    const auto fineRow = [&](size_t y) {
      int16_t* row = gain.row(y);
      // A mosaic's luminance is made in the gain's row and mapped there, the second curve first.
      const uint16_t* luminance = request.input.row(y);
      if (luma) {
        luma->Row(y, reinterpret_cast<uint16_t*>(row));
        luminance = reinterpret_cast<const uint16_t*>(row);
      }
      if (second) second->MapRow(luminance, substitute.get(), w);
      first.MapRow(luminance, row, w);
      return FineRow{row, substitute.get()};
    };
    run({fineRow, coarseRow});
  };
  if (const Status s = WindowMergeLevel(params.merge0, {w, h, mergeRuns, toneMergedRow}, &progress); !IsOk(s)) return s;
  enlargement = PlaneEnlargement();
  coarse = Plane<int16_t>();
  level[0] = Plane<int16_t>();
  progress.NextPart();

  if (gainWithMerge) {
    // The gain's rows were applied with the merge's; each still counts as a step of its own.
    if (const Status s = StepRepeatedly(&progress, height); !IsOk(s)) return s;
    progress.NextPart();
    (void)progress.End();
    // The toned picture into the output, the offset taken off again.
    ApplyPlaneOffset(Read(gain), AsSigned(request.output), -inputOffset, false);
    if (outputWritten != nullptr) *outputWritten = true;
    return Status::kOk;
  }
  if (!request.planesMode) {
    ApplyPlaneOffset(AsSigned(request.input), AsSigned(request.output), inputOffset, false);
    if (outputWritten != nullptr) *outputWritten = true;
  }
  Status status = Status::kOk;
  auto apply = [&](PlaneView<uint16_t> plane, const GainApplyParams& block, bool keepNegative, int32_t max) {
    if (plane.empty() || !IsOk(status)) return;
    status = ApplyGainMap(block, AsSigned(plane), Read(gain), keepNegative, max, &progress);
  };
  if (request.lumaGiven) {
    apply(request.extra[3], params.apply, false, 16383);
    apply(request.extra[4], params.applyExtra, true, 16383);
    apply(request.extra[5], params.applyExtra, true, 16383);
  } else if (request.planesMode) {
    for (int i = 0; i < 4; ++i) apply(request.extra[i], params.apply, false, 32767);
  } else {
    status = ApplyGainMap(params.apply, AsSigned(request.output), Read(gain), false, 16383, &progress);
  }
  if (!IsOk(status)) return status;
  progress.NextPart();
  (void)progress.End();
  return Status::kOk;
}

}  // namespace xel::stages
